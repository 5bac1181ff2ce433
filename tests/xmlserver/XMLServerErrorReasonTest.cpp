// Failures through the server program that tell the user what to fix: a statement the driver
// refused says why on every request, the login form says in a sentence why a login failed, and
// an error page names the application's files, never the server's folders, to anyone but the
// supervisor.

#include <gtest/gtest.h>

#include <string>

#include "tests/host/HttpClient.h"
#include "tests/xmlserver/ExampleServer.h"
#include "tests/xmlserver/StaffSession.h"

namespace zolt::xmlservertest {
namespace {

using hosttest::Fetch;
using hosttest::Post;
using hosttest::TReply;

void AddFailingServices(ExampleServer& server) {
  AddService(server.Root(), "TwiceNamed",
             "<DBExtract Name=\"TwiceNamed\" DataSource=\"Dealer\"><Statement>SELECT id FROM "
             "vehicles WHERE id = :id OR id = :id</Statement></DBExtract>");
  ReplaceInFile(server.Root() / "dealer/Dealer.XMLServices.xml", "</XMLServices>",
                "<XMLService><Name>NoGram</Name><XMLGram>Missing.xmlgram</XMLGram></XMLService>"
                "</XMLServices>");
  AddTheSupervisor(server);
  AddTheStaff(server);
}

class ErrorReasons : public SharedServerTest<AddFailingServices> {};

TEST_F(ErrorReasons, AStatementThatFailedToPrepareGivesTheSameReasonOnEveryRequest) {
  // More requests than the pool has collections: each collection fails once, then again.
  for (int i = 0; i < 10; ++i) {
    const TReply answer = Fetch(Server().Url() + "TwiceNamed?id=3");
    EXPECT_EQ(answer.status, 500);
    EXPECT_NE(answer.body.find("Duplicated ParamName[id]"), std::string::npos)
        << "request " << i << ": " << answer.body;
  }
}

TEST_F(ErrorReasons, AFailedLoginIsToldInTheSentenceOfTheMessagesFile) {
  for (const char* email : {kStaffEmail, "personne@garage-du-port.example"}) {
    const TReply form = Post(Server().Url() + "ZOLT_Login",
                             "UserName=" + hosttest::Encoded(email) + "&Password=devinette");
    EXPECT_NE(form.body.find("<p class=\"error\" id=\"login-error\">The e-mail or the password "
                             "is wrong. Please try again.</p>"),
              std::string::npos)
        << form.body;
    EXPECT_EQ(form.body.find("ERR_"), std::string::npos) << form.body;
  }
}

TEST_F(ErrorReasons, AnErrorPageNamesTheApplicationsFilesAndNoFolderOfTheServer) {
  const std::string root = Server().Root().string();
  const TReply visitor = Fetch(Server().Url() + "NoGram");
  EXPECT_EQ(visitor.status, 500);
  EXPECT_NE(visitor.body.find("FileName[dealer/Missing.xmlgram]"), std::string::npos)
      << visitor.body;
  EXPECT_EQ(visitor.body.find(root), std::string::npos) << visitor.body;
  const TReply asXML = Fetch(Server().Url() + "NoGram?ZOLT_OutputFormat=XML");
  EXPECT_NE(asXML.body.find("dealer/Missing.xmlgram"), std::string::npos) << asXML.body;
  EXPECT_EQ(asXML.body.find(root), std::string::npos) << asXML.body;
  // The supervisor, who runs the server, is shown where the file was looked for.
  const TReply supervisor = Fetch(Server().Url() + "NoGram?" + kSupervisor);
  EXPECT_NE(supervisor.body.find(root + "/dealer/Missing.xmlgram"), std::string::npos)
      << supervisor.body;
}

}  // namespace
}  // namespace zolt::xmlservertest

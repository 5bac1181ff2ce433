// Failures through the server program that tell the user what to fix: a statement the driver
// refused says why on every request, the login form and the error page say in the sentence of
// the messages file why a login or a request failed, and an error page names the application's
// files, never the server's folders, to anyone but the supervisor.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/os/CodePage.h"
#include "tests/host/HttpClient.h"
#include "tests/xmlserver/ExampleServer.h"
#include "tests/xmlserver/StaffSession.h"

namespace zolt::xmlservertest {
namespace {

using hosttest::Fetch;
using hosttest::Post;
using hosttest::TReply;

// Each replacement puts the closing tag it matched back at its end, so the next one finds it again
// and the services and messages add up.
void AddFailingServices(ExampleServer& server) {
  // The statement uses the parameter :id twice, which is refused when it is prepared, whatever the
  // value.
  AddService(server.Root(), "TwiceNamed",
             "<DBExtract Name=\"TwiceNamed\" DataSource=\"Dealer\"><Statement>SELECT id FROM "
             "vehicles WHERE id = :id OR id = :id</Statement></DBExtract>");
  // Missing.xmlgram is never written. NoGram lets that failure reach the error page, NoGramCaught
  // hands it to the VehicleNotFound service.
  ReplaceInFile(server.Root() / "dealer/Dealer.XMLServices.xml", "</XMLServices>",
                "<XMLService><Name>NoGram</Name><XMLGram>Missing.xmlgram</XMLGram></XMLService>"
                "<XMLService><Name>NoGramCaught</Name><XMLGram>Missing.xmlgram</XMLGram>"
                "<ExceptionAction>VehicleNotFound</ExceptionAction></XMLService>"
                "</XMLServices>");
  // The exception text here is not a sentence but an id, which is looked up in Messages.xml in the
  // user's language.
  AddService(server.Root(), "Checked",
             "<CheckConstraints Name=\"Id\"><Constraints><Constraint><Name>id</Name>"
             "<Kind>PATTERN</Kind><SourceField>id</SourceField><Expression>^[0-9]+$</Expression>"
             "<Exception>VEHICLE_UNKNOWN</Exception></Constraint></Constraints>"
             "</CheckConstraints>");
  ReplaceInFile(server.Root() / "Messages.xml", "</ENGLISH>",
                "<VEHICLE_UNKNOWN>There is no vehicle {$id}.</VEHICLE_UNKNOWN></ENGLISH>");
  ReplaceInFile(server.Root() / "Messages.xml", "</FRENCH>",
                "<VEHICLE_UNKNOWN>Le véhicule « {$id} » n'existe pas.</VEHICLE_UNKNOWN></FRENCH>");
  // A repair whose refusal goes to its exception action, which fails on the database itself.
  ReplaceInFile(server.Root() / "dealer/Dealer.XMLServices.xml", "</XMLServices>",
                "<XMLService><Name>Reparation</Name><XMLGram>Reparation.xmlgram</XMLGram>"
                "<ExceptionAction>ReparationEchouee</ExceptionAction></XMLService>"
                "</XMLServices>");
  // Here the exception is the sentence itself, with the refused value put in, so that the log can
  // be searched for it.
  WriteFile(server.Root() / "dealer/Reparation.xmlgram",
            "<Gram name=\"Reparation\"><CheckConstraints Name=\"Piece\"><Constraints>"
            "<Constraint><Name>piece</Name><Kind>PATTERN</Kind><SourceField>piece</SourceField>"
            "<Expression>^[0-9]+$</Expression><Exception>Pièce « {$piece} » inconnue."
            "</Exception></Constraint></Constraints></CheckConstraints></Gram>");
  AddService(server.Root(), "ReparationEchouee",
             "<DBExtract Name=\"Devis\" DataSource=\"Dealer\"><Statement>SELECT prix FROM "
             "garages_fermes</Statement></DBExtract>");
  // The supervisor is needed for the requests that carry kSupervisor, the staff for the failed
  // login with an address that exists.
  AddTheSupervisor(server);
  AddTheStaff(server);
}

class ErrorReasons : public SharedServerTest<AddFailingServices> {};

TEST_F(ErrorReasons, AStatementThatFailedToPrepareGivesTheSameReasonOnEveryRequest) {
  // More requests than the pool has collections: each collection fails once, then again.
  for (int i = 0; i < 10; ++i) {
    // The id is a valid one, so nothing but the statement can fail.
    const TReply answer = Fetch(Server().Url() + "TwiceNamed?id=3");
    EXPECT_EQ(answer.status, 500);
    EXPECT_NE(answer.body.find("Duplicated ParamName[id]"), std::string::npos)
        << "request " << i << ": " << answer.body;
  }
}

// A known address with a wrong password and an unknown address must give the same sentence, so
// that the form does not tell which addresses have an account.
TEST_F(ErrorReasons, AFailedLoginIsToldInTheSentenceOfTheMessagesFile) {
  for (const char* email : {kStaffEmail, "personne@garage-du-port.example"}) {
    const TReply form = Post(Server().Url() + "ZOLT_Login",
                             "UserName=" + hosttest::Encoded(email) + "&Password=devinette");
    EXPECT_NE(form.body.find("<p class=\"error\" id=\"login-error\">The e-mail or the password "
                             "is wrong. Please try again.</p>"),
              std::string::npos)
        << form.body;
    // The id of a message must not show in place of its sentence or beside it.
    EXPECT_EQ(form.body.find("ERR_"), std::string::npos) << form.body;
  }
}

// C3 is not made of digits, so both requests are refused. The second value holds tags, which must
// come back as entities: the page shows them as text and does not obey them.
TEST_F(ErrorReasons, AnErrorPageShowsTheMessageOfItsIdInTheUsersLanguage) {
  const struct {
    std::string query, shown;
  } cases[] = {
      {"id=C3", "There is no vehicle C3."},
      {"id=" + EscapedQuery("C3 <b>€</b>") + "&ZOLT_Language=FRENCH",
       "Le véhicule « C3 &lt;b&gt;€&lt;/b&gt; » n'existe pas."},
  };
  for (const auto& each : cases) {
    const TReply page = Fetch(Server().Url() + "Checked?" + each.query);
    EXPECT_EQ(page.status, 500);
    EXPECT_NE(page.body.find(each.shown), std::string::npos) << page.body;
    EXPECT_EQ(page.body.find("VEHICLE_UNKNOWN"), std::string::npos) << page.body;
  }
}

// The path shown to a visitor starts at the application's root, as in dealer/Missing.xmlgram; the
// absolute path of that root must not appear, in the HTML page or in the XML answer.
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

TEST_F(ErrorReasons, AnExceptionActionsPageShowsTheMessageAsAnErrorPageDoes) {
  const std::string root = Server().Root().string();
  const TReply visitor = Fetch(Server().Url() + "NoGramCaught");
  // The exception action answers in place of the failed service, so the status is 200, where
  // NoGram with the same failure gives 500.
  EXPECT_EQ(visitor.status, 200);
  EXPECT_NE(visitor.body.find("<h2>Vehicle not found</h2>"), std::string::npos) << visitor.body;
  EXPECT_NE(visitor.body.find("FileName[dealer/Missing.xmlgram]"), std::string::npos)
      << visitor.body;
  EXPECT_EQ(visitor.body.find(root), std::string::npos) << visitor.body;
  const TReply supervisor = Fetch(Server().Url() + "NoGramCaught?" + kSupervisor);
  EXPECT_NE(supervisor.body.find(root + "/dealer/Missing.xmlgram"), std::string::npos)
      << supervisor.body;
}

TEST_F(ErrorReasons, AFailingExceptionActionFailsTheRequestAndIsLogged) {
  // The piece is not a number, so the gram refuses it and ReparationEchouee runs. Its own
  // statement then fails, and that second failure is the one the page reports.
  const TReply page = Fetch(Server().Url() + "Reparation?piece=" + EscapedQuery("frein à 150 €"));
  EXPECT_EQ(page.status, 500) << page.body;
  EXPECT_NE(page.body.find("garages_fermes"), std::string::npos) << page.body;
  // The error log holds the exception action's failure and the refusal it was to show.
  std::string logs;
  // The logs are decoded from ISO-8859-15 so that their accents, quotation marks and euro sign
  // compare equal to the UTF-8 text written here.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(Server().Root() / "Logs"))
    if (entry.is_regular_file())
      logs += platform::os::ToUtf8(ReadFile(entry.path()), "ISO-8859-15");
  EXPECT_NE(logs.find("garages_fermes"), std::string::npos) << logs;
  // The page no longer shows the first refusal, so the log is where it must be found, with the
  // value the user sent.
  EXPECT_NE(logs.find("Pièce « frein à 150 € » inconnue."), std::string::npos) << logs;
}

}  // namespace
}  // namespace zolt::xmlservertest

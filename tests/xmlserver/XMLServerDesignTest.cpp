// The design module inside the server program: its gram is found in its source folder, and a
// caller who is not the supervisor is refused before any of its files is looked for.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/os/CodePage.h"
#include "tests/host/HttpClient.h"
#include "tests/xmlserver/ConsoleServer.h"

namespace zolt::xmlservertest {
namespace {

using hosttest::Encoded;
using hosttest::Fetch;
using hosttest::TReply;

// The sample of the notes through ZOLT_Design_TableSample, as the supervisor when asked.
TReply NotesSample(const ExampleServer& server, bool asSupervisor) {
  std::string url =
      server.Url() + "ZOLT_Design_TableSample?DataSource=Dealer&MaxRows=5" +
      "&SQLStatement=" + Encoded("SELECT author, body FROM notes WHERE vehicle_id = 5");
  if (asSupervisor)
    url += std::string("&ZOLT_SupervisorEmail=") + Encoded(kEmail) +
           "&ZOLT_SupervisorPassword=" + Encoded(kPassword);
  return Fetch(url);
}

// The console's supervisor, a note on vehicle 5 and XML answers that name their code page.
void WithANote(ExampleServer& s) {
  AddConsole(s);
  ReplaceInFile(s.Config(), "<InitParams>",
                "<InitParams><Param><Name>ZOLT_Encoding</Name><Value>windows-1252</Value></Param>");
  s.Query("INSERT INTO notes (vehicle_id, author, body) VALUES (5, 'Amélie', 'Révision à 150 €')");
}

TEST(XMLServerDesign, TheSupervisorSamplesRowsThroughTheModulesOwnGram) {
  ExampleServer server(WithANote);
  const TReply sample = NotesSample(server, true);
  EXPECT_EQ(sample.status, 200) << sample.body;
  const std::string xml = platform::os::AnsiToUtf8(sample.body);
  EXPECT_NE(xml.find("<?xml version=\"1.0\" encoding=\"windows-1252\"?>"), std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<SAMPLERECORD><author>Amélie</author><body>Révision à 150 €</body>"),
            std::string::npos)
      << xml;

  const TReply refused = NotesSample(server, false);
  EXPECT_NE(refused.body.find("ZOLT_ADM_AUTHENTIFICATION_REQUIRED"), std::string::npos)
      << refused.body;
  EXPECT_EQ(refused.body.find("Révision"), std::string::npos) << refused.body;
}

TEST(XMLServerDesign, AnAnonymousCallerIsRefusedBeforeTheGramIsLookedFor) {
  // The built-in modules' folder holds none of the design module's files.
  ExampleServer server([](ExampleServer& s) {
    WithANote(s);
    std::filesystem::create_directories(s.Root() / "modules");
    ReplaceInFile(s.Config(), "<Port>0</Port>",
                  "<Port>0</Port><ModulesFolder>modules</ModulesFolder>");
  });
  const TReply refused = NotesSample(server, false);
  EXPECT_NE(refused.body.find("ZOLT_ADM_AUTHENTIFICATION_REQUIRED"), std::string::npos)
      << refused.body;
  EXPECT_EQ(refused.body.find("ZOLT_Design_TableSample.xmlgram"), std::string::npos)
      << refused.body;
}

}  // namespace
}  // namespace zolt::xmlservertest

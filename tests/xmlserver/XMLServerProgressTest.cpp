// Progress pages through the server program: the header and every step reach the client while
// the gram still works, a failure ends the open page with the error line and the footer, and a
// browser shows the steps.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/host/HttpClient.h"
#include "tests/xmlserver/Chromium.h"
#include "tests/xmlserver/ProgressApplication.h"

namespace zolt::xmlservertest {
namespace {

using hosttest::Fetch;
using hosttest::TRawClient;
using hosttest::TReply;

constexpr size_t npos = std::string::npos;

template <class Condition>
bool Eventually(Condition condition) {
  for (int i = 0; i < 3000 && !condition(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return condition();
}

// Where text appears in what was received; npos sorts last, so a missing text fails the order.
size_t At(const std::string& received, const std::string& text) { return received.find(text); }

TEST(XMLServerProgress, EachStepReachesTheClientBeforeTheGramMayGoOn) {
  TGateServer gate;
  ExampleServer server([&](ExampleServer& s) { ProgressApplication(s, gate.Url()); });
  TRawClient client(server.Port(), 60);
  client.Send("GET /Etapes?Max=3 HTTP/1.1\r\nHost: loopback\r\n\r\n");

  std::string received;
  ASSERT_TRUE(client.ReadUntil("SPC(1,3)", received)) << received;
  // The gram is held at its first gate: what came so far came while it worked.
  ASSERT_TRUE(Eventually([&] { return gate.Calls() == 1; })) << received;
  EXPECT_EQ(received.rfind("HTTP/1.1 200", 0), 0u) << received;
  const std::string head = received.substr(0, received.find("\r\n\r\n"));
  EXPECT_NE(head.find("Transfer-Encoding: chunked"), npos) << head;
  // No type was set: the first piece written names the page's type and charset.
  EXPECT_NE(head.find("Content-Type: text/html; charset=windows-1252"), npos) << head;
  EXPECT_LT(At(received, "<!--fin de l"), At(received, "SPC(1,3)")) << received;
  EXPECT_EQ(At(received, "SPC(2,3)"), npos) << received;

  gate.Let(1);
  ASSERT_TRUE(client.ReadUntil("SPC(2,3)", received)) << received;
  ASSERT_TRUE(Eventually([&] { return gate.Calls() == 2; }));
  EXPECT_EQ(At(received, "SPC(3,3)"), npos) << received;

  gate.Let(1);
  // The last line, the footer, then the chunked answer's end.
  ASSERT_TRUE(client.ReadUntil("\r\n0\r\n\r\n", received)) << received;
  EXPECT_LT(At(received, "SPC(3,3)"), At(received, "STE('")) << received;
  EXPECT_LT(At(received, "STE('"), At(received, "id=\"footer\"")) << received;
  EXPECT_TRUE(server.Running());
}

TEST(XMLServerProgress, AGramFailingAfterTwoStepsEndsItsPageWithTheErrorAndTheFooter) {
  ExampleServer server([](ExampleServer& s) { ProgressApplication(s, "http://127.0.0.1:9/"); });
  const TReply page = Fetch(server.Url() + "EtapesEnPanne?Max=3");
  const std::string& body = page.body;
  EXPECT_EQ(page.status, 200) << body;
  EXPECT_LT(At(body, "<!--fin de l"), At(body, "SPC(1,3)")) << body;
  EXPECT_LT(At(body, "SPC(1,3)"), At(body, "SPC(2,3)")) << body;
  EXPECT_LT(At(body, "SPC(2,3)"), At(body, "SEL('")) << body;
  EXPECT_NE(body.find("pas_de_table", At(body, "SEL('")), npos) << body;
  EXPECT_LT(At(body, "SEL('"), At(body, "id=\"footer\"")) << body;
  EXPECT_EQ(At(body, "SPC(3,3)"), npos) << body;
  EXPECT_EQ(At(body, "STE('"), npos) << body;
}

class ProgressInABrowser : public BrowserTest {};

TEST_F(ProgressInABrowser, ThePageShowsEveryStepAndItsEnd) {
  TGateServer gate;
  gate.Let(2);
  ExampleServer server([&](ExampleServer& s) { ProgressApplication(s, gate.Url()); });
  const std::string dom =
      RunChromium(Folder(), "etapes", {"--dump-dom"}, server.Url() + "Etapes?Max=3");
  EXPECT_NE(dom.find("<h1>Import — stock à 12 500 €</h1>"), npos) << dom;
  EXPECT_NE(dom.find("<li>étape 1 sur 3</li><li>étape 2 sur 3</li><li>étape 3 sur 3</li>"), npos)
      << dom;
  EXPECT_NE(dom.find("<p id=\"bar\">100 %</p>"), npos) << dom;
  EXPECT_NE(dom.find("<p id=\"label\">Véhicule 3 importé — 9 990 €</p>"), npos) << dom;
  EXPECT_NE(dom.find("<p id=\"end\">Import terminé</p>"), npos) << dom;
  EXPECT_NE(dom.find("<p id=\"footer\">Page terminée</p>"), npos) << dom;
}

}  // namespace
}  // namespace zolt::xmlservertest

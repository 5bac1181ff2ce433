// The server program's HTTP clients behind a proxy: with DetectProxy on, HTTPInvoke, SoapInvoke
// and the counter service's calls reach hosts that only the proxy knows, through the proxy that
// the environment names (http_proxy) or that a proxy script chooses (auto_proxy); without it
// they go straight to the host, which does not exist.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/host/HttpClient.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/ScopedEnv.h"
#include "tests/xmlserver/ExampleServer.h"

namespace zolt::xmlservertest {
namespace {

using testsupport::TLoopbackHttpServer;
using testsupport::TTestRequest;
using testsupport::TTestResponse;

// Hosts that do not resolve: only the proxy answers for them.
constexpr const char* kListingUrl = "http://annonces.fennix.test/prix";
constexpr const char* kQuoteUrl = "http://devis.fennix.test/soap";
// The counter service's URL format, as the configuration writes it.
constexpr const char* kCounterFormat = "http://compteurs.fennix.test/inc?nom=%s&amp;pas=%s";
constexpr const char* kCounterUrl = "http://compteurs.fennix.test/inc?nom=GENERAL&pas=1";

// What the peers behind the proxy answer, by the absolute URL the proxy is asked for.
TTestResponse BehindTheProxy(const TTestRequest& request) {
  const auto xml = [](std::string body) {
    return TTestResponse{200, std::move(body), {{"Content-Type", "text/xml; charset=utf-8"}}};
  };
  if (request.target == kListingUrl)
    return xml("<?xml version=\"1.0\"?><Annonce><Prix>12 000 € – Œuvre</Prix></Annonce>");
  if (request.target == kQuoteUrl)
    return xml(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><SOAP-ENV:Envelope "
        "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
        "<m:DevisResponse xmlns:m=\"urn:devis\"><Offre>Mégane : 9 990 € – livrée à Noël"
        "</Offre></m:DevisResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>");
  if (request.target == kCounterUrl)
    return TTestResponse{200, "4217", {{"Content-Type", "text/plain"}}};
  return TTestResponse{404, "inconnu : " + request.target, {}};
}

// The services Annonce (HTTPInvoke), Devis (SoapInvoke) and NouveauNumero (GenID, answered by
// GeneratorURL), with DetectProxy as given.
void AddTheCalls(ExampleServer& server, bool detectProxy) {
  ReplaceInFile(server.Config(), "<Port>0</Port>",
                std::string("<Port>0</Port><GeneratorURL>") + kCounterFormat + "</GeneratorURL>" +
                    "<DetectProxy>" + (detectProxy ? "1" : "0") + "</DetectProxy>");
  AddService(
      server.Root(), "Annonce",
      std::string("<HTTPInvoke Name=\"Annonce\" Method=\"GET\" URL=\"") + kListingUrl + "\"/>");
  AddService(server.Root(), "Devis",
             std::string("<SoapInvoke Name=\"Devis\" SoapAction=\"Devis\" Location=\"") +
                 kQuoteUrl +
                 "\" InputMessage=\"m:Devis\" InputMessageNameSpace=\"urn:devis\">"
                 "<InputParams><Param><Name>Modele</Name></Param></InputParams></SoapInvoke>");
  AddService(server.Root(), "NouveauNumero",
             "<GenID Name=\"Numero\"><Fields><Field><Name>Id</Name><Generator>GENERAL</Generator>"
             "</Field></Fields></GenID><Assign Name=\"Ticket\"><Fields><Field><Name>Id</Name>"
             "</Field></Fields></Assign>");
}

// A server program started with the proxy settings given (variable, value), each other proxy
// variable unset.
ExampleServer* StartWith(const std::vector<std::pair<const char*, std::string>>& settings,
                         bool detectProxy) {
  std::vector<std::unique_ptr<testsupport::ScopedEnv>> variables;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy",
                           "NO_PROXY", "auto_proxy", "ZOLT_PROXY_AUTODETECT"}) {
    std::optional<std::string> value;
    for (const auto& [setting, text] : settings)
      if (std::string_view(setting) == name) value = text;
    variables.push_back(std::make_unique<testsupport::ScopedEnv>(name, value));
  }
  return new ExampleServer([&](ExampleServer& server) { AddTheCalls(server, detectProxy); });
}

class BehindAProxy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    proxy_ = new TLoopbackHttpServer(BehindTheProxy);
    scripts_ = new TLoopbackHttpServer([](const TTestRequest&) {
      return TTestResponse{200,
                           "function FindProxyForURL(url, host) {\n"
                           "  return host == \"annonces.fennix.test\" ? \"PROXY 127.0.0.1:" +
                               std::to_string(proxy_->Port()) + "\" : \"DIRECT\";\n}\n",
                           {{"Content-Type", "application/x-ns-proxy-autoconfig"}}};
    });
    const std::string proxyUrl = proxy_->Url("");
    byVariable_ = StartWith({{"http_proxy", proxyUrl}}, true);
    byScript_ = StartWith({{"auto_proxy", scripts_->Url("/proxy.pac")}}, true);
    straight_ = StartWith({{"http_proxy", proxyUrl}}, false);
  }
  static void TearDownTestSuite() {
    for (ExampleServer** server : {&byVariable_, &byScript_, &straight_}) {
      delete *server;
      *server = nullptr;
    }
    delete scripts_;
    delete proxy_;
    scripts_ = proxy_ = nullptr;
  }
  // How often the proxy was asked for url so far.
  static int Asked(const std::string& url) {
    int count = 0;
    for (const TTestRequest& request : proxy_->Requests()) count += request.target == url;
    return count;
  }
  static inline TLoopbackHttpServer* proxy_ = nullptr;
  static inline TLoopbackHttpServer* scripts_ = nullptr;
  static inline ExampleServer* byVariable_ = nullptr;
  static inline ExampleServer* byScript_ = nullptr;
  static inline ExampleServer* straight_ = nullptr;
};

TEST_F(BehindAProxy, EveryClientOfTheProgramGoesThroughTheProxyTheEnvironmentNames) {
  const struct {
    const char* query;
    const char* url;
    const char* answer;
  } calls[] = {
      {"Annonce", kListingUrl, "<Prix>12 000 € – Œuvre</Prix>"},
      {"Devis?Modele=M%C3%A9gane", kQuoteUrl, "<Offre>Mégane : 9 990 € – livrée à Noël</Offre>"},
      {"NouveauNumero", kCounterUrl, "<Id>4217</Id>"},
  };
  for (const auto& call : calls) {
    SCOPED_TRACE(call.query);
    const int before = Asked(call.url);
    const hosttest::TReply reply = hosttest::Fetch(byVariable_->Url() + call.query);
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_NE(reply.body.find(call.answer), std::string::npos) << reply.body;
    EXPECT_EQ(Asked(call.url), before + 1);
  }
  const std::vector<TTestRequest> asked = proxy_->Requests();
  const auto quote = std::find_if(asked.begin(), asked.end(),
                                  [](const TTestRequest& r) { return r.target == kQuoteUrl; });
  ASSERT_NE(quote, asked.end());
  // The envelope goes in the code page that its declaration names.
  EXPECT_NE(quote->body.find("encoding=\"windows-1252\""), std::string::npos) << quote->body;
  EXPECT_NE(quote->body.find("<m:Modele>M\xE9gane</m:Modele>"), std::string::npos) << quote->body;
}

TEST_F(BehindAProxy, AProxyScriptFetchedStraightChoosesTheProxy) {
  const int before = Asked(kListingUrl);
  const hosttest::TReply reply = hosttest::Fetch(byScript_->Url() + "Annonce");
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_NE(reply.body.find("<Prix>12 000 € – Œuvre</Prix>"), std::string::npos) << reply.body;
  EXPECT_EQ(Asked(kListingUrl), before + 1);
  ASSERT_FALSE(scripts_->Requests().empty());
  EXPECT_EQ(scripts_->Requests().front().target, "/proxy.pac");
}

TEST_F(BehindAProxy, WithoutTheSettingTheProgramGoesStraightToTheHost) {
  const int before = static_cast<int>(proxy_->Requests().size());
  const hosttest::TReply reply = hosttest::Fetch(straight_->Url() + "Annonce");
  EXPECT_EQ(reply.status, 500) << reply.body;
  EXPECT_NE(reply.body.find("annonces.fennix.test"), std::string::npos) << reply.body;
  EXPECT_EQ(static_cast<int>(proxy_->Requests().size()), before);
}

}  // namespace
}  // namespace zolt::xmlservertest

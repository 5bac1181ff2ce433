// Match and SelectNode inside the server program: macros of their Select paths shape the path
// when the request's value is a name or a number, and stay a string otherwise.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/host/HttpClient.h"
#include "tests/xmlserver/ExampleServer.h"

namespace zolt::xmlservertest {
namespace {

using hosttest::TReply;

constexpr const char* kStock =
    "<Stock><Voiture><Modele>Clio</Modele><Prix>12 500 €</Prix></Voiture>"
    "<Voiture><Modele>Mégane</Modele><Prix>18 900 €</Prix></Voiture>"
    "<Voiture><Modele>Zoé</Modele><Prix>9 990 €</Prix></Voiture>"
    "<Camion><Modele>Master</Modele><Prix>31 000 €</Prix></Camion></Stock>";

// Pick visits the nodes {$kind}[{$n}] of the posted Stock; Inside writes a discount into the
// part {$part} of what it wrote before.
void AddStockServices(ExampleServer& server) {
  AddService(server.Root(), "Pick",
             "<Match Name=\"Picked\" Source=\"CONTEXT\" SourceField=\"Stock\" "
             "Select=\"{$kind}[{$n}]\"><Assign Name=\"Picked\"><Fields><Field><Name>Modele</Name>"
             "<Source>INPUT</Source></Field></Fields></Assign></Match>");
  AddService(server.Root(), "Inside",
             "<Assign Name=\"Garage\"><Fields><Field><Name>Ville</Name><Value>Brest</Value>"
             "</Field></Fields></Assign><SelectNode Name=\"Inside\" Select=\"{$part}\">"
             "<Assign Name=\"Remise\"><Fields><Field><Name>Montant</Name><Value>500 €</Value>"
             "</Field></Fields></Assign></SelectNode>");
}

// The form's fields, URL-encoded; an XML answer without a style sheet comes in UTF-8.
TReply Post(const std::string& url, const std::vector<std::pair<std::string, std::string>>& form) {
  std::string body;
  for (const auto& [name, value] : form)
    body += (body.empty() ? "" : "&") + name + "=" + hosttest::Encoded(value);
  return hosttest::Post(url, body);
}

std::vector<std::string> Models(const std::string& body) {
  static const std::regex model("<Modele>([^<]*)</Modele>");
  return FirstGroups(body, model);
}

class MatchThroughServer : public SharedServerTest<AddStockServices> {};

TEST_F(MatchThroughServer, ANameOrANumberShapesThePathAndAnythingElseStaysAString) {
  using TModels = std::vector<std::string>;
  const struct {
    const char* kind;
    const char* n;
    TModels expected;
  } cases[] = {
      {"Voiture", "2", {"Mégane"}},
      {"Camion", "1", {"Master"}},
      // Not a number: a string, which every node passes, rather than a function.
      {"Voiture", "last()", {"Clio", "Mégane", "Zoé"}},
      // Cannot close the predicate to reach other nodes.
      {"Voiture", "1] | ../Camion[1", {"Clio", "Mégane", "Zoé"}},
  };
  for (const auto& c : cases) {
    const TReply reply =
        Post(Server().Url() + "Pick", {{"Stock", kStock}, {"kind", c.kind}, {"n", c.n}});
    ASSERT_EQ(reply.status, 200) << c.kind << " " << c.n << "\n" << reply.body;
    EXPECT_EQ(Models(reply.body), c.expected) << c.kind << " " << c.n;
  }
}

TEST_F(MatchThroughServer, SelectNodeWritesIntoThePartANameSelects) {
  const TReply reply = Post(Server().Url() + "Inside", {{"part", "Garage"}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_NE(reply.body.find("<Garage><Ville>Brest</Ville><Remise><Montant>500 €</Montant></Remise>"
                            "</Garage>"),
            std::string::npos)
      << reply.body;
}

}  // namespace
}  // namespace zolt::xmlservertest

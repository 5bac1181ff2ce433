// The id generator's memory counters inside the server program: no id comes twice, neither after
// a clean stop nor after a crash.

#include <gtest/gtest.h>

#include <signal.h>
#include <regex>
#include <string>

#include "tests/host/HttpClient.h"
#include "tests/xmlserver/ExampleServer.h"

namespace zolt::xmlservertest {
namespace {

using hosttest::Fetch;
using hosttest::TReply;

// Memory counters over a generator file beside the configuration; NewId answers the next
// GENERAL value.
void AddCounters(ExampleServer& server) {
  WriteFile(server.Root() / "Generators.xml",
            "<Generators><Generator><Name>GENERAL</Name><Current>100</Current></Generator>"
            "</Generators>");
  ReplaceInFile(server.Config(), "<Port>0</Port>",
                "<Port>0</Port><GeneratorFile>Generators.xml</GeneratorFile>"
                "<MemoryCounters>1</MemoryCounters>");
  AddService(server.Root(), "NewId",
             "<GenID Name=\"Ids\"><Fields><Field><Name>Id</Name><Generator>GENERAL</Generator>"
             "</Field></Fields></GenID><Assign Name=\"Ticket\"><Fields><Field><Name>Id</Name>"
             "</Field></Fields></Assign>");
}

std::string NewId(const ExampleServer& server) {
  const TReply reply = Fetch(server.Url() + "NewId");
  EXPECT_EQ(reply.status, 200) << reply.body;
  std::smatch id;
  static const std::regex form("<Id>([0-9]+)</Id>");
  return std::regex_search(reply.body, id, form) ? id[1].str() : reply.body;
}

TEST(XMLServerGenerator, MemoryCountersGoOnAfterACleanStopAndAfterACrash) {
  ExampleServer server(AddCounters);
  EXPECT_EQ(NewId(server), "101");
  EXPECT_EQ(NewId(server), "102");
  EXPECT_EQ(server.Stop(), 0);
  server.Start();
  EXPECT_EQ(NewId(server), "103");
  server.Stop(SIGKILL);
  server.Start();
  EXPECT_EQ(NewId(server), "104");
}

}  // namespace
}  // namespace zolt::xmlservertest

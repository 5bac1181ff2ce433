// The main configuration as the server program reads it: a data source's key that its driver
// would drop stops the start with the file's name and the keys the driver takes, pools are one
// pool whatever the case their names are written in, and a relative SQLite file counts from the
// configuration's folder however the data source names SQLite.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

#include "tests/host/HttpClient.h"
#include "tests/support/TempFolder.h"
#include "tests/xmlserver/ExampleServer.h"

namespace zolt::xmlservertest {
namespace {

using hosttest::Fetch;
using hosttest::TReply;

// What the program wrote (both streams) when it was started on config and ended by itself, and
// its exit status.
struct TEndedStart {
  std::string output;
  int status = -1;
};
TEndedStart StartOn(const std::filesystem::path& config) {
  const std::string command =
      std::string("'") + ZOLT_XMLSERVER_PROGRAM + "' --config '" + config.string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("popen failed: " + command);
  TEndedStart ended;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) ended.output.append(buffer, got);
  const int status = ::pclose(pipe);
  ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ended;
}

TEST(XMLServerConfiguration, APostgreSQLKeyTheDriverWouldDropStopsTheStart) {
  testsupport::TempFolder folder;
  const std::string config = folder.Write(
      "XMLServer.xml",
      "<XMLServer><Server><Port>0</Port></Server><DataSources><DataSource><Name>Stock</Name>"
      "<Middleware>PostgreSQL</Middleware><Params>"
      "<Param><Name>Host</Name><Value>127.0.0.1</Value></Param>"
      "<Param><Name>Database</Name><Value>stock</Value></Param>"
      "</Params></DataSource></DataSources></XMLServer>");
  const TEndedStart ended = StartOn(config);
  EXPECT_EQ(ended.status, 1) << ended.output;
  for (const std::string& part :
       {"FileName=" + config, std::string("DataSource \"Stock\": PostgreSQL data source: unknown "
                                          "parameter \"Database\"; the driver takes host, "
                                          "hostaddr, port, dbname, user, password,")})
    EXPECT_NE(ended.output.find(part), std::string::npos) << part << "\n" << ended.output;
  EXPECT_EQ(ended.output.find("serving"), std::string::npos) << ended.output;
}

// The example's module and data source name their pools in another case than the pools have.
TEST(XMLServerConfiguration, PoolNamesWrittenInAnotherCaseNameTheSamePool) {
  ExampleServer server([](ExampleServer& s) {
    ReplaceInFile(s.Config(), "<Pools><Pool><Name>User</Name></Pool><Pool><Name>Async</Name>",
                  "<Pools><Pool><Name>user</Name></Pool><Pool><Name>ASYNC</Name>");
    ReplaceInFile(s.Config(), "<Middleware>ADO</Middleware>",
                  "<Middleware>ADO</Middleware>"
                  "<Pools><Pool><Name>USER</Name></Pool><Pool><Name>async</Name></Pool></Pools>");
  });
  const TReply home = Fetch(server.Url() + "Home");
  EXPECT_EQ(home.status, 200) << home.body.substr(0, 600);
  // The count comes from the data source: the module and the data source both reached the pool.
  EXPECT_TRUE(std::regex_search(home.body, std::regex("id=\"vehicle-count\">[0-9]+ vehicles")))
      << home.body.substr(0, 600);
}

// However the data source names SQLite, a relative database file counts from the configuration's
// folder, not from the folder the program runs in: the example's vehicles are there.
TEST(XMLServerConfiguration, ARelativeSQLiteFileCountsFromTheConfigurationsFolder) {
  const struct {
    const char* name;
    const char* params;
  } cases[] = {
      {"the Provider key",
       "<Param><Name>Provider</Name><Value>SQLite3</Value></Param>"
       "<Param><Name>ConnectionString</Name>"
       "<Value>Database=dealer.db;Timeout=5000</Value></Param>"},
      {"SERVER NAME",
       "<Param><Name>SERVER NAME</Name>"
       "<Value>Provider=SQLite3;Database=dealer.db</Value></Param>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExampleServer server([&](ExampleServer& s) {
      ReplaceInFile(s.Config(),
                    "<Param>\n          <Name>ConnectionString</Name>\n"
                    "          <Value>Provider=SQLite3;Database=dealer.db;Timeout=5000</Value>\n"
                    "        </Param>",
                    c.params);
    });
    const TReply home = Fetch(server.Url() + "Home");
    EXPECT_EQ(home.status, 200) << home.body.substr(0, 600);
    EXPECT_TRUE(
        std::regex_search(home.body, std::regex("id=\"vehicle-count\">[1-9][0-9]* vehicles")))
        << home.body.substr(0, 600);
  }
}

// The converter's options are a context value: GlobalParams gives them to every page (a gram may
// set its own), InitParams holds the converter alone, and a client cannot add arguments.
TEST(XMLServerConfiguration, TheConverterOptionsComeFromGlobalParamsAndNeverFromAClient) {
  ExampleServer server([](ExampleServer& s) {
    // A converter that lists its arguments, one a line, and writes a small PDF.
    const std::filesystem::path converter = s.Root() / "convert.sh";
    WriteFile(converter,
              "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/arguments.txt\"\n"
              "printf '%%PDF-1.4 converted' > \"$3\"\n");
    std::filesystem::permissions(converter, std::filesystem::perms::owner_all);
    ReplaceInFile(s.Config(), "<InitParams>",
                  "<InitParams><Param><Name>ZOLT_HTML2PDF</Name><Value>" + converter.string() +
                      "</Value></Param>"
                      "<Param><Name>ZOLT_HTML2PDF_OPTIONS</Name><Value>--ignored</Value></Param>");
    ReplaceInFile(s.Config(), "<GlobalParams>",
                  "<GlobalParams><Param><Name>ZOLT_HTML2PDF_OPTIONS</Name>"
                  "<Value>--webpage --size \"A4 à l'italienne\"</Value></Param>");
  });
  const auto optionsOf = [&](const std::string& query) {
    const TReply answer = Fetch(server.Url() + "Home?ZOLT_OutputFormat=PDF" + query);
    EXPECT_EQ(answer.status, 200) << answer.body.substr(0, 600);
    EXPECT_EQ(answer.body, "%PDF-1.4 converted");
    const std::string arguments = ReadFile(server.Root() / "arguments.txt");
    // The page, -f and the PDF file come first.
    size_t at = 0;
    for (int line = 0; line < 3; ++line) at = arguments.find('\n', at) + 1;
    return arguments.substr(at);
  };
  EXPECT_EQ(optionsOf(""), "--webpage\n--size\nA4 à l'italienne\n");
  EXPECT_EQ(optionsOf("&ZOLT_HTML2PDF_OPTIONS=--book"), "--webpage\n--size\nA4 à l'italienne\n");
}

}  // namespace
}  // namespace zolt::xmlservertest

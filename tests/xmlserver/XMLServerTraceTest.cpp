// The trace log inside the server program: the Server section's switches, filters and folder
// decide which of a request's trace lines, its request-log line and a gram's deprecation warning
// reach the trace files.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os/CodePage.h"
#include "tests/host/HttpClient.h"
#include "tests/xmlserver/ExampleServer.h"

namespace zolt::xmlservertest {
namespace {

using hosttest::Fetch;
using hosttest::TReply;

struct TraceCase {
  const char* name;
  const char* serverSettings;  // added to the Server section
  bool requestLine;            // the request-log line is written
  bool detailLines;            // level-4 lines other than the call stack are written
  bool deprecation;            // the Copy instruction's warning is written
};

const std::vector<TraceCase>& TraceCases() {
  static const std::vector<TraceCase> cases = {
      {"EverySwitchOnWithTheCallStackFilteredOut",
       "<TraceOn>1</TraceOn><TraceErrorOn>1</TraceErrorOn><TraceWarningOn>1</TraceWarningOn>"
       "<TraceInfoOn>1</TraceInfoOn><TraceDetailOn>1</TraceDetailOn>"
       "<TraceFolder>journaux/trace</TraceFolder>"
       "<TraceFilters><Filter><Level>4</Level><Category>ZOLT_Stack</Category>"
       "<Traced>0</Traced></Filter></TraceFilters>",
       true, true, true},
      {"OnlyTheCategoryAFilterLetsThrough",
       "<TraceOn>1</TraceOn><TraceWarningOn>1</TraceWarningOn><TraceInfoOn>1</TraceInfoOn>"
       "<TraceDetailOn>1</TraceDetailOn><TraceFolder>journaux/trace</TraceFolder>"
       "<TraceDefaultEnabled>0</TraceDefaultEnabled>"
       "<TraceFilters><Filter><Level>3</Level><Category>RequestStart</Category>"
       "<Traced>1</Traced></Filter></TraceFilters>",
       true, false, false},
      {"TheLevelsWithoutTheMasterSwitch",
       "<TraceErrorOn>1</TraceErrorOn><TraceWarningOn>1</TraceWarningOn>"
       "<TraceInfoOn>1</TraceInfoOn><TraceDetailOn>1</TraceDetailOn>"
       "<TraceFolder>journaux/trace</TraceFolder>",
       false, false, false},
      {"NoSwitchAtAll", "<TraceFolder>journaux/trace</TraceFolder>", false, false, false},
  };
  return cases;
}

// Every line of the trace files of folder, in UTF-8; none when the folder does not exist.
std::vector<std::string> TraceLines(const std::filesystem::path& folder) {
  std::vector<std::string> lines;
  if (!std::filesystem::exists(folder)) return lines;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string bytes = ReadFile(entry.path());
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE") << entry.path();
    const std::string text = platform::os::ToUtf8(bytes.substr(2), platform::os::kUtf16LE);
    for (size_t at = 0, end; at < text.size(); at = end + 2) {
      end = text.find("\r\n", at);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(at, end - at));
    }
  }
  return lines;
}

bool AnyLine(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& line : lines)
    if (line.find(part) != std::string::npos) return true;
  return false;
}

// The level field of a line: "hh:nn:ss zzz.uuu No Action User Category Level Text".
std::string LevelOf(const std::string& line) {
  std::istringstream fields(line);
  std::string field;
  for (int i = 0; i < 7; ++i) fields >> field;
  return field;
}

class XMLServerTrace : public testing::TestWithParam<TraceCase> {};

TEST_P(XMLServerTrace, TheServerSectionDecidesWhatReachesTheTraceFolder) {
  const TraceCase& c = GetParam();
  ExampleServer server([&](ExampleServer& s) {
    ReplaceInFile(s.Config(), "<Port>0</Port>", std::string("<Port>0</Port>") + c.serverSettings);
    ReplaceInFile(s.Config(), "<InitParams>",
                  "<InitParams><Param><Name>ZOLT_LogRequest</Name><Value>1</Value></Param>"
                  "<Param><Name>ZOLT_LogRequestParams</Name><Value>1</Value></Param>");
    // A service whose gram still uses the instruction that Assign replaced.
    ReplaceInFile(s.Root() / "dealer/Dealer.XMLServices.xml", "</XMLServices>",
                  "<XMLService><Name>Ancien</Name><XMLGram>Ancien.xmlgram</XMLGram></XMLService>"
                  "</XMLServices>");
    WriteFile(s.Root() / "dealer/Ancien.xmlgram",
              "<XMLGram><Copy Name=\"Prix\"><Fields><Field Name=\"Note\"/></Fields></Copy>"
              "</XMLGram>");
  });
  curl_slist* note = curl_slist_append(nullptr, "X-Note: Révision à 150 €");
  // Credentials never reach a trace line.
  note = curl_slist_append(note, "Cookie: ZOLT_Session=clé-secrète");
  note = curl_slist_append(note, "Authorization: Basic YW3DqWxpZTpzZWNyw6h0");
  const TReply page = Fetch(server.Url() + "Vehicle?id=5",
                            [&](CURL* easy) { curl_easy_setopt(easy, CURLOPT_HTTPHEADER, note); });
  curl_slist_free_all(note);
  ASSERT_EQ(page.status, 200) << page.body;
  ASSERT_EQ(Fetch(server.Url() + "Ancien").status, 200);
  ASSERT_EQ(server.Stop(), 0);

  const std::vector<std::string> lines = TraceLines(server.Root() / "journaux/trace");
  EXPECT_EQ(AnyLine(lines, " VEHICLE 127.0.0.1 RequestStart 3 127.0.0.1 "), c.requestLine);
  EXPECT_EQ(AnyLine(lines, " X-Note=Révision à 150 €"), c.requestLine);
  EXPECT_EQ(AnyLine(lines, " Cookie=ZOLT_Session=..."), c.requestLine);
  EXPECT_EQ(AnyLine(lines, " Authorization=..."), c.requestLine);
  EXPECT_FALSE(AnyLine(lines, "secrète"));
  EXPECT_FALSE(AnyLine(lines, "YW3DqWxpZTpzZWNyw6h0"));
  EXPECT_EQ(AnyLine(lines, "Copy instruction is deprecated"), c.deprecation);
  bool detail = false;
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find(" ZOLT_Stack 4 "), std::string::npos) << line;
    detail = detail || LevelOf(line) == "4";
  }
  EXPECT_EQ(detail, c.detailLines);
  if (!c.requestLine) {
    EXPECT_FALSE(std::filesystem::exists(server.Root() / "journaux"));
  }
}

INSTANTIATE_TEST_SUITE_P(Switches, XMLServerTrace, testing::ValuesIn(TraceCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(XMLServerTraceSettings, AFilterWithoutALevelStopsTheStart) {
  // The program ends at its start with the filter's fault on its standard error.
  EXPECT_THROW(ExampleServer([](ExampleServer& s) {
                 ReplaceInFile(s.Config(), "<Port>0</Port>",
                               "<Port>0</Port><TraceFilters><Filter><Category>Prix</Category>"
                               "<Traced>1</Traced></Filter></TraceFilters>");
               }),
               std::runtime_error);
}

}  // namespace
}  // namespace zolt::xmlservertest

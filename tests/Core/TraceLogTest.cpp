/*
 * Follows a trace line from the Trace functions through the filters and the line layout to the
 * OnLog hook, the daily file or the in-memory store. The fixture points the process-wide log,
 * store and switches at its own objects, so a test can trace through either the global pointer or
 * its own log. Two clocks are involved: the pinned one stamps the lines, and the wall clock names
 * the file. The later tests drive the store directly, including a flush that partly fails.
 */
#include "Source/Core/TraceLog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Source/Core/XMLContext.h"
#include "Source/Core/XMLUtilsStats.h"
#include "platform/os/CodePage.h"
#include "tests/Core/ClockFixture.h"
#include "tests/support/TempFolder.h"

namespace zolt {
namespace {

using platform::automation::MakeRef;
using platform::automation::Ref;
using platform::automation::TInterfacedObject;
using platform::os::EncodeDateTime;

// The least a traced request must offer: a number and a context. The context is public so that a
// test can fill in the action and user values which the line shows.
class TFakeRequest : public TInterfacedObject<ITracedRequest> {
 public:
  explicit TFakeRequest(int no) : no_(no) {}
  int GetRequestNo() override { return no_; }
  Ref<IXMLContext> GetContext() override { return context; }
  Ref<IXMLContext> context = MakeRef<TXMLContext>();

 private:
  int no_;
};

// The UTF-16LE bytes of a text.
std::string Wide(const std::string& text) {
  // Log and debug files hold UTF-16LE, so expected file contents are converted here. No byte order
  // mark is added; the tests prepend it where a file must start with one.
  return platform::os::FromUtf8(text, platform::os::kUtf16LE);
}

// Makes a log with known times and a temporary folder the current one for each test, and puts the
// earlier globals back afterwards.
class TraceLogTest : public testsupport::PinnedClock {
 protected:
  void SetUp() override {
    PinnedClock::SetUp();
    XMLUtils::SetClockReference({now, EncodeDateTime({2004, 3, 5, 13, 2, 3, 0})});
    // Lines show 456.789, so the last half microsecond is cut off, not rounded up.
    now += 456'789'500;  // 456 ms and 789.5 microseconds later
    savedTraceOn_ = TraceOn;
    savedDetailOn_ = TraceDetailOn;
    savedLog_ = TraceLog;
    savedStore_ = DebugFiles;
    TraceOn = true;
    TraceLog = &log;
    DebugFiles = &store;
    log.Folder = folder.Path();
    // This clock says 09:30 while the pinned one says 13:02:03, so a test can tell which of them a
    // value came from.
    log.WallClock = &wallClock;
    // Without a filter entry a category is then traced, so most tests need no filters.
    log.DefaultEnabled = true;
  }
  void TearDown() override {
    // The globals must be put back before log and store are destroyed with the fixture, or they
    // would point at dead objects.
    TraceOn = savedTraceOn_;
    TraceDetailOn = savedDetailOn_;
    TraceLog = savedLog_;
    DebugFiles = savedStore_;
    PinnedClock::TearDown();
  }

  std::string TraceFile(const std::string& name = "20040305.log") const {
    return testsupport::ReadFile(folder / name);
  }

  testsupport::TempFolder folder;
  platform::os::ManualClock wallClock{EncodeDateTime({2004, 3, 5, 9, 30, 0, 0})};
  TTraceLog log;
  TDebugFiles store;

 private:
  bool savedTraceOn_ = false, savedDetailOn_ = false;
  TTraceLog* savedLog_ = nullptr;
  TDebugFiles* savedStore_ = nullptr;
};

TEST_F(TraceLogTest, LinesWithoutARequest) {
  std::vector<std::string> lines;
  log.OnLog = [&](const std::string& line) { lines.push_back(line); };
  TraceInfo(TraceLog, nullptr, "TXMLRequest", "hello world");  // the process-wide log
  TraceError(&log, nullptr, "", "line\r\nbreak");
  // Without a request the number is 0, and "-" and 0 stand in the action and user places. An empty
  // category also shows as "-", and a line break inside the text is passed on as it is.
  EXPECT_EQ(lines, (std::vector<std::string>{"13:02:03 456.789 0 - 0 TXMLRequest 3 hello world",
                                             "13:02:03 456.789 0 - 0 - 1 line\r\nbreak"}));
}

TEST_F(TraceLogTest, LinesOfARequestShowItsNumberActionAndUser) {
  std::vector<std::string> lines;
  log.OnLog = [&](const std::string& line) { lines.push_back(line); };
  const auto request = MakeRef<TFakeRequest>(42);
  auto globals = MakeRef<TXMLHashMap>();
  globals->SetValue("Request.RemoteAddr", "10.0.0.1");
  // The remote address lies in the global parameters, not in the context's own values, and the
  // line must still find it.
  dynamic_cast<IXMLContext3&>(*request->context).SetGlobalParams(globals.get());

  // The user column takes the best value known so far: the remote address at first, USER_PSN once
  // it is set, and ZOLT_UserID ahead of both. The action stays "-" until the context has one.
  TraceWarning(&log, request.get(), "TXMLService", "a");
  request->context->SetValue("Action", "LOGIN");
  request->context->SetValue("USER_PSN", "psn");
  TraceDetail(&log, request.get(), "TXMLService", "b");
  request->context->SetValue("ZOLT_UserID", "jdoe");
  TraceDetail(&log, request.get(), "TXMLService", "c");
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "13:02:03 456.789 42 - 10.0.0.1 TXMLService 2 a",
                       "13:02:03 456.789 42 LOGIN psn TXMLService 4 b",
                       "13:02:03 456.789 42 LOGIN jdoe TXMLService 4 c",
                   }));
}

TEST_F(TraceLogTest, CategoryFilters) {
  struct Case {
    bool traceOn;
    const char* filterValue;  // null: the category is absent from the filter
    bool defaultEnabled;
    bool enabled, written;
  } cases[] = {
      {false, "1", true, true, false},  // the master switch wins over everything
      {true, "0", true, false, false},  // "0" is never traced
      {true, "1", false, true, true},   // "1" is always traced
      {true, nullptr, true, true, true},  {true, nullptr, false, false, false},
      {true, "yes", true, true, true},  // anything else: the default decides
      {true, "yes", false, false, false},
  };
  for (const auto& c : cases) {
    TTraceLog filtered;
    // Buffered lines go to the store, so this log needs no folder of its own.
    filtered.Buffered = true;
    filtered.DefaultEnabled = c.defaultEnabled;
    // Filters is indexed by level minus one, so entry 1 belongs to the warnings of level 2. The
    // name is stored in mixed case and traced in lower case below, so categories match regardless
    // of case.
    if (c.filterValue) filtered.Filters[1]->SetValue("TXMLGram", c.filterValue);
    int written = 0;
    filtered.OnLog = [&](const std::string&) { ++written; };
    TraceOn = c.traceOn;
    TraceWarning(&filtered, nullptr, "txmlgram", "x");
    const std::string label = std::to_string(c.traceOn) + " " +
                              (c.filterValue ? c.filterValue : "absent") + " " +
                              std::to_string(c.defaultEnabled);
    EXPECT_EQ(written, c.written ? 1 : 0) << label;
    // Enabled looks at the filters alone. In the first row it is true although TraceOn is off and
    // nothing gets written.
    EXPECT_EQ(filtered.Enabled("TXMLGram", 2), c.enabled) << label;
    // Each level has its own filter.
    EXPECT_EQ(filtered.Enabled("TXMLGram", 3), c.defaultEnabled) << label;
  }
  // Levels run from 1 to 4; anything outside is off even though this log enables by default.
  EXPECT_FALSE(log.Enabled("x", 0));
  EXPECT_FALSE(log.Enabled("x", 5));
}

TEST_F(TraceLogTest, TheDailyFileStartsWithItsByteOrderMarkOnly) {
  TraceInfo(&log, nullptr, "A", "first");
  TraceInfo(&log, nullptr, "B", "second \xC3\xA9");
  // The mark is written once, when the file is begun, and the second line follows without another.
  EXPECT_EQ(TraceFile(), "\xFF\xFE" + Wide("13:02:03 456.789 0 - 0 A 3 first\r\n") +
                             Wide("13:02:03 456.789 0 - 0 B 3 second \xC3\xA9\r\n"));

  // The first line after midnight goes into the next day's file.
  wallClock.Set(EncodeDateTime({2004, 3, 6, 0, 0, 1, 0}));
  // Only the wall clock has moved, so the file name changes while the time in the line stays
  // 13:02:03.
  TraceInfo(&log, nullptr, "A", "next day");
  EXPECT_EQ(TraceFile("20040306.log"),
            "\xFF\xFE" + Wide("13:02:03 456.789 0 - 0 A 3 next day\r\n"));
}

TEST_F(TraceLogTest, FileNames) {
  EXPECT_EQ(log.FileName(), "20040305.log");
  // The pattern covers the date part only, and ".log" is added to it.
  log.FileNamePattern = "yyyy-mm";
  EXPECT_EQ(log.FileName(), "2004-03.log");
  TraceInfo(&log, nullptr, "A", "x");
  EXPECT_FALSE(TraceFile("2004-03.log").empty());
}

TEST_F(TraceLogTest, BufferedLinesStayInTheStore) {
  log.Buffered = true;
  TraceInfo(&log, nullptr, "A", "one");
  TraceInfo(&log, nullptr, "A", "two");
  EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
  // The store is keyed by the full path the line would have been written to.
  EXPECT_EQ(store.GetLines(folder / "20040305.log"),
            "13:02:03 456.789 0 - 0 A 3 one\r\n13:02:03 456.789 0 - 0 A 3 two\r\n");

  DebugFiles = nullptr;  // without a store the line is lost, quietly
  TraceInfo(&log, nullptr, "A", "three");
}

TEST_F(TraceLogTest, TracingNeverRaises) {
  // The parent is a plain file, so the folder cannot be created whatever rights the test runs
  // with.
  log.Folder = folder.Write("plain-file", "x") + "/below";  // a folder that cannot exist
  TraceInfo(&log, nullptr, "A", "lost");
  log.Folder = folder.Path();
  // The folder is usable again, so only the throwing hook keeps this line out of the file.
  log.OnLog = [](const std::string&) { throw std::runtime_error("hook failed"); };
  TraceInfo(&log, nullptr, "A", "lost too");
  XMLUtils::ClockFrequency = 0;  // the clock cannot convert
  log.OnLog = nullptr;
  TraceInfo(&log, nullptr, "A", "lost as well");
  EXPECT_EQ(TraceFile(), "");
  // A null log is accepted and the line is dropped.
  TraceInfo(nullptr, nullptr, "A", "no log");
}

TEST_F(TraceLogTest, LinesOfTheUnitsBelowReachTheProcessLog) {
  std::vector<std::string> lines;
  log.OnLog = [&](const std::string& line) { lines.push_back(line); };
  // TraceLine takes no log and goes through the process-wide pointer that SetUp has set.
  TraceLine(4, "ZOLT_Stats", "UpdateStats");
  EXPECT_EQ(lines, (std::vector<std::string>{"13:02:03 456.789 0 - 0 ZOLT_Stats 4 UpdateStats"}));
}

TEST_F(TraceLogTest, TheFileBookingOfALineWritesNoFurtherLine) {
  // Appending a line books into FileStats, whose booking traces at level 4 while the detail
  // switch is on; that line must neither recurse nor deadlock.
  const bool savedStatsOn = XMLUtils::StatsOn;
  // Both switches must be on, or the booking would trace nothing and the test would prove nothing.
  XMLUtils::StatsOn = true;
  TraceDetailOn = true;
  TraceDetail(&log, nullptr, "A", "only line");
  // The fixture restores the trace switches but not StatsOn, so that is done here.
  XMLUtils::StatsOn = savedStatsOn;
  EXPECT_EQ(TraceFile(), "\xFF\xFE" + Wide("13:02:03 456.789 0 - 0 A 4 only line\r\n"));
}

TEST_F(TraceLogTest, ConcurrentWritersLoseNoLine) {
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i)
        TraceInfo(&log, nullptr, "T" + std::to_string(t), std::to_string(i));
    });
  for (auto& writer : writers) writer.join();

  const std::string bytes = TraceFile();
  // substr(2) throws on a shorter text, so the test stops here if the file is missing or empty.
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  const std::string text = platform::os::ToUtf8(bytes.substr(2), platform::os::kUtf16LE);
  // A second mark within the file would decode to these three bytes. It would mean that two
  // threads had both begun the file.
  EXPECT_EQ(text.find("\xEF\xBB\xBF"), std::string::npos);
  size_t lines = 0;
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2))
    ++lines;
  // 8 threads with 200 lines each make 1600 line ends; a lost line would lower the count.
  EXPECT_EQ(lines, size_t{kThreads * kLines});
  // 199 is the last number a thread writes, so its final line must have arrived whole.
  for (int t = 0; t < kThreads; ++t)
    EXPECT_NE(text.find(" T" + std::to_string(t) + " 3 199\r\n"), std::string::npos);
}

// Works on a store of its own, with no log, clock or global pointer involved.
class DebugFilesTest : public ::testing::Test {
 protected:
  testsupport::TempFolder folder;
  TDebugFiles store;
};

TEST_F(DebugFilesTest, AppendAndPut) {
  store.Append("/d/trace.log", "a");
  store.Append("/d/trace.log", "b");
  store.Put("/d/1.Context.xml", "<Context/>");
  store.Put("/d/1.Context.xml", "<Context></Context>");
  // Append adds a line end after every piece, while a second Put under the same name replaces the
  // document.
  EXPECT_EQ(store.GetLines("/d/trace.log"), "a\r\nb\r\n");
  EXPECT_EQ(store.GetFile("/d/1.Context.xml"), "<Context></Context>");
  EXPECT_EQ(store.GetLines("/d/TRACE.log"), "");  // file names are exact
  // Lines and documents are kept apart, so a name that only has lines yields no document.
  EXPECT_EQ(store.GetFile("/d/trace.log"), "");

  // Both appends must find the same entry under a path of more than 300 characters.
  const std::string longName = "/" + std::string(300, 'x') + "/t.log";
  store.Append(longName, "1");
  store.Append(longName, "2");
  EXPECT_EQ(store.GetLines(longName), "1\r\n2\r\n");
}

TEST_F(DebugFilesTest, FlushWritesWideFilesAndEmptiesTheStore) {
  const std::string log = folder / "logs/trace.log";
  const std::string doc = folder / "debug/1.Context.xml";
  store.Append(log, "one");
  store.Put(doc, "<Context/>");
  store.Flush();
  EXPECT_EQ(testsupport::ReadFile(log), "\xFF\xFE" + Wide("one\r\n"));
  EXPECT_EQ(testsupport::ReadFile(doc), "\xFF\xFE" + Wide("<Context/>"));
  EXPECT_EQ(store.GetLines(log), "");
  EXPECT_EQ(store.GetFile(doc), "");

  store.Append(log, "two");
  store.Put(doc, "<Context></Context>");
  store.Flush();
  // A later flush appends to the log without a second mark, but writes the document anew.
  EXPECT_EQ(testsupport::ReadFile(log), "\xFF\xFE" + Wide("one\r\ntwo\r\n"));
  EXPECT_EQ(testsupport::ReadFile(doc), "\xFF\xFE" + Wide("<Context></Context>"));
}

TEST_F(DebugFilesTest, AFailedFlushKeepsWhatItCouldNotWrite) {
  const std::string blocked = folder.Write("blocker", "x") + "/trace.log";
  const std::string fine = folder / "fine.log";
  store.Append(blocked, "kept");
  store.Append(fine, "written");
  // The error is raised only after the other file has been written, so one bad path does not hold
  // back the rest.
  EXPECT_THROW(store.Flush(), Exception);
  EXPECT_EQ(testsupport::ReadFile(fine), "\xFF\xFE" + Wide("written\r\n"));
  store.Append(blocked, "newer");
  // What failed stays in front of newer lines, so a later flush would keep their order.
  EXPECT_EQ(store.GetLines(blocked), "kept\r\nnewer\r\n");
  // The written lines have left the store, so flushing again cannot write them twice.
  EXPECT_EQ(store.GetLines(fine), "");
}

}  // namespace
}  // namespace zolt

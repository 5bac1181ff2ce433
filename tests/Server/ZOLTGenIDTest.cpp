/*
 * Tests a generator that hands out numbers or GUIDs by name, and the GenID instruction that puts
 * such values into a context. Counters come from an XML file, worked on directly or through memory
 * counters, or from an HTTP service; a name the file lacks goes to the service if one is
 * configured. The file tests write a fresh Generators.xml, step a counter, then read the file back
 * independently to see what was really saved. The GenID tests publish a generator through the
 * process-wide ZOLTGenerator pointer before the instruction runs, and restore the earlier pointer
 * afterwards.
 */
#include "Source/Server/Collection/ZOLTGenID.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/Core/ClockFixture.h"
#include "tests/Server/InstructionFixture.h"
#include "tests/support/FailureOf.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/SilentListener.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TraceCapture.h"

namespace zolt::testsupport {
namespace {

namespace fs = std::filesystem;
using platform::automation::MakeRef;
using platform::automation::Ref;

// Builds one Generator element, leaving Kind out when it is empty. The name is pasted in
// unescaped, so a caller must pass markup characters as entities.
std::string Generator(const std::string& name, const std::string& current,
                      const std::string& kind = "") {
  return "<Generator><Name>" + name + "</Name>" +
         (kind.empty() ? "" : "<Kind>" + kind + "</Kind>") + "<Current>" + current +
         "</Current></Generator>";
}

// The pinned clock stamps the trace lines.
class GeneratorTest : public PinnedClock {
 protected:
  // A generator over a file holding the Generator elements.
  Ref<TZOLTGenerator> OverFile(const std::string& generators, bool memory = false,
                               const std::string& remote = "") {
    // The file name is the same for each call, so a second OverFile in one test starts again from
    // the given values, and SavedCurrent and Bytes look at the latest file.
    fileName = folder.Write("Generators.xml", "<Generators>" + generators + "</Generators>");
    return MakeRef<TZOLTGenerator>(TZOLTGeneratorSettings{true, memory, fileName, remote});
  }
  // The saved Current of name.
  std::string SavedCurrent(const std::string& name) const {
    // A new cursor reads from disk, so the result shows what was saved and not what a generator
    // holds in memory. The name comparison here is case-sensitive.
    const auto document = MakeRef<TXMLCursor>();
    document->Load(fileName);
    const auto generators = document->Select("Generator");
    for (; !generators->Eof(); generators->Next())
      if (generators->GetValue("Name") == name) return generators->GetValue("Current");
    // A marker instead of an empty string, so that a missing element can't pass for an empty
    // Current.
    return "(absent)";
  }
  std::string Bytes() const { return ReadFile(fileName); }

  TempFolder folder;
  std::string fileName;
};

TEST_F(GeneratorTest, FileModeMovesCurrentAndSavesIt) {
  const auto generator = OverFile(Generator("Orders", "41") + Generator("Other", "7"));
  const std::string before = Bytes();
  // In file mode a step of 0 reads the counter without moving it; memory mode answers the same
  // step with an empty string.
  EXPECT_EQ(generator->IncValue("Orders", "0"), "41");
  EXPECT_EQ(Bytes(), before);  // nothing saved for a step of 0

  EXPECT_EQ(generator->NextValue("Orders"), "42");
  EXPECT_EQ(SavedCurrent("Orders"), "42");
  EXPECT_EQ(SavedCurrent("Other"), "7");
  EXPECT_EQ(generator->IncValue("Orders", "-10"), "32");
  EXPECT_EQ(SavedCurrent("Orders"), "32");
  // Saved beside the file and renamed over it: owner-only, no temporary file left.
  EXPECT_EQ(fs::status(fileName).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator()), 1);
}

TEST_F(GeneratorTest, FileCountersUseSixtyFourBitsWhileMemoryCountersStayThirtyTwo) {
  // Big is 2^32 - 1, so one step needs more than 32 bits. Small is one below the largest signed
  // 32-bit value, so its first step fits and its second doesn't.
  const std::string generators = Generator("Big", "4294967295") + Generator("Small", "2147483646");
  EXPECT_EQ(OverFile(generators)->NextValue("Big"), "4294967296");
  EXPECT_EQ(SavedCurrent("Big"), "4294967296");

  const auto memory = OverFile(generators, true);
  EXPECT_EQ(memory->NextValue("Big"), "");  // too big for a memory counter: not loaded
  EXPECT_FALSE(memory->CountersChanged());
  // Memory counters are found regardless of case: "small" moves Small, and the result is saved
  // under the element's own spelling.
  EXPECT_EQ(memory->NextValue("small"), "2147483647");
  // The flag stays set although the new value is already in the file, so it tells that a counter
  // has moved, not that a save is pending.
  EXPECT_TRUE(memory->CountersChanged());
  EXPECT_EQ(SavedCurrent("Small"), "2147483647");
  EXPECT_EQ(FailureOf([&] { memory->NextValue("Small"); }),
            "IncValue - Generator Small would leave its range");
  EXPECT_EQ(SavedCurrent("Small"), "2147483647");
  EXPECT_EQ(memory->IncValue("Small", "-1"), "2147483646");  // the failed step changed nothing
}

TEST_F(GeneratorTest, MemoryCountersAreWrittenBackSoThatTheNextStartGoesOn) {
  // Keys is a GUID generator and must keep its Current of 1 while Orders goes 5, 6, 9 and is
  // written back.
  const auto first = OverFile(Generator("Orders", "5") + Generator("Keys", "1", "GUID"), true);
  EXPECT_EQ(first->NextValue("orders"), "6");
  EXPECT_EQ(first->IncValue("Orders", "3"), "9");
  EXPECT_EQ(SavedCurrent("Orders"), "9");
  EXPECT_EQ(SavedCurrent("Keys"), "1");
  // A generator over the same file, as after a restart, goes on from there.
  const auto next = MakeRef<TZOLTGenerator>(TZOLTGeneratorSettings{true, true, fileName, ""});
  EXPECT_EQ(next->NextValue("Orders"), "10");
}

TEST_F(GeneratorTest, MemoryModeGivesEmptyValuesForAnUnknownNameOrAStepOfZero) {
  const auto generator = OverFile(Generator("Orders", "5"), true);
  EXPECT_EQ(generator->IncValue("Orders", "0"), "");
  EXPECT_EQ(generator->NextValue("Unknown"), "");
  // Neither an unknown name nor a zero step may mark the counters as changed.
  EXPECT_FALSE(generator->CountersChanged());
  EXPECT_EQ(generator->IncValue("ORDERS", "3"), "8");
  EXPECT_EQ(FailureOf([&] { generator->IncValue("Orders", "x"); }),
            "'x' is not a valid integer value");
}

TEST_F(GeneratorTest, AGuidGeneratorGivesANewIdentifierEachTimeAndLeavesTheFile) {
  const auto generator = OverFile(Generator("Keys", "3", "GUID"));
  const std::string before = Bytes();
  // The form is a braced, upper-case version 4 UUID: the third group starts with 4, and the fourth
  // with 8, 9, A or B.
  const std::regex form(
      "\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}");
  const std::string first = generator->NextValue("Keys"), second = generator->NextValue("Keys");
  EXPECT_TRUE(std::regex_match(first, form)) << first;
  EXPECT_TRUE(std::regex_match(second, form)) << second;
  EXPECT_NE(first, second);
  EXPECT_EQ(Bytes(), before);
}

TEST_F(GeneratorTest, ANameIsMatchedLiterallyWhateverCharactersItHolds) {
  // The entity is read as a plain double quote, so the second name is a"b. A'B differs from a'b
  // only in case and must keep its 40 when a'b moves.
  const auto generator = OverFile(Generator("a'b", "10") + Generator("a&quot;b", "20") +
                                  Generator("a", "30") + Generator("A'B", "40"));
  EXPECT_EQ(generator->NextValue("a'b"), "11");
  EXPECT_EQ(generator->NextValue("a\"b"), "21");
  // Were the name spliced into a selection expression, this one would match an element. The empty
  // result and the untouched 30 show that it is compared as plain text.
  EXPECT_EQ(generator->NextValue("a' or '1'='1"), "");  // no such name, no remote service
  EXPECT_EQ(SavedCurrent("a"), "30");
  EXPECT_EQ(SavedCurrent("A'B"), "40");
}

TEST_F(GeneratorTest, AFailedSaveFailsTheCallAndPutsCurrentBack) {
  for (const bool memory : {false, true}) {
    SCOPED_TRACE(memory ? "memory counters" : "file counters");
    const auto generator = OverFile(Generator("Orders", "41"), memory);
    // Capture has to begin before the failing call, because the failure is expected both in the
    // trace and in the error.
    TraceCapture trace;
    fs::remove(fileName);
    fs::create_directory(fileName);  // a folder where the file should go; root cannot write it
    const std::string failure = FailureOf([&] { generator->NextValue("Orders"); });
    EXPECT_TRUE(failure.starts_with("IncValue - Cannot save generator file " + fileName +
                                    " - Cannot move file "))
        << failure;
    EXPECT_TRUE(failure.ends_with("Is a directory")) << failure;
    EXPECT_TRUE(trace.Has("IncValue - Cannot save generator file " + fileName));
    // The one entry left is the blocking folder itself, so the failed save has removed its
    // temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator()), 1);

    // With the empty folder gone the save can succeed again. The generator still holds its
    // counters, so it writes the file anew without needing the old one.
    fs::remove(fileName);
    EXPECT_EQ(generator->NextValue("Orders"), "42");  // 42 was never handed out
    EXPECT_EQ(SavedCurrent("Orders"), "42");
    fs::remove(fileName);
  }
}

TEST_F(GeneratorTest, ThreadsNeverShareAValue) {
  const auto generator = OverFile(Generator("Orders", "0"));
  std::mutex lock;
  std::set<std::string> values;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        // Called outside the lock, which guards just the set, so that the threads really compete
        // inside the generator.
        const std::string value = generator->NextValue("Orders");
        const std::lock_guard<std::mutex> hold(lock);
        values.insert(value);
      }
    });
  for (std::thread& thread : threads) thread.join();
  // 8 threads take 25 values each, starting from 0. A set drops duplicates, so 200 entries
  // together with a saved 200 mean that no value was repeated or skipped.
  EXPECT_EQ(values.size(), 200u);
  EXPECT_EQ(SavedCurrent("Orders"), "200");
}

TEST_F(GeneratorTest, WithoutSourceOrEnabledSwitchEveryValueIsEmpty) {
  const auto none = MakeRef<TZOLTGenerator>(TZOLTGeneratorSettings{true, false, "", ""});
  EXPECT_EQ(none->NextValue("Orders"), "");
  const auto disabled = OverFile(Generator("Orders", "41"));
  // A disabled generator answers with an empty string and leaves the counter alone, so it goes on
  // from 41 to 42 once enabled again.
  disabled->SetEnabled(false);
  EXPECT_EQ(disabled->NextValue("Orders"), "");
  EXPECT_EQ(SavedCurrent("Orders"), "41");
  disabled->SetEnabled(true);
  EXPECT_EQ(disabled->NextValue("Orders"), "42");
}

TEST_F(GeneratorTest, AFileThatCannotBeLoadedLeavesTheFileModeWithoutDocument) {
  TraceCapture trace;
  const std::string broken = folder.Write("Broken.xml", "<Generators>");
  // Construction survives the unclosed root element and just traces the failure; the error comes
  // when a value is asked for.
  const auto generator = MakeRef<TZOLTGenerator>(TZOLTGeneratorSettings{true, false, broken, ""});
  EXPECT_TRUE(trace.Has("Cannot load generator file " + broken));
  EXPECT_EQ(FailureOf([&] { generator->NextValue("Orders"); }),
            "FGeneratorsCursor is nil. Invalid initialization. Reset Web server and retry.");
  const auto valid = OverFile(Generator("Orders", "41"));
  EXPECT_EQ(FailureOf([&] { valid->IncValue("Orders", "1.5"); }),
            "'1.5' is not a valid integer value");
  // Construction and call both sit in the lambda, so a Current that is no number may be refused at
  // either point.
  EXPECT_EQ(FailureOf([&] { OverFile(Generator("Orders", "many"))->NextValue("Orders"); }),
            "'many' is not a valid integer value");
}

// ---------------------------------------------------------------------------------------------
// Remote mode, against a counter service on loopback that answers /next/<name>/<step>.

class RemoteGeneratorTest : public GeneratorTest {
 protected:
  // Answers by exact request path. A path missing from answers gives 404, while one mapped to an
  // empty string gives 200 with an empty body.
  TLoopbackHttpServer server{[this](const TTestRequest& request) {
    const std::lock_guard<std::mutex> hold(lock);
    const auto found = answers.find(request.url);
    return TTestResponse{
        found == answers.end() ? 404 : 200, found == answers.end() ? "" : found->second, {}};
  }};
  std::mutex lock;
  std::map<std::string, std::string> answers;
  // The first placeholder takes the name and the second the step. The initialiser uses server, so
  // it must stay declared below it.
  std::string url = server.Url("/next/%s/%s");
};

TEST_F(RemoteGeneratorTest, TheBodyOfTheServiceIsTheValue) {
  answers = {{"/next/Orders/1", "17"}, {"/next/Orders/5", "-2147483648"}};
  const auto generator = MakeRef<TZOLTGenerator>(TZOLTGeneratorSettings{true, false, "", url});
  EXPECT_EQ(generator->NextValue("Orders"), "17");
  EXPECT_EQ(generator->IncValue("Orders", "5"), "-2147483648");
  // Indexed placeholders choose their argument by position: %1:s is the step and %0:s the name,
  // giving /next/1/Orders.
  const auto indexed = MakeRef<TZOLTGenerator>(
      TZOLTGeneratorSettings{true, false, "", server.Url("/next/%1:s/%0:s")});
  answers["/next/1/Orders"] = "18";
  EXPECT_EQ(indexed->NextValue("Orders"), "18");
}

TEST_F(RemoteGeneratorTest, ABodyThatIsNoIntegerOrMinusOneFails) {
  const auto generator = MakeRef<TZOLTGenerator>(TZOLTGeneratorSettings{true, false, "", url});
  // -1 counts as a failure although other negative values are accepted, and 9223372036854775808 is
  // 2^63, one past the signed 64-bit range. The error quotes the body after a line break, even
  // when it is empty.
  for (const std::string body : {"abc", "-1", "9223372036854775808", ""}) {
    answers["/next/Orders/1"] = body;
    EXPECT_EQ(FailureOf([&] { generator->NextValue("Orders"); }),
              "IncValue returned invalid result\r\n" + body);
  }
}

// A site's counter outgrows 32 bits; the file mode counts in 64 as well.
TEST_F(RemoteGeneratorTest, AValuePastTheThirtyTwoBitRangeIsAValue) {
  answers = {{"/next/Orders/1", "4294967296"}};
  const auto generator = MakeRef<TZOLTGenerator>(TZOLTGeneratorSettings{true, false, "", url});
  EXPECT_EQ(generator->NextValue("Orders"), "4294967296");
}

// A service that takes the connection and never answers fails the call after the time-out,
// with the address in the reason, instead of holding the caller.
TEST_F(RemoteGeneratorTest, AServiceThatNeverAnswersFailsAfterTheTimeout) {
  const testsupport::SilentListener service;
  const std::string frozen = service.Url("/next/%s/%s");
  TZOLTGeneratorSettings settings{true, false, "", frozen};
  settings.RemoteTimeout = std::chrono::milliseconds(200);
  const auto generator = MakeRef<TZOLTGenerator>(settings);
  const auto start = std::chrono::steady_clock::now();
  const std::string failure = FailureOf([&] { generator->NextValue("Orders"); });
  // The bound is far above the 200 ms time-out: it tells a time-out from a hang without failing on
  // a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_TRUE(failure.starts_with("IncValue - The counter service " +
                                  service.Url("/next/Orders/1") + " did not answer: "))
      << failure;
}

TEST_F(RemoteGeneratorTest, ANameTheFileLacksIsAskedOfTheService) {
  answers = {{"/next/Invoices/1", "900"}};
  const auto generator = OverFile(Generator("Orders", "41"), false, url);
  EXPECT_EQ(generator->NextValue("Invoices"), "900");
  EXPECT_EQ(generator->NextValue("Orders"), "42");
  // One request, for Invoices: Orders is found in the file, so the service isn't asked.
  EXPECT_EQ(server.Requests().size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// GenID

// The generator is the process's for the test's life.
class ScopedGenerator {
 public:
  // The exchange publishes the new pointer and fetches the old one in a single step. Nothing is
  // owned here, so the generator's Ref must be declared first: it is then released after the old
  // pointer is back.
  explicit ScopedGenerator(IZOLTGenerator* generator) : saved_(ZOLTGenerator.exchange(generator)) {}
  ~ScopedGenerator() { ZOLTGenerator = saved_; }
  ScopedGenerator(const ScopedGenerator&) = delete;
  ScopedGenerator& operator=(const ScopedGenerator&) = delete;

 private:
  IZOLTGenerator* saved_;
};

class GenIDTest : public InstructionTest {
 protected:
  // Fields give their name and generator as child elements or as attributes. A name that occurs
  // twice takes its generator from the last occurrence: Dropped ends up with none, Moved with
  // Lines.
  static constexpr const char* kGram = R"(<XMLGram><GenID Name="Ids"><Fields>
      <Field><Name>OrderID</Name><Generator>Orders</Generator></Field>
      <Field Name="LineID" Generator="Lines"/>
      <Field><Name>Dropped</Name><Generator>Orders</Generator></Field>
      <Field Name="Dropped"/>
      <Field Name="Moved" Generator="Orders"/>
      <Field><Name>Moved</Name><Generator>Lines</Generator></Field>
    </Fields><Probe Name="After"/></GenID></XMLGram>)";

  TempFolder folder;
  std::string fileName =
      folder.Write("Generators.xml", "<Generators>" + Generator("Orders", "41") +
                                         Generator("Lines", "7") + "</Generators>");
};

TEST_F(GenIDTest, FillsEachFieldFromItsGeneratorThenRunsTheChildren) {
  const auto generator = MakeRef<TZOLTGenerator>(TZOLTGeneratorSettings{true, false, fileName, ""});
  ScopedGenerator published(generator.get());
  Prepare(kGram);
  auto& genId = static_cast<TGenID&>(Instruction("Ids"));
  // Repeated names stay in the field list, while the name-to-generator map keeps one entry per
  // name and loses Dropped.
  EXPECT_EQ(genId.FieldNames.Count(), 6);
  EXPECT_EQ(genId.Generators.Text(), "OrderID=Orders\r\nLineID=Lines\r\nMoved=Lines\r\n");
  Run();
  EXPECT_EQ(Context().GetValue("OrderID"), "42");
  EXPECT_EQ(Context().GetValue("LineID"), "8");
  EXPECT_EQ(Context().GetValue("Dropped"), "");
  // Lines starts at 7: LineID takes 8, the first Moved 9 and the second 10, which overwrites the
  // 9.
  EXPECT_EQ(Context().GetValue("Moved"), "10");  // both Moved fields ask Lines
  // Counts all six fields, including the two Dropped ones that have no generator.
  EXPECT_EQ(genId.Stats.Fetches, 6);
  EXPECT_EQ(ProbeRuns, (std::vector<std::string>{"After"}));
}

TEST_F(GenIDTest, WithoutAGeneratorTheFieldsBecomeEmpty) {
  ScopedGenerator published(nullptr);
  Prepare(kGram);
  // An old value must be overwritten with an empty one, not left standing as if it were a new
  // number.
  Context().SetValue("OrderID", "stale");
  Run();
  EXPECT_EQ(Context().GetValue("OrderID"), "");
  EXPECT_TRUE(Context().IndexOf("LineID") >= 0);
}

TEST_F(GenIDTest, AFailingGeneratorFailsTheRun) {
  const auto generator = MakeRef<TZOLTGenerator>(
      TZOLTGeneratorSettings{true, false, folder.Write("Bad.xml", "<Generators>"), ""});
  ScopedGenerator published(generator.get());
  Prepare(kGram);
  EXPECT_EQ(FailureOf([&] { Run(); }),
            "FGeneratorsCursor is nil. Invalid initialization. Reset Web server and retry.");
  // The error leaves the instruction before its children run, so the probe records nothing.
  EXPECT_EQ(ProbeRuns, std::vector<std::string>{});
}

}  // namespace
}  // namespace zolt::testsupport

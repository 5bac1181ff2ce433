/*
 * Starts real programs through Process, mostly small shell scripts or sh -c commands, and judges
 * them by exit code, by the files they leave and by what /proc shows of their ids. The scripts
 * report through files in their working folder, because their own streams lead to /dev/null. Each
 * temporary folder is declared before the Process that works in it, so the process object goes
 * first. Tables of cases cover exit codes, failed starts and the splitting of argument text.
 */
#include "platform/os/Process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/automation/Exceptions.h"
#include "tests/support/CaseName.h"
#include "tests/support/FailureOf.h"
#include "tests/support/TempFolder.h"

namespace platform::os {
namespace {

using namespace std::chrono_literals;
using zolt::testsupport::FailureOf;
using zolt::testsupport::TempFolder;

// Long enough for any program of these tests to end; only a hung one ever reaches it.
constexpr auto kEnds = 60s;

// A file that is missing or empty gives "": inserting no characters only sets the fail bit of
// text, which str() ignores.
std::string ReadText(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A shell script named name in folder, executable.
std::string Script(const TempFolder& folder, const std::string& name, const std::string& body) {
  const std::string file = folder.Write(name, "#!/bin/sh\n" + body);
  // Without the execute bit the start would fail with "Permission denied", as the plain.txt case
  // further down expects.
  chmod(file.c_str(), 0755);
  return file;
}

// Whether the process id still runs (a zombie waiting for its reaper has stopped running).
bool Running(pid_t id) {
  std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The program name stands in parentheses and may itself hold blanks or ')', so the search runs
  // from the end. In "42 (sleep) Z 1" the last ')' is at index 9 and the state letter at 11.
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Waits, within a bound, for a condition that another process brings about.
template <class Condition>
bool Eventually(Condition condition) {
  // A thousand sleeps of 10 ms bound the wait at roughly ten seconds. The condition is called
  // repeatedly, with one last call after the final sleep.
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

TEST(ProcessStart, PassesEachArgumentAsOneWordWithoutAShell) {
  TempFolder folder;
  // printf repeats its format for each argument, so every word gets a bracketed line of its own:
  // an empty word shows as [], and a split one would show as two lines.
  const std::string script = Script(folder, "args.sh", "printf '[%s]\\n' \"$@\" > args.txt\n");
  // A shell reading these words would expand $HOME and *, cut a;b in two and lose the empty one.
  std::vector<std::string> arguments = {script, "one", "two words", "", "$HOME", "a;b", "*"};
  for (std::string& word : SplitArguments("--size \"A4 landscape\" -t pdf14"))
    arguments.push_back(word);
  Process process(arguments, folder.Path());
  ASSERT_TRUE(process.Wait(kEnds));
  EXPECT_EQ(process.ExitCode(), 0);
  EXPECT_EQ(ReadText(folder / "args.txt"),
            "[one]\n[two words]\n[]\n[$HOME]\n[a;b]\n[*]\n[--size]\n[A4 landscape]\n[-t]\n"
            "[pdf14]\n");
}

TEST(ProcessStart, RunsInTheGivenFolderDetachedFromTheCaller) {
  TempFolder folder;
  // A descriptor that the caller left inheritable, placed well above the shell's own.
  const int open = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(open, 0);
  // F_DUPFD gives the lowest free descriptor from 100 up with close-on-exec cleared, so exec alone
  // would leave it open in the program.
  const int inheritable = fcntl(open, F_DUPFD, 100);
  ::close(open);
  ASSERT_GE(inheritable, 100);
  // $$ stays the script's own id inside $(...), so readlink sees the script's streams and not the
  // pipe of the substitution. The cat ends at once only if standard input is at its end.
  const std::string script = Script(folder, "where.sh",
                                    "pwd -P > folder.txt\n"
                                    // read while the shell's own streams are untouched
                                    "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                                    "echo \"$fds\" > fds.txt\n"
                                    "cat > input.txt\n"
                                    "if [ -e /proc/$$/fd/$1 ]; then echo open; else echo closed; fi"
                                    " > inherited.txt\n"
                                    "echo to-nowhere\n");
  Process process({script, std::to_string(inheritable)}, folder.Path());
  // The result is kept so that the descriptor is closed before a failing ASSERT can leave the
  // test.
  const bool ended = process.Wait(kEnds);
  ::close(inheritable);
  ASSERT_TRUE(ended);
  EXPECT_EQ(process.ExitCode(), 0);
  // pwd -P resolves symbolic links, so the expected path must be canonical too.
  EXPECT_EQ(ReadText(folder / "folder.txt"),
            std::filesystem::canonical(folder.Path()).string() + "\n");
  EXPECT_EQ(ReadText(folder / "fds.txt"), "/dev/null\n/dev/null\n/dev/null\n");
  EXPECT_EQ(ReadText(folder / "input.txt"), "");
  EXPECT_EQ(ReadText(folder / "inherited.txt"), "closed\n");
}

TEST(ProcessStart, SignalsStartAtTheirDefaults) {
  // A caller that ignores SIGTERM (as servers ignore SIGPIPE) must not pass that on.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGTERM, &ignore, &previous), 0);
  // An ignored signal stays ignored across exec. If that were passed on, the kill would do nothing
  // and the shell would reach exit 0 instead of ending with 128 + 15 = 143.
  Process process({"sh", "-c", "kill -TERM $$; exit 0"}, "");
  const bool ended = process.Wait(kEnds);
  // The disposition belongs to the whole test process, so it is restored before any assertion can
  // return.
  sigaction(SIGTERM, &previous, nullptr);
  ASSERT_TRUE(ended);
  EXPECT_EQ(process.ExitCode(), 128 + SIGTERM);
}

TEST(ProcessStart, TakesARelativeProgramPathFromTheCallersFolder) {
  TempFolder programs, work;
  const std::string script = Script(programs, "relative.sh", "pwd -P > ran.txt\nexit 5\n");
  // The path is relative to the test's current folder while the program runs in work, so it must
  // be resolved against the former. The slash checked below keeps it from being a bare name looked
  // up on PATH.
  const std::string relative =
      std::filesystem::relative(script, std::filesystem::current_path()).string();
  ASSERT_NE(relative[0], '/');
  ASSERT_NE(relative.find('/'), std::string::npos);
  Process process({relative}, work.Path());
  ASSERT_TRUE(process.Wait(kEnds));
  EXPECT_EQ(process.ExitCode(), 5);
  EXPECT_EQ(ReadText(work / "ran.txt"), std::filesystem::canonical(work.Path()).string() + "\n");
}

struct ExitCase {
  std::string name;
  std::string command;
  int code;
  // GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its
  // bytes.
  friend void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }
};

class ProcessExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ProcessExit, ReportsHowTheProgramEnded) {
  Process process({"sh", "-c", GetParam().command}, "");
  EXPECT_FALSE(process.Ended());
  // -1 lies outside the 0 to 255 of an exit status, so it cannot be mistaken for a result.
  EXPECT_EQ(process.ExitCode(), -1);
  ASSERT_TRUE(process.Wait(kEnds));
  EXPECT_TRUE(process.Ended());
  EXPECT_EQ(process.ExitCode(), GetParam().code);
  EXPECT_TRUE(process.Wait(0ms));  // waiting again keeps the result
  EXPECT_EQ(process.ExitCode(), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProcessExit,
                         ::testing::Values(ExitCase{"Success", "exit 0", 0},
                                           ExitCase{"Failure", "exit 7", 7},
                                           ExitCase{"HighStatus", "exit 255", 255},
                                           ExitCase{"Killed", "kill -KILL $$", 128 + SIGKILL}),
                         zolt::testsupport::CaseName());

TEST(ProcessWait, ATimeOutKillsTheWholeGroupAndReapsTheProgram) {
  TempFolder folder;
  // The id is written under another name and then renamed, so once grandchild.txt exists it holds
  // the complete number for std::stoi.
  const std::string script = Script(folder, "hang.sh",
                                    "sleep 300 &\n"
                                    "echo $! > grandchild.tmp\n"
                                    "mv grandchild.tmp grandchild.txt\n"
                                    "sleep 300\n");
  Process process({script}, folder.Path());
  EXPECT_EQ(getpgid(process.Id()), process.Id());
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(folder / "grandchild.txt"); }));
  const pid_t grandchild = std::stoi(ReadText(folder / "grandchild.txt"));
  // The background sleep shares the program's group, which is how a kill sent to the group reaches
  // it.
  EXPECT_EQ(getpgid(grandchild), process.Id());

  EXPECT_FALSE(process.Wait(100ms));
  EXPECT_TRUE(process.Ended());
  EXPECT_EQ(process.ExitCode(), 128 + SIGKILL);
  // A zombie keeps its /proc entry, so a missing one shows that the program was reaped and not
  // merely killed.
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(process.Id())));
  // The grandchild is not this process's child. Its end is awaited rather than expected at once,
  // and a zombie counts as stopped.
  EXPECT_TRUE(Eventually([&] { return !Running(grandchild); }));
}

TEST(ProcessWait, AProgramStillRunningIsKilledWhenItsObjectGoes) {
  pid_t id = -1;
  {
    Process process({"sleep", "300"}, "");
    id = process.Id();
    EXPECT_TRUE(Running(id));
  }
  // Checked without waiting: the destructor must have killed and reaped the program before it
  // returns.
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(id)));
}

struct StartFailure {
  std::string name;
  std::string program;  // relative names live in the case's temporary folder
  // Empty means the temporary folder itself, otherwise a name beneath it.
  std::string folder;
  std::string message;
  friend void PrintTo(const StartFailure& c, std::ostream* os) { *os << c.name; }
};

class ProcessStartFailure : public ::testing::TestWithParam<StartFailure> {};

TEST_P(ProcessStartFailure, RaisesTheSystemsErrorText) {
  const StartFailure& c = GetParam();
  TempFolder folder;
  Script(folder, "script.sh", "exit 0\n");
  folder.Write("plain.txt", "not a program\n");
  // Absolute paths and bare names pass unchanged, since a bare name has to be looked up on PATH.
  // Only a relative path with a slash, such as ./plain.txt, is placed in the temporary folder.
  const std::string program = c.program.find('/') == 0 || c.program.find('/') == std::string::npos
                                  ? c.program
                                  : folder / c.program;
  // Stays empty when nothing is thrown, so an unexpected start fails the comparison below.
  std::string failure;
  try {
    Process process({program}, c.folder.empty() ? folder.Path() : folder / c.folder);
  } catch (const zolt::EOSError& e) {
    failure = e.what();
  }
  EXPECT_EQ(failure, "Process.Start - Cannot start " + program + ": " + c.message);
}

// In MissingFolder the script exists and is executable. The error comes from the working folder,
// though the message names the program.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessStartFailure,
    ::testing::Values(
        StartFailure{"MissingProgram", "/nonexistent/program", "", "No such file or directory"},
        StartFailure{"NameNotOnPath", "zolt-no-such-program", "", "No such file or directory"},
        StartFailure{"NotExecutable", "./plain.txt", "", "Permission denied"},
        StartFailure{"MissingFolder", "./script.sh", "missing", "No such file or directory"}),
    zolt::testsupport::CaseName());

TEST(ProcessStart, AnEmptyArgumentVectorStartsNothing) {
  EXPECT_EQ(FailureOf([] { Process process({}, ""); }), "Process.Start - No program given");
}

struct SplitCase {
  std::string name;
  std::string text;
  std::vector<std::string> words;
  friend void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }
};

class ProcessSplitArguments : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ProcessSplitArguments, SplitsAtBlanksWithQuotedGroups) {
  EXPECT_EQ(SplitArguments(GetParam().text), GetParam().words);
}

// Double quotes group and vanish, even inside a word: a"b c"d gives ab cd. An unclosed quote runs
// to the end of the text. A backslash does not escape, so in a\"b c" it is kept, the quote still
// opens a group, and the single word is a\b c.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessSplitArguments,
    ::testing::Values(SplitCase{"Empty", "", {}}, SplitCase{"BlanksOnly", " \t\r\n ", {}},
                      SplitCase{"Words", "  --webpage   -t pdf14 ", {"--webpage", "-t", "pdf14"}},
                      SplitCase{"AnyBlank", "a\tb\r\nc", {"a", "b", "c"}},
                      SplitCase{
                          "QuotedGroup", "--title \"Used cars\" x", {"--title", "Used cars", "x"}},
                      SplitCase{"QuotesInsideAWord", "a\"b c\"d", {"ab cd"}},
                      SplitCase{"EmptyQuotes", "a \"\" b", {"a", "", "b"}},
                      SplitCase{"UnclosedQuote", "a \"b  c", {"a", "b  c"}},
                      SplitCase{"ShellCharactersAreText",
                                "$(id) `id` ;|&> 'x y'",
                                {"$(id)", "`id`", ";|&>", "'x", "y'"}},
                      SplitCase{"BackslashIsText", "a\\\"b c\"", {"a\\b c"}}),
    zolt::testsupport::CaseName());

}  // namespace
}  // namespace platform::os

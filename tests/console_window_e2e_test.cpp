// A console window of varnox's own: the run ends asking for Enter and waits
// for it, and without an index path shows the usage text first. Every
// other run never waits. Under Wine, a pseudo-terminal that is both
// standard input and output makes such a window: Wine gives varnox.exe a
// console of its own there, as Explorer's start does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_support.h"

using namespace archive_writer;
using e2e::Report;
using e2e::RunVarnox;
using test_support::ToBytes;

namespace {

constexpr char PROMPT[] = "Press Enter to close this window.\n";

class ConsoleWindow : public e2e::OneFileArchiveTest {};

// What a run shows, Wine's console controls taken out, with "\n" line ends.
std::string Shown(const e2e::ProgramRun& run) {
  std::string text = e2e::TargetIsWindows() ? e2e::WineConsoleText(run.raw) : run.raw;
  std::string lines;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' || i + 1 >= text.size() || text[i + 1] != '\n') lines += text[i];
  }
  return lines;
}

}  // namespace

// Enter is there from the start: a run that waited would take it, print
// the prompt and end, so the test sees the prompt rather than hanging.
TEST_F(ConsoleWindow, ARunFromAShellOrWithRedirectedStreamsNeverWaits) {
  struct Case {
    const char* what;
    bool withArchive;
    e2e::RunOptions options;
  };
  std::vector<Case> cases = {
      {"input and output redirected", true, {.input = "\r\n"}},
      {"input and output redirected, no index path", false, {.input = "\r\n"}},
      {"output on a terminal, input redirected", true, {.terminal = true, .input = "\r\n"}},
      {"output on a terminal, input redirected, no index path", false, {.terminal = true, .input = "\r\n"}},
  };
  // A terminal for both streams is a window of varnox.exe's own under
  // Wine; on Linux nothing ever waits.
  if (!e2e::TargetIsWindows()) {
    const e2e::RunOptions onTerminal{.terminal = true, .input = "\r", .inputOnTerminal = true};
    cases.push_back({"input and output on a terminal", true, onTerminal});
    cases.push_back({"input and output on a terminal, no index path", false, onTerminal});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args;
    if (c.withArchive) args = {index_, out_};
    e2e::ProgramRun run = RunVarnox(args, c.options);
    EXPECT_EQ(Shown(run), c.withArchive ? report_ : "");
    EXPECT_EQ(run.status, c.withArchive ? 0 : 7);
  }
}

// Enter is typed once the prompt shows; the exit status is the run's own.
TEST_F(ConsoleWindow, AWindowOfItsOwnWaitsForEnter) {
  if (!e2e::TargetIsWindows()) GTEST_SKIP() << "only varnox.exe waits, in a console of its own";
  e2e::RunOptions options{.terminal = true, .input = "\r", .inputOnTerminal = true};
  options.inputWhen = [](const std::string& shown) {
    return e2e::WineConsoleText(shown).find("Press Enter to close this window.") != std::string::npos;
  };
  const std::string usage = "Usage: varnox [-x] [OPTION]... INDEX [OUTDIR]\n";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string begins;  // what the run shows before the prompt, or how it begins
    bool whole;          // `begins` is all it shows before the prompt
    int status;
  };
  const Case cases[] = {
      {"an archive", {index_, out_}, report_, true, 0},
      {"an archive, quiet", {"-q", index_, out_ + "-q"}, "Total : 1 files 5 bytes\n", true, 0},
      {"a missing index file", {dir_ / "missing.idx"}, "error : cann't open " + (dir_ / "missing.idx") + ".\n", true,
       2},
      {"no index path: a double-click", {}, usage, false, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::ProgramRun run = RunVarnox(c.args, options);
    const std::string shown = Shown(run);
    const size_t prompt = shown.find(PROMPT);
    ASSERT_NE(prompt, std::string::npos) << shown;
    if (c.whole) {
      EXPECT_EQ(shown.substr(0, prompt), c.begins);
    } else {
      EXPECT_EQ(shown.rfind(c.begins, 0), 0u) << shown;
      EXPECT_NE(shown.find("  8  out of memory\n"), std::string::npos) << "the whole usage text: " << shown;
    }
    EXPECT_EQ(run.status, c.status);
  }
}

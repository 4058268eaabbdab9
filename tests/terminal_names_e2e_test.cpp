// Names on a terminal: whoever made the archive chose its names, so on a
// terminal each control in a name shows as '?' and can't set the window
// title, wipe a line or print a line of its own; through a pipe or into a
// file the names stay byte for byte, as scripts read them.
#include <gtest/gtest.h>

#include "e2e_support.h"

using namespace archive_writer;
using e2e::Report;
using e2e::RunVarnox;
using test_support::ToBytes;

namespace {

class TerminalNames : public e2e::ArchiveTest {};

struct NameCase {
  const char* what;
  std::string stored;
  std::string onTerminal;  // the name as a terminal shows it
  std::string piped;       // the name as a pipe gets it
  bool written;            // on Linux; Windows takes no byte below 0x20 in a file name
  // Where Wine's console shows the line otherwise: a name that did not
  // convert is written as narrow text, which Wine reads in its ANSI code
  // page (CP1252, where 0x81 is U+0081) and shows as UTF-8.
  std::string onWineTerminal = "";
};

bool HasC0Control(const std::string& name) {
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) return true;
  }
  return false;
}

}  // namespace

// One archive per code page, its names in one run on a terminal and one
// through a pipe.
TEST_F(TerminalNames, ControlsShowAsQuestionMarksOnlyOnATerminal) {
  struct Archive {
    const char* charset;  // nullptr: names as stored
    std::vector<NameCase> names;
  };
  const Archive archives[] = {
      {nullptr,
       {
           {"window title and a wiped line", "evil\x1b]0;pwned\a\x1b[2K.txt", "evil?]0;pwned??[2K.txt",
            "evil\x1b]0;pwned\a\x1b[2K.txt", true},
           {"a fake total line", "a\nTotal : 99 files 99 bytes", "a?Total : 99 files 99 bytes",
            "a\nTotal : 99 files 99 bytes", true},
           {"carriage return over the name", "hidden\rshown.txt", "hidden?shown.txt", "hidden\rshown.txt", true},
           {"bell, tab and delete", "bell\a tab\t del\x7f", "bell? tab? del?", "bell\a tab\t del\x7f", true},
           {"refused, still shown", "..\\\x1b[2J", "..\\?[2J", "..\\\x1b[2J", false},
           {"plain", "plain.txt", "plain.txt", "plain.txt", true},
       }},
      // ISO-8859-1 gives every byte from 0x80 to 0x9F its C1 control, on
      // both systems (glibc's CP1252 has no character at 0x81).
      {"ISO-8859-1",
       {
           {"C1 controls once converted", "csi\x9b" "2J nel\x85 osc\x9d" "0;x\x9c", "csi?2J nel? osc?0;x?",
            "csi\xc2\x9b" "2J nel\xc2\x85 osc\xc2\x9d" "0;x\xc2\x9c", true},
           {"C0 controls once converted", "esc\x1b[31m caf\xe9\n", "esc?[31m caf\xc3\xa9?",
            "esc\x1b[31m caf\xc3\xa9\n", true},
           {"plain", "plain.txt", "plain.txt", "plain.txt", true},
       }},
      // A name that doesn't convert is shown as stored, by the byte rule.
      {"CP932",
       {
           {"converted", "\x95\x5C\x1b[2K.txt", "\xe8\xa1\xa8?[2K.txt", "\xe8\xa1\xa8\x1b[2K.txt", true},
           {"not converted", "\x1b]0;x\a bad\x81", "?]0;x? bad\x81", "\x1b]0;x\a bad\x81", false,
            "?]0;x? bad\xc2\x81"},
       }},
  };
  const bool windows = e2e::TargetIsWindows();
  for (const Archive& a : archives) {
    SCOPED_TRACE(a.charset != nullptr ? a.charset : "as stored");
    ArchiveBuilder archive = NewArchiveBuilder();
    for (const NameCase& c : a.names) AddFile(archive, c.stored, ToBytes("data"));
    ASSERT_TRUE(WriteArchive(archive, index_));
    for (bool terminal : {true, false}) {
      SCOPED_TRACE(terminal ? "terminal" : "pipe");
      std::vector<std::string> args = {index_, out_};
      if (a.charset != nullptr) args.push_back("--charset=" + std::string(a.charset));
      e2e::ProgramRun run = RunVarnox(args, {.terminal = terminal});
      std::vector<std::string> lines;
      int written = 0;
      for (const NameCase& c : a.names) {
        bool fileWritten = c.written && !(windows && HasC0Control(c.piped));
        std::string name = terminal ? c.onTerminal : c.piped;
        if (terminal && windows && !c.onWineTerminal.empty()) name = c.onWineTerminal;
        lines.push_back(name + (fileWritten ? " 4 bytes" : ""));
        written += fileWritten ? 1 : 0;
      }
      // Through a pipe Windows ends every line, a line feed in a name
      // included, with "\r\n", as its runtime writes text.
      const std::string expected = e2e::AsPrinted(
          Report(lines, std::to_string(a.names.size()) + " files " + std::to_string(4 * written) + " bytes"));
      EXPECT_EQ(terminal && windows ? e2e::WineConsoleText(run.raw) : run.raw, expected);
      EXPECT_EQ(run.status, written == static_cast<int>(a.names.size()) ? 0 : 1);
    }
  }
}

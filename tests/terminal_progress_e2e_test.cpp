// A long file on a terminal: once its line has waited a second after the
// name, how far its file is shows after the name (" 42%"), and is erased
// before the line goes on, so that the finished screen is the one a run
// without it leaves. Files and pipes get exactly the bytes they always did.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_support.h"

using namespace archive_writer;
using e2e::Report;
using e2e::RunVarnox;
using test_support::ToBytes;

namespace {

class TerminalProgress : public e2e::ArchiveTest {};

// What a terminal shows of the text: a backspace moves back one column
// within the line, a character takes the column it is written at; blanks
// at the end of a line show as nothing.
std::string Screen(const std::string& raw) {
  std::vector<std::string> lines{""};
  size_t column = 0;
  for (char c : raw) {
    std::string& line = lines.back();
    if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else if (c == '\b') {
      column -= column > 0 ? 1 : 0;
    } else if (c == '\r') {
      column = 0;
    } else {
      if (column < line.size()) {
        line[column] = c;
      } else {
        line.append(column - line.size(), ' ');
        line.push_back(c);
      }
      ++column;
    }
  }
  std::string screen;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string line = lines[i];
    line.erase(line.find_last_not_of(' ') + 1);
    screen += line + (i + 1 < lines.size() ? "\n" : "");
  }
  return screen;
}

// The percentages shown, in order.
std::vector<int> PercentagesIn(const std::string& raw) {
  std::vector<int> shown;
  for (size_t at = raw.find('%'); at != std::string::npos; at = raw.find('%', at + 1)) {
    size_t start = raw.find_last_not_of("0123456789", at - 1) + 1;
    if (start < at && raw[start - 1] == ' ') shown.push_back(std::stoi(raw.substr(start, at - start)));
  }
  return shown;
}

}  // namespace

// The big items are written 1 MiB at a time, each write held back 120 ms
// by a preloaded library: about two seconds each, on any machine. One
// fails at its end (a wrong Adler-32), and its line shows the name alone.
TEST_F(TerminalProgress, ALongFileShowsHowFarItIsThenTheScreenIsAsBefore) {
  if (e2e::TargetIsWindows()) GTEST_SKIP() << "the writes are slowed by a library preloaded into the Linux program";
  if (e2e::VARNOX_IS_SANITIZED) GTEST_SKIP() << "the sanitizers' runtime must come first among the libraries";
  constexpr uint32_t BIG = 16u << 20;
  const Bytes zeros = ZlibStreamOfZeros(BIG);
  Bytes wrongCheck = zeros;
  wrongCheck.back() ^= 0x01;
  ArchiveBuilder archive = NewArchiveBuilder();
  AddFile(archive, "small", ToBytes("small"));
  AddRawItem(archive, "big\\slow.bin", StoredItem(BIG, {}, zeros));
  AddRawItem(archive, "big\\bad.bin", StoredItem(BIG, {}, wrongCheck));
  AddFile(archive, "after", ToBytes("after"));
  ASSERT_TRUE(WriteArchive(archive, index_));
  const std::string expected =
      Report({"small 5 bytes", "big\\slow.bin 16,777,216 bytes", "big\\bad.bin", "after 5 bytes"},
             "4 files 16,777,226 bytes");
  const std::vector<std::string> slow = {"LD_PRELOAD=" SLOW_WRITES_PATH, "VARNOX_TEST_WRITE_DELAY_MS=120"};
  for (const char* threads : {"--threads=1", "--threads=4"}) {
    SCOPED_TRACE(threads);
    e2e::ProgramRun run =
        RunVarnox({threads, index_, out_ + threads}, {.terminal = true, .environment = slow});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Screen(run.raw), expected);
    std::vector<int> shown = PercentagesIn(run.raw);
    EXPECT_GE(shown.size(), 2u) << "each big file's line waited seconds: " << run.raw;
    for (int percent : shown) EXPECT_LE(percent, 100);

  }
  e2e::ProgramRun piped = RunVarnox({index_, out_ + "-piped"}, {.environment = slow});
  EXPECT_EQ(piped.raw, expected) << "a pipe gets no progress";
}

// A 40-column Windows console: the percentage is shown after a name only
// where even " 100%" ends before the last column, since a console that
// writes there moves on to the next line, out of reach of the backspaces
// that erase it. Wine's writes, slowed as above, make each file take
// about two seconds.
TEST_F(TerminalProgress, OnANarrowConsoleNoPercentageReachesTheLastColumn) {
  if (!e2e::TargetIsWindows()) GTEST_SKIP() << "only a Windows console reports where its cursor is";
  constexpr uint32_t BIG = 16u << 20;
  const Bytes zeros = ZlibStreamOfZeros(BIG);
  struct Case {
    std::string name;
    bool shows;
  };
  const Case cases[] = {
      {"a.bin", true},
      {std::string(30, 'M') + ".bin", true},   // " 100%" ends in column 39 of 40
      {std::string(31, 'M') + ".bin", false},  // it would reach column 40
  };
  const std::vector<std::string> slow = {"LD_PRELOAD=" SLOW_WRITES_PATH, "VARNOX_TEST_WRITE_DELAY_MS=120"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveBuilder archive = NewArchiveBuilder();
    AddRawItem(archive, c.name, StoredItem(BIG, {}, zeros));
    ASSERT_TRUE(WriteArchive(archive, index_));
    e2e::ProgramRun run =
        RunVarnox({index_, out_}, {.terminal = true, .terminalColumns = 40, .environment = slow});
    EXPECT_EQ(run.status, 0);
    const std::vector<int> shown = PercentagesIn(e2e::WineConsoleText(run.raw));
    EXPECT_EQ(!shown.empty(), c.shows) << run.raw;
  }
}

// -q and --quiet: only what went wrong. A quiet run prints the lines of the
// entries that were not written and the total line, and the archive's own
// errors; it writes the same files with the same times and ends with the
// same exit status as a run without it, with any number of threads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_support.h"

using namespace archive_writer;
using e2e::RunVarnox;
using test_support::Bytes;
using test_support::Snapshot;
using test_support::ToBytes;

namespace {

class Quiet : public e2e::ArchiveTest {
 protected:
  FileTimes NextTimes() {
    ++stamp_;
    return FileTimes{0, e2e::FileTime(1600000000 + stamp_), e2e::FileTime(1500000000 + stamp_)};
  }
  int stamp_ = 0;
};

// The option spelled either way and standing anywhere, with the default
// threads, one, and more than there are files.
const std::vector<std::vector<std::string>> QUIET_RUNS = {
    {"-q", "INDEX", "OUT"},
    {"INDEX", "OUT", "--quiet", "--threads=1"},
    {"--threads=8", "INDEX", "-q", "OUT"},
};

std::vector<std::string> WithPaths(const std::vector<std::string>& args, const std::string& index,
                                   const std::string& out) {
  std::vector<std::string> filled;
  for (const std::string& arg : args) filled.push_back(arg == "INDEX" ? index : arg == "OUT" ? out : arg);
  return filled;
}

}  // namespace

TEST_F(Quiet, OnlyEntriesNotWrittenAndTheTotal) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, Bytes>> files;  // in index order
    std::string corrupt;                              // a failed item's name, after them; "" for none
    std::string quiet;                                // what a quiet run prints
    int status;
  };
  const Bytes large = test_support::RandomBytes(300000, 7);
  const Case cases[] = {
      {"all written",
       {{"a.txt", ToBytes("alpha")}, {"d\\empty", {}}, {"d\\e/large.bin", large}},
       "",
       "Total : 3 files 300,005 bytes\n",
       0},
      // A refused name, a nameless entry (no line at all), a file whose
      // folder is a file, and a corrupt item, among written ones.
      {"some skipped",
       {{"first.txt", ToBytes("first")},
        {"..\\out.txt", ToBytes("refused")},
        {"", ToBytes("no name")},
        {"file", ToBytes("a file")},
        {"file\\below.txt", ToBytes("blocked")},
        {"d\\large.bin", large}},
       "corrupt.txt",
       "..\\out.txt\nfile\\below.txt\ncorrupt.txt\nTotal : 7 files 300,011 bytes\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveBuilder archive = NewArchiveBuilder();
    for (const auto& [name, content] : c.files) AddFile(archive, name, content, NextTimes());
    if (!c.corrupt.empty()) {
      Bytes stream = ZlibStream(ToBytes("corrupt"));
      stream.back() ^= 1;
      AddRawItem(archive, c.corrupt, StoredItem(7, NextTimes(), stream));
    }
    ASSERT_TRUE(WriteArchive(archive, index_));
    const std::string loud = out_ + "-loud";
    e2e::ProgramRun full = RunVarnox({index_, loud});
    EXPECT_EQ(full.status, c.status);
    for (size_t i = 0; i < QUIET_RUNS.size(); ++i) {
      const std::vector<std::string>& args = QUIET_RUNS[i];
      SCOPED_TRACE(args[0] + " " + args[2]);
      const std::string out = out_ + std::to_string(i);
      e2e::ProgramRun run = RunVarnox(WithPaths(args, index_, out));
      EXPECT_EQ(run.raw, e2e::AsPrinted(c.quiet));
      EXPECT_EQ(run.status, full.status);
      EXPECT_EQ(Snapshot(out), Snapshot(loud)) << "the same files and times";
    }
    out_ += "-";
  }
}

// The archive's own errors stay, without the progress line that comes
// before some of them.
TEST_F(Quiet, ArchivesThatCannotBeReadKeepTheirErrors) {
  ArchiveBuilder archive = NewArchiveBuilder();
  AddFile(archive, "a", ToBytes("a"));
  const std::string notIndex = dir_ / "not.idx";
  const std::string noData = dir_ / "nodata.idx";
  ASSERT_TRUE(WriteBytes(notIndex, ToBytes("ABCd and more")));
  ASSERT_TRUE(WriteBytes(noData, archive.index.bytes));
  struct Case {
    std::string index;
    std::string quiet;
  };
  const Case cases[] = {
      {dir_ / "missing.idx", "error : cann't open " + (dir_ / "missing.idx") + ".\n"},
      {notIndex, "error : " + notIndex + " isn't VARNO idx file.\n"},
      {noData, "error : cann't open " + (dir_ / "nodata.dat") + ".\n"},
  };
  for (const Case& c : cases) {
    for (const std::vector<std::string>& args : QUIET_RUNS) {
      SCOPED_TRACE(c.index + " " + args[0]);
      e2e::ProgramRun run = RunVarnox(WithPaths(args, c.index, out_));
      EXPECT_EQ(run.out, c.quiet);
      EXPECT_EQ(run.status, 2);
    }
  }
  EXPECT_FALSE(test_support::PathExists(out_ + "/a"));
}

// On a terminal a quiet run shows no name before its entry's outcome is
// known and no progress, however long a file takes (on Linux each large
// write is held back, so that a line would show progress); a name it
// shows can't drive the terminal.
TEST_F(Quiet, OnATerminalOnlyTheLinesOfEntriesNotWritten) {
  constexpr uint32_t BIG = 16u << 20;
  ArchiveBuilder archive = NewArchiveBuilder();
  AddFile(archive, "small", ToBytes("small"));
  AddRawItem(archive, "big\\slow.bin", StoredItem(BIG, {}, ZlibStreamOfZeros(BIG)));
  AddFile(archive, "..\\\x1b[2J", ToBytes("refused"));
  ASSERT_TRUE(WriteArchive(archive, index_));
  e2e::RunOptions options{.terminal = true};
  if (!e2e::TargetIsWindows() && !e2e::VARNOX_IS_SANITIZED) {
    options.environment = {"LD_PRELOAD=" SLOW_WRITES_PATH, "VARNOX_TEST_WRITE_DELAY_MS=30"};
  }
  for (const char* threads : {"--threads=1", "--threads=4"}) {
    SCOPED_TRACE(threads);
    e2e::ProgramRun run = RunVarnox({"-q", threads, index_, out_ + threads}, options);
    const std::string shown = e2e::TargetIsWindows() ? e2e::WineConsoleText(run.raw) : run.raw;
    EXPECT_EQ(shown, e2e::AsPrinted("..\\?[2J\nTotal : 3 files 16,777,221 bytes\n"));
    EXPECT_EQ(run.status, 1);
  }
}

// Reasons: every entry whose file is not written gets one line on
// standard error, "varnox: NAME: REASON", in index order, whatever the
// number of threads, while standard output stays line for line what it
// was. A cause every entry shares is said once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e_support.h"

using namespace archive_writer;
using e2e::RunVarnox;
using test_support::Bytes;
using test_support::ToBytes;

namespace {

// One entry and what its line and its reason say. reason is the whole
// text after "varnox: NAME: ", up to the system's own words where
// systemWords is set: those are strerror's on Linux, the system's message
// table on Windows, so only Linux checks them.
struct Expected {
  std::string name;
  std::string line;  // its line on standard output
  std::string reason;
  std::string systemWords;
  std::string shown = "";  // the name in its reason, where not the name itself
};

Bytes FlipLastByte(Bytes bytes) {
  bytes.back() ^= 0x55;
  return bytes;
}

Bytes FirstHalf(const Bytes& bytes) { return Bytes(bytes.begin(), bytes.begin() + bytes.size() / 2); }

// An entry whose item is the given stream, declaring unpackedSize.
void AddItem(ArchiveBuilder& archive, const std::string& name, uint32_t unpackedSize, const Bytes& stream) {
  const Bytes item = StoredItem(unpackedSize, {}, stream);
  const uint32_t sector = AppendItem(archive.data, item);
  AddEntry(archive, AddLocator(archive, static_cast<uint32_t>(item.size()), sector), AddName(archive, name));
}

class Reasons : public e2e::ArchiveTest {
 protected:
  // Standard error's reasons, checked against what each entry expects.
  static void ExpectReasons(const e2e::ProgramRun& run, const std::vector<Expected>& expected,
                            const std::string& what) {
    std::vector<std::string> reasons = e2e::ReasonsOf(run.err);
    size_t next = 0;
    for (const Expected& entry : expected) {
      if (entry.reason.empty()) continue;  // written
      ASSERT_LT(next, reasons.size()) << what << ": no reason for " << entry.name << "\n" << run.err;
      const std::string start = "varnox: " + (entry.shown.empty() ? entry.name : entry.shown) + ": " + entry.reason;
      const std::string& got = reasons[next++];
      EXPECT_EQ(got.substr(0, start.size()), start) << what;
      if (entry.systemWords.empty()) {
        EXPECT_EQ(got, start) << what;
      } else if (!e2e::TargetIsWindows()) {
        EXPECT_EQ(got, start + entry.systemWords) << what;
      } else {
        EXPECT_GT(got.size(), start.size()) << what << ": the system's words are missing";
      }
    }
    EXPECT_EQ(next, reasons.size()) << what << ": reasons for entries that were written\n" << run.err;
  }
};

}  // namespace

// Every kind of reason in one archive, between files that are written:
// names refused by a rule, items that do not decode (small ones decoded
// whole, big ones streamed: the same words either way), and file steps
// that fail on what stands in the output folder, the archive's own files
// among them. The output folder is the archive's own folder.
TEST_F(Reasons, OneForEachEntryNotWrittenInIndexOrder) {
  const std::string outputFolder = dir_.path;
  ASSERT_EQ(mkdir((dir_ / "taken").c_str(), 0755), 0);
  ASSERT_TRUE(WriteBytes(dir_ / "plain", ToBytes("a file where a folder is needed")));

  const Bytes small = test_support::RandomBytes(5000, 3);
  const Bytes smallStream = ZlibStream(small);
  constexpr uint32_t BIG = 6 << 20;  // streamed
  const Bytes bigStream = ZlibStreamOfZeros(BIG);

  ArchiveBuilder archive = NewArchiveBuilder();
  std::vector<Expected> order;  // in index order
  auto written = [&](const std::string& name) {
    AddFile(archive, name, ToBytes("ok"));
    order.push_back({name, name + " 2 bytes", "", ""});
  };
  auto notWritten = [&](const std::string& name, const std::string& reason, const std::string& words = "") {
    order.push_back({name, name, reason, words});
  };

  written("first.txt");
  AddFile(archive, "..\\up.txt", ToBytes("x"));
  notWritten("..\\up.txt", "refused: a '..' part would leave the output folder");
  // A control in a name shows as '?' in its reason, which stays one line.
  AddFile(archive, "..\\two\nlines\x1b[2K.txt", ToBytes("x"));
  order.push_back({"..\\two\nlines\x1b[2K.txt", "..\\two\nlines\x1b[2K.txt",
                   "refused: a '..' part would leave the output folder", "", "..\\two?lines?[2K.txt"});
  AddFile(archive, "/abs.txt", ToBytes("x"));
  notWritten("/abs.txt", "refused: a name that begins with a separator would leave the output folder");
  AddFile(archive, "C:\\drive.txt", ToBytes("x"));
  notWritten("C:\\drive.txt", "refused: a name with a drive would leave the output folder");
  AddEntry(archive, 999, AddName(archive, "pastlocators.txt"));
  notWritten("pastlocators.txt", "its data locator lies past the index's locators");
  written("between.txt");
  AddEntry(archive, 1, CHAIN_END);
  notWritten("", "the entry has no name");
  written("after-empty.txt");

  AddItem(archive, "notzlib.bin", 100, ToBytes("this is no zlib stream at all"));
  notWritten("notzlib.bin", "its data is not a zlib stream");
  AddItem(archive, "checksum.bin", 5000, FlipLastByte(smallStream));
  notWritten("checksum.bin", "its data does not match its Adler-32 checksum");
  AddItem(archive, "cut.bin", 5000, FirstHalf(smallStream));
  notWritten("cut.bin", "its data is cut short: the stream ends before its last block");
  AddItem(archive, "toolong.bin", 4000, smallStream);
  notWritten("toolong.bin", "its data is longer than the 4000 bytes its header declares");
  AddItem(archive, "big-checksum.bin", BIG, FlipLastByte(bigStream));
  notWritten("big-checksum.bin", "its data does not match its Adler-32 checksum");
  AddItem(archive, "big-cut.bin", BIG, FirstHalf(bigStream));
  notWritten("big-cut.bin", "its data is cut short: the stream ends before its last block");
  AddItem(archive, "big-toolong.bin", BIG - 1, bigStream);
  notWritten("big-toolong.bin", "its data is longer than the 6291455 bytes its header declares");
  AddEntry(archive, AddLocator(archive, 10, 0), AddName(archive, "short.bin"));
  notWritten("short.bin", "its item is shorter than an item's 32-byte header");
  AddEntry(archive, AddLocator(archive, 4096, 1 << 20), AddName(archive, "past.bin"));
  notWritten("past.bin", "its item runs past the end of the data file, which may be cut short");
  written("taken\\inside.txt");
  AddFile(archive, "taken", ToBytes("a folder stands here"));
  notWritten("taken", "cannot replace 'taken': ", "Is a directory");
  AddFile(archive, "plain\\x.txt", ToBytes("x"));
  notWritten("plain\\x.txt", "cannot create 'plain\\x.txt': ", "Not a directory");
  AddFile(archive, "pack.idx", ToBytes("would overwrite the index"));
  notWritten("pack.idx", "cannot replace 'pack.idx': it is one of the archive's own files");
  AddFile(archive, "pack.dat", ToBytes("would overwrite the data"));
  notWritten("pack.dat", "cannot replace 'pack.dat': it is one of the archive's own files");
  written("last.txt");

  ASSERT_TRUE(WriteArchive(archive.index, archive.data, index_));
  std::vector<std::string> lines;
  for (const Expected& e : order) lines.push_back(e.line);
  uint64_t bytes = 0;
  for (const Expected& e : order) bytes += e.reason.empty() ? 2 : 0;
  const std::string report =
      e2e::Report(lines, std::to_string(order.size()) + " files " + std::to_string(bytes) + " bytes");
  std::string firstErr;
  for (const char* threads : {"--threads=1", "--threads=8", "--threads=64"}) {
    e2e::ProgramRun run = RunVarnox({threads, index_, outputFolder});
    EXPECT_EQ(run.out, report) << threads;
    EXPECT_EQ(run.status, 1) << threads;
    ExpectReasons(run, order, threads);
    if (firstErr.empty()) firstErr = run.err;
    EXPECT_EQ(run.err, firstErr) << threads << ": the reasons differ with the threads";
  }
  // Nothing of the archive itself was touched.
  EXPECT_EQ(test_support::ReadFileBytes(index_), archive.index.bytes);
}

// An output folder that can't be made: said once, first, then one short
// reason for each of 30,000 entries, not the system's message each time.
TEST_F(Reasons, AnOutputFolderThatCantBeMadeIsSaidOnce) {
  ASSERT_TRUE(WriteBytes(dir_ / "afile", ToBytes("not a folder")));
  constexpr int ENTRIES = 30000;
  ArchiveBuilder archive = NewArchiveBuilder(1);
  std::vector<std::string> lines;
  std::string reasons;
  const std::string outputFolder = dir_ / "afile/out";
  reasons = "varnox: " + outputFolder + ": cannot make the output folder: ";
  for (int i = 0; i < ENTRIES; ++i) {
    const std::string name = "d" + std::to_string(i % 7) + "\\f" + std::to_string(i) + ".txt";
    AddFile(archive, name, ToBytes("x"));
    lines.push_back(name);
  }
  ASSERT_TRUE(WriteArchive(archive.index, archive.data, index_));
  e2e::ProgramRun run = RunVarnox({index_, outputFolder});
  EXPECT_EQ(run.out, e2e::Report(lines, "30,000 files 0 bytes"));
  EXPECT_EQ(run.status, 1);
  const std::vector<std::string> got = e2e::ReasonsOf(run.err);
  ASSERT_EQ(got.size(), static_cast<size_t>(ENTRIES) + 1);
  EXPECT_EQ(got[0].substr(0, reasons.size()), reasons);
  if (!e2e::TargetIsWindows()) {
    EXPECT_EQ(got[0], reasons + "Not a directory");
  }
  for (int i = 0; i < ENTRIES; ++i) {
    ASSERT_EQ(got[static_cast<size_t>(i) + 1],
              "varnox: " + lines[static_cast<size_t>(i)] + ": not written: the output folder could not be made");
  }
}

// What the system refuses says so in the system's words, with the path
// it failed on: a folder without write permission, a link that leads out
// of the output folder, and a full disk (the file size limit).
TEST_F(Reasons, FileStepsSayTheSystemsWordsAndThePath) {
  if (e2e::TargetIsWindows()) {
    GTEST_SKIP() << "permissions, links and file size limits are Linux's";
  }
  ASSERT_EQ(mkdir(out_.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((out_ + "/ro").c_str(), 0555), 0);
  ASSERT_EQ(mkdir((dir_ / "elsewhere").c_str(), 0777), 0);
  ASSERT_EQ(symlink((dir_ / "elsewhere").c_str(), (out_ + "/away").c_str()), 0);
  ArchiveBuilder archive = NewArchiveBuilder(1);
  AddFile(archive, "ro\\new\\a.txt", ToBytes("a"));
  AddFile(archive, "ro\\b.txt", ToBytes("b"));
  AddFile(archive, "away\\c.txt", ToBytes("c"));
  AddFile(archive, "big.bin", test_support::RandomBytes(3 << 20, 9));
  AddFile(archive, "ok.txt", ToBytes("ok"));
  ASSERT_TRUE(WriteArchive(archive.index, archive.data, index_));
  ASSERT_EQ(chown(dir_.path.c_str(), e2e::UNPRIVILEGED_ID, e2e::UNPRIVILEGED_ID), 0);
  ASSERT_EQ(chown(out_.c_str(), e2e::UNPRIVILEGED_ID, e2e::UNPRIVILEGED_ID), 0);
  ASSERT_EQ(chmod(index_.c_str(), 0644), 0);
  for (const char* threads : {"--threads=1", "--threads=8"}) {
    e2e::ProgramRun run =
        RunVarnox({threads, index_, out_}, {.fileSizeLimit = 1 << 20, .unprivileged = geteuid() == 0});
    if (run.status == e2e::UNPRIVILEGED_FAILED) {
      GTEST_SKIP() << "can't run as nobody here";
    }
    EXPECT_EQ(run.out, e2e::Report({"ro\\new\\a.txt", "ro\\b.txt", "away\\c.txt", "big.bin", "ok.txt 2 bytes"},
                                   "5 files 2 bytes"))
        << threads;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(e2e::ReasonsOf(run.err),
              (std::vector<std::string>{
                  "varnox: ro\\new\\a.txt: cannot make folder 'ro\\new': Permission denied",
                  "varnox: ro\\b.txt: cannot create 'ro\\b.txt': Permission denied",
                  "varnox: away\\c.txt: cannot create 'away\\c.txt': a link on the way leads out of the output folder",
                  "varnox: big.bin: cannot write 'big.bin': File too large",
              }))
        << threads;
  }
}

// Archive files that can't be opened say why; a path that begins with
// '-' says how options are written.
TEST_F(Reasons, ArchiveFilesThatCantBeOpenedSayWhy) {
  e2e::ProgramRun missing = RunVarnox({dir_ / "missing.idx", out_});
  EXPECT_EQ(missing.out, "error : cann't open " + (dir_ / "missing.idx") + ".\n");
  EXPECT_EQ(missing.status, 2);
  ASSERT_EQ(e2e::ReasonsOf(missing.err).size(), 1u) << missing.err;
  const std::string start = "varnox: " + (dir_ / "missing.idx") + ": ";
  EXPECT_EQ(missing.err.substr(0, start.size()), start);
  if (!e2e::TargetIsWindows()) {
    EXPECT_EQ(missing.err, start + "No such file or directory\n");
  }

  // A folder where the index should be is not a missing file.
  ASSERT_EQ(mkdir((dir_ / "folder.idx").c_str(), 0755), 0);
  e2e::ProgramRun folder = RunVarnox({dir_ / "folder.idx", out_});
  EXPECT_EQ(folder.out, "error : cann't open " + (dir_ / "folder.idx") + ".\n");
  EXPECT_EQ(folder.status, 2);
  ASSERT_EQ(e2e::ReasonsOf(folder.err).size(), 1u) << folder.err;
  EXPECT_EQ(folder.err.find("No such file or directory"), std::string::npos) << folder.err;
  if (!e2e::TargetIsWindows()) {
    EXPECT_EQ(folder.err, "varnox: " + (dir_ / "folder.idx") + ": Is a directory\n");
  }

  e2e::ProgramRun option = RunVarnox({"-t", out_}, {.cwd = dir_.path});
  EXPECT_EQ(option.out, "error : cann't open -t.\n");
  EXPECT_EQ(option.status, 2);
  EXPECT_NE(option.err.find("(options are written --name: see 'varnox --help')\n"), std::string::npos)
      << option.err;

  ArchiveBuilder archive = NewArchiveBuilder();
  AddFile(archive, "a.txt", ToBytes("a"));
  ASSERT_TRUE(WriteArchive(archive.index, archive.data, index_));
  ASSERT_EQ(unlink((dir_ / "pack.dat").c_str()), 0);
  e2e::ProgramRun noData = RunVarnox({index_, out_});
  EXPECT_EQ(noData.out, "Reading archive info...\nerror : cann't open " + (dir_ / "pack.dat") + ".\n");
  EXPECT_EQ(noData.status, 2);
  EXPECT_EQ(e2e::ReasonsOf(noData.err).size(), 1u) << noData.err;
}

// -h is --help; without an index path, the usage goes to standard error.
TEST_F(Reasons, ShortHelpAndUsage) {
  e2e::ProgramRun help = RunVarnox({"-h"});
  e2e::ProgramRun longHelp = RunVarnox({"--help"});
  EXPECT_EQ(help.out, longHelp.out);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  if (e2e::TargetIsWindows()) {
    for (const char* other : {"/?", "-?"}) EXPECT_EQ(RunVarnox({other}).out, longHelp.out) << other;
  }
  e2e::ProgramRun none = RunVarnox({"-q"});
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.status, 7);
  EXPECT_EQ(none.err, "Usage: varnox [-x] [OPTION]... INDEX [OUTDIR]\nTry 'varnox --help' for more information.\n");
}

// On a pipe, lines are not held to the end: the first entry's line
// arrives while the second, slowly written, is still under way.
TEST_F(Reasons, LinesReachAPipeWhileTheRunGoesOn) {
  if (e2e::TargetIsWindows()) {
    GTEST_SKIP() << "the slow writes are preloaded into a Linux process";
  }
  ArchiveBuilder archive = NewArchiveBuilder(1);
  AddFile(archive, "first.txt", ToBytes("first"));
  // Ten writes of 1 MiB, each 400 ms late: four seconds at least.
  AddItem(archive, "slow.bin", 10 << 20, ZlibStreamOfZeros(10 << 20));
  ASSERT_TRUE(WriteArchive(archive.index, archive.data, index_));
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  Clock::time_point firstSeen{};
  e2e::RunOptions options;
  options.environment = {"LD_PRELOAD=" SLOW_WRITES_PATH, "VARNOX_TEST_WRITE_DELAY_MS=400"};
  options.input = "\n";
  options.inputWhen = [&](const std::string& shown) {
    if (shown.find("first.txt 5 bytes\n") == std::string::npos) return false;
    firstSeen = Clock::now();
    return true;
  };
  e2e::ProgramRun run = RunVarnox({"--threads=2", index_, out_}, options);
  const Clock::time_point end = Clock::now();
  EXPECT_EQ(run.out, e2e::Report({"first.txt 5 bytes", "slow.bin 10,485,760 bytes"}, "2 files 10,485,765 bytes"));
  ASSERT_NE(firstSeen, Clock::time_point{}) << "the first line never arrived before the end";
  EXPECT_GT(end - start, std::chrono::seconds(2)) << "the slow item was not slow";
  EXPECT_GT(end - firstSeen, std::chrono::seconds(1)) << "the first line came only at the end";
}

// Names that a lenient reader of UTF-8 (exfat-fuse) would take for ".",
// "..", a separator, or a lone surrogate it can't store are refused on
// Linux, where the bytes are the name; other lenient forms are written.
TEST_F(Reasons, NamesALenientReaderTakesForDotsOrSeparatorsAreRefused) {
  if (e2e::TargetIsWindows()) {
    GTEST_SKIP() << "Windows converts names from its code page, strictly";
  }
  const std::string refused = "refused: a part reads as '.', '..', a separator or a lone surrogate where UTF-8 is read "
                              "leniently (exFAT)";
  const std::vector<std::pair<std::string, bool>> names = {
      {"\xC0\xAE\xC0\xAE\\up.txt", false}, {"a\\\xC0\xAF" "b.txt", false}, {"\xED\xA0\x80.txt", false},
      {"\xE0\x81\x81" "bc.txt", true},     {"plain.txt", true},
  };
  ArchiveBuilder archive = NewArchiveBuilder();
  std::vector<std::string> lines;
  std::vector<std::string> reasons;
  for (const auto& [name, written] : names) {
    AddFile(archive, name, ToBytes("x"));
    lines.push_back(written ? name + " 1 bytes" : name);
    if (!written) reasons.push_back("varnox: " + name + ": " + refused);
  }
  ASSERT_TRUE(WriteArchive(archive.index, archive.data, index_));
  for (const char* threads : {"--threads=1", "--threads=8"}) {
    e2e::ProgramRun run = RunVarnox({threads, index_, out_});
    EXPECT_EQ(run.out, e2e::Report(lines, "5 files 2 bytes")) << threads;
    EXPECT_EQ(e2e::ReasonsOf(run.err), reasons) << threads;
    EXPECT_EQ(test_support::Snapshot(out_).size(), 2u) << threads << ": only the two plain names";
  }
}

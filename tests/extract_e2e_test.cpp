// Whole runs over generated archives: the console report, the files, their
// times, and the exit status.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "e2e_support.h"

using namespace archive_writer;
using e2e::Report;
using e2e::RunVarnox;
using test_support::Bytes;
using test_support::IsDirectory;
using test_support::PathExists;
using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::ToBytes;

using Extract = e2e::ArchiveTest;

// An archive built with no files, and a bare index whose data image is empty, must each print only
// the total line, with no file lines above it.
TEST_F(Extract, ArchiveWithoutEntriesPrintsOnlyTheTotal) {
  EXPECT_EQ(Run(NewArchiveBuilder()).out, Report({}, "0 files 0 bytes"));
  // An index of the header area alone holds no block at all.
  e2e::ProgramRun run = Run(NewIndex(0), DataImage{});
  EXPECT_EQ(run.out, Report({}, "0 files 0 bytes"));
  EXPECT_EQ(run.status, 0);
}

// Three archives that cannot be read, each ending the run with status 2. A missing index fails
// before the "Reading archive info..." line is printed. A wrong index and a missing data file both
// fail after it.
TEST_F(Extract, ArchiveFilesThatCannotBeRead) {
  e2e::ProgramRun run = RunVarnox({dir_ / "missing.idx", out_});
  EXPECT_EQ(run.out, "error : cann't open " + (dir_ / "missing.idx") + ".\n");
  EXPECT_EQ(run.status, 2);

  // The index exists, but its bytes are only a short text, so the check on the index's start
  // rejects it.
  ASSERT_TRUE(WriteBytes(index_, ToBytes("ABCd and more")));
  run = RunVarnox({index_, out_});
  EXPECT_EQ(run.out, "Reading archive info...\nerror : " + index_ + " isn't VARNO idx file.\n");
  EXPECT_EQ(run.status, 2);

  ArchiveBuilder archive = NewArchiveBuilder();
  AddFile(archive, "a", ToBytes("a"));
  // Only the index is written, so the data file looked for, pack.dat beside the index, is absent.
  // The run must stop before any entry's file is created.
  ASSERT_TRUE(WriteBytes(index_, archive.index.bytes));  // no data file
  run = RunVarnox({index_, out_});
  EXPECT_EQ(run.out, "Reading archive info...\nerror : cann't open " + (dir_ / "pack.dat") + ".\n");
  EXPECT_EQ(run.status, 2);
  EXPECT_FALSE(PathExists(out_ + "/a"));
}

TEST_F(Extract, DataFilePathOver259BytesCannotBeOpened) {
  // The index path fits the system's limit; its data file path does not.
  std::string deep = dir_.path + "/" + std::string(200, 'd');
  ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  // Worked lengths: deep is deep.size() bytes. The index adds "/" (1), then 258 - deep.size() - 3
  // 'p' bytes, then ".i" (2), for 258 in all, within 259. The data path drops ".i" (256) and adds
  // ".dat", making 260, one past the limit.
  std::string index = deep + "/" + std::string(258 - deep.size() - 1 - 2, 'p') + ".i";
  std::string data = index.substr(0, index.size() - 2) + ".dat";
  ASSERT_EQ(data.size(), 260u);
  ArchiveBuilder archive = NewArchiveBuilder();
  AddFile(archive, "a", ToBytes("a"));
  ASSERT_TRUE(WriteArchive(archive, index));
  e2e::ProgramRun run = RunVarnox({index, out_});
  EXPECT_EQ(run.out, "Reading archive info...\nerror : cann't open " + data + ".\n");
  EXPECT_EQ(run.status, 2);
}

// Sizes are printed with thousands separators, and the total is 0 + 1,234,567 + 5 = 1,234,572.
// Names are reported as archived, with both separators, while on disk each separator becomes a
// directory level.
TEST_F(Extract, EveryFileWithItsSizeAndTheTotal) {
  ArchiveBuilder archive = NewArchiveBuilder();
  Bytes big = test_support::RandomBytes(1234567, 1);
  AddFile(archive, "empty", {});
  AddFile(archive, "dir\\big.bin", big);
  AddFile(archive, "dir/deeper\\mixed/sep.txt", ToBytes("mixed"));
  e2e::ProgramRun run = Run(archive);
  EXPECT_EQ(run.out, Report({"empty 0 bytes", "dir\\big.bin 1,234,567 bytes", "dir/deeper\\mixed/sep.txt 5 bytes"},
                            "3 files 1,234,572 bytes"));
  EXPECT_EQ(run.status, 0);
  // An empty byte vector alone does not show the file was made, so its existence is checked
  // separately.
  EXPECT_EQ(Output("empty"), Bytes{});
  EXPECT_TRUE(PathExists(out_ + "/empty"));
  EXPECT_EQ(Output("dir/big.bin"), big);
  EXPECT_EQ(Output("dir/deeper/mixed/sep.txt"), ToBytes("mixed"));
}

// Both entries print and count in the total (13 + 6 = 19), and the one written last decides the
// content.
TEST_F(Extract, LaterDuplicateReplacesEarlierAndBothCount) {
  ArchiveBuilder archive = NewArchiveBuilder();
  AddFile(archive, "same.txt", ToBytes("first version"));
  AddFile(archive, "same.txt", ToBytes("second"));
  e2e::ProgramRun run = Run(archive);
  EXPECT_EQ(run.out, Report({"same.txt 13 bytes", "same.txt 6 bytes"}, "2 files 19 bytes"));
  EXPECT_EQ(Output("same.txt"), ToBytes("second"));
}

// A name ending in a separator makes its directories but writes no file. Its line shows no size,
// it still counts among the files but not the bytes (2 files, 2 bytes), and it turns the exit
// status to 1.
TEST_F(Extract, NameEndingWithSeparatorMakesDirectoriesButNoFile) {
  ArchiveBuilder archive = NewArchiveBuilder();
  AddFile(archive, "dir\\sub\\", ToBytes("lost"));
  AddFile(archive, "after", ToBytes("ok"));
  e2e::ProgramRun run = Run(archive);
  EXPECT_EQ(run.out, Report({"dir\\sub\\", "after 2 bytes"}, "2 files 2 bytes"));
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(IsDirectory(out_ + "/dir/sub"));
}

// Hand-built index: locator 0 is left empty, and name segments 0 and 1 are placeholders. The
// entry's name link 0x80000002 reaches segment 2 through its low bits, and that segment's link
// 0x80000003 reaches segment 3 the same way.
TEST_F(Extract, LinksWithTheTopBitSetReachTheSegmentOfTheirLowBits) {
  IndexImage index = NewIndex(0);
  DataImage data;
  PutLocator(index, 0, 0, 0);
  Bytes content = ToBytes("top bit");
  Bytes item = StoredItem(7, {}, ZlibStream(content));
  PutLocator(index, 1, static_cast<uint32_t>(item.size()), AppendItem(data, item));
  PutNameSegment(index, 0, CHAIN_END, "unused0");
  PutNameSegment(index, 1, CHAIN_END, "unused1");
  // 59 'd' bytes plus the backslash make 60 bytes, so the name goes straight on with the next
  // segment's "file.txt" and no separator is added.
  const std::string dir = std::string(59, 'd') + "\\";  // a full segment runs on into the next
  PutNameSegment(index, 2, 0x80000003, dir);  // top bit set, low bits 3
  PutNameSegment(index, 3, CHAIN_END, "file.txt");
  // Locator 1 holds the item, and the name begins at the segment given by the link's low bits.
  PutEntry(index, 0, Entry(1, 0x80000002));
  e2e::ProgramRun run = Run(index, data);
  EXPECT_EQ(run.out, Report({dir + "file.txt 7 bytes"}, "1 files 7 bytes"));
  EXPECT_EQ(Output(std::string(59, 'd') + "/file.txt"), content);
}

// 100 + 1 + 139 = 240 bytes of name. Under the relative output directory "o", the path written is
// only "o/" plus the name, 242 bytes.
TEST_F(Extract, NameOf240Bytes) {
  // A short relative output directory keeps the path within 259; started in
  // the program's folder, it lies there on either system.
  TempDir bin;
  // The program is copied into bin and started there, so "p.idx" and "o" resolve inside that
  // folder.
  std::string program = e2e::CopyVarnoxTo(bin.path);
  std::string name = std::string(100, 'a') + "\\" + std::string(139, 'b');
  ASSERT_EQ(name.size(), 240u);
  ArchiveBuilder archive = NewArchiveBuilder();
  AddFile(archive, name, ToBytes("long"));
  ASSERT_TRUE(WriteArchive(archive, bin / "p.idx"));
  e2e::ProgramRun run = RunVarnox({"p.idx", "o"}, {.cwd = bin.path, .binary = program});
  EXPECT_EQ(run.out, Report({name + " 4 bytes"}, "1 files 4 bytes"));
  EXPECT_EQ(ReadFileBytes(bin / ("o/" + std::string(100, 'a') + "/" + std::string(139, 'b'))), ToBytes("long"));
}

// The item declares 1000 bytes, but its stream yields only 10. The report and the file both follow
// the stream, so 10 bytes are shown and written.
TEST_F(Extract, SizeShownIsWhatTheStreamProduced) {
  ArchiveBuilder archive = NewArchiveBuilder();
  AddRawItem(archive, "short.txt", StoredItem(1000, {}, ZlibStream(ToBytes("ten bytes!"))));
  e2e::ProgramRun run = Run(archive);
  EXPECT_EQ(run.out, Report({"short.txt 10 bytes"}, "1 files 10 bytes"));
  EXPECT_EQ(Output("short.txt"), ToBytes("ten bytes!"));
}

// Entry i uses locator i + 1 and name segment i, but the items are appended to the data file for
// entries 2, 1, 0 in that order. The report must still follow entries 0, 1, 2, with a total of 3 +
// 3 + 5 = 11 bytes.
TEST_F(Extract, EntriesRunInIndexOrderWhateverTheDataOrder) {
  IndexImage index = NewIndex(0);
  DataImage data;
  PutLocator(index, 0, 0, 0);
  const char* names[] = {"one", "two", "three"};
  // Items go into the data file last entry first.
  for (int i = 2; i >= 0; --i) {
    Bytes item = StoredItem(10, {}, ZlibStream(ToBytes(names[i])));
    PutLocator(index, static_cast<uint32_t>(i + 1), static_cast<uint32_t>(item.size()), AppendItem(data, item));
    PutNameSegment(index, static_cast<uint32_t>(i), CHAIN_END, names[i]);
    PutEntry(index, static_cast<uint32_t>(i), Entry(static_cast<uint32_t>(i + 1), static_cast<uint32_t>(i)));
  }
  e2e::ProgramRun run = Run(index, data);
  EXPECT_EQ(run.out, Report({"one 3 bytes", "two 3 bytes", "three 5 bytes"}, "3 files 11 bytes"));
  EXPECT_EQ(Output("three"), ToBytes("three"));
}

// Each failing item prints its name without a size and counts among the 8 files. Only good1 and
// good2 add bytes (2 + 3 = 5), and any failure gives status 1 while later items still run.
TEST_F(Extract, FailedItemsAreSkippedAndTheRunGoesOn) {
  ArchiveBuilder archive = NewArchiveBuilder();
  Bytes stream = ZlibStream(ToBytes("content"));
  Bytes badCheck = stream;
  // Flipping every bit of the stream's last byte spoils zlib's trailing Adler-32 check.
  badCheck.back() ^= 0xFF;
  AddFile(archive, "good1", ToBytes("g1"));
  AddRawItem(archive, "bad-check", StoredItem(7, {}, badCheck));
  // The stream yields 7 bytes where only 6 are declared; more than declared fails the item.
  AddRawItem(archive, "too-big", StoredItem(6, {}, stream));
  // A declared size of 0 with a stream that yields one byte fails, for the same reason.
  AddRawItem(archive, "size-0-one-byte", StoredItem(0, {}, ZlibStream(ToBytes("x"))));
  // Negative window bits make zlib write a raw deflate stream with no zlib header, which this
  // program rejects.
  AddRawItem(archive, "raw-deflate", StoredItem(7, {}, test_support::DeflateStream(ToBytes("content"), -15)));
  AddEntry(archive, AddLocator(archive, 31, 0), AddName(archive, "short-locator"));
  AddFile(archive, "good2", ToBytes("g2!"));
  // Last: an item running past the end of the data file.
  AddEntry(archive, AddLocator(archive, 4096, static_cast<uint32_t>(archive.data.bytes.size() / 512)),
           AddName(archive, "past-end"));
  e2e::ProgramRun run = Run(archive);
  EXPECT_EQ(run.out, Report({"good1 2 bytes", "bad-check", "too-big", "size-0-one-byte", "raw-deflate", "short-locator",
                             "good2 3 bytes", "past-end"},
                            "8 files 5 bytes"));
  EXPECT_EQ(run.status, 1);
  for (const char* skipped : {"bad-check", "too-big", "size-0-one-byte", "raw-deflate", "short-locator", "past-end"}) {
    EXPECT_FALSE(PathExists(out_ + "/" + skipped)) << skipped;
  }
  EXPECT_EQ(Output("good2"), ToBytes("g2!"));
}

TEST_F(Extract, FilesGetTheirStoredTimesToTheHundredNanoseconds) {
  using e2e::FileTime;
  // Captured before the run, so times the program leaves alone can be checked as recent.
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  struct Case {
    const char* name;
    FileTimes times;
    int64_t access;  // expected, ns since 1970; -1: left as the system set it
    int64_t modify;
    // Windows refuses a time with its top bit set, and with it the whole
    // SetFileTime call: every time of the file stays as the system set it.
    bool windowsLeavesAll = false;
  };
  // before-1970 works out as FileTime(-86400, 100) = -86400e9 + 100 ns and FileTime(-1, 999999900)
  // = -1e9 + 999999900 = -100 ns. A stored time of 0 is left for the system to set, and so is one
  // with the top bit set.
  const Case cases[] = {
      {"precise", {FileTime(1, 0), FileTime(1600000000, 123456700), FileTime(1700000000, 987654300)},
       1600000000123456700, 1700000000987654300},
      {"before-1970", {0, FileTime(-86400, 100), FileTime(-1, 999999900)}, -86400 * 1000000000LL + 100,
       -100},
      {"zero-left-alone", {0, 0, FileTime(1500000000)}, -1, 1500000000000000000},
      {"top-bit-left-alone", {0, FileTime(1500000000), 0x8000000000000000}, 1500000000000000000, -1, true},
  };
  ArchiveBuilder archive = NewArchiveBuilder();
  for (const Case& c : cases) AddFile(archive, c.name, ToBytes("t"), c.times);
  ASSERT_EQ(Run(archive).status, 0);
  for (const Case& c : cases) {
    e2e::Times got = e2e::FileTimesOf(out_ + "/" + c.name);
    auto check = [&](int64_t expected, int64_t actual, const char* which) {
      // Only -1 means "left as the system set it". Every other value, including negative pre-1970
      // times such as -100, must match exactly.
      if (expected >= 0 || expected < -1) {
        EXPECT_EQ(actual, expected) << c.name << " " << which;
      } else {
        // A time the system set must lie within 600 seconds of the moment captured before the run.
        EXPECT_LT(std::llabs(actual - now), 600LL * 1000000000) << c.name << " " << which << " stays recent";
      }
    };
    // On Windows, the top-bit case loses its whole time call, so the access time it would
    // otherwise set is expected to be untouched too.
    bool leftAlone = c.windowsLeavesAll && e2e::TargetIsWindows();
    check(leftAlone ? -1 : c.access, got.access, "access");
    check(leftAlone ? -1 : c.modify, got.modify, "modify");
  }
}

TEST_F(Extract, NestedNamesWithBothSeparatorsGetTheirFilesAndTimes) {
  struct Item {
    std::string name;  // as archived
    std::string path;  // below the output directory
    int64_t access;    // ns since 1970, to the 100 ns
    int64_t modify;
  };
  // Each item's content is its own output path, so its reported size is the path length. Every
  // access and modify time ends in whole hundreds of nanoseconds, the finest step stored.
  const Item items[] = {
      {"top.txt", "top.txt", 1600000000000000100, 1500000000000000200},
      {"a\\b\\c\\deep.txt", "a/b/c/deep.txt", 1600000001123456700, 1500000001000000000},
      {"a/b/c/deeper/leaf.bin", "a/b/c/deeper/leaf.bin", 1600000002000000300, 1500000002999999900},
      {"a\\b/mixed\\one.txt", "a/b/mixed/one.txt", 1600000003000000400, 1500000003000000500},
      {"a/b\\mixed/two.txt", "a/b/mixed/two.txt", 1600000004000000600, 1500000004000000700},
      {"x\\y/z\\w/v\\five.txt", "x/y/z/w/v/five.txt", 1600000005000000800, 1500000005000000900},
  };
  ArchiveBuilder archive = NewArchiveBuilder();
  std::vector<std::string> lines;
  uint64_t total = 0;
  for (const Item& item : items) {
    // The first time is fixed and not checked here; access and modify are converted from
    // nanoseconds since 1970.
    FileTimes times{e2e::FileTime(1400000000), archive_writer::FileTimeFromUnixNanoseconds(item.access),
                    archive_writer::FileTimeFromUnixNanoseconds(item.modify)};
    AddFile(archive, item.name, ToBytes(item.path), times);
    lines.push_back(item.name + " " + std::to_string(item.path.size()) + " bytes");
    total += item.path.size();
  }
  e2e::ProgramRun run = Run(archive);
  EXPECT_EQ(run.out, Report(lines, "6 files " + std::to_string(total) + " bytes"));
  EXPECT_EQ(run.status, 0);
  for (const Item& item : items) {
    e2e::Times got = e2e::FileTimesOf(out_ + "/" + item.path);
    EXPECT_EQ(got.access, item.access) << item.name;
    EXPECT_EQ(got.modify, item.modify) << item.name;
    EXPECT_EQ(Output(item.path), ToBytes(item.path)) << item.name;
  }
  std::vector<std::string> directories;
  // Snapshot rows ending in " d" are directories. The expected list shows each directory made
  // once, for instance a/b/mixed, which two items share across mixed separators.
  for (const std::string& row : test_support::Snapshot(out_)) {
    if (row.size() > 2 && row.compare(row.size() - 2, 2, " d") == 0) directories.push_back(row);
  }
  EXPECT_EQ(directories, (std::vector<std::string>{"a d", "a/b d", "a/b/c d", "a/b/c/deeper d", "a/b/mixed d", "x d",
                                                   "x/y d", "x/y/z d", "x/y/z/w d", "x/y/z/w/v d"}));
}

TEST_F(Extract, FullDiskLosesOnlyTheFileThatDidNotFit) {
  // Skipped under ThreadSanitizer, because that build cannot start under a file size limit.
  if (e2e::VARNOX_IS_THREAD_SANITIZED) GTEST_SKIP() << "ThreadSanitizer can't start under RLIMIT_FSIZE";
  ArchiveBuilder archive = NewArchiveBuilder();
  AddFile(archive, "small1", ToBytes("s1"));
  AddFile(archive, "large.bin", Bytes(256 * 1024, 'L'));
  AddFile(archive, "small2", ToBytes("s2"));
  ASSERT_TRUE(WriteArchive(archive, index_));
  // A 64 KiB file size limit refuses the 256 KiB file, as a full disk would, while the two-byte
  // files still fit.
  e2e::ProgramRun run = RunVarnox({index_, out_}, {.fileSizeLimit = 64 * 1024});
  EXPECT_EQ(run.out, Report({"small1 2 bytes", "large.bin", "small2 2 bytes"}, "3 files 4 bytes"));
  EXPECT_EQ(run.status, 1);
  // The refused file must not remain in part, and the item after it must still be written.
  EXPECT_FALSE(PathExists(out_ + "/large.bin")) << "no partial file is left";
  EXPECT_EQ(Output("small2"), ToBytes("s2"));
}

// The environments the tests of replacing files run varnox in: a
// replacing file is written under a temporary name, whatever the system.
const std::vector<std::string> REPLACING_WAYS[] = {{}};

// A file that replaces another is written whole beside it before it takes
// its name: when the new one does not fit (the file size limit, as a full
// disk would refuse it), the old one stays as it was, for small items
// written at once and large ones decoded as they are written, and no
// temporary file is left.
TEST_F(Extract, AReplacedFileStaysWhenTheNewOneDoesNotFit) {
  if (e2e::VARNOX_IS_THREAD_SANITIZED) GTEST_SKIP() << "ThreadSanitizer can't start under RLIMIT_FSIZE";
  struct Case {
    const char* name;
    Bytes content;
  };
  // 256 KiB and 5 << 20 = 5,242,880 bytes are both over the 64 KiB limit set below, so neither new
  // file can be written.
  const Case cases[] = {{"small.bin", Bytes(256 * 1024, 'S')}, {"large.bin", Bytes(5 << 20, 'L')}};
  ASSERT_EQ(mkdir(out_.c_str(), 0755), 0);
  ArchiveBuilder archive = NewArchiveBuilder();
  std::vector<std::string> lines;
  for (const Case& c : cases) {
    // An old file with a known content stands at each path before the run.
    ASSERT_TRUE(WriteBytes(out_ + "/" + c.name, ToBytes(std::string("old ") + c.name)));
    AddFile(archive, c.name, c.content);
    lines.push_back(c.name);
  }
  AddFile(archive, "after", ToBytes("after"));
  lines.push_back("after 5 bytes");
  ASSERT_TRUE(WriteArchive(archive, index_));
  // REPLACING_WAYS holds a single empty environment, so this loop runs once, traced as "unnamed".
  for (const std::vector<std::string>& way : REPLACING_WAYS) {
    SCOPED_TRACE(way.empty() ? "unnamed" : way[0]);
    e2e::ProgramRun run = RunVarnox({index_, out_}, {.fileSizeLimit = 64 * 1024, .environment = way});
    EXPECT_EQ(run.out, Report(lines, "3 files 5 bytes"));
    EXPECT_EQ(run.status, 1);
    for (const Case& c : cases) EXPECT_EQ(Output(c.name), ToBytes(std::string("old ") + c.name)) << c.name;
    // Three entries remain in the output directory: the two old files and "after". Any temporary
    // name left behind would make a fourth.
    EXPECT_EQ(test_support::Snapshot(out_).size(), 3u) << "no temporary file is left";
  }
}

// The same on a full disk (a small tmpfs): the old file's room would not
// make the new one fit, so removing it first would lose both.
TEST_F(Extract, AReplacedFileStaysOnAFullDisk) {
  // A tmpfs mount exists only on Linux, and mounting it can fail without privileges, in which case
  // the test is skipped.
  if (e2e::TargetIsWindows()) GTEST_SKIP() << "a Linux mount";
  ASSERT_EQ(mkdir(out_.c_str(), 0755), 0);
  test_support::Mounts mounts;
  if (mount("varnox-test", out_.c_str(), "tmpfs", 0, "size=256k") != 0) GTEST_SKIP() << "no tmpfs mount here";
  mounts.Add(out_);
  // 100 KiB old file + 100 KiB filler leave 56 KiB of the 256 KiB free. Even with the old file's
  // 100 KiB added back, that is 156 KiB, short of the new file's 200 KiB.
  ASSERT_TRUE(WriteBytes(out_ + "/keep.bin", Bytes(100 * 1024, 'o')));
  ASSERT_TRUE(WriteBytes(out_ + "/filler", Bytes(100 * 1024, 'f')));
  ArchiveBuilder archive = NewArchiveBuilder();
  AddFile(archive, "keep.bin", Bytes(200 * 1024, 'n'));
  ASSERT_TRUE(WriteArchive(archive, index_));
  for (const std::vector<std::string>& way : REPLACING_WAYS) {
    for (const char* threads : {"--threads=1", "--threads=4"}) {
      SCOPED_TRACE(std::string(threads) + (way.empty() ? " unnamed" : " " + way[0]));
      e2e::ProgramRun run = RunVarnox({threads, index_, out_}, {.environment = way});
      // The entry counts as a file, but its bytes are not added, so the total is "1 files 0
      // bytes".
      EXPECT_EQ(run.out, Report({"keep.bin"}, "1 files 0 bytes"));
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(Output("keep.bin"), Bytes(100 * 1024, 'o'));
      // Only keep.bin and filler may remain.
      EXPECT_EQ(test_support::Snapshot(out_).size(), 2u) << "no temporary file is left";
    }
  }
}

// Extracting over earlier output replaces every file, small and large,
// with its content and times, and leaves nothing else; files that stand
// beside it and a file the archive adds are as they would be.
TEST_F(Extract, ExtractingAgainReplacesEveryFileWithItsTimes) {
  ArchiveBuilder first = NewArchiveBuilder();
  AddFile(first, "a\\one.txt", ToBytes("first one"));
  AddFile(first, "a\\large.bin", Bytes(5 << 20, '1'));
  AddFile(first, "two.txt", ToBytes("first two"));
  struct Item {
    const char* name;
    const char* path;
    Bytes content;
    int64_t modify;  // ns since 1970, to the 100 ns
  };
  const Item items[] = {{"a\\one.txt", "a/one.txt", ToBytes("second one, longer"), 1500000000000000100},
                        {"a\\large.bin", "a/large.bin", Bytes(5 << 20, '2'), 1500000001000000200},
                        {"two.txt", "two.txt", ToBytes("2"), 1500000002000000300},
                        {"a\\new.txt", "a/new.txt", ToBytes("new"), 1500000003000000400}};
  ArchiveBuilder second = NewArchiveBuilder();
  for (const Item& item : items) {
    FileTimes times{e2e::FileTime(1400000000), e2e::FileTime(1400000000),
                    archive_writer::FileTimeFromUnixNanoseconds(item.modify)};
    AddFile(second, item.name, item.content, times);
  }
  for (const std::vector<std::string>& way : REPLACING_WAYS) {
    SCOPED_TRACE(way.empty() ? "unnamed" : way[0]);
    e2e::ProgramRun run = Run(first);
    ASSERT_EQ(run.status, 0);
    ASSERT_TRUE(WriteBytes(out_ + "/a/beside.txt", ToBytes("beside")));
    ASSERT_TRUE(WriteArchive(second, index_));
    // The second archive is extracted twice, so the four-thread run replaces files that the
    // one-thread run has already written.
    for (const char* threads : {"--threads=1", "--threads=4"}) {
      SCOPED_TRACE(threads);
      run = RunVarnox({threads, index_, out_}, {.environment = way});
      EXPECT_EQ(run.status, 0) << run.out;
      for (const Item& item : items) {
        EXPECT_EQ(Output(item.path), item.content) << item.name;
        EXPECT_EQ(e2e::FileTimesOf(out_ + "/" + item.path).modify, item.modify) << item.name;
      }
      EXPECT_EQ(Output("a/beside.txt"), ToBytes("beside"));
      // Six rows: directory a, its four files (one, large, new, beside) and two.txt.
      EXPECT_EQ(test_support::Snapshot(out_).size(), 6u) << "nothing else is left";
    }
    // The output is cleared so the next way starts from nothing.
    std::filesystem::remove_all(out_);
  }
}

// Every system's build decodes with the same library, so every item has the
// same outcome under Linux and Windows: the stream cases of the decoder,
// run through the whole program.
TEST_F(Extract, DecoderOutcomesAreTheSameOnEverySystem) {
  // 3000 + 19 = 3019 bytes, which the assertion below confirms.
  const Bytes content = ToBytes(std::string(3000, 'a') + "stored item content");
  const uint32_t n = static_cast<uint32_t>(content.size());
  const Bytes zlib = ZlibStream(content);
  Bytes wrongCheck = zlib;
  wrongCheck.back() ^= 0x01;
  Bytes trailing = zlib;
  trailing.insert(trailing.end(), 77, 0xEE);
  struct Case {
    const char* name;
    uint32_t unpackedSize;
    Bytes stream;
    bool written;
  };
  // A stream yielding fewer bytes than declared is written, and so is one with bytes after its
  // end. One byte more than declared fails, as do a bad check, a truncated stream, a raw deflate
  // stream, a gzip wrapper (window bits 31) and a stream needing a preset dictionary.
  const Case cases[] = {
      {"fewer-than-declared", n + 100, zlib, true},
      {"exactly-declared", n, zlib, true},
      {"one-byte-more", n - 1, zlib, false},
      {"empty", 0, ZlibStream({}), true},
      {"size-0-one-byte", 0, ZlibStream({'Z'}), false},
      {"trailing-bytes", n, trailing, true},
      {"wrong-adler32", n, wrongCheck, false},
      {"truncated", n, Bytes(zlib.begin(), zlib.end() - 5), false},
      {"raw-deflate", n, test_support::DeflateStream(content, -15), false},
      {"gzip-member", n, test_support::DeflateStream(content, 31), false},
      {"preset-dictionary", n, test_support::DeflateStream(content, 15, "varnox"), false},
  };
  ArchiveBuilder archive = NewArchiveBuilder();
  std::vector<std::string> lines;
  for (const Case& c : cases) {
    AddRawItem(archive, c.name, StoredItem(c.unpackedSize, {}, c.stream));
    // Failed items print their name alone. Written ones show 0 bytes when declared empty and 3,019
    // otherwise, since fewer-than-declared still yields n.
    lines.push_back(!c.written ? c.name : std::string(c.name) + (c.unpackedSize == 0 ? " 0 bytes" : " 3,019 bytes"));
  }
  ASSERT_EQ(n, 3019u);
  e2e::ProgramRun run = Run(archive);
  // Three written items of 3019 bytes each (fewer-than-declared, exactly-declared, trailing-bytes)
  // give 9,057; the empty one adds 0.
  EXPECT_EQ(run.out, Report(lines, "11 files 9,057 bytes"));
  EXPECT_EQ(run.status, 1);
  for (const Case& c : cases) {
    bool exists = false;
    // The flag tells a missing file from an empty one, since both read back as no bytes.
    Bytes written = ReadFileBytes(out_ + "/" + c.name, &exists);
    EXPECT_EQ(exists, c.written) << c.name;
    if (c.written) {
      // A written file holds exactly what the stream produced, which is the full 3019 bytes even
      // when n + 100 were declared.
      EXPECT_EQ(written, c.unpackedSize == 0 ? Bytes{} : content) << c.name;
    }
  }
}

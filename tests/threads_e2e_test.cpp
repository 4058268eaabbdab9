// Threads never change a result: the same archive extracted with one
// thread and with up to 64 gives the same console bytes, exit status,
// files, folders and times, whatever each entry meets (refused names,
// failed items, blocked paths, items larger than the memory budget, lack of
// memory, workers that can't be started, entries that name the same file or
// a file on another's path). And the memory a run holds does not grow with
// the entries beyond the index's own tables.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "e2e_support.h"

using namespace archive_writer;
using e2e::Report;
using e2e::RunVarnox;
using test_support::Bytes;
using test_support::RandomBytes;
using test_support::ReadFileBytes;
using test_support::Snapshot;
using test_support::ToBytes;

namespace {

class Threads : public e2e::ArchiveTest {
 protected:
  // Extracts the archive once per thread count into its own folder and
  // expects every run to match the first; returns that run. Every file the
  // archive holds needs stored times, or the system's would differ. 8 and
  // 64 are more threads than most machines running the tests have cores,
  // so that threads are switched out in the middle of their work. A count
  // given again runs again, into a folder of its own.
  e2e::ProgramRun ExpectSameForAnyThreads(const ArchiveBuilder& archive, const e2e::RunOptions& options = {},
                                          const std::vector<const char*>& threadCounts = {"1", "2", "4", "8", "16",
                                                                                          "64"},
                                          const std::vector<std::string>& extraArgs = {}) {
    EXPECT_TRUE(WriteArchive(archive, index_));
    e2e::ProgramRun first{};
    std::vector<std::string> firstTree;
    for (const char* threads : threadCounts) {
      SCOPED_TRACE(std::string("--threads=") + threads);
      std::string out = out_ + threads;
      for (int again = 2; test_support::PathExists(out); ++again) out = out_ + threads + "." + std::to_string(again);
      // Something in the way, made before the run: a file where a folder goes.
      EXPECT_EQ(mkdir(out.c_str(), 0755), 0);
      EXPECT_TRUE(WriteBytes(out + "/blocked", ToBytes("a file, not a folder")));
      const timespec fixed[2] = {{1000000000, 0}, {1000000000, 0}};
      EXPECT_EQ(utimensat(AT_FDCWD, (out + "/blocked").c_str(), fixed, 0), 0);
      if (prepareOutput_) prepareOutput_(out);
      std::vector<std::string> args{std::string("--threads=") + threads};
      args.insert(args.end(), extraArgs.begin(), extraArgs.end());
      args.insert(args.end(), {index_, out});
      e2e::ProgramRun run = RunVarnox(args, options);
      std::vector<std::string> tree = Snapshot(out);
      if (firstTree.empty()) {
        first = run;
        firstTree = tree;
        continue;
      }
      EXPECT_EQ(run.raw, first.raw);
      EXPECT_EQ(run.err, first.err) << "the reasons differ";
      EXPECT_EQ(run.status, first.status);
      EXPECT_TRUE(tree == firstTree) << "the extracted trees differ";
    }
    return first;
  }

  // Called with each run's output folder, once made, before the run.
  std::function<void(const std::string& out)> prepareOutput_;

  // The smallest address-space limit, to 64 KiB, under which varnox run
  // with args prints `expected` and exits with `status`: what the program
  // needs for that run, which depends on the build. 0 when even 256 MiB is
  // not enough. Plain Run: below what the program needs, the loader
  // complains on standard error, which RunVarnox would count as a failure.
  static rlim_t AddressSpaceNeeded(const std::vector<std::string>& args, const std::string& expected, int status) {
    auto fits = [&](rlim_t limit) {
      std::vector<std::string> argv{e2e::VarnoxBinary()};
      argv.insert(argv.end(), args.begin(), args.end());
      e2e::ProgramRun run = e2e::Run(argv, {.addressSpaceLimit = limit});
      return run.status == status && run.out == expected;
    };
    rlim_t low = rlim_t{1} << 20, high = rlim_t{256} << 20;  // too little for any run, and plenty
    if (!fits(high)) return 0;
    while (high - low > (rlim_t{64} << 10)) {
      rlim_t middle = (low + (high - low) / 2) & ~rlim_t{4095};
      (fits(middle) ? high : low) = middle;
    }
    return high;
  }

  // AddressSpaceNeeded for a probe archive beside the one under test,
  // extracted with one thread: it prints `expected` and exits with 0.
  rlim_t NeededForProbe(const ArchiveBuilder& probe, const std::string& expected) {
    const std::string index = dir_ / "probe.idx";
    if (!WriteArchive(probe, index)) return 0;
    return AddressSpaceNeeded({"--threads=1", index, dir_ / "probe"}, expected, 0);
  }
};

// A limit on the address space and what a run under it prints.
struct MemoryCase {
  const char* what;
  rlim_t limit;
  const std::string& expected;
};

}  // namespace

TEST_F(Threads, EveryKindOfEntryGivesTheSameResult) {
  ArchiveBuilder archive = NewArchiveBuilder();
  uint32_t n = 0;
  auto times = [&n]() {
    ++n;
    return FileTimes{0, e2e::FileTime(1600000000 + n, n * 100), e2e::FileTime(1500000000 + n, n * 100)};
  };
  // Many small files in nested folders, some written twice.
  for (int i = 0; i < 1500; ++i) {
    std::string name = "d" + std::to_string(i % 7) + "\\e" + std::to_string(i % 13) + "\\f" + std::to_string(i % 1400);
    AddFile(archive, name, RandomBytes(static_cast<size_t>(i % 300) * 7, static_cast<uint32_t>(i)), times());
  }
  // Items that fill the memory budget many times over, one larger than it.
  for (int i = 0; i < 24; ++i) {
    AddFile(archive, "big\\" + std::to_string(i), RandomBytes(size_t{6} << 20, static_cast<uint32_t>(1000 + i)),
            times());
  }
  AddRawItem(archive, "big\\over-budget", StoredItem(80u << 20, times(), ZlibStream(Bytes(80u << 20, 'z'), 1)));
  // Refused names, failed items, blocked paths, between the others.
  for (const std::string& name : {std::string("..\\out.txt"), std::string("/abs"), std::string("")}) {
    AddFile(archive, name, ToBytes("refused"), times());
  }
  Bytes stream = ZlibStream(ToBytes("corrupt"));
  stream[stream.size() - 1] ^= 1;
  AddRawItem(archive, "corrupt.txt", StoredItem(7, times(), stream));
  AddRawItem(archive, "too-small-declared.txt", StoredItem(3, times(), ZlibStream(ToBytes("four"))));
  AddEntry(archive, AddLocator(archive, 16, 0), AddName(archive, "short-locator.txt"));
  AddEntry(archive, 5000, AddName(archive, "past-the-locators.txt"));
  AddFile(archive, "blocked\\inside.txt", ToBytes("blocked"), times());
  AddFile(archive, "file", ToBytes("a file"), times());
  AddFile(archive, "file\\below.txt", ToBytes("blocked by the file above"), times());
  AddFile(archive, "last.txt", ToBytes("last"), times());

  e2e::ProgramRun run = ExpectSameForAnyThreads(archive);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("\nbig\\over-budget 83,886,080 bytes\n"), std::string::npos);
  EXPECT_NE(run.out.find("\nlast.txt 4 bytes\nTotal : 1,536 files "), std::string::npos);
}

namespace {

// Content that inflate takes a while over: pseudo-random letters of sixteen
// kinds, which compress to about half and decode a symbol at a time.
Bytes SlowToDecode(size_t size, uint32_t seed) {
  Bytes bytes = RandomBytes(size, seed);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>('a' + (byte & 15));
  return bytes;
}

// A count as the console shows it, digits grouped in threes.
std::string Grouped(size_t count) {
  std::string digits = std::to_string(count);
  for (size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, ",");
  return digits;
}

}  // namespace

// Entries that reach the same file, or a file on another's path, however
// the name spells it: every thread count ends where one thread does, each
// file holding the last entry written to it, each level a folder or a file
// as the first entry to reach it made it. Every eighth entry and the one
// before the last are large and slow to decode, so that the small ones
// after them would be done first if nothing held them back. The lines and
// files expected are what Linux gives (letter case counts; a name that ends
// in a separator makes its folder, then fails); under Wine only the thread
// counts are compared.
TEST_F(Threads, CollidingNamesGiveTheSameResult) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    std::string written;                             // per entry: '+' written, '-' skipped
    std::vector<std::pair<std::string, int>> files;  // every file left, and the entry it holds
  };
  const std::vector<std::string> sameName(40, "same.txt");
  const Case cases[] = {
      {"one name, many times", sameName, std::string(40, '+'), {{"same.txt", 39}}},
      {"letter case",
       {"Dir\\File.txt", "dir\\FILE.TXT", "DIR\\file.txt", "dir\\file.txt", "Dir\\File.txt"},
       "+++++",
       {{"DIR/file.txt", 2}, {"Dir/File.txt", 4}, {"dir/FILE.TXT", 1}, {"dir/file.txt", 3}}},
      {"a file, then a folder at its path", {"a", "a\\b.txt"}, "+-", {{"a", 0}}},
      {"a folder, then a file at its path", {"a\\b.txt", "a"}, "+-", {{"a/b.txt", 0}}},
      {"a deeper file, then a folder at its path", {"a\\b", "a\\b\\c", "A\\b\\c"}, "+-+", {{"A/b/c", 2}, {"a/b", 0}}},
      {"a deeper folder, then a file at its path", {"a\\b\\c", "a\\b", "a\\B"}, "+-+", {{"a/B", 2}, {"a/b/c", 0}}},
      {"'.' components", {".\\x", "x", "d\\.\\x", "d\\x", ".\\d\\x", "x\\.\\y"}, "+++++-", {{"d/x", 4}, {"x", 1}}},
      {"doubled separators",
       {"d\\\\x", "d\\x", "\\\\x", "d//x", "e\\f", "e\\\\\\f", "e//f"},
       "++-++++",
       {{"d/x", 3}, {"e/f", 6}}},
      {"either separator", {"s/x", "s\\x", "s/y\\z", "s\\y/z", "s/x/"}, "++++-", {{"s/x", 1}, {"s/y/z", 3}}},
      // A name that ends in a separator (or in '.') makes its folder before
      // its file fails, so the level is a folder from then on.
      {"trailing separators",
       {"t\\", "t", "u", "u\\", "v\\w\\", "v\\w", "x\\.", "x", "y", "y\\.", "y\\.\\z"},
       "--+-----+--",
       {{"u", 2}, {"y", 8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.names.size(), c.written.size());
    ArchiveBuilder archive = NewArchiveBuilder();
    std::vector<Bytes> contents;
    std::vector<std::string> lines;
    size_t totalBytes = 0;
    for (size_t i = 0; i < c.names.size(); ++i) {
      const auto n = static_cast<uint32_t>(i);
      const bool large = i % 8 == 0 || i + 2 == c.names.size();
      contents.push_back(large ? SlowToDecode((size_t{2} << 20) + i, n)
                               : ToBytes(std::string(c.what) + ", entry " + std::to_string(i)));
      AddFile(archive, c.names[i], contents.back(),
              {0, e2e::FileTime(1600000000 + n, n * 100), e2e::FileTime(1500000000 + n, n * 100)});
      lines.push_back(c.names[i]);
      if (c.written[i] == '+') {
        lines.back() += " " + Grouped(contents.back().size()) + " bytes";
        totalBytes += contents.back().size();
      }
    }
    const std::string out = out_ + "1";  // where one thread extracted it
    e2e::ProgramRun run = ExpectSameForAnyThreads(archive);
    out_ += "-";  // a fresh set of folders for the next case
    if (e2e::TargetIsWindows()) continue;
    EXPECT_EQ(run.out, Report(lines, std::to_string(c.names.size()) + " files " + Grouped(totalBytes) + " bytes"));
    EXPECT_EQ(run.status, c.written.find('-') == std::string::npos ? 0 : 1);
    std::vector<std::string> files;
    for (const std::string& row : Snapshot(out)) {
      const size_t space = row.find(' ');
      if (row.compare(space, std::string::npos, " d") != 0) files.push_back(row.substr(0, space));
    }
    std::vector<std::string> expectedFiles{"blocked"};
    for (const auto& [path, entry] : c.files) {
      expectedFiles.push_back(path);
      EXPECT_EQ(ReadFileBytes(out + "/" + path), contents[static_cast<size_t>(entry)]) << path;
      e2e::Times times = e2e::FileTimesOf(out + "/" + path);
      EXPECT_EQ(times.modify, (1500000000 + int64_t{entry}) * 1000000000 + entry * 100) << path;
    }
    std::sort(expectedFiles.begin(), expectedFiles.end());
    EXPECT_EQ(files, expectedFiles);
  }
}

// Hundreds of entries over a few names that collide in every way above,
// names the rules refuse among them, sizes from nothing to large and slow
// to decode: whatever each entry meets, every thread count gives the same.
TEST_F(Threads, ManyCollidingEntriesGiveTheSameResult) {
  const char* const names[] = {
      "m\\f", "M\\F", "m/f",    ".\\m\\f", "m\\.\\f", "m\\\\f",     "m\\f\\",  "m\\f\\g",  "M\\f\\G",
      "m",    "m\\g", "m\\G\\", "n\\f",    "N/F",     "n\\f\\h\\i", "n\\f\\H", "m\\..\\f", "n//f//h",
  };
  ArchiveBuilder archive = NewArchiveBuilder();
  uint32_t random = 12345;
  auto next = [&random]() {
    random = random * 1103515245u + 12345u;
    return random >> 8;
  };
  for (uint32_t i = 0; i < 360; ++i) {
    const char* name = names[next() % std::size(names)];
    // One entry in twenty large, the others up to a few kilobytes.
    Bytes content = next() % 20 == 0 ? SlowToDecode((size_t{3} << 20) + i, i) : RandomBytes(next() % 5000, i);
    AddFile(archive, name, content, {0, e2e::FileTime(1600000000 + i, i), e2e::FileTime(1500000000 + i, i)});
  }
  e2e::ProgramRun run = ExpectSameForAnyThreads(archive);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("Total : 360 files "), std::string::npos);
}

// Names that differ only in the case of letters beyond ASCII name one file
// on Windows (the system upper-cases them, 'ÿ' to 'Ÿ' outside Latin-1
// included) and two on Linux: either way every thread count ends where
// one thread does. Each earlier entry is large and slow to decode, so that
// a later one that did not wait for it would be written first and then
// replaced. The names are CP1252: converted to UTF-8 (--charset), or on
// Windows read in the system's code page, which is CP1252 under Wine here.
TEST_F(Threads, NamesThatDifferOnlyInLetterCaseGiveTheSameResult) {
  ArchiveBuilder archive = NewArchiveBuilder();
  // é É, ÿ Ÿ, š Š (a folder), œ Œ.
  const std::pair<std::string, std::string> pairs[] = {
      {"\xE9", "\xC9"}, {"\xFF", "\x9F"}, {"\x9A\\f", "\x8A\\f"}, {"d\\\x9C", "d\\\x8C"}};
  uint32_t n = 0;
  for (int round = 0; round < 16; ++round) {
    for (const auto& [lower, upper] : pairs) {
      const std::string suffix = "-" + std::to_string(round);
      ++n;
      AddFile(archive, lower + suffix, SlowToDecode(size_t{1} << 20, n),
              {0, e2e::FileTime(1600000000 + n), e2e::FileTime(1500000000 + n)});
      AddFile(archive, upper + suffix, ToBytes("later"),
              {0, e2e::FileTime(1600000000 + n, 1), e2e::FileTime(1500000000 + n, 1)});
    }
  }
  for (const std::vector<std::string>& charset : {std::vector<std::string>{"--charset=CP1252"}, {}}) {
    SCOPED_TRACE(charset.empty() ? "system code page" : charset[0]);
    e2e::ProgramRun run = ExpectSameForAnyThreads(archive, {}, {"1", "2", "8", "64"}, charset);
    EXPECT_EQ(run.status, 0);
    out_ += "-";  // a fresh set of folders for the next run
  }
}

// The largest item that is decoded whole: 4 MiB, random over seven bits,
// so that it is stored in less. Larger items stream through buffers of a
// fixed size and can't run out of memory; this one takes about 10 MiB of
// buffers, input and output.
Bytes LargestWholeItem() {
  Bytes content = RandomBytes(4u << 20, 7);
  for (uint8_t& byte : content) byte &= 0x7f;
  return content;
}

// Under RLIMIT_AS, measured for the same archive with the largest item
// decoded whole replaced by a small one: with 1 MiB more, that item can't
// have its buffers even alone, and the run stops at its entry; with 32 MiB
// more it can alone, but maybe not while workers hold other items, when it
// is tried again alone. Either way every thread count gives the same lines
// and files. 64 small files follow, or a run would get no more threads
// than it has items to read; the first item streams (20 MiB) while the
// next are read. Where the huge item stops the run, nothing after it may
// have been written, whatever else was decoded or held back meanwhile;
// where it is tried again alone, the entries held back behind it follow
// in order. So too where every entry reaches the same file as another: the
// huge item names the large first one's file, and every later entry a file
// that earlier ones wrote.
TEST_F(Threads, LackOfMemoryGivesTheSameResult) {
  if (e2e::TargetIsWindows()) GTEST_SKIP() << "Wine can't start under RLIMIT_AS";
  if (e2e::VARNOX_IS_SANITIZED) GTEST_SKIP() << "a sanitized varnox can't start under RLIMIT_AS";
  struct Names {
    const char* what;
    std::string first, huge, next;
    std::string (*tail)(int i);
  };
  const Names archives[] = {
      {"every entry a file of its own", "first", "huge", "next",
       [](int i) { return "tail\\" + std::to_string(i); }},
      // 64 small entries over eight files, spelled with either separator.
      {"every entry reaching another's file", "c\\x", ".\\c\\x", "c/x",
       [](int i) { return std::string(i % 2 == 0 ? "c\\t\\" : "c/t/") + std::to_string(i % 8); }},
  };
  // A name as a path below the output folder.
  auto path = [](std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return name.rfind("./", 0) == 0 ? name.substr(2) : name;
  };
  const Bytes huge = LargestWholeItem();
  for (const Names& names : archives) {
    SCOPED_TRACE(names.what);
    std::string tail;
    for (int i = 0; i < 64; ++i) tail += names.tail(i) + " 4 bytes\n";
    const std::string head = "Reading archive info...\n" + names.first + " 20,971,520 bytes\n" + names.huge;
    const std::string stopped = head + "Total : 67 files 20,971,520 bytes\n";
    const std::string complete =
        head + " 4,194,304 bytes\n" + names.next + " 4 bytes\n" + tail + "Total : 67 files 25,166,084 bytes\n";
    const std::string probed =
        head + " 4 bytes\n" + names.next + " 4 bytes\n" + tail + "Total : 67 files 20,971,784 bytes\n";
    auto build = [&](const Bytes& hugeContent) {
      ArchiveBuilder archive = NewArchiveBuilder();
      uint32_t n = 0;
      auto times = [&n]() {
        ++n;
        return FileTimes{0, e2e::FileTime(1600000000 + n), e2e::FileTime(1500000000 + n)};
      };
      AddRawItem(archive, names.first, StoredItem(20u << 20, times(), ZlibStream(Bytes(20u << 20, 'f'))));
      AddFile(archive, names.huge, hugeContent, times());
      AddRawItem(archive, names.next, StoredItem(1u << 20, times(), ZlibStream(ToBytes("next"))));
      for (int i = 0; i < 64; ++i) AddFile(archive, names.tail(i), ToBytes(std::to_string(1000 + i)), times());
      return archive;
    };
    const rlim_t needed = NeededForProbe(build(ToBytes("huge")), probed);
    ASSERT_NE(needed, 0u);
    const MemoryCase cases[] = {{"can't fit even alone", needed + (rlim_t{1} << 20), stopped},
                                {"fits alone", needed + (rlim_t{32} << 20), complete}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      const std::string out = out_ + "1/";
      e2e::ProgramRun run =
          ExpectSameForAnyThreads(build(huge), {.addressSpaceLimit = c.limit}, {"1", "2", "8", "64"});
      out_ += "-";  // a fresh set of folders for the next run
      EXPECT_EQ(run.out, c.expected);
      EXPECT_EQ(run.status, run.out == stopped ? 8 : 0);
      const std::string tailFolder = path(names.tail(0)).substr(0, path(names.tail(0)).rfind('/'));
      if (run.out == stopped) {
        // The entry that stopped the run says so, after the total.
        EXPECT_EQ(run.err, "varnox: " + names.huge + ": not enough memory for its item even alone; the run stops here\n");
        EXPECT_EQ(ReadFileBytes(out + path(names.first)), Bytes(20u << 20, 'f'));
        EXPECT_FALSE(test_support::PathExists(out + tailFolder));
      } else {
        EXPECT_EQ(ReadFileBytes(out + path(names.next)), ToBytes("next"));
        for (int i = 0; i < 64; ++i) {  // each tail file as the last entry that names it left it
          int last = i;
          for (int j = i + 1; j < 64; ++j) {
            if (path(names.tail(j)) == path(names.tail(i))) last = j;
          }
          EXPECT_EQ(ReadFileBytes(out + path(names.tail(i))), ToBytes(std::to_string(1000 + last))) << i;
        }
      }
      // Quiet, the entry where the run stopped still runs into the total line.
      e2e::ProgramRun quiet =
          ExpectSameForAnyThreads(build(huge), {.addressSpaceLimit = c.limit}, {"1", "64"}, {"--quiet"});
      EXPECT_EQ(quiet.out, run.out == stopped ? names.huge + "Total : 67 files 20,971,520 bytes\n"
                                               : "Total : 67 files 25,166,084 bytes\n");
      EXPECT_EQ(quiet.status, run.status);
      out_ += "-";
    }
  }
}

// A 1 GiB item (zeros, so that the archive is small) comes out whole
// under an address-space limit of 256 MiB, with 1 and 64 threads, with the
// same lines and file as without a limit: memory does not grow with the
// largest item.
TEST_F(Threads, AGibibyteItemNeedsNoMoreMemory) {
  if (e2e::TargetIsWindows()) GTEST_SKIP() << "Wine can't start under RLIMIT_AS";
  if (e2e::VARNOX_IS_SANITIZED) GTEST_SKIP() << "a sanitized varnox can't start under RLIMIT_AS";
  constexpr uint32_t SIZE = 1u << 30;
  const FileTimes times{0, e2e::FileTime(1600000000), e2e::FileTime(1500000000)};
  ArchiveBuilder archive = NewArchiveBuilder();
  AddFile(archive, "small", ToBytes("small"), times);
  AddRawItem(archive, "big\\zeros.bin", StoredItem(SIZE, times, ZlibStreamOfZeros(SIZE)));
  AddFile(archive, "after", ToBytes("after"), times);
  ASSERT_TRUE(WriteArchive(archive, index_));
  const std::string expected = Report({"small 5 bytes", "big\\zeros.bin 1,073,741,824 bytes", "after 5 bytes"},
                                      "3 files 1,073,741,834 bytes");
  const struct {
    const char* threads;
    rlim_t limit;
  } runs[] = {{"--threads=1", RLIM_INFINITY}, {"--threads=1", rlim_t{256} << 20}, {"--threads=64", rlim_t{256} << 20}};
  for (const auto& r : runs) {
    SCOPED_TRACE(std::string(r.threads) + (r.limit == RLIM_INFINITY ? ", no limit" : ", 256 MiB"));
    const std::string out = out_ + "-" + std::to_string(&r - runs);
    e2e::ProgramRun run = RunVarnox({r.threads, index_, out}, {.addressSpaceLimit = r.limit});
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(test_support::FileIsZeros(out + "/big/zeros.bin", SIZE));
    EXPECT_EQ(e2e::FileTimesOf(out + "/big/zeros.bin").modify, 1500000000 * int64_t{1000000000});
    size_t names = 0;
    for ([[maybe_unused]] const auto& name : std::filesystem::directory_iterator(out + "/big")) ++names;
    EXPECT_EQ(names, 1u) << "no temporary file is left";
    std::remove((out + "/big/zeros.bin").c_str());
  }
}

// Under an address-space limit that leaves room for the program and a few
// workers' stacks but not for 64 (256 KiB each), the workers that could be
// started decode, and when none could, the main thread does: every thread
// count extracts all 200 files, as one thread does. The limits are counted
// from the smallest one under which one thread extracts everything, which
// depends on the build; at that one, not even one worker may fit.
TEST_F(Threads, WorkersThatCannotStartChangeNothing) {
  if (e2e::TargetIsWindows()) GTEST_SKIP() << "Wine can't start under RLIMIT_AS";
  if (e2e::VARNOX_IS_SANITIZED) GTEST_SKIP() << "a sanitized varnox can't start under RLIMIT_AS";
  ArchiveBuilder archive = NewArchiveBuilder();
  std::vector<std::string> lines;
  for (uint32_t i = 0; i < 200; ++i) {
    std::string name = "d" + std::to_string(i % 5) + "\\f" + std::to_string(i);
    Bytes content = RandomBytes(40 + i, i);
    AddFile(archive, name, content, {0, e2e::FileTime(1600000000 + i), e2e::FileTime(1500000000 + i)});
    lines.push_back(name + " " + std::to_string(content.size()) + " bytes");
  }
  ASSERT_TRUE(WriteArchive(archive, index_));
  const std::string expected = Report(lines, "200 files 27,900 bytes");

  const rlim_t needed = AddressSpaceNeeded({"--threads=1", index_, dir_ / "probe"}, expected, 0);
  ASSERT_NE(needed, 0u) << "one thread extracts nothing under 256 MiB";

  for (rlim_t extra : {rlim_t{0}, rlim_t{1} << 20, rlim_t{8} << 20}) {
    SCOPED_TRACE("RLIMIT_AS " + std::to_string(needed >> 10) + " KiB + " + std::to_string(extra >> 10) + " KiB");
    e2e::ProgramRun run = ExpectSameForAnyThreads(archive, {.addressSpaceLimit = needed + extra});
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.status, 0);
    out_ += "-";
  }
}

// What the run holds grows with the index, not otherwise with its entries:
// the tables (20 bytes an entry here), and for each entry to be written its
// place in the plan (28 bytes), its name (2 bytes here, in a buffer that
// doubles) and its state (8 bytes), and while the plan is made the set of
// paths that finds entries meeting earlier ones (1.7 to 3.4 slots of 8
// bytes an entry); the items in flight are bounded whatever their number.
// Every entry names one locator
// too short to hold an item, so each one is planned, but nothing is read
// and no file written. Counts that are powers of two keep the tables'
// doubling exact.
TEST_F(Threads, MemoryGrowsWithTheIndexOnly) {
  if (e2e::TargetIsWindows()) GTEST_SKIP() << "Wine can't start under RLIMIT_AS";
  if (e2e::VARNOX_IS_SANITIZED) GTEST_SKIP() << "a sanitized varnox can't start under RLIMIT_AS";
  const uint32_t counts[] = {1u << 14, 1u << 18};
  rlim_t needed[2] = {};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(std::to_string(counts[i]) + " entries");
    ArchiveBuilder archive = NewArchiveBuilder();
    uint32_t locator = AddLocator(archive, 16, 0);
    uint32_t name = AddName(archive, "x");
    for (uint32_t n = 0; n < counts[i]; ++n) AddEntry(archive, locator, name);
    std::string index = dir_ / ("entries" + std::to_string(i) + ".idx");
    ASSERT_TRUE(WriteArchive(archive, index));
    std::string expected = "Reading archive info...\n";
    for (uint32_t n = 0; n < counts[i]; ++n) expected += "x\n";
    expected += "Total : " + std::string(i == 0 ? "16,384" : "262,144") + " files 0 bytes\n";
    needed[i] = AddressSpaceNeeded({"--threads=1", index, dir_ / "out"}, expected, 1);
    ASSERT_NE(needed[i], 0u);
  }
  const rlim_t perEntry = (needed[1] - needed[0]) / (counts[1] - counts[0]);
  EXPECT_LE(perEntry, 72u) << "bytes an entry: " << needed[0] << " for " << counts[0] << ", " << needed[1] << " for "
                           << counts[1];
}

// A mount below the output folder lets two names reach one file, as a
// followed link does: here `m` is a bind mount of `real`, so `m\\f0.bin`
// is `real\\f0.bin`. One thread writes each large file, then its small
// namesake through `m`; any number of threads must too, though the large
// ones are slow to decode and the small ones, later in the index, would
// otherwise be written first.
TEST_F(Threads, AMountBelowTheOutputFolderGivesTheSameResult) {
  if (e2e::TargetIsWindows()) GTEST_SKIP() << "a Linux mount";
  test_support::Mounts mounts;
  const std::string probe = dir_ / "probe";
  ASSERT_EQ(mkdir(probe.c_str(), 0755), 0);
  const std::string refused = mounts.Bind(probe, probe);
  if (!refused.empty()) GTEST_SKIP() << refused;
  prepareOutput_ = [&mounts](const std::string& out) {
    EXPECT_EQ(mkdir((out + "/real").c_str(), 0755), 0);
    EXPECT_EQ(mkdir((out + "/m").c_str(), 0755), 0);
    EXPECT_EQ(mounts.Bind(out + "/real", out + "/m"), "");
  };
  constexpr uint32_t FILES = 6;
  ArchiveBuilder archive = NewArchiveBuilder();
  for (uint32_t i = 0; i < FILES; ++i) {
    AddFile(archive, "real\\f" + std::to_string(i) + ".bin", SlowToDecode(size_t{4} << 20, i),
            {0, e2e::FileTime(1600000000 + i), e2e::FileTime(1500000000 + i)});
  }
  for (uint32_t i = 0; i < FILES; ++i) {
    AddFile(archive, "m\\f" + std::to_string(i) + ".bin", ToBytes("small " + std::to_string(i)),
            {0, e2e::FileTime(1600000100 + i), e2e::FileTime(1500000100 + i)});
  }
  e2e::ProgramRun run = ExpectSameForAnyThreads(archive, {}, {"1", "8", "64"});
  EXPECT_EQ(run.status, 0);
  for (uint32_t i = 0; i < FILES; ++i) {
    EXPECT_EQ(ReadFileBytes(out_ + "1/real/f" + std::to_string(i) + ".bin"), ToBytes("small " + std::to_string(i)));
  }
}

namespace {

// A program of the machine, by name, where Debian puts it; "" when absent.
std::string FindProgram(const std::string& name) {
  for (const char* folder : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
    if (access((folder + name).c_str(), X_OK) == 0) return folder + name;
  }
  return "";
}

// An exFAT file system in an image file, mounted through exfat-fuse on a
// loop device (as root it wants a block device), and let go at the end.
struct ExfatMount {
  ~ExfatMount() {
    if (!point.empty()) umount2(point.c_str(), MNT_DETACH);
    // The loop device goes once exfat-fuse lets go of it.
    if (!loop.empty()) e2e::Run({FindProgram("losetup"), "--detach", loop});
  }
  // Mounts a fresh image at point; why not, or "" when it is mounted.
  std::string Mount(const std::string& image, const std::string& at) {
    const std::string mkfs = FindProgram("mkfs.exfat"), fuse = FindProgram("mount.exfat-fuse");
    const std::string losetup = FindProgram("losetup");
    if (mkfs.empty() || fuse.empty() || losetup.empty()) return "mkfs.exfat, mount.exfat-fuse or losetup is missing";
    int fd = open(image.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    bool sized = fd >= 0 && ftruncate(fd, off_t{64} << 20) == 0;
    if (fd >= 0) close(fd);
    if (!sized) return "no image file";
    if (e2e::Run({mkfs, image}).status != 0) return "mkfs.exfat failed";
    e2e::ProgramRun attached = e2e::Run({losetup, "--find", "--show", image});
    if (attached.status != 0) return "no loop device here: " + attached.err;
    loop = attached.out.substr(0, attached.out.find('\n'));
    if (mkdir(at.c_str(), 0755) != 0) return "no mount point";
    e2e::ProgramRun mounted = e2e::Run({fuse, loop, at});
    if (mounted.status != 0) return "mounting refused: " + mounted.err;
    point = at;
    return "";
  }
  std::string loop, point;
};

}  // namespace

// On exFAT, as on vfat, NTFS, SMB shares and casefolding ext4, names that
// differ only in the case of letters beyond ASCII are one name: `Éd0` made
// as a folder, the file `éd0` then fails, as it stands there. One thread
// writes every `big.bin` and fails every `éd<i>`; so must any number,
// though each folder's file is slow to decode and the small file after it
// would otherwise come first, take the name and fail `big.bin` instead.
TEST_F(Threads, NamesOnExfatGiveTheSameResult) {
  if (e2e::TargetIsWindows()) GTEST_SKIP() << "an exFAT mount on Linux";
  ExfatMount exfat;
  const std::string refused = exfat.Mount(dir_ / "exfat.img", dir_ / "exfat");
  if (!refused.empty()) GTEST_SKIP() << "no exFAT here: " << refused;
  out_ = exfat.point + "/out";
  constexpr uint32_t FOLDERS = 8;
  ArchiveBuilder archive = NewArchiveBuilder();
  std::vector<Bytes> big;
  for (uint32_t i = 0; i < FOLDERS; ++i) {
    const std::string number = std::to_string(i);
    big.push_back(SlowToDecode(400000, i));
    AddFile(archive, "\xC3\x89" "d" + number + "\\big.bin", big.back(),
            {0, e2e::FileTime(1600000000 + i), e2e::FileTime(1500000000 + i)});
    AddFile(archive, "\xC3\xA9" "d" + number, ToBytes("small " + number),
            {0, e2e::FileTime(1600000100 + i), e2e::FileTime(1500000100 + i)});
  }
  e2e::ProgramRun run = ExpectSameForAnyThreads(archive, {}, {"1", "8", "64"});
  EXPECT_EQ(run.status, 1);
  for (uint32_t i = 0; i < FOLDERS; ++i) {
    EXPECT_EQ(ReadFileBytes(out_ + "1/\xC3\x89" "d" + std::to_string(i) + "/big.bin"), big[i]) << i;
  }
}

// Thread counts run again and again, for the cases where a run that went
// wrong went right now and then.
const std::vector<const char*> SEVERAL_RUNS{"1", "8", "64", "8", "64", "8", "64"};

// More cases exFAT (through exfat-fuse) decides by which entry comes first.
// A folder named in two letter cases keeps the spelling of its first
// create: one thread makes `d3`, and so must any number, though `d3`'s
// first file is slow to decode and `D3\ÉX.txt` would otherwise make `D3`.
// exfat-fuse takes an overlong UTF-8 form (`\xE0\x81\x81` is `A`) and
// surrogates written one by one (U+10400) as the characters they encode:
// the folder made from such a name is then where the later file `a` (or
// U+10400 itself) would go, and one thread fails that file.
TEST_F(Threads, FoldersAndLenientNamesOnExfatGiveTheSameResult) {
  if (e2e::TargetIsWindows()) GTEST_SKIP() << "an exFAT mount on Linux";
  ExfatMount exfat;
  const std::string refused = exfat.Mount(dir_ / "exfat.img", dir_ / "exfat");
  if (!refused.empty()) GTEST_SKIP() << "no exFAT here: " << refused;
  struct Case {
    const char* what;
    std::vector<std::string> names;  // the first one large and slow to decode
    int status;
  };
  const Case cases[] = {
      {"a folder in two letter cases", {"d3\\\xC3\xA9.txt", "d3\\\xC3\x89.txt", "D3\\\xC3\x89X.txt"}, 0},
      {"an overlong form", {"\xE0\x81\x81\\f.txt", "a"}, 1},
      {"surrogates one by one", {"\xED\xA0\x81\xED\xB0\x80\\f.txt", "\xF0\x90\x90\x80"}, 1},
      // The Kelvin sign's folder is another than k0 on exFAT, where k0 and
      // K0 are one: k0, named first in index order, is its spelling.
      {"more folded than exFAT", {"\xE2\x84\xAA" "0\\a.txt", "k0\\b.txt", "K0\\c.txt"}, 0},
      // U+110000 and the five-byte form of U+210000: U+10000 on exFAT.
      {"beyond Unicode", {"\xF4\x90\x80\x80", "\xF8\x88\x90\x80\x80", "\xF0\x90\x80\x80"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    out_ = exfat.point + "/out-" + std::to_string(&c - cases) + "-";
    ArchiveBuilder archive = NewArchiveBuilder();
    for (uint32_t i = 0; i < c.names.size(); ++i) {
      AddFile(archive, c.names[i], i == 0 ? SlowToDecode(600000, i) : ToBytes("small " + std::to_string(i)),
              {0, e2e::FileTime(1600000000 + i), e2e::FileTime(1500000000 + i)});
    }
    e2e::ProgramRun run = ExpectSameForAnyThreads(archive, {}, SEVERAL_RUNS);
    EXPECT_EQ(run.status, c.status);
  }
  EXPECT_TRUE(test_support::IsDirectory(exfat.point + "/out-0-1/d3"));
}

// Entries named like the temporary files a large item takes: the names
// writers 0 to 2 once tried, every name the large item tries first (those
// of its own number, in either letter case: 64 entries come before it),
// or a folder at its first name. The names tried come from the entry, not
// the thread, and they don't run out where the system folds letter case
// or where a folder stands, so the large item is written at every thread
// count on both systems.
TEST_F(Threads, TemporaryNamesTheArchiveTakesGiveTheSameResult) {
  struct Case {
    const char* what;
    std::vector<std::string> names;  // entries before the large item
  };
  auto temporaryNames = [](const std::string& prefix, unsigned number, const std::string& suffix) {
    std::vector<std::string> names;
    for (unsigned m = 0; m < 64; ++m) names.push_back(prefix + std::to_string(number) + "-" + std::to_string(m) + suffix);
    return names;
  };
  std::vector<std::string> writers;
  for (unsigned number : {0u, 1u, 2u}) {
    for (const std::string& name : temporaryNames("d\\.varnox-", number, ".tmp")) writers.push_back(name);
  }
  const Case cases[] = {
      {"names of writers 0 to 2", writers},
      {"the large item's first 64 names", temporaryNames("d\\.varnox-", 64, ".tmp")},
      {"the large item's first 64 names in capitals", temporaryNames("d\\.VARNOX-", 64, ".TMP")},
      {"a folder at the large item's first name", {"d\\.varnox-1-0.tmp\\x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveBuilder archive = NewArchiveBuilder();
    uint32_t n = 0;
    auto times = [&n]() {
      ++n;
      return FileTimes{0, e2e::FileTime(1600000000 + n), e2e::FileTime(1500000000 + n)};
    };
    for (const std::string& name : c.names) AddFile(archive, name, ToBytes("taken"), times());
    AddFile(archive, "d\\big.bin", SlowToDecode(size_t{5} << 20, 1), times());
    e2e::ProgramRun run = ExpectSameForAnyThreads(archive, {}, SEVERAL_RUNS);
    EXPECT_EQ(run.status, 0);
    out_ += "-";
  }
}

// A full disk: every large item in flight holds a temporary file beside
// the file it replaces, so on a small tmpfs 8 or 64 workers run out of
// room where one thread, replacing one file at a time, never does. A worker
// that finds the disk full leaves its entry to be tried alone once every
// earlier one is finished: every thread count writes every file.
TEST_F(Threads, AFullDiskGivesTheSameResult) {
  if (e2e::TargetIsWindows()) GTEST_SKIP() << "a Linux mount";
  constexpr uint32_t FILES = 8;
  constexpr size_t SIZE = (size_t{5} << 20) + 4096;
  test_support::Mounts mounts;
  const std::string probe = dir_ / "probe";
  ASSERT_EQ(mkdir(probe.c_str(), 0755), 0);
  if (mount("varnox-test", probe.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "no tmpfs mount here";
  mounts.Add(probe);
  // Room for the files replaced and for one more file beside them, not two.
  const std::string size = "size=" + std::to_string((FILES * SIZE + SIZE + (512 << 10)) >> 10) + "k";
  // The output folder itself is the small disk: a mount below it would
  // make every entry wait for all before it.
  prepareOutput_ = [&mounts, &size](const std::string& out) {
    EXPECT_EQ(mount("varnox-test", out.c_str(), "tmpfs", 0, size.c_str()), 0);
    mounts.Add(out);
    const std::string disk = out + "/disk";
    EXPECT_EQ(mkdir(disk.c_str(), 0755), 0);
    const timespec fixed[2] = {{1000000000, 0}, {1000000000, 0}};
    for (uint32_t i = 0; i < FILES; ++i) {
      const std::string path = disk + "/" + std::to_string(i) + ".bin";
      EXPECT_TRUE(WriteBytes(path, Bytes(SIZE, 'o')));
      EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), fixed, 0), 0);
    }
  };
  ArchiveBuilder archive = NewArchiveBuilder();
  for (uint32_t i = 0; i < FILES; ++i) {
    AddFile(archive, "disk\\" + std::to_string(i) + ".bin", SlowToDecode(SIZE, i),
            {0, e2e::FileTime(1600000000 + i), e2e::FileTime(1500000000 + i)});
  }
  // Writes made slow, so that the large items overlap on any machine.
  e2e::ProgramRun run = ExpectSameForAnyThreads(
      archive, {.environment = {"LD_PRELOAD=" SLOW_WRITES_PATH, "VARNOX_TEST_WRITE_DELAY_MS=5"}}, SEVERAL_RUNS);
  EXPECT_EQ(run.status, 0);
}

// A limit on descriptors changes no result: each worker holds the folder
// it last wrote in and its file, so that 64 workers writing 100 files in
// 100 folders would run out under `ulimit -n 24` and fail entries one
// thread writes. No more workers start than the descriptors left allow,
// and every thread count writes all 100 files.
TEST_F(Threads, ALimitOnDescriptorsGivesTheSameResult) {
  if (e2e::TargetIsWindows()) GTEST_SKIP() << "Wine needs descriptors of its own";
  ArchiveBuilder archive = NewArchiveBuilder();
  std::vector<std::string> lines;
  for (uint32_t i = 0; i < 100; ++i) {
    const std::string name = "d" + std::to_string(i) + "\\f";
    AddFile(archive, name, SlowToDecode(800000, i), {0, e2e::FileTime(1600000000 + i), e2e::FileTime(1500000000 + i)});
    lines.push_back(name + " 800,000 bytes");
  }
  e2e::ProgramRun run = ExpectSameForAnyThreads(archive, {.descriptorLimit = 24}, {"1", "8", "64"});
  EXPECT_EQ(run.out, Report(lines, "100 files 80,000,000 bytes"));
  EXPECT_EQ(run.status, 0);
}

// A worker that can't have a descriptor for its file (EMFILE, from a
// library preloaded into varnox, at the first try) leaves the entry to be
// tried again alone, as after a lack of memory: every thread count writes
// it, and the entries after it, among them one that rewrites it, as one
// thread does.
TEST_F(Threads, ADescriptorRefusedToAWorkerChangesNothing) {
  if (e2e::TargetIsWindows()) GTEST_SKIP() << "the refusal comes from a library preloaded into the Linux program";
  ArchiveBuilder archive = NewArchiveBuilder();
  std::vector<std::string> lines;
  size_t bytes = 0;
  auto add = [&](const std::string& name, const Bytes& content) {
    const auto n = static_cast<uint32_t>(lines.size());
    AddFile(archive, name, content, {0, e2e::FileTime(1600000000 + n), e2e::FileTime(1500000000 + n)});
    lines.push_back(name + " " + Grouped(content.size()) + " bytes");
    bytes += content.size();
  };
  for (int i = 0; i < 20; ++i) add("d\\before" + std::to_string(i), RandomBytes(3000, static_cast<uint32_t>(i)));
  add("d\\target", SlowToDecode(size_t{1} << 20, 1));
  for (int i = 0; i < 20; ++i) add("e\\after" + std::to_string(i), SlowToDecode(100000, static_cast<uint32_t>(i)));
  add("d\\target", ToBytes("rewritten"));
  e2e::ProgramRun run =
      ExpectSameForAnyThreads(archive,
                              {.environment = {std::string("LD_PRELOAD=") + CREATE_FAULTS_PATH,
                                               "VARNOX_TEST_NO_DESCRIPTOR_AT=target"}},
                              {"1", "8", "64"});
  EXPECT_EQ(run.out, Report(lines, "42 files " + Grouped(bytes) + " bytes"));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReadFileBytes(out_ + "1/d/target"), ToBytes("rewritten"));
}

// Large items in a folder that leaves room below the path limit for the
// temporary names of entries 0 to 9 (`.varnox-9-0.tmp`, 15 characters) and
// not for those of entries 10 on: on Windows, where a temporary file's
// path must fit the limit too, entries 10 to 13 fail, at every thread
// count, since the name comes from the entry, never the writer. Linux has
// no such limit on a file beside the named one: every entry is written.
TEST_F(Threads, LargeItemsNearThePathLimitGiveTheSameResult) {
  const bool windows = e2e::TargetIsWindows();
  constexpr uint32_t SIZE = 5u << 20;  // decoded into a temporary file
  const Bytes zeros = ZlibStreamOfZeros(SIZE);
  ArchiveBuilder archive = NewArchiveBuilder();
  std::vector<std::string> lines;
  unsigned written = 0;
  for (unsigned i = 0; i < 14; ++i) {
    const std::string name = "f" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".bin";
    const FileTimes times{0, e2e::FileTime(1600000000 + i), e2e::FileTime(1500000000 + i)};
    AddRawItem(archive, name, StoredItem(SIZE, times, zeros));
    const bool fits = !windows || i < 10;
    lines.push_back(fits ? name + " 5,242,880 bytes" : name);
    written += fits ? 1 : 0;
  }
  ASSERT_TRUE(WriteArchive(archive, index_));
  const std::string expected =
      Report(lines, "14 files " + std::string(written == 14 ? "73,400,320" : "52,428,800") + " bytes");
  // 243 characters, so that with the '\' varnox adds and a 15-character
  // name the path is 259 long, the most the limit takes.
  const std::string base = dir_.path + "/";
  std::vector<std::string> firstTree;
  char run = 'a';
  for (const char* threads : {"1", "16", "64"}) {
    SCOPED_TRACE(std::string("--threads=") + threads);
    const std::string out = base + std::string(243 - base.size() - 2, 'o') + "-" + run++;
    ASSERT_EQ(out.size(), 243u);
    e2e::ProgramRun result = RunVarnox({std::string("--threads=") + threads, index_, out});
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.status, written == 14 ? 0 : 1);
    const std::vector<std::string> tree = Snapshot(out);
    if (firstTree.empty()) firstTree = tree;
    EXPECT_TRUE(tree == firstTree) << "the extracted trees differ";
  }
}

// On exFAT the archive's own files, reached through another spelling of
// their folder and names (exfat-fuse gives each spelling an inode of its
// own), are still never written: the entries that name them are refused
// with their reason, and the index and data file stay byte for byte.
TEST_F(Threads, TheArchivesOwnFilesOnExfatUnderAnotherSpelling) {
  if (e2e::TargetIsWindows()) GTEST_SKIP() << "an exFAT mount on Linux";
  ExfatMount exfat;
  const std::string refused = exfat.Mount(dir_ / "exfat.img", dir_ / "exfat");
  if (!refused.empty()) GTEST_SKIP() << "no exFAT here: " << refused;
  ASSERT_EQ(mkdir((exfat.point + "/game").c_str(), 0755), 0);
  const std::string index = exfat.point + "/game/pack.idx";
  ArchiveBuilder archive = NewArchiveBuilder();
  AddFile(archive, "before.txt", ToBytes("before"));
  AddFile(archive, "PACK.IDX", ToBytes("would overwrite the index"));
  AddFile(archive, "Pack.Dat", ToBytes("would take the data file away"));
  AddFile(archive, "after.txt", ToBytes("after"));
  ASSERT_TRUE(WriteArchive(archive, index));
  const Bytes indexBytes = ReadFileBytes(index);
  const Bytes dataBytes = ReadFileBytes(exfat.point + "/game/pack.dat");
  std::vector<std::string> firstTree;
  for (const char* threads : {"--threads=1", "--threads=8", "--threads=64", "--threads=8", "--threads=64"}) {
    SCOPED_TRACE(threads);
    e2e::ProgramRun run = RunVarnox({threads, index, exfat.point + "/GAME"});
    EXPECT_EQ(run.out, Report({"before.txt 6 bytes", "PACK.IDX", "Pack.Dat", "after.txt 5 bytes"}, "4 files 11 bytes"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(e2e::ReasonsOf(run.err),
              (std::vector<std::string>{
                  "varnox: PACK.IDX: cannot replace 'PACK.IDX': it is one of the archive's own files",
                  "varnox: Pack.Dat: cannot replace 'Pack.Dat': it is one of the archive's own files"}));
    EXPECT_EQ(ReadFileBytes(index), indexBytes);
    EXPECT_EQ(ReadFileBytes(exfat.point + "/game/pack.dat"), dataBytes);
    const std::vector<std::string> tree = Snapshot(exfat.point);
    if (firstTree.empty()) firstTree = tree;
    EXPECT_TRUE(tree == firstTree) << "the trees differ";
  }
}

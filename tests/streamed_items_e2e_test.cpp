// Items that unpack or are stored above 4 MiB are streamed: decoded piece
// by piece into a temporary file beside their final name, which takes that
// name only once the whole stream decoded with its Adler-32. So a streamed
// item comes out whole with its times, or what stood at its path stays as
// it was; and no temporary file is ever left behind. Under Wine this is
// varnox.exe's own create, move and replace of the temporary file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e_support.h"

using namespace archive_writer;
using e2e::Report;
using test_support::Bytes;
using test_support::IsDirectory;
using test_support::PathExists;
using test_support::RandomBytes;
using test_support::ReadFileBytes;
using test_support::Snapshot;
using test_support::ToBytes;

namespace {

using Streamed = e2e::ArchiveTest;

constexpr size_t MIB = size_t{1} << 20;

// Lines of words that deflate finds matches in, each with its number, so
// that a piece written twice, out of place or not at all shows. It
// compresses well: stored below 4 MiB, it is read whole and only its
// output streamed.
Bytes TextContent(size_t size) {
  static const char* const WORDS[] = {"archive", "index", "sector", "stream", "piece", "folder", "name", "item"};
  Bytes bytes;
  bytes.reserve(size + 128);
  uint32_t state = 2463534242u;
  for (uint64_t line = 0; bytes.size() < size; ++line) {
    std::string text = "line " + std::to_string(line) + ":";
    for (int word = 0; word < 6; ++word) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      text += ' ';
      text += WORDS[state % 8];
    }
    text += '\n';
    bytes.insert(bytes.end(), text.begin(), text.end());
  }
  bytes.resize(size);
  return bytes;
}

Bytes Cut(const Bytes& stream, size_t length) { return Bytes(stream.begin(), stream.begin() + length); }

// Every temporary file of varnox's left anywhere below root.
std::vector<std::string> TemporaryFilesBelow(const std::string& root) {
  std::vector<std::string> found;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().filename().string().rfind(".varnox-", 0) == 0) found.push_back(it->path().string());
  }
  return found;
}

// Large contents compared without printing them.
testing::AssertionResult SameBytes(const Bytes& expected, const Bytes& actual) {
  if (expected == actual) return testing::AssertionSuccess();
  size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  return testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                     << " were expected, first difference at byte " << at;
}

std::string Thousands(uint64_t n) {
  std::string digits = std::to_string(n);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

// A known, old time for what stands at a path before the run.
const timespec OLD_TIMES[2] = {{1000000000, 0}, {1100000000, 0}};

// Each archive is extracted twice, into folders of their own: without
// --charset, where varnox.exe makes, moves and removes the temporary file
// through the ANSI calls, and with it, where path texts are UTF-8 and go
// through the wide ones.
struct PathTexts {
  const char* folder;  // the output folder's name
  std::vector<std::string> options;
};
const PathTexts PATH_TEXTS[] = {{"out", {}}, {"out-charset", {"--charset=CP1252"}}};

e2e::ProgramRun Extract(const std::string& index, const std::string& out, const PathTexts& texts) {
  std::vector<std::string> args = texts.options;
  args.insert(args.end(), {index, out});
  return e2e::RunVarnox(args);
}

}  // namespace

// Both ways of streaming (an item stored small whose output is large, read
// whole; an item stored large, read a piece at a time), and a header that
// declares far more than the stream holds: each file is the stream's
// content, with the item's times, under its final name, and it replaces a
// file that stood there.
TEST_F(Streamed, ItemsComeOutWholeWithTheirTimes) {
  struct Case {
    const char* name;  // as archived
    const char* path;  // below the output folder
    Bytes content;
    uint32_t declared;  // the header's unpacked size; 0: the content's
    bool readInPieces;  // stored above 4 MiB
    bool fileStoodThere;
  };
  const Case cases[] = {
      {"dir\\text.txt", "dir/text.txt", TextContent(6 * MIB + 12345), 0, false, false},
      {"dir\\random.bin", "dir/random.bin", RandomBytes(5 * MIB + 3, 7), 0, true, true},
      {"declared-4-GiB.txt", "declared-4-GiB.txt", ToBytes("small in fact"), 0xFFFFFF00, false, false},
  };
  // Apart by a second per item, to the 100 ns.
  auto accessTime = [](size_t i) { return 1600000000123456700 + static_cast<int64_t>(i) * 1000000000; };
  auto modifyTime = [](size_t i) { return 1500000000987654300 + static_cast<int64_t>(i) * 1000000000; };
  ArchiveBuilder archive = NewArchiveBuilder();
  std::vector<std::string> lines;
  uint64_t total = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    FileTimes times{e2e::FileTime(1400000000), FileTimeFromUnixNanoseconds(accessTime(i)),
                    FileTimeFromUnixNanoseconds(modifyTime(i))};
    const Bytes stream = ZlibStream(c.content);
    ASSERT_EQ(stream.size() > 4 * MIB, c.readInPieces) << c.name;
    AddRawItem(archive, c.name,
               StoredItem(c.declared != 0 ? c.declared : static_cast<uint32_t>(c.content.size()), times, stream));
    lines.push_back(std::string(c.name) + " " + Thousands(c.content.size()) + " bytes");
    total += c.content.size();
  }
  ASSERT_TRUE(WriteArchive(archive, index_));

  for (const PathTexts& texts : PATH_TEXTS) {
    SCOPED_TRACE(texts.folder);
    const std::string out = dir_ / texts.folder;
    ASSERT_TRUE(std::filesystem::create_directories(out + "/dir"));
    for (const Case& c : cases) {
      if (c.fileStoodThere) {
        ASSERT_TRUE(WriteBytes(out + "/" + c.path, ToBytes("what stood there")));
      }
    }
    e2e::ProgramRun run = Extract(index_, out, texts);
    EXPECT_EQ(run.out, Report(lines, "3 files " + Thousands(total) + " bytes"));
    EXPECT_EQ(run.status, 0);
    for (size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      // Times first: reading the file may change its access time.
      e2e::Times got = e2e::FileTimesOf(out + "/" + c.path);
      EXPECT_EQ(got.access, accessTime(i)) << c.name;
      EXPECT_EQ(got.modify, modifyTime(i)) << c.name;
      EXPECT_TRUE(SameBytes(c.content, ReadFileBytes(out + "/" + c.path))) << c.name;
    }
    EXPECT_EQ(TemporaryFilesBelow(out), std::vector<std::string>{});
  }
}

// A stream that fails after much of it was written (cut short, a wrong
// Adler-32 after the whole content, more than the header declares) writes
// no file: a file that stood at its path keeps its bytes and times, where
// nothing stood nothing comes, and a folder at its path (where a streamed
// item is refused only once it decoded) stays with what it holds. The
// line is the name alone, and the run goes on.
TEST_F(Streamed, AFailedItemLeavesWhatStoodAtItsPath) {
  const Bytes textStream = ZlibStream(TextContent(6 * MIB));
  const Bytes randomStream = ZlibStream(RandomBytes(6 * MIB, 11));
  Bytes wrongCheck = textStream;
  wrongCheck.back() ^= 0x01;
  const uint32_t size = static_cast<uint32_t>(6 * MIB);
  enum class Standing { Nothing, File, Folder };
  struct Case {
    const char* name;
    uint32_t declared;
    Bytes stream;
    Standing standing;
  };
  const Case cases[] = {
      // Read whole, cut after about 4 MiB of its output.
      {"cut-short-in-memory.txt", size, Cut(textStream, textStream.size() * 2 / 3), Standing::File},
      // Read a piece at a time, cut after 5 MiB of its output.
      {"cut-short-from-file.bin", size, Cut(randomStream, 5 * MIB), Standing::File},
      {"cut-short-nothing-there.bin", size, Cut(randomStream, 5 * MIB), Standing::Nothing},
      {"wrong-adler32.txt", size, wrongCheck, Standing::File},
      {"one-byte-more-than-declared.txt", size - 1, textStream, Standing::File},
      {"folder-at-its-path", size, textStream, Standing::Folder},
  };
  ArchiveBuilder archive = NewArchiveBuilder();
  std::vector<std::string> lines;
  for (const Case& c : cases) {
    AddRawItem(archive, c.name, StoredItem(c.declared, {}, c.stream));
    lines.push_back(c.name);
  }
  AddFile(archive, "after.txt", ToBytes("the run goes on"));
  lines.push_back("after.txt 15 bytes");
  ASSERT_TRUE(WriteArchive(archive, index_));
  auto stoodThere = [](const Case& c) { return ToBytes(std::string("the file that stood at ") + c.name); };

  for (const PathTexts& texts : PATH_TEXTS) {
    SCOPED_TRACE(texts.folder);
    const std::string out = dir_ / texts.folder;
    ASSERT_TRUE(std::filesystem::create_directories(out));
    for (const Case& c : cases) {
      const std::string path = out + "/" + c.name;
      if (c.standing == Standing::File) {
        ASSERT_TRUE(WriteBytes(path, stoodThere(c)));
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), OLD_TIMES, 0), 0);
      } else if (c.standing == Standing::Folder) {
        ASSERT_TRUE(std::filesystem::create_directories(path));
        ASSERT_TRUE(WriteBytes(path + "/inside", ToBytes("kept")));
      }
    }
    const std::vector<std::string> folderBefore = Snapshot(out + "/folder-at-its-path");

    e2e::ProgramRun run = Extract(index_, out, texts);
    EXPECT_EQ(run.out, Report(lines, "7 files 15 bytes"));
    EXPECT_EQ(run.status, 1);
    for (const Case& c : cases) {
      const std::string path = out + "/" + c.name;
      if (c.standing == Standing::File) {
        e2e::Times times = e2e::FileTimesOf(path);
        EXPECT_EQ(times.access, 1000000000LL * 1000000000) << c.name;
        EXPECT_EQ(times.modify, 1100000000LL * 1000000000) << c.name;
        EXPECT_EQ(ReadFileBytes(path), stoodThere(c)) << c.name;
      } else if (c.standing == Standing::Folder) {
        EXPECT_TRUE(IsDirectory(path));
        EXPECT_EQ(Snapshot(path), folderBefore);
      } else {
        EXPECT_FALSE(PathExists(path)) << c.name;
      }
    }
    EXPECT_EQ(ReadFileBytes(out + "/after.txt"), ToBytes("the run goes on"));
    EXPECT_EQ(TemporaryFilesBelow(out), std::vector<std::string>{});
  }
}

// An item read in pieces may be decoded by several workers at once, each
// from a chunk of its stream: split into chunks of 200,000 bytes on any
// machine (VARNOX_TEST_SPLIT_CHUNK), every item gives the lines, exit
// status and files of the run that decodes it in one piece, whether its
// stream is whole or broken somewhere in the middle. Each item is the last
// of its archive, so that the other workers are free to help with it.
TEST_F(Streamed, SplitAmongWorkersGivesTheOutcomesOfOnePiece) {
  Bytes mixed = TextContent(14 * MIB);
  for (size_t at : {1 * MIB, 5 * MIB, 9 * MIB}) {
    const Bytes noise = RandomBytes(MIB, static_cast<uint32_t>(at));
    mixed.insert(mixed.begin() + static_cast<long>(at), noise.begin(), noise.end());
  }
  const Bytes stream = ZlibStream(mixed);
  ASSERT_GT(stream.size(), 4 * MIB);
  const uint32_t size = static_cast<uint32_t>(mixed.size());
  Bytes flipped = stream;
  flipped[stream.size() / 2] ^= 0x08;
  Bytes wrongCheck = stream;
  wrongCheck.back() ^= 0x01;
  struct Case {
    const char* name;
    uint32_t declared;
    Bytes stream;
  };
  const Case cases[] = {
      {"mixed", size, stream},
      {"random", static_cast<uint32_t>(6 * MIB), ZlibStream(RandomBytes(6 * MIB, 5))},
      {"bit-flipped", size, flipped},
      {"cut-short", size, Cut(stream, stream.size() * 3 / 4)},
      {"wrong-adler32", size, wrongCheck},
      {"one-byte-more-than-declared", size - 1, stream},
      {"declared-with-room", size + 1000, stream},
  };
  e2e::RunOptions split;
  split.environment = {"VARNOX_TEST_SPLIT_CHUNK=200000"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string index = dir_ / (std::string(c.name) + ".idx");
    ArchiveBuilder archive = NewArchiveBuilder();
    AddFile(archive, "before.txt", ToBytes("the run goes on"));
    AddRawItem(archive, "dir\\item.bin", StoredItem(c.declared, {}, c.stream));
    ASSERT_TRUE(WriteArchive(archive, index));
    const std::string onePieceOut = dir_ / (std::string(c.name) + "-one-piece");
    e2e::ProgramRun expected = e2e::RunVarnox({"--threads=1", index, onePieceOut});
    for (const char* threads : {"--threads=2", "--threads=4", "--threads=8"}) {
      SCOPED_TRACE(threads);
      const std::string out = dir_ / (std::string(c.name) + threads);
      e2e::ProgramRun run = e2e::RunVarnox({threads, index, out}, split);
      EXPECT_EQ(run.out, expected.out);
      EXPECT_EQ(run.status, expected.status);
      ASSERT_EQ(PathExists(out + "/dir/item.bin"), PathExists(onePieceOut + "/dir/item.bin"));
      if (PathExists(onePieceOut + "/dir/item.bin")) {
        EXPECT_TRUE(SameBytes(ReadFileBytes(onePieceOut + "/dir/item.bin"), ReadFileBytes(out + "/dir/item.bin")));
      }
      EXPECT_EQ(ReadFileBytes(out + "/before.txt"), ToBytes("the run goes on"));
      EXPECT_EQ(TemporaryFilesBelow(out), std::vector<std::string>{});
    }
  }
}

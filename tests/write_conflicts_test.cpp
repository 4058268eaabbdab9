// Which entries wait for all before them: those whose paths the file
// system may take for an earlier entry's file, or that put a file where an
// earlier entry needs a folder (or the reverse). Every other entry goes
// freely; waiting too often would cost only time, waiting too rarely would
// let the threads decide a result.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "extract/write_conflicts.h"
#include "platform/output_folder.h"
#include "test_support.h"

namespace {

// The names in index order, planned and marked.
std::vector<PlannedItem> Marked(const std::vector<std::string>& names, OutputFolder* folder = nullptr) {
  std::string arena;
  std::vector<PlannedItem> items;
  for (const std::string& name : names) {
    PlannedItem item{};
    item.name = static_cast<uint32_t>(arena.size());
    arena += name;
    arena += '\0';
    items.push_back(item);
  }
  MarkWaitingItems(items.data(), static_cast<uint32_t>(items.size()), arena.data(), false, folder);
  return items;
}

// True for each entry that waits for all before it.
std::vector<bool> Waiting(const std::vector<std::string>& names, OutputFolder* folder = nullptr) {
  std::vector<bool> waits;
  for (const PlannedItem& item : Marked(names, folder)) waits.push_back(item.waits);
  return waits;
}

struct Case {
  const char* what;
  std::vector<std::string> names;
  std::vector<bool> waits;
};

TEST(WriteConflicts, EntriesThatMeetAnEarlierOneWait) {
  const Case cases[] = {
      {"distinct files, shared folders", {"a\\x", "a\\y", "b\\x", "a\\b\\x"}, {false, false, false, false}},
      {"the same name", {"x", "y", "x"}, {false, false, true}},
      {"letter case", {"Dir\\File.txt", "dir\\FILE.TXT", "DIR\\file.txt"}, {false, true, true}},
      {"either separator", {"a\\b", "a/b"}, {false, true}},
      {"dot components", {"d\\x", "d\\.\\x", ".\\d\\x"}, {false, true, true}},
      {"doubled separators", {"d\\x", "d\\\\x", "d//x"}, {false, true, true}},
      {"trailing dots and spaces", {"d\\x", "d.\\x. ", "d \\x"}, {false, true, true}},
      {"a file, then a folder there", {"a", "a\\b.txt"}, {false, true}},
      {"a folder, then a file there", {"a\\b.txt", "a"}, {false, true}},
      {"deeper", {"a\\b\\c", "a\\b", "a\\b\\c\\d"}, {false, true, true}},
      {"a text prefix that is no folder", {"ab\\x", "a", "abc", "a.b"}, {false, false, false, false}},
      {"only the later one waits", {"x", "big", "x", "y"}, {false, false, true, false}},
      // Beyond ASCII, as exFAT, vfat, NTFS, SMB shares and casefolding
      // ext4 compare names: É and é, ß and SS, ς and σ.
      {"letter case beyond ASCII", {"\xC3\x89" "d6\\big.bin", "\xC3\xA9" "d6"}, {false, true}},
      {"full case folding", {"stra\xC3\x9F" "e", "STRASSE", "\xCF\x82", "\xCE\xA3"}, {false, true, false, true}},
      // Casefolding ext4 compares names normalized: é as one letter or as
      // e and a combining acute accent.
      {"normalization", {"\xC3\xA9\\x", "e\xCC\x81\\x", "E\xCC\x81\\X"}, {false, true, true}},
      // exFAT and NTFS upper-case: dotless ı is I there.
      {"upper case first", {"\xC4\xB1", "I"}, {false, true}},
      // Bytes that are not UTF-8 are compared as bytes, ASCII letters aside,
      // component by component: a UTF-8 folder still meets its other case.
      {"not UTF-8", {"\xC9", "\xE9", "A\xFF", "a\xFF"}, {false, false, false, true}},
      {"UTF-8 folders of a name that is not", {"\xC3\x89\\x\xFF", "\xC3\xA9"}, {false, true}},
      // What a lenient reader (exfat-fuse) decodes them to: overlong forms
      // of `A`, and U+10400 as two surrogates written one by one, which
      // meets its small letter U+10428.
      {"overlong forms",
       {"\xE0\x81\x81\\f.txt", "a", "\xC1\x81", "\xF0\x80\x81\x81", "\xF8\x80\x80\x81\x81"},
       {false, true, true, true, true}},
      {"surrogates one by one", {"\xED\xA0\x81\xED\xB0\x80", "\xF0\x90\x90\xA8"}, {false, true}},
      {"a lone surrogate, in two forms", {"\xED\xA0\x81", "\xF0\x8D\xA0\x81"}, {false, true}},
      {"bytes that decode to nothing", {"\xC1", "A", "\x80\x81", "\xF0\x90"}, {false, false, false, false}},
      // Beyond U+10FFFF exfat-fuse keeps the low 20 bits above U+10000:
      // U+110000, and the five-byte form of U+210000, are U+10000.
      {"beyond Unicode", {"\xF0\x90\x80\x80", "\xF4\x90\x80\x80", "\xF8\x88\x90\x80\x80", "\xF4\x90\x80\x81"},
       {false, true, true, false}},
      // A temporary file of a large item takes such a name for a while:
      // from the first entry that could meet one, every entry waits.
      {"a temporary file's name", {"x", ".varnox-1-0.tmp", "y"}, {false, true, true}},
      {"a folder named like one, any case", {"x", "d\\.VarNox-x\\f", "y"}, {false, true, true}},
      {"the prefix elsewhere in a name", {"x", "a.varnox-1", "varnox-2", "y"}, {false, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Waiting(c.names), c.waits);
  }
}

// A file system that takes either letter case for one keeps a folder as
// its first create spelled it. An entry whose folder, folded, earlier
// entries spell in more than one way, or otherwise than it does, waits
// for the latest earlier entry that named such a folder, which waited so
// in turn: the folders are made in index order, whatever a file system
// takes for one name. One spelled as every earlier entry spells it waits
// for nothing. -1: no such entry.
TEST(WriteConflicts, AFolderSpelledOtherwiseWaitsForTheLatestEntryThatNamedIt) {
  const struct {
    const char* what;
    std::vector<std::string> names;
    std::vector<int> makers;
  } cases[] = {
      {"one spelling", {"d\\a", "d\\b", "e\\c", "d\\e"}, {-1, -1, -1, -1}},
      {"two spellings, then the first again", {"d3\\a", "D3\\b", "d3\\c", "e\\f"}, {-1, 0, 1, -1}},
      {"alternating", {"x", "Textures\\a", "textures\\b", "Textures\\c"}, {-1, -1, 1, 2}},
      {"a deeper folder", {"a\\B\\x", "a\\b\\y", "a\\c\\z", "A\\c\\w"}, {-1, 0, -1, 2}},
      {"the latest one of any level", {"p\\q", "p\\r\\s", "P\\r\\t", "p\\u"}, {-1, -1, 1, 2}},
      // The Kelvin sign folds to k: one name on casefolding ext4, two on
      // exFAT, where k0 and K0 are one. Either way k0's entry goes first.
      {"more folded than exFAT", {"\xE2\x84\xAA" "0\\a", "k0\\big", "K0\\c"}, {-1, 0, 1}},
      {"dots, separators and a lenient form", {"d\\x", ".\\d//y", "\xC1\x84\\z"}, {-1, -1, 1}},
      {"beyond ASCII", {"\xC3\xA9\\a", "\xC3\x89\\b"}, {-1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int> makers;
    for (const PlannedItem& item : Marked(c.names)) {
      makers.push_back(item.folderMaker == NO_FOLDER_MAKER ? -1 : static_cast<int>(item.folderMaker));
    }
    EXPECT_EQ(makers, c.makers);
  }
}

// NTFS and vfat give a long name a short one beside it (`LongName.txt`,
// `LONGNA~1.TXT`), which opens the same file; which long name gets it
// depends on what the folder held when each was created. From the first
// entry with a component of that form on, every entry waits: the long
// name may come before it or after it.
TEST(WriteConflicts, AShortFormNameMakesEveryEntryFromItWait) {
  const Case cases[] = {
      {"a short file name", {"LongName.txt", "x", "LONGNA~1.TXT", "y"}, {false, false, true, true}},
      {"before its long name", {"a", "LONGNA~1.TXT", "LongName.txt"}, {false, true, true}},
      {"a short folder name", {"Program Files\\a", "PROGRA~12\\b", "c"}, {false, true, true}},
      {"no extension, trailing space", {"a", "b\\NAME~3 "}, {false, true}},
      // Wine names `longname2.txt` `LONG~CHM.TXT`; Samba mangles so too.
      {"letters after the tilde", {"a", "LONG~CHM.TXT", "b"}, {false, true, true}},
      {"a tilde first, last or before a dot, or too long a name for 8.3",
       {"~", "~abc", "y~.1", "LongerThan~x8.txt", "ab~c.text", "a~b.c.d"},
       {false, false, false, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Waiting(c.names), c.waits);
  }
}

// A link below the output folder that is followed lets two texts name one
// file: from the first entry whose path passes one on, every entry waits,
// so that index order decides as with one thread. (The entries before it
// pass no link: no two of them can meet unseen.) A link that is only in the
// output folder's own path changes nothing.
TEST(WriteConflicts, AFollowedLinkOnAPathMakesEveryEntryWait) {
  test_support::TempDir dir;
  const std::string out = dir / "out";
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((out + "/real").c_str(), 0755), 0);
  ASSERT_EQ(symlink("real", (out + "/alias").c_str()), 0);
  ASSERT_EQ(symlink("out", (dir / "out-link").c_str()), 0);
  OutputFolder* folder = nullptr;
  ASSERT_TRUE(Succeeded(OpenOutputFolder((dir / "out-link").c_str(), nullptr, 0, &folder)));
  EXPECT_EQ(Waiting({"real\\x", "other\\y", "real\\z"}, folder), std::vector<bool>(3, false));
  EXPECT_EQ(Waiting({"real\\x", "other\\y", "alias\\x"}, folder), (std::vector<bool>{false, false, true}));
  EXPECT_EQ(Waiting({"real\\x", "alias\\y", "real\\y", "other\\z"}, folder),
            (std::vector<bool>{false, true, true, true}));
  // A file named like the link replaces it; that is the files' own conflict.
  EXPECT_EQ(Waiting({"real\\x", "alias"}, folder), std::vector<bool>(2, false));
  CloseOutputFolder(folder);
}

// A mount below the output folder lets two texts name one file too: a
// bind mount of one of its own folders, or any file system mounted there.
// From the first entry whose path passes one on, every entry waits.
TEST(WriteConflicts, AMountPointOnAPathMakesEveryEntryWait) {
  test_support::TempDir dir;
  const std::string out = dir / "out";
  for (const char* folder : {"", "/real", "/m", "/t"}) ASSERT_EQ(mkdir((out + folder).c_str(), 0755), 0);
  test_support::Mounts mounts;
  const std::string refused = mounts.Bind(out + "/real", out + "/m");
  if (!refused.empty()) GTEST_SKIP() << refused;
  ASSERT_EQ(mount("varnox-test", (out + "/t").c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
  mounts.Add(out + "/t");
  OutputFolder* folder = nullptr;
  ASSERT_TRUE(Succeeded(OpenOutputFolder(out.c_str(), nullptr, 0, &folder)));
  EXPECT_EQ(Waiting({"real\\x", "other\\y", "real\\z"}, folder), std::vector<bool>(3, false));
  EXPECT_EQ(Waiting({"real\\x", "other\\y", "m\\x", "z"}, folder), (std::vector<bool>{false, false, true, true}));
  EXPECT_EQ(Waiting({"x", "t\\x"}, folder), (std::vector<bool>{false, true}));
  EXPECT_EQ(Waiting({"m\\deeper\\x", "y"}, folder), (std::vector<bool>{true, true}));
  CloseOutputFolder(folder);
}

}  // namespace

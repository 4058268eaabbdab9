// varnox.exe under Wine where a test changes what the whole Wine prefix
// sees: a drive of its own, a locale of another code page. These run
// alone (RUN_SERIAL), so that no other test's paths are looked up while
// the prefix changes. On Linux they skip.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "e2e_support.h"

using namespace archive_writer;
using e2e::Report;
using e2e::RunVarnox;
using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::ToBytes;

namespace {

class WinePrefix : public testing::Test {
 protected:
  TempDir dir_;
  std::string index_ = dir_ / "pack.idx";
};

}  // namespace

// The root of the program's own drive as the output folder: a file there
// that a second entry replaces is found in the root, not in the drive's
// current folder (the program's), on the first run and on the next.
TEST_F(WinePrefix, TheRootOfTheProgramsDriveAsOutputFolder) {
  const char* prefix = std::getenv("WINEPREFIX");
  if (!e2e::TargetIsWindows() || prefix == nullptr) GTEST_SKIP() << "a drive of Wine's own";
  TempDir root;
  const std::string drive = std::string(prefix) + "/dosdevices/y:";
  unlink(drive.c_str());
  ASSERT_EQ(symlink(root.path.c_str(), drive.c_str()), 0);
  ASSERT_EQ(mkdir((root / "tools").c_str(), 0755), 0);
  const std::string program = e2e::CopyVarnoxTo(root / "tools");
  ArchiveBuilder archive = NewArchiveBuilder();
  AddFile(archive, "top.txt", ToBytes("first"));
  AddFile(archive, "sub\\in.txt", ToBytes("inside"));
  AddFile(archive, "top.txt", ToBytes("second"));
  ASSERT_TRUE(WriteArchive(archive, root / "pack.idx"));
  for (int run = 0; run < 2; ++run) {
    e2e::ProgramRun result = RunVarnox({"Y:\\pack.idx", "Y:\\"}, {.cwd = root.path, .binary = program});
    EXPECT_EQ(result.out, Report({"top.txt 5 bytes", "sub\\in.txt 6 bytes", "top.txt 6 bytes"}, "3 files 17 bytes"))
        << "run " << run;
    EXPECT_EQ(result.status, 0) << "run " << run;
    EXPECT_EQ(ReadFileBytes(root / "top.txt"), ToBytes("second")) << "run " << run;
  }
  unlink(drive.c_str());
}

// Names in the system code page 932 whose second byte is 0x5C (表 is
// 0x95 0x5C, ソ 0x83 0x5C): a later entry of the same name replaces the
// earlier one's file, and a second run replaces both, as for any name.
TEST_F(WinePrefix, NamesWhoseSecondByteIsABackslashAreReplacedInCodePage932) {
  const char* locale = std::getenv("VARNOX_WINE_CJK_LOCALE");
  if (!e2e::TargetIsWindows() || locale == nullptr) GTEST_SKIP() << "Wine with the system code page 932";
  const std::string hyou = "\x95\x5C.txt", software = "\x83\x5C\x83t\x83g\\x.dat";
  ArchiveBuilder archive = NewArchiveBuilder();
  AddFile(archive, hyou, ToBytes("1"));
  AddFile(archive, software, ToBytes("22"));
  AddFile(archive, hyou, ToBytes("333"));
  AddFile(archive, software, ToBytes("4444"));
  ASSERT_TRUE(WriteArchive(archive, index_));
  const std::string out = dir_ / "out";
  const e2e::RunOptions inLocale{.environment = {std::string("VARNOX_WINE_LOCALE=") + locale}};
  // Wine updates its prefix at the first start in another locale, and a
  // path may not be found meanwhile: a start without arguments first.
  EXPECT_EQ(RunVarnox({}, inLocale).status, 7);
  for (int run = 0; run < 2; ++run) {
    e2e::ProgramRun result = RunVarnox({"--threads=4", index_, out}, inLocale);
    EXPECT_EQ(result.out, Report({hyou + " 1 bytes", software + " 2 bytes", hyou + " 3 bytes", software + " 4 bytes"},
                                 "4 files 10 bytes"))
        << "run " << run;
    EXPECT_EQ(result.status, 0) << "run " << run << "\n" << result.err;
    // Wine writes the names as UTF-8: 表.txt, ソフト/x.dat.
    EXPECT_EQ(ReadFileBytes(out + "/\xE8\xA1\xA8.txt"), ToBytes("333")) << "run " << run;
    EXPECT_EQ(ReadFileBytes(out + "/\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88/x.dat"), ToBytes("4444")) << "run " << run;
  }
}

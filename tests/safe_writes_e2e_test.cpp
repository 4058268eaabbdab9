// The write path trusts nothing it finds in the output folder: whatever
// stands at a file's path (a link, a hard link, a FIFO, a device) is
// replaced, never opened; no level below the output folder is reached
// through a link that leads out of it; and the archive's own two files are
// never written, whatever name reaches them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "e2e_support.h"

using namespace archive_writer;
using e2e::Report;
using e2e::RunVarnox;
using test_support::Bytes;
using test_support::PathExists;
using test_support::ReadFileBytes;
using test_support::Snapshot;
using test_support::ToBytes;

namespace {

class SafeWrites : public e2e::ArchiveTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir(out_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(outside_.c_str(), 0755), 0);
  }
  // A folder beside the output folder, which no entry may reach.
  std::string outside_ = dir_ / "outside";
};

std::string WithCommas(size_t count) {
  std::string digits = std::to_string(count);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// A link at a file's path, whatever it points at, is replaced by the file:
// nothing it leads to is written, created or emptied. So is a hard link (its
// other name keeps its content) and a FIFO (whose open would hang). Under
// Wine a Unix link is no reparse point: Wine opens its target even when
// asked for the link itself, so varnox.exe, which can't remove the link
// alone there, leaves it and skips the entry; what it points at stays too.
// A link that leads nowhere is replaced there as well: Wine finds nothing
// at its path, and the move that names the new file replaces the link.
TEST_F(SafeWrites, WhateverStandsAtAFilesPathIsReplacedNotWrittenThrough) {
  const bool windows = e2e::TargetIsWindows();
  ASSERT_TRUE(WriteBytes(outside_ + "/victim.txt", ToBytes("victim")));
  ASSERT_TRUE(WriteBytes(outside_ + "/other-name.txt", ToBytes("shared inode")));
  ASSERT_EQ(mkdir((outside_ + "/folder").c_str(), 0755), 0);
  ASSERT_EQ(symlink((outside_ + "/victim.txt").c_str(), (out_ + "/to-file.txt").c_str()), 0);
  ASSERT_EQ(symlink("../outside/victim.txt", (out_ + "/relative.txt").c_str()), 0);
  ASSERT_EQ(symlink((outside_ + "/created-by-varnox.txt").c_str(), (out_ + "/dangling.txt").c_str()), 0);
  ASSERT_EQ(symlink((outside_ + "/folder").c_str(), (out_ + "/to-folder.txt").c_str()), 0);
  ASSERT_EQ(link((outside_ + "/other-name.txt").c_str(), (out_ + "/hard.txt").c_str()), 0);
  ASSERT_EQ(mkfifo((out_ + "/fifo.txt").c_str(), 0644), 0);
  ASSERT_TRUE(WriteBytes(out_ + "/plain.txt", ToBytes("old")));
  const std::vector<std::string> outsideBefore = Snapshot(outside_);

  struct Case {
    const char* name;
    bool replacedUnderWine;
  };
  const Case cases[] = {{"to-file.txt", false}, {"relative.txt", false}, {"dangling.txt", true},
                        {"to-folder.txt", false}, {"hard.txt", true},     {"fifo.txt", false},
                        {"plain.txt", true}};
  ArchiveBuilder archive = NewArchiveBuilder();
  std::vector<std::string> lines;
  size_t bytes = 0;
  bool allReplaced = true;
  for (const Case& c : cases) {
    const std::string content = std::string("new ") + c.name;
    AddFile(archive, c.name, ToBytes(content));
    const bool replaced = !windows || c.replacedUnderWine;
    lines.push_back(replaced ? std::string(c.name) + " " + std::to_string(content.size()) + " bytes" : c.name);
    if (replaced) bytes += content.size();
    allReplaced = allReplaced && replaced;
  }
  e2e::ProgramRun run = Run(archive);
  EXPECT_EQ(run.status, allReplaced ? 0 : 1);
  EXPECT_EQ(run.out, Report(lines, "7 files " + std::to_string(bytes) + " bytes"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (windows && !c.replacedUnderWine) continue;
    EXPECT_TRUE(IsRegularFile(out_ + "/" + c.name));
    EXPECT_EQ(Output(c.name), ToBytes(std::string("new ") + c.name));
  }
  EXPECT_EQ(Snapshot(outside_), outsideBefore) << "something outside the output folder changed";
}

// A read-only file at a file's path (copied from a disc or an installer)
// is replaced like any other, whether the item is written at once or
// decoded into a temporary file that takes its name. On Windows the
// read-only attribute would refuse both the removal and the rename over
// it.
TEST_F(SafeWrites, AReadOnlyFileAtAFilesPathIsReplaced) {
  const Bytes big(5 << 20, 'b');  // streamed through a temporary file
  struct Case {
    const char* name;
    Bytes content;
  };
  const Case cases[] = {{"small.txt", ToBytes("new small")}, {"big.bin", big}};
  ArchiveBuilder archive = NewArchiveBuilder();
  std::vector<std::string> lines;
  size_t bytes = 0;
  for (const Case& c : cases) {
    const std::string path = out_ + "/" + c.name;
    ASSERT_TRUE(WriteBytes(path, ToBytes("old, read-only")));
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    AddFile(archive, c.name, c.content);
    lines.push_back(std::string(c.name) + " " + WithCommas(c.content.size()) + " bytes");
    bytes += c.content.size();
  }
  e2e::ProgramRun run = Run(archive);
  EXPECT_EQ(run.out, Report(lines, "2 files " + WithCommas(bytes) + " bytes"));
  EXPECT_EQ(run.status, 0);
  for (const Case& c : cases) EXPECT_EQ(Output(c.name), c.content) << c.name;
}

// Windows drops the dots and spaces that end each component of a name, so
// `readme.txt.` is the file `readme.txt` there, and `dir \x.txt` the file
// `x.txt` in `dir`. Such a file replaces what stands under its name as any
// file does: a second run into the same folder, and a later entry of
// another spelling in one run, write every file again. On Linux each name
// is a file of its own.
TEST_F(SafeWrites, NamesThatWindowsTrimsReplaceLikeAnyOther) {
  const bool windows = e2e::TargetIsWindows();
  struct Case {
    const char* name;
    const char* windowsPath;  // where Windows puts it
    Bytes content;
  };
  const Case cases[] = {
      {"readme.txt.", "readme.txt", ToBytes("readme")},
      {"notes.txt ", "notes.txt", ToBytes("notes")},
      {"a.txt", "a.txt", ToBytes("first a")},
      {"a.txt.", "a.txt", ToBytes("second a")},
      {"dir \\x.txt", "dir/x.txt", ToBytes("x in dir")},
      {"dir2. .\\y.txt", "dir2/y.txt", ToBytes("y in dir2")},
      {"big.bin. ", "big.bin", Bytes(5 << 20, 'g')},  // through a temporary file
  };
  ArchiveBuilder archive = NewArchiveBuilder();
  std::vector<std::string> lines;
  size_t bytes = 0;
  for (const Case& c : cases) {
    AddFile(archive, c.name, c.content);
    lines.push_back(std::string(c.name) + " " + WithCommas(c.content.size()) + " bytes");
    bytes += c.content.size();
  }
  const std::string report = Report(lines, "7 files " + WithCommas(bytes) + " bytes");
  for (int pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE("run " + std::to_string(pass));
    e2e::ProgramRun run = Run(archive);
    EXPECT_EQ(run.out, report);
    EXPECT_EQ(run.status, 0);
    for (const Case& c : cases) {
      if (windows && std::string(c.name) == "a.txt") continue;  // the later a.txt. replaced it
      std::string path = windows ? c.windowsPath : c.name;
      std::replace(path.begin(), path.end(), '\\', '/');
      EXPECT_EQ(Output(path), c.content) << c.name;
    }
    if (windows) {
      EXPECT_FALSE(PathExists(out_ + "/dir ")) << "nothing is made under the name Windows would trim";
    }
  }
}

// A file that can't be removed, in a read-only folder, stays as it was, and
// its entry is skipped: it is never opened and emptied in place.
TEST_F(SafeWrites, AFileThatCannotBeReplacedStaysAsItWas) {
  if (e2e::TargetIsWindows() && geteuid() == 0) {
    GTEST_SKIP() << "Wine refuses to run as an unprivileged user in root's Wine prefix";
  }
  ASSERT_EQ(chmod(dir_.path.c_str(), 0755), 0);
  ASSERT_EQ(chmod(out_.c_str(), 0777), 0);
  const std::string program = e2e::CopyVarnoxTo(dir_.path);
  ASSERT_EQ(mkdir((out_ + "/locked").c_str(), 0777), 0);
  ASSERT_TRUE(WriteBytes(out_ + "/locked/kept.txt", ToBytes("kept")));
  ASSERT_EQ(chmod((out_ + "/locked/kept.txt").c_str(), 0666), 0);
  ASSERT_EQ(chmod((out_ + "/locked").c_str(), 0555), 0);
  ArchiveBuilder archive = NewArchiveBuilder();
  AddFile(archive, "locked\\kept.txt", ToBytes("replacement"));
  AddFile(archive, "after.txt", ToBytes("after"));
  ASSERT_TRUE(WriteArchive(archive, index_));
  e2e::ProgramRun run = RunVarnox({index_, out_}, {.binary = program, .unprivileged = true});
  if (run.status == e2e::UNPRIVILEGED_FAILED) GTEST_SKIP() << "running as root and can't drop to an unprivileged user";
  EXPECT_EQ(run.out, Report({"locked\\kept.txt", "after.txt 5 bytes"}, "2 files 5 bytes"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(Output("locked/kept.txt"), ToBytes("kept"));
}

// A level below the output folder that is a link leading out of it (to an
// absolute or a relative target) stops the entry as a missing level would:
// its line shows the name alone and nothing is made outside. Links that
// stay inside are followed. The output folder itself is the user's and may
// be a link. Without openat2 (an older kernel, a sandbox that filters it)
// the levels are walked one by one and every link below the output folder
// is refused, even one that stays inside.
TEST_F(SafeWrites, NoLevelIsReachedThroughALinkThatLeaves) {
  // varnox.exe goes through no junction or symbolic link below the output
  // folder, and Wine shows a Unix link to a folder as one.
  const bool windows = e2e::TargetIsWindows();
  ASSERT_EQ(mkdir((out_ + "/real").c_str(), 0755), 0);
  ASSERT_EQ(symlink(outside_.c_str(), (out_ + "/absolute").c_str()), 0);
  ASSERT_EQ(symlink("../outside", (out_ + "/relative").c_str()), 0);
  ASSERT_EQ(symlink("../..", (out_ + "/real/up").c_str()), 0);
  ASSERT_EQ(symlink("real", (out_ + "/inside").c_str()), 0);
  ASSERT_EQ(symlink((dir_ / "out/real").c_str(), (out_ + "/absolute-inside").c_str()), 0);
  ASSERT_EQ(symlink("out", (dir_ / "out-link").c_str()), 0);

  ArchiveBuilder archive = NewArchiveBuilder();
  const char* entries[] = {"absolute\\a.txt",        "relative\\b.txt", "relative\\deeper\\c.txt",
                           "real\\up\\outside\\d.txt", "inside\\e.txt",   "absolute-inside\\f.txt",
                           "real\\g.txt"};
  for (const char* name : entries) AddFile(archive, name, ToBytes("x"));
  ASSERT_TRUE(WriteArchive(archive, index_));

  struct Case {
    const char* how;
    int openat2Errno;
    bool insideLinkFollowed;
  };
  for (Case c : {Case{"openat2", 0, true}, Case{"no openat2 (ENOSYS)", ENOSYS, false},
                 Case{"openat2 filtered (EPERM)", EPERM, false}}) {
    SCOPED_TRACE(c.how);
    if (windows && c.openat2Errno != 0) continue;
    if (windows) c.insideLinkFollowed = false;
    std::filesystem::remove(out_ + "/real/e.txt");
    std::filesystem::remove(out_ + "/real/g.txt");
    const std::vector<std::string> outsideBefore = Snapshot(outside_);
    // Through the link to the output folder: it is followed.
    e2e::ProgramRun run = RunVarnox({index_, dir_ / "out-link"}, {.openat2Errno = c.openat2Errno});
    if (run.status == 123) GTEST_SKIP() << "can't install a seccomp filter here";
    const std::string inside = c.insideLinkFollowed ? "inside\\e.txt 1 bytes" : "inside\\e.txt";
    EXPECT_EQ(run.out, Report({"absolute\\a.txt", "relative\\b.txt", "relative\\deeper\\c.txt",
                               "real\\up\\outside\\d.txt", inside, "absolute-inside\\f.txt", "real\\g.txt 1 bytes"},
                              c.insideLinkFollowed ? "7 files 2 bytes" : "7 files 1 bytes"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Snapshot(outside_), outsideBefore) << "something was made outside the output folder";
    EXPECT_EQ(PathExists(out_ + "/real/e.txt"), c.insideLinkFollowed);
    EXPECT_EQ(Output("real/g.txt"), ToBytes("x"));
  }
}

// An archive extracted into its own folder, with entries that name its own
// files (directly, through '.', through a hard link, in other letter case
// on Windows): those entries are skipped, both archive files stay as they
// were, and every other file comes out. A symbolic link to the data file is
// replaced on Linux (the link goes, the data file stays); Wine shows it as
// the data file itself, which is then left alone.
TEST_F(SafeWrites, TheArchiveOwnFilesAreNeverWritten) {
  const bool windows = e2e::TargetIsWindows();
  const std::string program = e2e::CopyVarnoxTo(dir_.path);
  ArchiveBuilder archive = NewArchiveBuilder();
  std::vector<std::string> lines;
  size_t bytes = 0;
  struct Own {
    const char* name;
    bool skipped;
  };
  const Own own[] = {{"pack.dat", true},       {"pack.idx", true},  {".\\pack.dat", true},
                     {"hard.dat", true},       {"sym.dat", windows}, {"PACK.DAT", windows},
                     {"sub\\..\\pack.dat", true}};
  for (int i = 0; i < 300; ++i) {
    std::string name = "files\\f" + std::to_string(i);
    std::string content = "file " + std::to_string(i) + std::string(static_cast<size_t>(i), '.');
    if (i % 40 == 20) {
      const Own& o = own[i / 40];
      AddFile(archive, o.name, ToBytes("overwritten"));
      lines.push_back(o.skipped ? o.name : std::string(o.name) + " 11 bytes");
      if (!o.skipped) bytes += 11;
    }
    AddFile(archive, name, ToBytes(content));
    lines.push_back(name + " " + std::to_string(content.size()) + " bytes");
    bytes += content.size();
  }
  ASSERT_TRUE(WriteArchive(archive, index_));
  ASSERT_EQ(link((dir_ / "pack.dat").c_str(), (dir_ / "hard.dat").c_str()), 0);
  ASSERT_EQ(symlink("pack.dat", (dir_ / "sym.dat").c_str()), 0);
  const Bytes index = ReadFileBytes(index_);
  const Bytes data = ReadFileBytes(dir_ / "pack.dat");

  for (const char* threads : {"--threads=1", "--threads=4"}) {
    SCOPED_TRACE(threads);
    e2e::ProgramRun run = RunVarnox({threads, "pack.idx"}, {.cwd = dir_.path, .binary = program});
    EXPECT_EQ(run.out, Report(lines, "307 files " + WithCommas(bytes) + " bytes"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ReadFileBytes(index_), index);
    EXPECT_EQ(ReadFileBytes(dir_ / "pack.dat"), data);
    EXPECT_EQ(ReadFileBytes(dir_ / "files/f299"), ToBytes("file 299" + std::string(299, '.')));
    if (!windows) {
      EXPECT_TRUE(IsRegularFile(dir_ / "sym.dat"));
    }
  }
}

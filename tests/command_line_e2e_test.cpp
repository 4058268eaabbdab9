// The command line as users type it: switch forms, optional output
// directory, relative paths, exit statuses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "e2e_support.h"

using namespace archive_writer;
using e2e::Report;
using e2e::RunVarnox;
using test_support::Bytes;
using test_support::IsDirectory;
using test_support::ReadFileBytes;
using test_support::Snapshot;
using test_support::TempDir;
using test_support::ToBytes;

namespace {

class CommandLine : public testing::Test {
 protected:
  void SetUp() override {
    ArchiveBuilder archive = NewArchiveBuilder();
    AddFile(archive, "a.txt", ToBytes("alpha"));
    AddFile(archive, "sub\\b.txt", ToBytes("beta"));
    ASSERT_TRUE(WriteArchive(archive, index_));
  }
  void ExpectExtracted(const std::string& out) {
    EXPECT_EQ(ReadFileBytes(out + "/a.txt"), ToBytes("alpha")) << out;
    EXPECT_EQ(ReadFileBytes(out + "/sub/b.txt"), ToBytes("beta")) << out;
  }
  const std::string report_ = Report({"a.txt 5 bytes", "sub\\b.txt 4 bytes"}, "2 files 9 bytes");
  TempDir dir_;
  std::string index_ = dir_ / "pack.idx";
};

// '/xyz' begins like the switch: on Windows, where no path begins with
// '/', it is the switch; on Linux it is a path.
const std::vector<std::string> SLASH_X_ARGUMENTS = {"/xyz", "/xdata/pack.idx"};

}  // namespace

TEST_F(CommandLine, SwitchMovesIndexAndOutputDirectoryOnePlace) {
  std::vector<std::string> switches = {"", "-x", "-X", "/x", "/X", "-xall", "-Xyz"};
  if (e2e::TargetIsWindows()) switches.insert(switches.end(), SLASH_X_ARGUMENTS.begin(), SLASH_X_ARGUMENTS.end());
  int n = 0;
  for (const std::string& sw : switches) {
    std::string out = dir_ / ("out" + std::to_string(n++));
    std::vector<std::string> args = {index_, out};
    if (!sw.empty()) args.insert(args.begin(), sw);
    e2e::ProgramRun run = RunVarnox(args);
    EXPECT_EQ(run.out, report_) << sw;
    EXPECT_EQ(run.err, "") << sw;
    EXPECT_EQ(run.status, 0) << sw;
    ExpectExtracted(out);
  }
}

TEST_F(CommandLine, OtherFirstArgumentsAreTheIndexPath) {
  std::vector<std::string> firsts = {"/", "-", "/y", "-y", "x"};
  if (!e2e::TargetIsWindows()) firsts.insert(firsts.end(), SLASH_X_ARGUMENTS.begin(), SLASH_X_ARGUMENTS.end());
  std::vector<std::string> before = Snapshot(dir_.path);
  for (const std::string& first : firsts) {
    e2e::ProgramRun run = RunVarnox({first, index_, dir_ / "out"});
    EXPECT_EQ(run.out, "error : cann't open " + first + ".\n") << first;
    EXPECT_EQ(run.status, 2) << first;
  }
  EXPECT_EQ(Snapshot(dir_.path), before) << "the index file is no directory to create";
}

TEST_F(CommandLine, NoIndexPathDoesNothing) {
  std::string bin = e2e::CopyVarnoxTo(dir_.path);
  std::vector<std::string> before = Snapshot(dir_.path);
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"-x"}, {"/X"}}) {
    e2e::ProgramRun run = RunVarnox(args, {.cwd = dir_.path, .binary = bin});
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "Usage: varnox [-x] [OPTION]... INDEX [OUTDIR]\n"
              "Try 'varnox --help' for more information.\n");
    EXPECT_EQ(run.status, 7);
  }
  EXPECT_EQ(Snapshot(dir_.path), before);
}

TEST_F(CommandLine, ArgumentsAfterTheOutputDirectoryAreIgnored) {
  e2e::ProgramRun run = RunVarnox({index_, dir_ / "out", "extra", "-x"});
  EXPECT_EQ(run.out, report_);
  ExpectExtracted(dir_ / "out");
  run = RunVarnox({"-x", index_, dir_ / "out2", dir_ / "out3"});
  EXPECT_EQ(run.out, report_);
  ExpectExtracted(dir_ / "out2");
  EXPECT_FALSE(IsDirectory(dir_ / "out3"));
}

// Relative paths resolve against the working folder: on Linux the folder
// varnox is started in, on Windows the folder that holds varnox.exe. An
// archive of the same name with other content lies where the other rule
// would look.
TEST_F(CommandLine, RelativePathsResolveAgainstTheWorkingFolder) {
  TempDir bin, start;
  std::string program = e2e::CopyVarnoxTo(bin.path);
  const std::string& home = e2e::TargetIsWindows() ? bin.path : start.path;
  const std::string& decoyFolder = e2e::TargetIsWindows() ? start.path : bin.path;
  ArchiveBuilder archive = NewArchiveBuilder();
  AddFile(archive, "a.txt", ToBytes("alpha"));
  AddFile(archive, "sub\\b.txt", ToBytes("beta"));
  ASSERT_TRUE(WriteArchive(archive, home + "/pack.idx"));
  ArchiveBuilder decoy = NewArchiveBuilder();
  AddFile(decoy, "decoy.txt", ToBytes("the wrong archive"));
  ASSERT_TRUE(WriteArchive(decoy, decoyFolder + "/pack.idx"));
  const std::vector<std::string> decoyBefore = Snapshot(decoyFolder);
  e2e::RunOptions options{.cwd = start.path, .binary = program};

  // The index path alone: files land in the working folder.
  e2e::ProgramRun run = RunVarnox({"pack.idx"}, options);
  EXPECT_EQ(run.out, report_);
  EXPECT_EQ(run.status, 0);
  ExpectExtracted(home);

  // An empty output directory is the same as none.
  ASSERT_EQ(std::remove((home + "/a.txt").c_str()), 0);
  run = RunVarnox({"pack.idx", ""}, options);
  EXPECT_EQ(run.out, report_);
  ExpectExtracted(home);

  // A relative output directory, in either separator form.
  run = RunVarnox({"-x", "pack.idx", "rel\\out"}, options);
  EXPECT_EQ(run.out, report_);
  ExpectExtracted(home + "/rel/out");
  run = RunVarnox({"pack.idx", "rel2/out/"}, options);
  EXPECT_EQ(run.out, report_);
  ExpectExtracted(home + "/rel2/out");

  EXPECT_EQ(Snapshot(decoyFolder), decoyBefore) << "nothing is read or written where the other rule looks";
}

// The program's folder named in letters outside the system's ANSI code
// page, where a narrow spelling of it would name another folder or none:
// a fullwidth T would become a plain one, beside which a folder of that
// spelling stands. Relative paths still resolve in the program's folder
// on Windows, in the start folder on Linux, and nothing is read or
// written anywhere else.
TEST_F(CommandLine, ProgramFolderNamedOutsideTheCodePage) {
  for (const char* folderName : {"Дир", "日本 x", "Ｔools"}) {
    SCOPED_TRACE(folderName);
    TempDir base;
    const std::string bin = base / folderName, start = base / "start", lookalike = base / "Tools";
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(start.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(lookalike.c_str(), 0755), 0);
    const std::string program = e2e::CopyVarnoxTo(bin);
    const std::string& home = e2e::TargetIsWindows() ? bin : start;
    ArchiveBuilder archive = NewArchiveBuilder();
    AddFile(archive, "a.txt", ToBytes("alpha"));
    AddFile(archive, "sub\\b.txt", ToBytes("beta"));
    ASSERT_TRUE(WriteArchive(archive, home + "/pack.idx"));
    ArchiveBuilder decoy = NewArchiveBuilder();
    AddFile(decoy, "decoy.txt", ToBytes("the wrong archive"));
    for (const std::string& other : {e2e::TargetIsWindows() ? start : bin, lookalike}) {
      ASSERT_TRUE(WriteArchive(decoy, other + "/pack.idx"));
    }
    const std::vector<std::string> startBefore = Snapshot(e2e::TargetIsWindows() ? start : bin);
    const std::vector<std::string> lookalikeBefore = Snapshot(lookalike);

    e2e::ProgramRun run = RunVarnox({"pack.idx", "out"}, {.cwd = start, .binary = program});
    EXPECT_EQ(run.out, report_);
    EXPECT_EQ(run.status, 0);
    ExpectExtracted(home + "/out");
    EXPECT_EQ(Snapshot(e2e::TargetIsWindows() ? start : bin), startBefore);
    EXPECT_EQ(Snapshot(lookalike), lookalikeBefore);
  }
}

// The index path and the output folder in letters outside the system's
// ANSI code page, without --charset: the archive named is read and the
// folder named written, never their look-alikes (a fullwidth T is no
// plain T). On Windows the names are then read in the system's code page
// (1252 here) as its own calls would, and shown as UTF-8; a second run
// replaces the first run's files.
TEST_F(CommandLine, PathsOutsideTheCodePageAsTyped) {
  TempDir base;
  const std::string folder = base / "\uff34ools", lookalike = base / "Tools";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(lookalike.c_str(), 0755), 0);
  ArchiveBuilder archive = NewArchiveBuilder();
  AddFile(archive, "a.txt", ToBytes("alpha"));
  AddFile(archive, "caf\xE9\\b.txt", ToBytes("beta"));
  ASSERT_TRUE(WriteArchive(archive, folder + "/pack.idx"));
  ArchiveBuilder decoy = NewArchiveBuilder();
  AddFile(decoy, "decoy.txt", ToBytes("the wrong archive"));
  ASSERT_TRUE(WriteArchive(decoy, lookalike + "/pack.idx"));
  const std::vector<std::string> lookalikeBefore = Snapshot(lookalike);
  const bool windows = e2e::TargetIsWindows();
  const std::string cafe = windows ? "caf\u00e9" : "caf\xE9";
  for (const char* threads : {"--threads=1", "--threads=4"}) {
    e2e::ProgramRun run = RunVarnox({threads, folder + "/pack.idx", base / "\uff2fut"});
    EXPECT_EQ(run.out, Report({"a.txt 5 bytes", cafe + "\\b.txt 4 bytes"}, "2 files 9 bytes")) << threads;
    EXPECT_EQ(run.status, 0) << threads;
    EXPECT_EQ(ReadFileBytes(base / "\uff2fut/a.txt"), ToBytes("alpha")) << threads;
    EXPECT_EQ(ReadFileBytes(base / ("\uff2fut/" + cafe + "/b.txt")), ToBytes("beta")) << threads;
  }
  EXPECT_EQ(Snapshot(lookalike), lookalikeBefore);
  EXPECT_FALSE(std::filesystem::exists(base / "Out"));
}

// A relative output folder within the limit, below a program folder deep
// enough that the whole path passes MAX_PATH: the system takes it where
// long paths are allowed, which needs the program to declare itself
// long-path aware.
TEST_F(CommandLine, DeepOutputFolderThroughARelativePath) {
  TempDir base;
  std::string bin = base.path;
  while (bin.size() < 200) {
    bin += "/" + std::string(40, 'd');
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  }
  const std::string program = e2e::CopyVarnoxTo(bin);
  const std::string relativeOut = std::string(60, 'o') + "\\" + std::string(60, 'p');
  e2e::ProgramRun run = RunVarnox({index_, relativeOut}, {.cwd = bin, .binary = program});
  EXPECT_EQ(run.out, report_);
  EXPECT_EQ(run.status, 0);
  ExpectExtracted(bin + "/" + std::string(60, 'o') + "/" + std::string(60, 'p'));
}

// varnox.exe's application manifest declares it long-path aware, and
// nothing else that would change how it reads names (an active code page
// would make every ANSI call UTF-8).
TEST_F(CommandLine, ProgramManifestDeclaresLongPathsOnly) {
  if (!e2e::TargetIsWindows()) GTEST_SKIP() << "a manifest is a Windows program's";
  const Bytes exe = ReadFileBytes(e2e::VarnoxBinary());
  const std::string text(exe.begin(), exe.end());
  const size_t begin = text.find("<assembly"), end = text.find("</assembly>");
  ASSERT_NE(begin, std::string::npos) << "no manifest";
  ASSERT_NE(end, std::string::npos);
  const std::string manifest = text.substr(begin, end - begin);
  EXPECT_NE(manifest.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
                          "true</longPathAware>"),
            std::string::npos);
  for (const char* other : {"activeCodePage", "dpiAware", "requestedExecutionLevel", "heapType"}) {
    EXPECT_EQ(manifest.find(other), std::string::npos) << other;
  }
}

TEST_F(CommandLine, EmptyIndexPathCannotBeOpened) {
  e2e::ProgramRun run = RunVarnox({"", dir_ / "out"});
  EXPECT_EQ(run.out, "error : cann't open .\n");
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(IsDirectory(dir_ / "out")) << "the output directory is made before the index is opened";
}

TEST_F(CommandLine, OutputDirectoryLongerThan259BytesIsRefused) {
  std::string longDir = dir_.path + "/" + std::string(200, 'd') + "/";
  longDir += std::string(260 - longDir.size(), 'e');
  ASSERT_EQ(longDir.size(), 260u);
  std::vector<std::string> before = Snapshot(dir_.path);
  e2e::ProgramRun run = RunVarnox({index_, longDir});
  EXPECT_EQ(run.out, "error : " + longDir + " is too long.\n");
  EXPECT_EQ(run.status, 7);
  EXPECT_EQ(Snapshot(dir_.path), before);
}

TEST_F(CommandLine, OutputDirectoryOf259BytesLeavesNoRoomForNames) {
  std::string base = dir_.path + "/" + std::string(200, 'd');
  std::string outDir = base + "/" + std::string(259 - base.size() - 1, 'e');
  ASSERT_EQ(outDir.size(), 259u);
  e2e::ProgramRun run = RunVarnox({index_, outDir});
  EXPECT_EQ(run.out, Report({"a.txt", "sub\\b.txt"}, "2 files 0 bytes"));
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(IsDirectory(base));
  EXPECT_FALSE(test_support::PathExists(outDir)) << "no backslash fits, so the last level is not made";
}

TEST_F(CommandLine, ArgumentsReachTheProgramAsTyped) {
  // No wildcard expansion, blanks kept inside an argument.
  for (const std::string& index : {std::string("*.idx"), dir_ / "*.idx", dir_ / "pack.?dx", dir_ / "pack .idx"}) {
    e2e::ProgramRun run = RunVarnox({index, dir_ / "out"});
    EXPECT_EQ(run.out, "error : cann't open " + index + ".\n") << index;
    EXPECT_EQ(run.status, 2) << index;
  }
  e2e::ProgramRun run = RunVarnox({index_, dir_ / "with blanks\\and, commas"});
  EXPECT_EQ(run.out, report_);
  ExpectExtracted(dir_ / "with blanks/and, commas");
}

TEST_F(CommandLine, ConsoleLinesEndTheSystemsWay) {
  // Windows ends console lines with "\r\n", Linux with "\n"; every line,
  // error lines included.
  std::string longDir = dir_.path + "/" + std::string(260 - dir_.path.size() - 1, 'l');
  struct Case {
    std::vector<std::string> args;
    std::string printed;
  };
  const Case cases[] = {
      {{index_, dir_ / "out"}, report_},
      {{dir_ / "missing.idx"}, "error : cann't open " + (dir_ / "missing.idx") + ".\n"},
      {{index_, longDir}, "error : " + longDir + " is too long.\n"},
  };
  for (const Case& c : cases) {
    e2e::ProgramRun run = RunVarnox(c.args);
    EXPECT_EQ(run.raw, e2e::AsPrinted(c.printed)) << c.args[0];
  }
}

TEST_F(CommandLine, DrivePathsInEitherSeparatorForm) {
  if (!e2e::TargetIsWindows()) GTEST_SKIP() << "drive letters name folders on Windows only";
  // Wine shows the Linux root as drive Z:. The drive itself is never made:
  // the output directory's walk leaves 'Z:\' alone, and the walk above each
  // file passes over 'Z:'.
  std::string backslashed = dir_.path;
  for (char& c : backslashed) c = c == '/' ? '\\' : c;
  struct Case {
    std::string index, out, extracted;
  };
  const Case cases[] = {
      {"Z:" + backslashed + "\\pack.idx", "Z:" + backslashed + "\\out\\deeper", dir_ / "out/deeper"},
      {"z:" + dir_.path + "/pack.idx", "z:" + dir_.path + "/out2/", dir_ / "out2"},
  };
  for (const Case& c : cases) {
    e2e::ProgramRun run = RunVarnox({c.index, c.out});
    EXPECT_EQ(run.out, report_) << c.out;
    EXPECT_EQ(run.status, 0) << c.out;
    ExpectExtracted(c.extracted);
  }
}

// An output folder whose parts end in blanks or dots is used as the system
// makes it: on Windows "out " is the folder "out", and every file goes
// there; on Linux such names are plain names, kept as given.
TEST_F(CommandLine, AnOutputFolderEndingInBlanksOrDots) {
  const bool windows = e2e::TargetIsWindows();
  const struct {
    std::string given;
    std::string made;  // on Windows
  } folders[] = {{"out ", "out"}, {"sub /out.", "sub/out"}, {"deep. . /x ", "deep/x"}};
  for (const auto& folder : folders) {
    e2e::ProgramRun run = RunVarnox({index_, dir_ / folder.given});
    EXPECT_EQ(run.out, report_) << folder.given;
    EXPECT_EQ(run.err, "") << folder.given;
    EXPECT_EQ(run.status, 0) << folder.given;
    ExpectExtracted(dir_ / (windows ? folder.made : folder.given));
  }
}

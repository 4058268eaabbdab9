// Long options: --help, --version, --charset, "--", and what a mistyped
// option gets. Options stand anywhere; once they are taken out, the other
// arguments mean what they mean without them.
#include <gtest/gtest.h>

#include <regex>

#include "e2e_support.h"

using namespace archive_writer;
using e2e::Report;
using e2e::RunVarnox;
using test_support::ReadFileBytes;
using test_support::Snapshot;
using test_support::TempDir;
using test_support::ToBytes;

namespace {

class LongOptions : public e2e::ArchiveTest {
 protected:
  void SetUp() override {
    ArchiveBuilder archive = NewArchiveBuilder();
    AddFile(archive, "a.txt", ToBytes("alpha"));
    ASSERT_TRUE(WriteArchive(archive, index_));
  }
  const std::string report_ = Report({"a.txt 5 bytes"}, "1 files 5 bytes");
};

}  // namespace

TEST_F(LongOptions, HelpPrintsUsageAndDoesNothingElse) {
  const std::vector<std::string> before = Snapshot(dir_.path);
  for (std::vector<std::string> args : {std::vector<std::string>{"--help"},
                                        {index_, out_, "--help"},
                                        {"--help", "--no-such-option"}}) {
    e2e::ProgramRun run = RunVarnox(args);
    EXPECT_EQ(run.out.rfind("Usage: varnox [-x] [OPTION]... INDEX [OUTDIR]\n", 0), 0u) << run.out;
    for (const char* mentioned : {"--version", "Exit status:", "  7  bad command line\n"}) {
      EXPECT_NE(run.out.find(mentioned), std::string::npos) << mentioned;
    }
    EXPECT_EQ(run.out.find("--charset") != std::string::npos, !e2e::TargetIsWindows());
    EXPECT_EQ(run.status, 0);
  }
  EXPECT_EQ(Snapshot(dir_.path), before);
}

// Both systems' programs decode with libdeflate (the zlib builds are
// options, checked by the unit tests).
TEST_F(LongOptions, VersionNamesTheProgramAndItsDecoder) {
  e2e::ProgramRun run = RunVarnox({"--version", index_, out_});
  const std::regex expected("varnox " VARNOX_VERSION "\ndecoder: libdeflate [0-9]+\\.[0-9.]+\n");
  EXPECT_TRUE(std::regex_match(run.out, expected)) << run.out;
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(test_support::PathExists(out_));
}

// A refused option prints one line, creates nothing and exits with 7,
// wherever it stands. --charset does not exist on Windows, where the
// system code page decides.
TEST_F(LongOptions, UnknownOptionsAndBadValuesAreRefused) {
  const bool windows = e2e::TargetIsWindows();
  struct Case {
    std::string arg;
    std::string line;
  };
  auto unknown = [](const std::string& arg) { return "error : unknown option " + arg + ".\n"; };
  auto bad = [](const std::string& arg) { return "error : bad value in " + arg + ".\n"; };
  auto charset = [&](const std::string& arg) { return windows ? unknown(arg) : bad(arg); };
  const Case cases[] = {
      {"--bogus", unknown("--bogus")},
      {"--bogus=1", unknown("--bogus=1")},
      {"---x", unknown("---x")},
      {"--HELP", unknown("--HELP")},
      {"--help=yes", bad("--help=yes")},
      {"--version=", bad("--version=")},
      {"--charset", charset("--charset")},
      {"--charset=", charset("--charset=")},
      {"--charset=NOPE", charset("--charset=NOPE")},
  };
  const std::vector<std::string> before = Snapshot(dir_.path);
  for (const Case& c : cases) {
    for (std::vector<std::string> args : {std::vector<std::string>{c.arg, index_, out_},
                                          {index_, c.arg, out_},
                                          {index_, out_, c.arg, "--help"}}) {
      e2e::ProgramRun run = RunVarnox(args);
      EXPECT_EQ(run.out, c.line) << c.arg;
      EXPECT_EQ(run.status, 7) << c.arg;
    }
  }
  EXPECT_EQ(Snapshot(dir_.path), before) << "nothing is created";
}

// "--" ends the options and is dropped: later arguments that begin with
// "--" are paths. Relative paths, so they can begin with "--"; the program
// is copied beside them for Windows, which works from its own folder.
TEST_F(LongOptions, DoubleDashEndsOptions) {
  ASSERT_EQ(std::rename(index_.c_str(), (dir_ / "--odd.idx").c_str()), 0);
  ASSERT_EQ(std::rename((dir_ / "pack.dat").c_str(), (dir_ / "--odd.dat").c_str()), 0);
  e2e::RunOptions options{.cwd = dir_.path, .binary = e2e::CopyVarnoxTo(dir_.path)};
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"--", "--odd.idx", "--out"}, "--out"},
      {{"-x", "--", "--odd.idx", "out2"}, "out2"},
      {{"--", "-x", "--odd.idx", "out3", "--help"}, "out3"},
  };
  for (const Case& c : cases) {
    e2e::ProgramRun run = RunVarnox(c.args, options);
    EXPECT_EQ(run.out, report_) << c.out;
    EXPECT_EQ(run.status, 0) << c.out;
    EXPECT_EQ(ReadFileBytes(dir_ / (c.out + "/a.txt")), ToBytes("alpha")) << c.out;
  }
}

// Names stored in another code page come out as UTF-8, converted before
// any separator, safety or length rule looks at them. In CP932 the trail
// byte of 表 (0x95 0x5C) and ソ (0x83 0x5C) is the backslash's byte, yet no
// separator.
TEST_F(LongOptions, CharsetConvertsNamesBeforeEveryRule) {
  if (e2e::TargetIsWindows()) GTEST_SKIP() << "--charset is refused on Windows";
  struct Case {
    const char* what;
    const char* charset;
    std::string stored;
    std::string line;  // as printed, UTF-8 where converted
    std::string path;  // the file written, "" when skipped
  };
  const std::string longName(240, '\x80');  // € in CP1252: 720 bytes of UTF-8
  std::string longLine;
  for (int i = 0; i < 240; ++i) longLine += "\u20ac";
  const Case cases[] = {
      {"CP932 with 0x5C trail bytes", "CP932", "\x95\x5C\\\x83\x5C\x83\x74\x83\x67.txt",
       "\u8868\\\u30bd\u30d5\u30c8.txt 4 bytes", "\u8868/\u30bd\u30d5\u30c8.txt"},
      {"CP949", "cp949", "\xC7\xD1\xB1\xDB\\\xC6\xC4\xC0\xCF.txt", "\ud55c\uae00\\\ud30c\uc77c.txt 4 bytes",
       "\ud55c\uae00/\ud30c\uc77c.txt"},
      {"CP1252", "CP1252", "caf\xE9\\na\xEFve.txt", "caf\u00e9\\na\u00efve.txt 4 bytes", "caf\u00e9/na\u00efve.txt"},
      {"no CP932 character: shown as stored", "CP932", "bad\x81.txt", "bad\x81.txt", ""},
      {"cut inside a character", "CP932", "cut\x95", "cut\x95", ""},
      {"unsafe once converted", "CP932", "..\\\x95\x5C.txt", "..\\\u8868.txt", ""},
      {"too long once converted", "CP1252", longName, longLine, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveBuilder archive = NewArchiveBuilder();
    AddFile(archive, c.stored, ToBytes("data"));
    ASSERT_TRUE(WriteArchive(archive, index_));
    std::string out = dir_ / ("out-" + std::to_string(&c - cases));
    e2e::ProgramRun run = RunVarnox({index_, "--charset=" + std::string(c.charset), out});
    bool written = !c.path.empty();
    EXPECT_EQ(run.out, Report({c.line}, written ? "1 files 4 bytes" : "1 files 0 bytes"));
    EXPECT_EQ(run.status, written ? 0 : 1);
    if (written) {
      EXPECT_EQ(ReadFileBytes(out + "/" + c.path), ToBytes("data"));
    }
    EXPECT_EQ(Snapshot(out).size(), written ? 2u : 0u) << "one folder and one file, or nothing";
  }
}

// Long options: --help, --version, --charset's errors, "--", and what a mistyped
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

class LongOptions : public e2e::OneFileArchiveTest {};

}  // namespace

TEST_F(LongOptions, HelpPrintsUsageAndDoesNothingElse) {
  const std::vector<std::string> before = Snapshot(dir_.path);
  for (std::vector<std::string> args : {std::vector<std::string>{"--help"},
                                        {index_, out_, "--help"},
                                        {"--help", "--no-such-option"}}) {
    e2e::ProgramRun run = RunVarnox(args);
    EXPECT_EQ(run.out.rfind("Usage: varnox [-x] [OPTION]... INDEX [OUTDIR]\n", 0), 0u) << run.out;
    for (const char* mentioned : {"--version", "Exit status:", "  7  bad command line\n", "standard error",
                                  "Examples:\n  varnox pack.idx out "}) {
      EXPECT_NE(run.out.find(mentioned), std::string::npos) << mentioned;
    }
    EXPECT_NE(run.out.find("--charset=NAME"), std::string::npos);
    EXPECT_EQ(run.status, 0);
  }
  EXPECT_EQ(Snapshot(dir_.path), before);
}

// Both systems' programs decode with libdeflate, and stream large items
// with ISA-L (the zlib builds are options, checked by the unit tests); the
// copyright and licence follow, as other command-line tools give them.
TEST_F(LongOptions, VersionNamesTheProgramAndItsDecoders) {
  e2e::ProgramRun run = RunVarnox({"--version", index_, out_});
  const std::regex expected("varnox " VARNOX_VERSION
                            "\ndecoder: libdeflate [0-9]+\\.[0-9.]+\nstreaming decoder: isa-l [0-9]+\\.[0-9]+\\.[0-9]+\n"
                            "Copyright \\(C\\) 2026 varnox maintainers\\.\n"
                            "License MIT: <https://opensource\\.org/licenses/MIT>\\.\n"
                            "This is free software: you are free to change and redistribute it\\.\n"
                            "There is NO WARRANTY, to the extent permitted by law\\.\n");
  EXPECT_TRUE(std::regex_match(run.out, expected)) << run.out;
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(test_support::PathExists(out_));
}

// A refused option prints one line, creates nothing and exits with 7,
// wherever it stands.
TEST_F(LongOptions, UnknownOptionsAndBadValuesAreRefused) {
  struct Case {
    std::string arg;
    std::string line;
  };
  auto unknown = [](const std::string& arg) { return "error : unknown option " + arg + ".\n"; };
  auto bad = [](const std::string& arg) { return "error : bad value in " + arg + ".\n"; };
  const Case cases[] = {
      {"--bogus", unknown("--bogus")},
      {"--bogus=1", unknown("--bogus=1")},
      {"---x", unknown("---x")},
      {"--HELP", unknown("--HELP")},
      {"--help=yes", bad("--help=yes")},
      {"--version=", bad("--version=")},
      {"--charset", bad("--charset")},
      {"--charset=", bad("--charset=")},
      {"--charset=NOPE", bad("--charset=NOPE")},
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

// Running the built programs as a user would, for the end-to-end tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <functional>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "test_support.h"

namespace e2e {

struct ProgramRun {
  std::string out;  // everything printed on standard output, lines ending "\n"
  std::string err;  // standard error: varnox's reasons, lines ending "\n"
  int status;       // exit status, or 128 + signal
  std::string raw;  // standard output byte for byte
};

struct RunOptions {
  std::string cwd = "/";  // anywhere but the program's own folder
  std::string binary;     // default: the varnox under test
  rlim_t fileSizeLimit = RLIM_INFINITY;     // RLIMIT_FSIZE
  rlim_t addressSpaceLimit = RLIM_INFINITY;  // RLIMIT_AS
  rlim_t descriptorLimit = RLIM_INFINITY;    // RLIMIT_NOFILE
  // Run as an unprivileged user (nobody) when the tests run as root, so that
  // file permissions apply. The run ends with UNPRIVILEGED_FAILED when the
  // privileges can't be dropped.
  bool unprivileged = false;
  // Standard output is a terminal (a pseudo-terminal in raw mode, so that
  // bytes pass unchanged) instead of a pipe.
  bool terminal = false;
  // The terminal's width in columns; 0 leaves the size unset.
  unsigned short terminalColumns = 0;
  // Standard input is a pipe that gives `input`, then ends; with
  // inputOnTerminal, it is the terminal of standard output, where `input`
  // is typed (and nothing ends). A program started from a console would
  // otherwise share whatever the test runner's input is.
  std::string input;
  bool inputOnTerminal = false;
  // When set, `input` is given only once this says yes to what standard
  // output has shown so far.
  std::function<bool(const std::string& shown)> inputWhen;
  // When not 0, openat2 fails with this errno (ENOSYS as on kernels before
  // 5.6, EPERM as under a sandbox that filters it), through a seccomp filter.
  int openat2Errno = 0;
  // NAME=VALUE entries added to the program's environment.
  std::vector<std::string> environment;
};

inline constexpr int UNPRIVILEGED_FAILED = 122;
inline constexpr unsigned UNPRIVILEGED_ID = 65534;  // nobody, nogroup

// True when the varnox under test was built with the sanitizers, whose
// shadow memory needs far more address space than RLIMIT_AS tests allow.
inline constexpr bool VARNOX_IS_SANITIZED = VARNOX_SANITIZED;
// ThreadSanitizer's start-up writes half a megabyte to a file of its own,
// before varnox can ignore SIGXFSZ: it can't start under RLIMIT_FSIZE.
inline constexpr bool VARNOX_IS_THREAD_SANITIZED = VARNOX_THREAD_SANITIZED;

// The varnox under test: $VARNOX_BINARY, else the one built beside the tests.
std::string VarnoxBinary();
// A command that runs the program given as its first argument, such as
// tests/wine-launcher.sh for varnox.exe: $VARNOX_LAUNCHER, else none.
std::string Launcher();
// The program under test is the Windows one (its name ends in ".exe"). Its
// console lines end "\r\n": RunVarnox checks that every line ends so and
// gives them in `out` as "\n", leaving `out` as printed when one does not.
bool TargetIsWindows();
std::string PackBinary();

// Every program the tests start begins with the default action for the
// signals varnox handles and none blocked, whatever the test runner had, so
// that what happens is varnox's own doing. Call in a child before exec.
void StartWithDefaultSignals();

ProgramRun Run(const std::vector<std::string>& args, const RunOptions& options = {});
// Runs varnox (options.binary, else the one under test), behind the
// launcher when there is one, with --threads=$VARNOX_TEST_THREADS first
// when that is set; a test fails if it writes anything to standard error
// but reasons ("varnox: ...") and its usage lines.
ProgramRun RunVarnox(const std::vector<std::string>& args, const RunOptions& options = {});
// Whether standard error holds only whole lines of reasons and usage.
bool ReasonLines(const std::string& err);
// The reasons ("varnox: ..." lines) of standard error, in order.
std::vector<std::string> ReasonsOf(const std::string& err);

// Copies the program under test into dir and returns its path, for tests
// of paths relative to the program's own folder.
std::string CopyVarnoxTo(const std::string& dir);

// The console text of a run: the progress line, the given lines, the total.
std::string Report(const std::vector<std::string>& lines, const std::string& total);
// Text with "\n" line ends as the program under test prints it: with
// "\r\n" on Windows. Compare with ProgramRun::raw.
std::string AsPrinted(const std::string& text);
// The text of a run on Wine's console, which draws what it is given with
// controls of its own: it hides the cursor around each piece of text (one
// character of narrow output, a whole WriteConsoleW call) and moves over a
// blank rather than printing it. Without those, what is left is the text
// shown; any other control in it came from the program.
std::string WineConsoleText(const std::string& raw);

// FILETIME for a moment given as Unix seconds and nanoseconds.
uint64_t FileTime(int64_t seconds, int64_t nanoseconds = 0);
// A file's access and modification times, in nanoseconds since 1970.
struct Times {
  int64_t access;
  int64_t modify;
};
Times FileTimesOf(const std::string& path);

// An archive (pack.idx, pack.dat) and an output folder (out) side by side
// in a fresh temporary folder.
class ArchiveTest : public testing::Test {
 protected:
  ProgramRun Run(const archive_writer::ArchiveBuilder& archive, const RunOptions& options = {});
  ProgramRun Run(const archive_writer::IndexImage& index, const archive_writer::DataImage& data,
                 const RunOptions& options = {});
  test_support::Bytes Output(const std::string& name) const;

  test_support::TempDir dir_;
  std::string index_ = dir_ / "pack.idx";
  std::string out_ = dir_ / "out";
};

// The same with one file in the archive, a.txt ("alpha"), and the report
// of a run that writes it.
class OneFileArchiveTest : public ArchiveTest {
 protected:
  void SetUp() override;
  const std::string report_ = Report({"a.txt 5 bytes"}, "1 files 5 bytes");
};

}  // namespace e2e

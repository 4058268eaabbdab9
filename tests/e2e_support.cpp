#include "e2e_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace e2e {

std::string VarnoxBinary() {
  const char* env = std::getenv("VARNOX_BINARY");
  return env != nullptr && *env != '\0' ? env : VARNOX_BINARY_PATH;
}

std::string Launcher() {
  const char* env = std::getenv("VARNOX_LAUNCHER");
  return env != nullptr ? env : "";
}

bool TargetIsWindows() {
  const std::string binary = VarnoxBinary();
  return binary.size() >= 4 && binary.compare(binary.size() - 4, 4, ".exe") == 0;
}

std::string PackBinary() { return VARNOX_PACK_PATH; }

namespace {

// "\r\n" line ends as "\n"; the text unchanged unless every '\n' follows a '\r'.
std::string WithoutCarriageReturns(const std::string& text) {
  std::string lines;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return text;
    lines += text[i];
  }
  return lines;
}

}  // namespace

void StartWithDefaultSignals() {
  for (int signalNumber : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP}) signal(signalNumber, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

namespace {

// A pseudo-terminal in raw mode: [0] the side the test reads, [1] the
// program's standard output.
void OpenTerminal(int (&ends)[2], unsigned short columns) {
  ends[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (ends[0] < 0 || grantpt(ends[0]) != 0 || unlockpt(ends[0]) != 0) throw std::runtime_error("posix_openpt");
  ends[1] = open(ptsname(ends[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios mode;
  if (ends[1] < 0 || tcgetattr(ends[1], &mode) != 0) throw std::runtime_error("pseudo-terminal");
  cfmakeraw(&mode);
  tcsetattr(ends[1], TCSANOW, &mode);
  if (columns != 0) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = columns;
    ioctl(ends[1], TIOCSWINSZ, &size);
  }
}

// Makes openat2 fail with the given errno for this process and what it
// starts, as an older kernel or a sandbox would. False when it can't.
bool RefuseOpenat2(int error) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<uint32_t>(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace

ProgramRun Run(const std::vector<std::string>& args, const RunOptions& options) {
  int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
  if (options.terminal) {
    OpenTerminal(outPipe, options.terminalColumns);
  } else if (pipe2(outPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  if (pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const bool inputOnTerminal = options.inputOnTerminal && options.terminal;
  if (!inputOnTerminal && pipe2(inPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    dup2(inputOnTerminal ? outPipe[1] : inPipe[0], STDIN_FILENO);
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    if (chdir(options.cwd.c_str()) != 0) _exit(120);
    StartWithDefaultSignals();
    if (options.fileSizeLimit != RLIM_INFINITY) {
      rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.addressSpaceLimit != RLIM_INFINITY) {
      rlimit limit{options.addressSpaceLimit, options.addressSpaceLimit};
      setrlimit(RLIMIT_AS, &limit);
    }
    if (options.descriptorLimit != RLIM_INFINITY) {
      rlimit limit{options.descriptorLimit, options.descriptorLimit};
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (options.unprivileged && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(UNPRIVILEGED_ID) != 0 || setuid(UNPRIVILEGED_ID) != 0)) {
      _exit(UNPRIVILEGED_FAILED);
    }
    for (const std::string& entry : options.environment) putenv(const_cast<char*>(entry.c_str()));
    if (options.openat2Errno != 0 && !RefuseOpenat2(options.openat2Errno)) _exit(123);
    execv(argv[0], argv.data());
    _exit(121);
  }
  close(outPipe[1]);
  close(errPipe[1]);

  // The test keeps the pipe's reading end until the input is given, so
  // that a program that ended first can't make the write fail.
  bool inputGiven = false;
  auto giveInput = [&]() {
    inputGiven = true;
    if (inputOnTerminal) {
      (void)!write(outPipe[0], options.input.data(), options.input.size());
      return;
    }
    (void)!write(inPipe[1], options.input.data(), options.input.size());
    close(inPipe[1]);
    close(inPipe[0]);
  };
  if (!options.inputWhen) giveInput();

  ProgramRun run{{}, {}, -1, {}};
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open = 2;
  int status = 0;
  bool exited = false;
  while (open > 0) {
    // Helpers the program leaves running may hold the pipes open (Wine
    // starts its services with the first program's streams): once the
    // program has exited, what the pipes hold is all it printed.
    if (!exited && waitpid(pid, &status, WNOHANG) == pid) exited = true;
    int ready = poll(fds, 2, exited ? 0 : 100);
    if (ready < 0) continue;
    if (ready == 0 && exited) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
        if (i == 0 && !inputGiven && options.inputWhen(run.out)) giveInput();
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  if (!inputGiven && !inputOnTerminal) {
    close(inPipe[1]);
    close(inPipe[0]);
  }
  if (!exited) waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

bool ReasonLines(const std::string& err) {
  size_t at = 0;
  while (at < err.size()) {
    size_t end = err.find('\n', at);
    if (end == std::string::npos) return false;  // every line ends
    const std::string line = err.substr(at, end - at);
    if (line.rfind("varnox: ", 0) != 0 && line.rfind("Usage: varnox ", 0) != 0 &&
        line != "Try 'varnox --help' for more information.") {
      return false;
    }
    at = end + 1;
  }
  return true;
}

std::vector<std::string> ReasonsOf(const std::string& err) {
  std::vector<std::string> reasons;
  size_t at = 0;
  for (size_t end = err.find('\n'); end != std::string::npos; at = end + 1, end = err.find('\n', at)) {
    const std::string line = err.substr(at, end - at);
    if (line.rfind("varnox: ", 0) == 0) reasons.push_back(line);
  }
  return reasons;
}

namespace {

bool WineDidNotStart(const ProgramRun& run) { return run.status == 1 && run.out.empty() && run.err.empty(); }

}  // namespace

ProgramRun RunVarnox(const std::vector<std::string>& args, const RunOptions& options) {
  std::vector<std::string> argv;
  if (!Launcher().empty()) argv.push_back(Launcher());
  argv.push_back(options.binary.empty() ? VarnoxBinary() : options.binary);
  // Options are taken out before anything else, so one in front changes
  // nothing but the threads; a --threads of the test's own, later, wins.
  const char* threads = std::getenv("VARNOX_TEST_THREADS");
  if (threads != nullptr && *threads != '\0') argv.push_back(std::string("--threads=") + threads);
  argv.insert(argv.end(), args.begin(), args.end());
  ProgramRun run = Run(argv, options);
  // Under heavy parallel load Wine's loader now and then exits with 1
  // before the program runs, saying nothing. varnox never ends so: every
  // exit with 1 comes after the total line, and a refused command line
  // exits with 7. Such a start is tried again, twice at most; a program
  // that really ends so fails all three.
  for (int retry = 0; retry < 2 && !Launcher().empty() && WineDidNotStart(run); ++retry) {
    std::fprintf(stderr, "[e2e] Wine exited with 1 before the program printed anything; starting it again\n");
    run = Run(argv, options);
  }
  if (TargetIsWindows()) run.err = WithoutCarriageReturns(run.err);
  // varnox writes only its reasons and its usage there; anything else is
  // a sanitizer's report or a crash.
  if (!ReasonLines(run.err)) {
    ADD_FAILURE() << "varnox wrote other than reasons to standard error (status " << run.status << "):\n" << run.err;
  }
  run.raw = run.out;
  if (TargetIsWindows()) run.out = WithoutCarriageReturns(run.out);
  return run;
}

std::string CopyVarnoxTo(const std::string& dir) {
  std::string target = dir + (TargetIsWindows() ? "/varnox.exe" : "/varnox");
  std::filesystem::copy_file(VarnoxBinary(), target, std::filesystem::copy_options::overwrite_existing);
  return target;
}

std::string Report(const std::vector<std::string>& lines, const std::string& total) {
  std::string text = "Reading archive info...\n";
  for (const std::string& line : lines) text += line + "\n";
  return text + "Total : " + total + "\n";
}

std::string AsPrinted(const std::string& text) {
  if (!TargetIsWindows()) return text;
  std::string printed;
  for (char c : text) printed += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return printed;
}

namespace {

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

std::string WineConsoleText(const std::string& raw) {
  std::string text = Replaced(raw, "\x1b[?25l", "");
  text = Replaced(text, "\x1b[?25h", "");
  return Replaced(text, "\x1b[K\x1b[1C", " ");
}

uint64_t FileTime(int64_t seconds, int64_t nanoseconds) {
  return archive_writer::FileTimeFromUnixNanoseconds(seconds * 1000000000 + nanoseconds);
}

Times FileTimesOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return {-1, -1};
  return {int64_t{st.st_atim.tv_sec} * 1000000000 + st.st_atim.tv_nsec,
          int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
}

void OneFileArchiveTest::SetUp() {
  archive_writer::ArchiveBuilder archive = archive_writer::NewArchiveBuilder();
  archive_writer::AddFile(archive, "a.txt", test_support::ToBytes("alpha"));
  ASSERT_TRUE(archive_writer::WriteArchive(archive, index_));
}

ProgramRun ArchiveTest::Run(const archive_writer::ArchiveBuilder& archive, const RunOptions& options) {
  return Run(archive.index, archive.data, options);
}

ProgramRun ArchiveTest::Run(const archive_writer::IndexImage& index, const archive_writer::DataImage& data,
                            const RunOptions& options) {
  EXPECT_TRUE(archive_writer::WriteArchive(index, data, index_));
  return RunVarnox({index_, out_}, options);
}

test_support::Bytes ArchiveTest::Output(const std::string& name) const {
  return test_support::ReadFileBytes(out_ + "/" + name);
}

}  // namespace e2e

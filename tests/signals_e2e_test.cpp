// Signals as a Unix user meets them: a reader that goes away (`| head`),
// the file size limit, and interrupts while files are being written.
// varnox starts with the default action for each (see
// e2e::StartWithDefaultSignals), so what happens is its own doing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/hw_breakpoint.h>
#include <linux/perf_event.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"

using namespace archive_writer;
using e2e::Report;
using e2e::RunVarnox;
using test_support::Bytes;
using test_support::PathExists;
using test_support::ReadFileBytes;
using test_support::ToBytes;

namespace {

using Signals = e2e::ArchiveTest;

// Starts varnox with args (through the launcher, if any), its output into
// log, with the default action for every signal but `ignored` (0: none)
// and the NAME=VALUE entries of environment added to its environment.
pid_t StartVarnox(std::vector<std::string> args, const std::string& log, int ignored = 0,
                  std::vector<std::string> environment = {}) {
  args.insert(args.begin(), e2e::VarnoxBinary());
  if (!e2e::Launcher().empty()) args.insert(args.begin(), e2e::Launcher());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, STDOUT_FILENO);
    e2e::StartWithDefaultSignals();
    if (ignored != 0) signal(ignored, SIG_IGN);
    for (std::string& entry : environment) putenv(entry.data());
    execv(argv[0], argv.data());
    _exit(121);
  }
  return pid;
}

// Whether the program is still running; its status in *status once not.
bool Running(pid_t pid, int* status) { return waitpid(pid, status, WNOHANG) == 0; }

// Waits for the program to end and gives its status. The wait is for the
// program, however slowly the machine runs it (under ThreadSanitizer, at
// the lowest priority); only one that hangs is ended, after ten minutes,
// and fails the test.
int AwaitEnd(pid_t pid) {
  int status = 0;
  auto hung = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  while (Running(pid, &status)) {
    if (std::chrono::steady_clock::now() > hung) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "varnox did not end";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return status;
}

// Windows removes a file deleted while open once its last handle closes,
// and Wine's server closes the handles of an ended program a moment after
// the program is gone. So under Wine this waits for done(), until the
// server is done with the program (a minute at the most).
template <typename Done>
void AwaitHandlesClosed(Done done) {
  if (!e2e::TargetIsWindows()) return;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// On Linux a library preloaded into varnox holds its large writes until
// as many as the test wants are under way, then raises the interrupt
// (tests/interrupt_inside_writes.cpp): the scene is certain. varnox.exe
// under Wine can't be reached so; there the test sends the interrupt
// itself once the files exist, and a write may end first.
bool WritesCanBeHeld() { return !e2e::TargetIsWindows(); }

// The environment that holds every write of `from` bytes or more (by
// default 256 KiB: a large item's, or a piece of one streamed) until
// `writers` are under way, then raises signalNumber (0: none, the test
// sends it).
std::vector<std::string> HoldWrites(int writers, int signalNumber, size_t from = 262144) {
  return {std::string("LD_PRELOAD=") + INTERRUPT_INSIDE_WRITES_PATH, "VARNOX_TEST_HOLD_FROM=" + std::to_string(from),
          "VARNOX_TEST_HOLD_WRITERS=" + std::to_string(writers),
          "VARNOX_TEST_INTERRUPT=" + std::to_string(signalNumber)};
}

// A file an interrupt may leave: none, or the whole file.
bool AbsentOrWhole(const std::string& path, off_t size) {
  struct stat st;
  return stat(path.c_str(), &st) != 0 || st.st_size == size;
}

// Whether the folder holds a temporary file, which a large item is
// written into until it is whole.
bool HoldsTemporaryFile(const std::string& folder) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().rfind(".varnox-", 0) == 0) return true;
  }
  return false;
}

}  // namespace

// The reader of standard output goes away after the first line: every file
// is still written, and the exit status tells how the extraction went.
TEST_F(Signals, ClosedStandardOutputDoesNotStopTheExtraction) {
  // Far more than a pipe holds, so that varnox writes into the closed pipe.
  constexpr int FILES = 3000;
  ArchiveBuilder archive = NewArchiveBuilder();
  for (int i = 0; i < FILES; ++i) {
    AddFile(archive, "folder\\with a longish name\\file " + std::to_string(i), ToBytes(std::to_string(i)));
  }
  ASSERT_TRUE(WriteArchive(archive, index_));
  std::string command = "\"$@\" | head -1; exit ${PIPESTATUS[0]}";
  std::vector<std::string> args = {"/bin/bash", "-c", command, "bash"};
  if (!e2e::Launcher().empty()) args.push_back(e2e::Launcher());
  args.insert(args.end(), {e2e::VarnoxBinary(), index_, out_});
  e2e::ProgramRun run = e2e::Run(args);
  EXPECT_EQ(run.out, e2e::AsPrinted("Reading archive info...\n"));
  EXPECT_EQ(run.status, 0);
  for (int i = 0; i < FILES; i += 299) {
    EXPECT_EQ(Output("folder/with a longish name/file " + std::to_string(i)), ToBytes(std::to_string(i))) << i;
  }
  EXPECT_EQ(Output("folder/with a longish name/file " + std::to_string(FILES - 1)),
            ToBytes(std::to_string(FILES - 1)));
}

// An interrupt while a large file is being written removes that file, so no
// partial file stays under its final name; files finished before it stay
// (and later ones, whole, that another thread finished meanwhile), and
// varnox ends as the signal ends a program, for the shell to see. An
// interrupt that was ignored when varnox started (nohup) stays ignored.
// On Linux the write is held under way until the handler has the signal;
// under Wine, where the test sends it once the file exists, the write may
// have ended first, and the file may be whole (the program promises no
// more), or the whole run may have ended. SIGINT reaches varnox.exe as
// Ctrl-C there, which ends it with the status Windows gives an
// interrupted console program, 0xC000013A (of which Linux sees the low
// byte).
TEST_F(Signals, InterruptRemovesTheFileBeingWritten) {
  const bool windows = e2e::TargetIsWindows();
  const bool held = WritesCanBeHeld();
  constexpr int INTERRUPTED_ON_WINDOWS = 0xC000013A & 0xFF;
  // Under Wine, long enough to write that an interrupt mostly finds it
  // under way.
  const uint32_t BIG = held ? 32u << 20 : 512u << 20;
  ArchiveBuilder archive = NewArchiveBuilder();
  AddFile(archive, "first.txt", ToBytes("first"));
  AddRawItem(archive, "dir\\big.bin", StoredItem(BIG, {}, ZlibStreamOfZeros(BIG)));
  AddFile(archive, "after.txt", ToBytes("after"));
  ASSERT_TRUE(WriteArchive(archive, index_));

  // With --charset the file was made through the wide calls on Windows,
  // and is removed through them.
  struct Case {
    int signalNumber;
    bool ignoredAtStart;
    bool charset = false;
  };
  const Case cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGHUP, true}, {SIGINT, false, true}};
  int tried = 0, staged = 0;
  for (const Case& c : cases) {
    if (windows && c.signalNumber != SIGINT) continue;  // Wine makes Ctrl-C of SIGINT only
    std::string out = out_ + std::to_string(&c - cases);
    SCOPED_TRACE(std::string(strsignal(c.signalNumber)) + (c.ignoredAtStart ? ", ignored at start" : "") +
                 (c.charset ? ", --charset" : ""));
    std::vector<std::string> args = {index_, out};
    if (c.charset) args.insert(args.begin(), "--charset=CP1252");
    pid_t pid = StartVarnox(args, out + ".log", c.ignoredAtStart ? c.signalNumber : 0,
                            held ? HoldWrites(1, c.signalNumber) : std::vector<std::string>{});
    ASSERT_GE(pid, 0);
    const std::string big = out + "/dir/big.bin";
    // A large item is written into a temporary file beside its name, which
    // takes the name once the item is whole.
    auto underWay = [&out, &big] { return PathExists(big) || HoldsTemporaryFile(out + "/dir"); };
    int status = 0;
    bool sent = held;
    if (!held) {
      while (Running(pid, &status) && !underWay()) std::this_thread::sleep_for(std::chrono::microseconds(200));
      sent = underWay() && kill(pid, c.signalNumber) == 0;
    }
    if (!held && !sent) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    } else {
      status = AwaitEnd(pid);
    }
    ++tried;
    if (c.ignoredAtStart || !sent) {
      EXPECT_EQ(ReadFileBytes(out + "/first.txt"), ToBytes("first"));
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
      struct stat st;
      EXPECT_TRUE(stat(big.c_str(), &st) == 0 && st.st_size == off_t{BIG});
      EXPECT_EQ(ReadFileBytes(out + "/after.txt"), ToBytes("after"));
    } else {
      ++staged;
      if (windows) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == INTERRUPTED_ON_WINDOWS) << "status " << status;
      } else {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signalNumber) << "status " << status;
      }
      AwaitHandlesClosed([&big, BIG] { return AbsentOrWhole(big, off_t{BIG}); });
      if (held) {
        EXPECT_FALSE(PathExists(big)) << "the file being written was left";
      } else {
        EXPECT_TRUE(AbsentOrWhole(big, off_t{BIG})) << "a partial file under the final name";
      }
      AwaitHandlesClosed([&out] { return !HoldsTemporaryFile(out + "/dir"); });
      EXPECT_FALSE(HoldsTemporaryFile(out + "/dir")) << "the temporary file was left";
      // The large item streams while another thread may still be writing
      // the file before it, or may have written the one after it: each is
      // absent or whole.
      if (PathExists(out + "/first.txt")) {
        EXPECT_EQ(ReadFileBytes(out + "/first.txt"), ToBytes("first"));
      }
      if (PathExists(out + "/after.txt")) {
        EXPECT_EQ(ReadFileBytes(out + "/after.txt"), ToBytes("after"));
      }
    }
    std::remove(big.c_str());
  }
  if (tried > 1 && staged == 0) GTEST_SKIP() << "every run ended before the file being written was seen";
}

// An interrupt while several workers write large files at once removes
// every one of them, not only one writer's: no partial file stays under
// its final name. On Linux the three writes are held under way together
// until the handler has the signal, so that all three are removed; under
// Wine nothing makes them overlap, and each may be finished, whole, by
// the time the interrupt is taken.
TEST_F(Signals, InterruptRemovesTheFileOfEveryWriter) {
  constexpr int INTERRUPTED_ON_WINDOWS = 0xC000013A & 0xFF;
  const bool held = WritesCanBeHeld();
  const uint32_t BIG = held ? 16u << 20 : 256u << 20;
  constexpr int FILES = 3;
  const Bytes zeros = ZlibStreamOfZeros(BIG);
  ArchiveBuilder archive = NewArchiveBuilder();
  // Each in a folder of its own: small items of one folder go to one
  // worker together.
  for (int i = 0; i < FILES; ++i) {
    AddRawItem(archive, "d" + std::to_string(i) + "\\big", StoredItem(BIG, {}, zeros));
  }
  ASSERT_TRUE(WriteArchive(archive, index_));
  pid_t pid = StartVarnox({"--threads=" + std::to_string(FILES), index_, out_}, out_ + ".log", 0,
                          held ? HoldWrites(FILES, SIGINT) : std::vector<std::string>{});
  ASSERT_GE(pid, 0);
  auto path = [this](int i) { return out_ + "/d" + std::to_string(i) + "/big"; };
  int status = 0;
  if (!held) {
    auto allExist = [&path, this] {
      for (int i = 0; i < FILES; ++i) {
        if (!PathExists(path(i)) && !HoldsTemporaryFile(out_ + "/d" + std::to_string(i))) return false;
      }
      return true;
    };
    while (Running(pid, &status) && !allExist()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (!allExist()) GTEST_SKIP() << "the run ended before its files were seen";
    kill(pid, SIGINT);
  }
  status = AwaitEnd(pid);
  if (e2e::TargetIsWindows()) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == INTERRUPTED_ON_WINDOWS) << "status " << status;
  } else {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
  }
  AwaitHandlesClosed([&path, BIG] {
    bool all = true;
    for (int i = 0; i < FILES; ++i) all = all && AbsentOrWhole(path(i), off_t{BIG});
    return all;
  });
  for (int i = 0; i < FILES; ++i) {
    if (held) {
      EXPECT_FALSE(PathExists(path(i))) << path(i) << " was being written and was left";
    } else {
      EXPECT_TRUE(AbsentOrWhole(path(i), off_t{BIG})) << path(i) << " left partial";
    }
    const std::string folder = out_ + "/d" + std::to_string(i);
    AwaitHandlesClosed([&folder] { return !HoldsTemporaryFile(folder); });
    EXPECT_FALSE(HoldsTemporaryFile(folder)) << "a temporary file was left in " << folder;
  }
}

// An interrupt removes only a file this run created. Here it comes in the
// moment a create fails, raised by a library preloaded into varnox: the
// file that stood at the path, which varnox did not make, stays as it was.
TEST_F(Signals, InterruptWhenACreateFailsRemovesNothingElse) {
  if (e2e::TargetIsWindows()) GTEST_SKIP() << "the interrupt comes from a library preloaded into the Linux program";
  ASSERT_EQ(mkdir(out_.c_str(), 0755), 0);
  ASSERT_TRUE(WriteBytes(out_ + "/keep.txt", ToBytes("not varnox's")));
  ArchiveBuilder archive = NewArchiveBuilder();
  AddFile(archive, "before.txt", ToBytes("before"));
  AddFile(archive, "keep.txt", ToBytes("varnox's"));
  AddFile(archive, "after.txt", ToBytes("after"));
  e2e::ProgramRun run = Run(archive, {.environment = {std::string("LD_PRELOAD=") + CREATE_FAULTS_PATH,
                                                      "VARNOX_TEST_INTERRUPT_AT=keep.txt"}});
  EXPECT_EQ(run.status, 128 + SIGINT);
  EXPECT_EQ(Output("before.txt"), ToBytes("before"));
  EXPECT_EQ(Output("keep.txt"), ToBytes("not varnox's"));
  // Another thread may have written the later file meanwhile: whole.
  if (PathExists(out_ + "/after.txt")) {
    EXPECT_EQ(Output("after.txt"), ToBytes("after"));
  }
}

namespace {

// Whether this process may set a hardware watchpoint on its own memory
// (perf events), as tests/create_faults.cpp does in varnox: "" when it
// may, else why not (a sandbox that filters perf_event_open, a machine
// without debug registers, perf_event_paranoid above 2).
std::string WatchpointRefused() {
  static volatile int watched = 0;
  perf_event_attr watch{};
  watch.type = PERF_TYPE_BREAKPOINT;
  watch.size = sizeof watch;
  watch.bp_type = HW_BREAKPOINT_W;
  watch.bp_addr = reinterpret_cast<uintptr_t>(&watched);
  watch.bp_len = HW_BREAKPOINT_LEN_4;
  watch.sample_period = 1;
  watch.exclude_kernel = 1;
  watch.exclude_hv = 1;
  watch.disabled = 1;
  watch.sigtrap = 1;
  watch.remove_on_exec = 1;
  int fd = static_cast<int>(syscall(SYS_perf_event_open, &watch, 0, -1, -1, PERF_FLAG_FD_CLOEXEC));
  if (fd < 0) return std::string("no hardware watchpoint here: ") + std::strerror(errno);
  close(fd);
  return "";
}

}  // namespace

// An interrupt that comes while the main thread creates a file (it writes
// when an entry is tried alone, and when no worker could start), just as
// it marks the file as being created, ends the run as any interrupt does:
// held back until the create is over, then delivered, not lost. A library
// preloaded into varnox refuses a worker a descriptor for `target.txt`,
// so that the main thread tries it alone, and raises SIGINT right after
// that thread marks its row of files being written (a watchpoint).
TEST_F(Signals, InterruptAsTheMainThreadBeginsACreateEndsTheRun) {
  if (e2e::TargetIsWindows()) GTEST_SKIP() << "the interrupt comes from a library preloaded into the Linux program";
  const std::string refused = WatchpointRefused();
  if (!refused.empty()) GTEST_SKIP() << refused;
  ArchiveBuilder archive = NewArchiveBuilder();
  AddFile(archive, "before.txt", ToBytes("before"));
  AddFile(archive, "d\\target.txt", ToBytes("target"));
  AddFile(archive, "after.txt", ToBytes("after"));
  e2e::ProgramRun run = Run(archive, {.environment = {std::string("LD_PRELOAD=") + CREATE_FAULTS_PATH,
                                                      "VARNOX_TEST_NO_DESCRIPTOR_AT=target.txt",
                                                      "VARNOX_TEST_INTERRUPT_WHILE_CREATING=1"}});
  EXPECT_EQ(run.status, 128 + SIGINT);
  EXPECT_EQ(run.out.find("Total"), std::string::npos) << run.out;
  EXPECT_EQ(Output("before.txt"), ToBytes("before"));
  EXPECT_FALSE(PathExists(out_ + "/d/target.txt"));
  // Another thread may have written the later file meanwhile: whole.
  if (PathExists(out_ + "/after.txt")) {
    EXPECT_EQ(Output("after.txt"), ToBytes("after"));
  }
}

// An interrupt while eight threads extract many files, some large: every
// file left is whole and has its times, and every file whose line was
// printed is there. The test reads 60 lines of varnox's output, then
// sends the interrupt. On Linux the library that holds large writes holds
// those of the large files from entry 320 on, chosen by their sizes (each
// large file's size is its own), not by the order the threads reach them:
// every entry before 320 is written, so the main thread prints their
// lines, and the run can't have ended when the signal comes, however
// slowly the machine runs the test. (Letting the first 40 large writes
// through, whichever they were, could hold an early entry whose line the
// rest waited for, with nothing printed.) Under Wine the workers go on
// meanwhile, and the run may end first (the test is then skipped).
TEST_F(Signals, InterruptWithManyThreadsLeavesOnlyWholeFiles) {
  const bool windows = e2e::TargetIsWindows();
  constexpr int INTERRUPTED_ON_WINDOWS = 0xC000013A & 0xFF;
  constexpr int FILES = 1500;  // some 125 KB of lines, more than a pipe of 64 KiB pages holds
  constexpr size_t HELD_FROM_ENTRY = 320;
  struct Written {
    Bytes content;
    int64_t nanoseconds;  // its modification time past 1500000000 seconds
  };
  std::map<std::string, Written> contents;  // path below the output folder -> what it must hold
  ArchiveBuilder archive = NewArchiveBuilder(1);
  for (int i = 0; i < FILES; ++i) {
    const std::string folder = "folder " + std::to_string(i % 10);
    const std::string file = "a file with a name long enough to fill a pipe sooner " + std::to_string(i);
    // Among the first 400, one file in eight of just under 4 MiB (decoded
    // whole, written in one write): writing them takes most of the time
    // before the interrupt.
    const std::string text = "file " + std::to_string(i) + "\n";
    const size_t size = i < 400 && i % 8 == 0 ? (size_t{4} << 20) - 4096 + static_cast<size_t>(i)
                                              : text.size() * static_cast<size_t>(i % 7);
    Bytes content;
    while (content.size() < size) content.insert(content.end(), text.begin(), text.end());
    content.resize(size);
    const int64_t nanoseconds = int64_t{i} * 100;
    AddFile(archive, "run\\" + folder + "\\" + file, content,
            {0, e2e::FileTime(1500000000, nanoseconds), e2e::FileTime(1500000000, nanoseconds)});
    contents["run/" + folder + "/" + file] = {content, nanoseconds};
  }
  ASSERT_TRUE(WriteArchive(archive, index_));

  const bool held = WritesCanBeHeld();
  bool ended = false;  // under Wine, the run ended before the interrupt
  for (int signalNumber : {SIGINT, SIGTERM}) {
    if (windows && signalNumber != SIGINT) continue;  // Wine makes Ctrl-C of SIGINT only
    SCOPED_TRACE(strsignal(signalNumber));
    const std::string out = out_ + std::to_string(signalNumber);
    std::vector<std::string> args = {e2e::VarnoxBinary(), "--threads=8", index_, out};
    if (!e2e::Launcher().empty()) args.insert(args.begin(), e2e::Launcher());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    if (held) environment = HoldWrites(1, 0, (size_t{4} << 20) - 4096 + HELD_FROM_ENTRY);
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    ASSERT_GT(fcntl(pipeEnds[0], F_SETPIPE_SZ, 4096), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dup2(pipeEnds[1], STDOUT_FILENO);
      close(pipeEnds[0]);
      close(pipeEnds[1]);
      e2e::StartWithDefaultSignals();
      for (std::string& entry : environment) putenv(entry.data());
      execv(argv[0], argv.data());
      _exit(121);
    }
    close(pipeEnds[1]);
    // A guard only: the lines of the entries before the held ones come
    // whatever the timing. Should they not, the interrupt comes all the
    // same, and what the run leaves is checked as ever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    std::string console;
    // False once the pipe is closed and empty.
    auto readSome = [&]() {
      pollfd ready{pipeEnds[0], POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0) return true;
      char buffer[4096];
      ssize_t got = read(pipeEnds[0], buffer, sizeof buffer);
      if (got > 0) console.append(buffer, static_cast<size_t>(got));
      return got != 0;
    };
    while (std::count(console.begin(), console.end(), '\n') < 60 && std::chrono::steady_clock::now() < deadline) {
      if (!readSome()) break;
    }
    kill(pid, signalNumber);
    const int status = AwaitEnd(pid);
    if (!held && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      ended = true;
      continue;
    }
    while (readSome()) {
    }
    close(pipeEnds[0]);
    if (windows) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == INTERRUPTED_ON_WINDOWS) << "status " << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << "status " << status;
    }

    AwaitHandlesClosed([&out, &contents] {
      std::error_code error;
      for (std::filesystem::recursive_directory_iterator it(out, error), end; !error && it != end;
           it.increment(error)) {
        auto file = contents.find(std::filesystem::relative(it->path(), out).string());
        uintmax_t size = it->file_size(error);
        if (!error && file != contents.end() && size != file->second.content.size()) return false;
        error.clear();
      }
      return true;
    });

    // A line printed in full ("name N bytes") tells of a finished file.
    size_t printed = 0;
    for (size_t start = 0, end; (end = console.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string line = console.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() < 6 || line.compare(line.size() - 6, 6, " bytes") != 0) continue;
      std::string name = line.substr(0, line.rfind(' ', line.size() - 7));
      std::replace(name.begin(), name.end(), '\\', '/');
      ++printed;
      EXPECT_TRUE(PathExists(out + "/" + name)) << name;
    }
    EXPECT_GE(printed, 50u);
    size_t found = 0;
    for (const auto& file : std::filesystem::recursive_directory_iterator(out)) {
      if (file.is_directory()) continue;
      ++found;
      const std::string path = std::filesystem::relative(file.path(), out).string();
      auto it = contents.find(path);
      if (it == contents.end()) {
        ADD_FAILURE() << "a file no entry names: " << path;
        continue;
      }
      EXPECT_EQ(ReadFileBytes(out + "/" + path), it->second.content) << "not whole: " << path;
      EXPECT_EQ(e2e::FileTimesOf(out + "/" + path).modify, 1500000000 * int64_t{1000000000} + it->second.nanoseconds)
          << "without its times: " << path;
    }
    EXPECT_LT(found, size_t{FILES}) << "the run had ended: the test proves nothing";
  }
  if (ended) GTEST_SKIP() << "the run ended before the interrupt";
}

// A kill, which no handler sees, while files are replaced: every path
// holds its old file or its new one, never neither, with any threads.
// The kills fall at moments spread over the run.
TEST_F(Signals, AKillWhileReplacingLeavesTheOldFileOrTheNew) {
  if (e2e::TargetIsWindows()) GTEST_SKIP() << "Windows moves a file over another in one step; a kill is Linux's";
  constexpr int FILES = 3000;
  ArchiveBuilder before = NewArchiveBuilder(1);
  ArchiveBuilder after = NewArchiveBuilder(1);
  auto name = [](int i) { return "d" + std::to_string(i % 30) + "\\f" + std::to_string(i); };
  auto path = [](int i) { return "d" + std::to_string(i % 30) + "/f" + std::to_string(i); };
  for (int i = 0; i < FILES; ++i) {
    AddFile(before, name(i), ToBytes("old " + std::to_string(i)));
    AddFile(after, name(i), ToBytes("new file " + std::to_string(i)));
  }
  const std::string oldIndex = dir_ / "old.idx";
  ASSERT_TRUE(WriteArchive(before, oldIndex));
  ASSERT_TRUE(WriteArchive(after, index_));
  struct Way {
    const char* threads;
    std::vector<std::string> environment;
  };
  const Way ways[] = {{"--threads=1", {}},
                      {"--threads=8", {}},
                      {"--threads=64", {}}};
  int run = 0;
  for (const Way& way : ways) {
    for (int delayMs : {5, 15, 30, 60, 120}) {
      SCOPED_TRACE(std::string(way.threads) + ", kill after " + std::to_string(delayMs) + " ms");
      const std::string out = dir_ / ("out" + std::to_string(run++));
      ASSERT_EQ(RunVarnox({oldIndex, out}).status, 0);
      pid_t pid = StartVarnox({way.threads, index_, out}, dir_ / "log", 0, way.environment);
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      kill(pid, SIGKILL);
      AwaitEnd(pid);
      int lost = 0;
      for (int i = 0; i < FILES; ++i) {
        const Bytes content = ReadFileBytes(out + "/" + path(i));
        if (content != ToBytes("old " + std::to_string(i)) && content != ToBytes("new file " + std::to_string(i))) {
          ++lost;
        }
      }
      EXPECT_EQ(lost, 0) << "paths that hold neither file";
    }
  }
}

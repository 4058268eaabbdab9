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

// A zlib stream of `size` zero bytes, made without holding them all.
Bytes ZeroStream(uint64_t size) {
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, 1), Z_OK);
  Bytes zeros(1 << 20), out;
  Bytes chunk(1 << 16);
  for (uint64_t left = size;;) {
    uInt take = static_cast<uInt>(std::min<uint64_t>(left, zeros.size()));
    z.next_in = zeros.data();
    z.avail_in = take;
    left -= take;
    int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int result;
    do {
      z.next_out = chunk.data();
      z.avail_out = static_cast<uInt>(chunk.size());
      result = deflate(&z, flush);
      out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
    } while (z.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
    if (flush == Z_FINISH) break;
  }
  deflateEnd(&z);
  return out;
}

// Starts varnox with args (through the launcher, if any), its output into
// log, with the default action for every signal but `ignored` (0: none).
pid_t StartVarnox(std::vector<std::string> args, const std::string& log, int ignored = 0) {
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
    execv(argv[0], argv.data());
    _exit(121);
  }
  return pid;
}

// Windows removes a file deleted while open once its last handle closes,
// and Wine's server closes the handles of an ended program a moment after
// the program is gone. So under Wine this waits, up to 10 s, for done().
template <typename Done>
void AwaitHandlesClosed(Done done) {
  if (!e2e::TargetIsWindows()) return;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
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
// Under Wine, SIGINT reaches varnox.exe as Ctrl-C, which ends it with the
// status Windows gives an interrupted console program, 0xC000013A (of which
// Linux sees the low byte).
TEST_F(Signals, InterruptRemovesTheFileBeingWritten) {
  const bool windows = e2e::TargetIsWindows();
  constexpr int INTERRUPTED_ON_WINDOWS = 0xC000013A & 0xFF;
  constexpr uint32_t BIG = 512u << 20;
  ArchiveBuilder archive = NewArchiveBuilder();
  AddFile(archive, "first.txt", ToBytes("first"));
  AddRawItem(archive, "dir\\big.bin", StoredItem(BIG, {}, ZeroStream(BIG)));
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
  for (const Case& c : cases) {
    if (windows && c.signalNumber != SIGINT) continue;  // Wine makes Ctrl-C of SIGINT only
    std::string out = out_ + std::to_string(&c - cases);
    SCOPED_TRACE(std::string(strsignal(c.signalNumber)) + (c.ignoredAtStart ? ", ignored at start" : "") +
                 (c.charset ? ", --charset" : ""));
    std::vector<std::string> args = {index_, out};
    if (c.charset) args.insert(args.begin(), "--charset=CP1252");
    pid_t pid = StartVarnox(args, out + ".log", c.ignoredAtStart ? c.signalNumber : 0);
    ASSERT_GE(pid, 0);
    // Once the big file exists its single write is under way; it takes far
    // longer than one poll.
    const std::string big = out + "/dir/big.bin";
    int status = 0;
    bool sent = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (!sent && PathExists(big)) {
        struct stat st;
        ASSERT_EQ(stat(big.c_str(), &st), 0);
        EXPECT_LT(st.st_size, off_t{BIG}) << "the write had already ended: the test proves nothing";
        kill(pid, c.signalNumber);
        sent = true;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        FAIL() << "varnox did not end";
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_TRUE(sent);
    EXPECT_EQ(ReadFileBytes(out + "/first.txt"), ToBytes("first"));
    if (c.ignoredAtStart) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
      struct stat st;
      EXPECT_TRUE(stat(big.c_str(), &st) == 0 && st.st_size == off_t{BIG});
      EXPECT_EQ(ReadFileBytes(out + "/after.txt"), ToBytes("after"));
    } else {
      if (windows) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == INTERRUPTED_ON_WINDOWS) << "status " << status;
      } else {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signalNumber) << "status " << status;
      }
      AwaitHandlesClosed([&big] { return !PathExists(big); });
      EXPECT_FALSE(PathExists(big)) << "no partial file under the final name";
      // Another thread may have written the later file meanwhile: whole.
      if (PathExists(out + "/after.txt")) {
        EXPECT_EQ(ReadFileBytes(out + "/after.txt"), ToBytes("after"));
      }
    }
    std::remove(big.c_str());
  }
}

// An interrupt while several workers write large files at once removes
// every one of them, not only one writer's: no partial file stays under
// its final name. Those finished before it stay, whole.
TEST_F(Signals, InterruptRemovesTheFileOfEveryWriter) {
  constexpr int INTERRUPTED_ON_WINDOWS = 0xC000013A & 0xFF;
  constexpr uint32_t BIG = 256u << 20;
  constexpr int FILES = 3;
  const Bytes zeros = ZeroStream(BIG);
  ArchiveBuilder archive = NewArchiveBuilder();
  for (int i = 0; i < FILES; ++i) AddRawItem(archive, "big" + std::to_string(i), StoredItem(BIG, {}, zeros));
  ASSERT_TRUE(WriteArchive(archive, index_));
  pid_t pid = StartVarnox({"--threads=" + std::to_string(FILES), index_, out_}, out_ + ".log");
  ASSERT_GE(pid, 0);
  auto sizeOf = [this](int i) {
    struct stat st;
    return stat((out_ + "/big" + std::to_string(i)).c_str(), &st) == 0 ? off_t{st.st_size} : off_t{-1};
  };
  int status = 0;
  int partial = -1;  // files under way when the interrupt was sent
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    int existing = 0, underWay = 0;
    for (int i = 0; i < FILES; ++i) {
      off_t size = sizeOf(i);
      existing += size >= 0 ? 1 : 0;
      underWay += size >= 0 && size < off_t{BIG} ? 1 : 0;
    }
    if (partial < 0 && existing == FILES) {
      partial = underWay;
      kill(pid, SIGINT);
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      FAIL() << "varnox did not end";
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  EXPECT_GE(partial, 2) << "fewer than two writes were under way together: the test proves little";
  if (e2e::TargetIsWindows()) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == INTERRUPTED_ON_WINDOWS) << "status " << status;
  } else {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
  }
  auto goneOrWhole = [&sizeOf](int i) {
    off_t size = sizeOf(i);
    return size < 0 || size == off_t{BIG};
  };
  AwaitHandlesClosed([&goneOrWhole] {
    bool all = true;
    for (int i = 0; i < FILES; ++i) all = all && goneOrWhole(i);
    return all;
  });
  for (int i = 0; i < FILES; ++i) EXPECT_TRUE(goneOrWhole(i)) << "big" << i << " left partial: " << sizeOf(i) << " bytes";
}

// An interrupt removes only a file this run created. Here it comes in the
// moment a create fails, raised by a library preloaded into varnox: the
// file that stood at the path, which varnox did not make, stays as it was.
TEST_F(Signals, InterruptWhenACreateFailsRemovesNothingElse) {
  if (e2e::TargetIsWindows()) GTEST_SKIP() << "the interrupt comes from a library preloaded into the Linux program";
  if (e2e::VARNOX_IS_SANITIZED) GTEST_SKIP() << "the sanitizers' runtime must come first among the libraries";
  ASSERT_EQ(mkdir(out_.c_str(), 0755), 0);
  ASSERT_TRUE(WriteBytes(out_ + "/keep.txt", ToBytes("not varnox's")));
  ArchiveBuilder archive = NewArchiveBuilder();
  AddFile(archive, "before.txt", ToBytes("before"));
  AddFile(archive, "keep.txt", ToBytes("varnox's"));
  AddFile(archive, "after.txt", ToBytes("after"));
  e2e::ProgramRun run = Run(archive, {.environment = {std::string("LD_PRELOAD=") + INTERRUPT_ON_FAILED_CREATE_PATH,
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
  if (e2e::VARNOX_IS_SANITIZED) GTEST_SKIP() << "the sanitizers' runtime must come first among the libraries";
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
// printed is there. The test stops reading varnox's output after 60 lines,
// long before the end, and only then interrupts it: once the pipe (set to
// its smallest) and varnox's own buffer are full, varnox waits, so it can't
// have finished when the signal comes, however slowly the machine runs.
// Large files early on make it likely that some are being written then.
TEST_F(Signals, InterruptWithManyThreadsLeavesOnlyWholeFiles) {
  const bool windows = e2e::TargetIsWindows();
  constexpr int INTERRUPTED_ON_WINDOWS = 0xC000013A & 0xFF;
  constexpr int FILES = 1500;  // some 125 KB of lines, more than a pipe of 64 KiB pages holds
  struct Written {
    Bytes content;
    int64_t nanoseconds;  // its modification time past 1500000000 seconds
  };
  std::map<std::string, Written> contents;  // path below the output folder -> what it must hold
  ArchiveBuilder archive = NewArchiveBuilder(1);
  for (int i = 0; i < FILES; ++i) {
    const std::string folder = "folder " + std::to_string(i % 10);
    const std::string file = "a file with a name long enough to fill a pipe sooner " + std::to_string(i);
    // Among the first 400, one file in eight of 4 MiB or so: writing them
    // takes most of the time before the interrupt.
    const std::string text = "file " + std::to_string(i) + "\n";
    const size_t size =
        i < 400 && i % 8 == 0 ? (size_t{4} << 20) + static_cast<size_t>(i) : text.size() * static_cast<size_t>(i % 7);
    Bytes content;
    while (content.size() < size) content.insert(content.end(), text.begin(), text.end());
    content.resize(size);
    const int64_t nanoseconds = int64_t{i} * 100;
    AddFile(archive, "run\\" + folder + "\\" + file, content,
            {0, e2e::FileTime(1500000000, nanoseconds), e2e::FileTime(1500000000, nanoseconds)});
    contents["run/" + folder + "/" + file] = {content, nanoseconds};
  }
  ASSERT_TRUE(WriteArchive(archive, index_));

  for (int signalNumber : {SIGINT, SIGTERM}) {
    if (windows && signalNumber != SIGINT) continue;  // Wine makes Ctrl-C of SIGINT only
    SCOPED_TRACE(strsignal(signalNumber));
    const std::string out = out_ + std::to_string(signalNumber);
    std::vector<std::string> args = {e2e::VarnoxBinary(), "--threads=8", index_, out};
    if (!e2e::Launcher().empty()) args.insert(args.begin(), e2e::Launcher());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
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
      execv(argv[0], argv.data());
      _exit(121);
    }
    close(pipeEnds[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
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
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "varnox did not end";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
}

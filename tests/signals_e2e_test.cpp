// Signals as a Unix user meets them: a reader that goes away (`| head`),
// the file size limit, and interrupts while a file is being written.
// varnox starts with the default action for each (see
// e2e::StartWithDefaultSignals), so what happens is its own doing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <thread>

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
    std::vector<std::string> args = {e2e::VarnoxBinary(), index_, out};
    if (c.charset) args.insert(args.begin() + 1, "--charset=CP1252");
    if (!e2e::Launcher().empty()) args.insert(args.begin(), e2e::Launcher());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::string log = out + ".log";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, STDOUT_FILENO);
      e2e::StartWithDefaultSignals();
      if (c.ignoredAtStart) signal(c.signalNumber, SIG_IGN);
      execv(argv[0], argv.data());
      _exit(121);
    }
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
      EXPECT_FALSE(PathExists(big)) << "no partial file under the final name";
      // Another thread may have written the later file meanwhile: whole.
      if (PathExists(out + "/after.txt")) {
        EXPECT_EQ(ReadFileBytes(out + "/after.txt"), ToBytes("after"));
      }
    }
    std::remove(big.c_str());
  }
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

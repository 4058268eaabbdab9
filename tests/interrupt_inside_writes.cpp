// Preloaded into varnox by the interrupt tests, so that the scene they
// check comes about for certain, however loaded the machine: every write
// of at least $VARNOX_TEST_HOLD_FROM bytes writes its first half, then is
// held. Once $VARNOX_TEST_HOLD_WRITERS writes are held together,
// the last to arrive raises signal $VARNOX_TEST_INTERRUPT at the process,
// as a user would, and none of them goes on: the program's handler must
// remove every file being written and end the process. Where the signal
// is ignored (as under nohup) they all go on instead, and finish. Without
// a signal to raise, held writes stay held until the test sends one: the
// run can't end first.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <ctime>

namespace {

using WriteFunction = ssize_t (*)(int, const void*, size_t);

std::atomic<int> held{0};
std::atomic<bool> released{false};

size_t Setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::strtoull(value, nullptr, 10) : 0;
}

ssize_t WriteAll(WriteFunction real, int fd, const char* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = real(fd, data + done, length - done);
    if (n <= 0) return done > 0 ? static_cast<ssize_t>(done) : n;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

void Pause() {
  timespec millisecond{0, 1000000};
  nanosleep(&millisecond, nullptr);
}

}  // namespace

extern "C" ssize_t write(int fd, const void* buffer, size_t length) {
  static const auto real = reinterpret_cast<WriteFunction>(dlsym(RTLD_NEXT, "write"));
  static const size_t from = Setting("VARNOX_TEST_HOLD_FROM");
  static const int writers = static_cast<int>(Setting("VARNOX_TEST_HOLD_WRITERS"));
  static const int signalNumber = static_cast<int>(Setting("VARNOX_TEST_INTERRUPT"));
  if (from == 0 || length < from || writers == 0) return real(fd, buffer, length);
  const char* data = static_cast<const char*>(buffer);
  ssize_t first = WriteAll(real, fd, data, length / 2);
  if (first != static_cast<ssize_t>(length / 2)) return first;
  if (held.fetch_add(1) + 1 == writers && signalNumber != 0) {
    struct sigaction current;
    sigaction(signalNumber, nullptr, &current);
    if (current.sa_handler == SIG_IGN) {
      released.store(true);
    } else {
      // To the process, not this thread: it reaches the thread that takes
      // interrupts. The handler ends the process; until then every held
      // write stays under way.
      kill(getpid(), signalNumber);
    }
  }
  while (!released.load()) Pause();
  ssize_t rest = WriteAll(real, fd, data + length / 2, length - length / 2);
  return rest < 0 ? first : first + rest;
}

// Preloaded into varnox by a signals test: when creating the file named by
// $VARNOX_TEST_INTERRUPT_AT fails, SIGINT is sent to the process right then
// (as a user's Ctrl-C is: to the process, whichever thread creates), in the
// moment between the failed create and whatever varnox does next.
#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

using OpenatFunction = int (*)(int, const char*, int, ...);
using YieldFunction = int (*)();

bool IsMainThread() { return syscall(SYS_gettid) == getpid(); }

// The main thread's handler, taking an interrupt while a worker creates a
// file, waits for that create, yielding meanwhile: then it has marked the
// interrupt taken.
std::atomic<bool> handlerWaits{false};

// The interrupt goes to the process, and the main thread's handler takes
// it (a worker thread blocks it). The create "returns" only once the
// handler has it, so that what follows is what happens after an interrupt
// in this moment, not before it, however late the main thread runs. On
// the main thread itself the handler runs before kill returns.
void InterruptAndWait() {
  kill(getpid(), SIGINT);
  if (IsMainThread()) return;
  while (!handlerWaits.load()) {
    timespec millisecond{0, 1000000};
    nanosleep(&millisecond, nullptr);
  }
}

int Intercept(int dirfd, const char* path, int flags, mode_t mode) {
  auto real = reinterpret_cast<OpenatFunction>(dlsym(RTLD_NEXT, "openat"));
  int fd = real(dirfd, path, flags, mode);
  const char* target = std::getenv("VARNOX_TEST_INTERRUPT_AT");
  if (fd < 0 && (flags & O_CREAT) != 0 && target != nullptr) {
    const char* slash = std::strrchr(path, '/');
    if (std::strcmp(slash != nullptr ? slash + 1 : path, target) == 0) InterruptAndWait();
  }
  return fd;
}

mode_t ModeOf(int flags, va_list args) { return (flags & O_CREAT) != 0 ? va_arg(args, mode_t) : 0; }

}  // namespace

extern "C" int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = ModeOf(flags, args);
  va_end(args);
  return Intercept(dirfd, path, flags, mode);
}

// The same call under its large-file name (one and the same on 64-bit systems).
extern "C" int openat64(int dirfd, const char* path, int flags, ...) __attribute__((alias("openat")));

namespace {

// Looked up before the program starts: the handler calls sched_yield, and
// dlsym has no place in a signal handler.
YieldFunction realYield = nullptr;
__attribute__((constructor)) void FindRealYield() {
  realYield = reinterpret_cast<YieldFunction>(dlsym(RTLD_NEXT, "sched_yield"));
}

}  // namespace

extern "C" int sched_yield() {
  if (IsMainThread()) handlerWaits.store(true);
  return realYield();
}

// Preloaded into varnox by a signals test: when creating the file named by
// $VARNOX_TEST_INTERRUPT_AT fails, SIGINT is sent to the process right then
// (as a user's Ctrl-C is: to the process, whichever thread creates), in the
// moment between the failed create and whatever varnox does next.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

using OpenatFunction = int (*)(int, const char*, int, ...);

// The interrupt goes to the process, and the main thread's handler takes
// it (a worker thread blocks it). The create "returns" only once the
// handler has it, so that what follows is what happens after an interrupt
// in this moment, not before it.
void InterruptAndWait() {
  kill(getpid(), SIGINT);
  for (int tries = 0; tries < 10000; ++tries) {
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGINT) != 1) break;
    usleep(1000);
  }
  usleep(100000);  // the handler's first steps, on another thread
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

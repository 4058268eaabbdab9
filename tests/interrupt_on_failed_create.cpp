// Preloaded into varnox by a signals test: when creating the file named by
// $VARNOX_TEST_INTERRUPT_AT fails, SIGINT is raised right then, in the
// moment between the failed create and whatever varnox does next.
#include <dlfcn.h>
#include <fcntl.h>

#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

using OpenatFunction = int (*)(int, const char*, int, ...);

int Intercept(int dirfd, const char* path, int flags, mode_t mode) {
  auto real = reinterpret_cast<OpenatFunction>(dlsym(RTLD_NEXT, "openat"));
  int fd = real(dirfd, path, flags, mode);
  const char* target = std::getenv("VARNOX_TEST_INTERRUPT_AT");
  if (fd < 0 && (flags & O_CREAT) != 0 && target != nullptr) {
    const char* slash = std::strrchr(path, '/');
    if (std::strcmp(slash != nullptr ? slash + 1 : path, target) == 0) std::raise(SIGINT);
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

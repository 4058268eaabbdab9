// Preloaded into varnox by the tests of output-file creates, to bring
// about moments a run seldom meets by itself:
//
// - $VARNOX_TEST_NO_DESCRIPTOR_AT names a file: the first time a worker
//   thread creates it, the create fails with EMFILE, as it would under a
//   limit on descriptors, so that the entry is tried again alone on the
//   main thread.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

using OpenatFunction = int (*)(int, const char*, int, ...);

std::atomic<bool> descriptorRefused{false};

bool IsMainThread() { return syscall(SYS_gettid) == getpid(); }

const char* BaseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

int Intercept(int dirfd, const char* path, int flags, mode_t mode) {
  static const auto real = reinterpret_cast<OpenatFunction>(dlsym(RTLD_NEXT, "openat"));
  const char* target = std::getenv("VARNOX_TEST_NO_DESCRIPTOR_AT");
  if (target != nullptr && (flags & O_CREAT) != 0 && !IsMainThread() && std::strcmp(BaseName(path), target) == 0 &&
      !descriptorRefused.exchange(true)) {
    errno = EMFILE;
    return -1;
  }
  return real(dirfd, path, flags, mode);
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

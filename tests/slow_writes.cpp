// Preloaded into varnox by a terminal test: every write of 64 KiB or more
// takes $VARNOX_TEST_WRITE_DELAY_MS milliseconds longer, so that a large
// file is written slowly enough for its line to show how far it is, on
// any machine.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>

namespace {

using WriteFunction = ssize_t (*)(int, const void*, size_t);

}  // namespace

extern "C" ssize_t write(int fd, const void* data, size_t length) {
  static const auto real = reinterpret_cast<WriteFunction>(dlsym(RTLD_NEXT, "write"));
  static const char* delay = std::getenv("VARNOX_TEST_WRITE_DELAY_MS");
  if (length >= (64u << 10) && delay != nullptr) usleep(static_cast<useconds_t>(std::atoi(delay)) * 1000);
  return real(fd, data, length);
}

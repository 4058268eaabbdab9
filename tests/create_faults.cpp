// Preloaded into varnox by the tests of output-file creates, to bring
// about moments a run seldom meets by itself:
//
// - $VARNOX_TEST_NO_DESCRIPTOR_AT names a file: the first time a worker
//   thread creates it, the create fails with EMFILE, as it would under a
//   limit on descriptors, so that the entry is tried again alone on the
//   main thread.
// - $VARNOX_TEST_INTERRUPT_AT names a file: when creating it fails, SIGINT
//   is sent to the process right then (as a user's Ctrl-C is: to the
//   process, whichever thread creates), in the moment between the failed
//   create and whatever varnox does next.
// - $VARNOX_TEST_INTERRUPT_WHILE_CREATING set: SIGINT comes the moment the
//   main thread marks its row of the table of files being written as
//   creating, before the create looks whether an interrupt was taken.
//   Nothing is called there, so a hardware watchpoint on the row (perf
//   events) stops the thread right after that store, and the trap raises
//   the interrupt. The table is found through the test hook the program
//   declares for it (src/platform/output_files_test_hook.h), by its
//   symbol in the executable.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <linux/hw_breakpoint.h>
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/output_files_test_hook.h"

namespace {

using OpenatFunction = int (*)(int, const char*, int, ...);
using YieldFunction = int (*)();

// The hook that holds the address of the table of files being written:
// its rows' state first, TEST_CREATING_OUTPUT_FILE when a create is under
// way.
constexpr char OUTPUT_FILES_HOOK_SYMBOL[] = "varnox_test_output_files";

std::atomic<bool> descriptorRefused{false};

bool IsMainThread() { return syscall(SYS_gettid) == getpid(); }

const char* BaseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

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
  static const auto real = reinterpret_cast<OpenatFunction>(dlsym(RTLD_NEXT, "openat"));
  const char* refuseAt = std::getenv("VARNOX_TEST_NO_DESCRIPTOR_AT");
  if (refuseAt != nullptr && (flags & O_CREAT) != 0 && !IsMainThread() &&
      std::strcmp(BaseName(path), refuseAt) == 0 && !descriptorRefused.exchange(true)) {
    errno = EMFILE;
    return -1;
  }
  int fd = real(dirfd, path, flags, mode);
  const char* interruptAt = std::getenv("VARNOX_TEST_INTERRUPT_AT");
  if (fd < 0 && (flags & O_CREAT) != 0 && interruptAt != nullptr && std::strcmp(BaseName(path), interruptAt) == 0) {
    const int error = errno;
    InterruptAndWait();
    errno = error;
  }
  return fd;
}

mode_t ModeOf(int flags, va_list args) { return (flags & O_CREAT) != 0 ? va_arg(args, mode_t) : 0; }

// Where the main program is loaded, for its symbols' addresses.
int FindLoadBias(dl_phdr_info* info, size_t, void* bias) {
  *static_cast<uintptr_t*>(bias) = info->dlpi_addr;
  return 1;  // the first object is the program itself
}

// The address of a symbol of the executable's own (not exported, so not
// for dlsym), from its symbol table; 0 when it has none.
uintptr_t FindProgramSymbol(const char* name) {
  int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return 0;
  void* mapped = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (mapped == MAP_FAILED) return 0;
  const auto* bytes = static_cast<const unsigned char*>(mapped);
  const auto* header = reinterpret_cast<const Elf64_Ehdr*>(bytes);
  const auto* sections = reinterpret_cast<const Elf64_Shdr*>(bytes + header->e_shoff);
  uintptr_t value = 0;
  for (unsigned i = 0; i < header->e_shnum && value == 0; ++i) {
    if (sections[i].sh_type != SHT_SYMTAB) continue;
    const auto* symbols = reinterpret_cast<const Elf64_Sym*>(bytes + sections[i].sh_offset);
    const char* names = reinterpret_cast<const char*>(bytes + sections[sections[i].sh_link].sh_offset);
    for (size_t s = 0; s < sections[i].sh_size / sizeof(Elf64_Sym); ++s) {
      if (std::strcmp(names + symbols[s].st_name, name) == 0) value = symbols[s].st_value;
    }
  }
  munmap(mapped, static_cast<size_t>(st.st_size));
  if (value == 0) return 0;
  uintptr_t bias = 0;
  dl_iterate_phdr(FindLoadBias, &bias);
  return bias + value;
}

const volatile int* watchedState = nullptr;
int watchpoint = -1;

// After each store to the main thread's row: once it says Creating, the
// interrupt comes, as a user's Ctrl-C would, and the watch ends. The
// program's handler runs (inside this one) before the thread goes on.
void OnWatchpoint(int, siginfo_t*, void*) {
  if (watchpoint < 0 || *watchedState != TEST_CREATING_OUTPUT_FILE) return;
  ioctl(watchpoint, PERF_EVENT_IOC_DISABLE, 0);
  close(watchpoint);
  watchpoint = -1;
  kill(getpid(), SIGINT);
}

// Watches the main thread's row (writer 0: the first) from the start.
// When that can't be done, the run ends at once with status 125, so that
// the test can't pass by not being staged.
__attribute__((constructor)) void WatchMainThreadRow() {
  if (std::getenv("VARNOX_TEST_INTERRUPT_WHILE_CREATING") == nullptr) return;
  uintptr_t hook = FindProgramSymbol(OUTPUT_FILES_HOOK_SYMBOL);
  // The program's relocations are done before any constructor runs, this
  // one included: the hook holds the table's address.
  uintptr_t table = hook != 0 ? reinterpret_cast<uintptr_t>(*reinterpret_cast<void* const*>(hook)) : 0;
  if (table == 0) {
    std::fputs("create_faults: no table of files being written in the program\n", stderr);
    _exit(125);
  }
  watchedState = reinterpret_cast<const volatile int*>(table);
  struct sigaction action{};
  action.sa_sigaction = OnWatchpoint;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTRAP, &action, nullptr);
  perf_event_attr watch{};
  watch.type = PERF_TYPE_BREAKPOINT;
  watch.size = sizeof watch;
  watch.bp_type = HW_BREAKPOINT_W;
  watch.bp_addr = table;
  watch.bp_len = HW_BREAKPOINT_LEN_4;
  watch.sample_period = 1;
  watch.exclude_kernel = 1;
  watch.exclude_hv = 1;
  watch.sigtrap = 1;  // a SIGTRAP to this thread at each store, right after it
  watch.remove_on_exec = 1;
  // This thread only: the main thread, the only writer of its row.
  watchpoint = static_cast<int>(syscall(SYS_perf_event_open, &watch, 0, -1, -1, PERF_FLAG_FD_CLOEXEC));
  if (watchpoint < 0) {
    std::perror("create_faults: perf_event_open");
    _exit(125);
  }
}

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

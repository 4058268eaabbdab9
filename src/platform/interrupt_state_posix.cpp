// Linux side of the interrupt state: the table of files being written, one
// row per writer, and the interrupt taken. The output folder's writers
// fill their rows; the handler (signals_posix.cpp) hands the interrupt
// here, which removes the file every writer is writing, waiting out a
// worker's create and holding an interrupt back while the main thread's
// own create is under way, then ends the process with the signal.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include "platform/interrupts.h"
#include "platform/output_files_test_hook.h"

namespace {

OutputFileRow outputFiles[MAX_OUTPUT_WRITERS];
// Set first thing by the handler: from then on no writer starts a create.
std::atomic<int> interruptTaken{0};

// An interrupt that came while the main thread was creating a file:
// whether it exists is known only once the create returns, so the
// interrupt waits until then. Cheaper than blocking the signals around
// every create.
volatile sig_atomic_t deferredInterrupt = 0;

// Removes the file of every row and ends the process as the signal ends
// it. A worker's create in progress is waited for (it is one system call
// on another thread), and none starts any more.
void EndForInterrupt(int signalNumber) {
  for (OutputFileRow& row : outputFiles) {
    int state = row.state.load();
    while (state == CREATING_OUTPUT_FILE) {
      sched_yield();
      state = row.state.load();
    }
    // Only a file this run created is ever removed.
    if (state == OUTPUT_FILE_OPEN && row.state.compare_exchange_strong(state, REMOVING_OUTPUT_FILE)) {
      unlinkat(row.folder, row.name, 0);
    }
  }
  // Back to the default action, and SA_NODEFER lets the signal through at
  // once: the process ends as the signal ends it, which shells and
  // `set -e` scripts can see.
  struct sigaction fallback{};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signalNumber, &fallback, nullptr);
  // Returns only where the signal is held back until the handler returns
  // (as under ThreadSanitizer), which then ends the process.
  raise(signalNumber);
}

}  // namespace

#ifdef VARNOX_TEST_HOOKS
// The table for tests, laid out as output_files_test_hook.h says; only in
// a build with test hooks.
static_assert(offsetof(OutputFileRow, state) == 0 && sizeof(std::atomic<int>) == sizeof(int) &&
                  CREATING_OUTPUT_FILE == TEST_CREATING_OUTPUT_FILE,
              "the rows no longer begin as tests expect");
extern "C" {
void* const varnox_test_output_files = outputFiles;
}
#endif

OutputFileRow& RowOf(Writer writer) { return outputFiles[writer.number]; }

bool InterruptTaken() { return interruptTaken.load() != 0; }

void LeaveCreate(OutputFileRow& row, Writer writer, int state) {
  row.state.store(state);
  if (IsMainThread(writer) && deferredInterrupt != 0) EndForInterrupt(deferredInterrupt);
}

void TakeInterrupt(int signalNumber) {
  // Where the handler returns (the interrupt held back, or the signal
  // delivered only once it returns, as under ThreadSanitizer), the code it
  // interrupted finds errno as it left it.
  const int savedErrno = errno;
  interruptTaken.store(signalNumber);
  // The handler runs on the main thread: a create of its own in progress
  // can't be waited for here.
  if (outputFiles[0].state.load() == CREATING_OUTPUT_FILE) {
    deferredInterrupt = signalNumber;
  } else {
    EndForInterrupt(signalNumber);
  }
  errno = savedErrno;
}

// Linux side of the interrupts: a handler on the main thread, where the
// worker threads leave them, removes the file every writer is writing,
// waiting out a worker's create and holding an interrupt back while the
// main thread's own create is under way, then ends the process with the
// signal.
#include "platform/signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include "platform/interrupts.h"

namespace {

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

void LeaveCreate(OutputFileRow& row, Writer writer, int state) {
  row.state.store(state);
  if (IsMainThread(writer) && deferredInterrupt != 0) EndForInterrupt(deferredInterrupt);
}

namespace {

void OnInterrupt(int signalNumber) {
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

}  // namespace

void InstallSignalHandling() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  for (int signalNumber : INTERRUPTS) {
    struct sigaction current;
    if (sigaction(signalNumber, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction action{};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_NODEFER;
    sigaction(signalNumber, &action, nullptr);
  }
}

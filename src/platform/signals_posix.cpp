// Linux side of the interrupts: a handler on the main thread, where the
// worker threads leave them, hands each to the interrupt state
// (interrupt_state_posix.cpp), which removes the files being written and
// ends the process with the signal.
#include "platform/signals.h"

#include <csignal>

#include "platform/interrupts.h"

namespace {

void OnInterrupt(int signalNumber) { TakeInterrupt(signalNumber); }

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

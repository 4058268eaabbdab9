// Windows side of the interrupts: a console control handler, on a thread
// of its own, waits for every create under way, removes the file every
// writer is writing and ends the process as Ctrl-C does.
#include "platform/signals.h"

#include "platform/interrupts.h"

namespace {

// The status Windows gives a console program ended by Ctrl-C.
constexpr UINT STATUS_INTERRUPTED = 0xC000013A;

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  RemoveOutputFilesForInterrupt();
  // Not ExitProcess: it would run the runtime's clean-up while the other
  // threads, stopped anywhere, may hold its locks.
  TerminateProcess(GetCurrentProcess(), STATUS_INTERRUPTED);
  return TRUE;
}

}  // namespace

void InstallSignalHandling() {
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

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
  // Never released: the process ends holding it, and a writer that comes
  // to the lock waits there until it does.
  AcquireSRWLockExclusive(&outputFileLock);
  interruptTaken = true;
  // The files were opened with FILE_SHARE_DELETE: deleting one while its
  // writer still writes marks it, and it goes when the process ends and
  // its handle closes. Only rows of files this run created are open.
  for (const OutputFileRow& row : outputFiles) {
    if (row.open) DeleteOutputFile(row);
  }
  // Not ExitProcess: it would run the runtime's clean-up while the other
  // threads, stopped anywhere, may hold its locks.
  TerminateProcess(GetCurrentProcess(), STATUS_INTERRUPTED);
  return TRUE;
}

}  // namespace

void InstallSignalHandling() {
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

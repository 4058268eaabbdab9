// Windows side of the platform layer. The Windows calls the program makes
// are the system's own (platform.h includes their headers); this file gives
// the runtime facilities, over the C runtime's descriptor calls, in binary
// mode so that bytes pass unchanged. Path texts reach the ANSI calls as
// they are, or, once they are UTF-8 (--charset), the wide calls as UTF-16.
#include "platform/platform.h"
#include "platform/interrupts.h"
#include "platform/path_conversion.h"

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <mbstring.h>
#include <share.h>
#include <sys/stat.h>

#include <process.h>
#include <shellapi.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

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

// Windows side of the interrupt state: the table of files being written,
// one row per writer, its lock and the interrupt taken. The output
// folder's writers fill their rows under the lock taken shared, so that
// writers never wait for each other; the console control handler
// (signals_win32.cpp) takes it exclusive, so that it waits for every
// create in progress and acts between none.
#include "platform/interrupts.h"

namespace {

SRWLOCK outputFileLock = SRWLOCK_INIT;  // ready without start-up, for any caller
OutputFileRow outputFiles[MAX_OUTPUT_WRITERS];
// Set by the handler under the exclusive lock, read under the shared one:
// from then on no create and no replacement starts.
bool interruptTaken = false;

}  // namespace

OutputFileRow& RowOf(Writer writer) { return outputFiles[writer.number]; }

void AcquireOutputFileRows() { AcquireSRWLockShared(&outputFileLock); }
void ReleaseOutputFileRows() { ReleaseSRWLockShared(&outputFileLock); }
bool InterruptTaken() { return interruptTaken; }

void DeleteOutputFile(const OutputFileRow& row) {
  if (PathTextsAreUtf8()) {
    DeleteFileW(row.widePath);
  } else {
    DeleteFileA(row.path);
  }
}

void RemoveOutputFilesForInterrupt() {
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
}

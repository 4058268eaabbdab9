// Windows side of the platform layer. The Windows calls the program makes
// are the system's own (platform.h includes their headers); this file gives
// only the runtime facilities, over the C runtime's descriptor calls, in
// binary mode so that bytes pass unchanged.
#include "platform/platform.h"

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <mbstring.h>
#include <share.h>
#include <sys/stat.h>

#include <process.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

// Arguments reach main as they were typed: the mingw-w64 start-up code
// expands no wildcards when this is 0.
extern "C" {
int _dowildcard = 0;
}

namespace {

// _read and _write take an unsigned count but report it as an int.
constexpr size_t MAX_REQUEST = INT_MAX;

// The output file being written, for the console control handler, which
// runs on a thread of its own: the lock keeps it from acting between the
// path being set and the file being created.
SRWLOCK outputFileLock = SRWLOCK_INIT;  // ready without start-up, for any caller
char outputFilePath[MAX_PATH];
bool outputFileOpen = false;

// The status Windows gives a console program ended by Ctrl-C.
constexpr UINT STATUS_INTERRUPTED = 0xC000013A;

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  AcquireSRWLockExclusive(&outputFileLock);
  // The file was opened with FILE_SHARE_DELETE: deleting it while the main
  // thread still writes marks it, and it goes when the process ends and
  // its handle closes.
  if (outputFileOpen) DeleteFileA(outputFilePath);
  // Not ExitProcess: it would run the runtime's clean-up while the main
  // thread, stopped anywhere, may hold its locks.
  TerminateProcess(GetCurrentProcess(), STATUS_INTERRUPTED);
  return TRUE;
}

}  // namespace

void InstallSignalHandling() {
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

// The runtime's _mkdir reports the system errors of a missing or unusable
// path component (path not found, bad drive, name too long, ...) as ENOENT
// and an existing directory as EEXIST: the rule the parent walk relies on.
int MakeDirectory(const char* path) { return _mkdir(path); }

// Steps over double-byte characters of the process's code page, so that a
// trail byte of 0x5C is never taken for a separator.
char* FindCharMultibyte(char* text, char ch) {
  unsigned char* found = _mbschr(reinterpret_cast<unsigned char*>(text), static_cast<unsigned char>(ch));
  return reinterpret_cast<char*>(found);
}

// Other programs may go on reading and writing the archive meanwhile.
int OpenFileForReading(const char* path) { return _sopen(path, _O_RDONLY | _O_BINARY, _SH_DENYNO); }

int CreateOutputFile(const char* path) {
  AcquireSRWLockExclusive(&outputFileLock);
  int fd = -1;
  HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
      CloseHandle(file);
      DeleteFileA(path);
    } else {
      lstrcpynA(outputFilePath, path, MAX_PATH);
      outputFileOpen = true;
    }
  }
  ReleaseSRWLockExclusive(&outputFileLock);
  return fd;
}

void OutputFileFinished() {
  AcquireSRWLockExclusive(&outputFileLock);
  outputFileOpen = false;
  ReleaseSRWLockExclusive(&outputFileLock);
}

int64_t FileSizeOf(int fd) { return _filelengthi64(fd); }

// ReadFile at an offset given in OVERLAPPED neither needs nor moves a
// shared file position, so worker threads may read at once.
int64_t ReadAt(int fd, uint64_t position, void* buffer, size_t length) {
  if (position > static_cast<uint64_t>(INT64_MAX)) return 0;
  HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (file == INVALID_HANDLE_VALUE) return -1;
  char* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < length) {
    DWORD want = static_cast<DWORD>(length - done < MAX_REQUEST ? length - done : MAX_REQUEST);
    uint64_t at = position + done;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    if (!ReadFile(file, out + done, want, &got, &where)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return -1;
    }
    if (got == 0) break;
    done += got;
  }
  return static_cast<int64_t>(done);
}

bool WriteAll(int fd, const void* data, size_t length) {
  const char* in = static_cast<const char*>(data);
  while (length > 0) {
    size_t chunk = length < MAX_REQUEST ? length : MAX_REQUEST;
    int n = _write(fd, in, static_cast<unsigned int>(chunk));
    if (n <= 0) return false;
    in += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool CloseFile(int fd) { return _close(fd) == 0; }

bool RemoveFile(const char* path) { return _unlink(path) == 0; }

bool StdoutIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

// Names go to the ANSI calls as they are stored: no code page to choose.
struct NameCharset {
  int unused;
};

NameCharset* OpenNameCharset(const char*) { return nullptr; }

void CloseNameCharset(NameCharset*) {}

bool ConvertName(NameCharset*, const char*, char*, size_t) { return false; }

bool SetOpenFileTimes(int fd, const FILETIME* creationTime, const FILETIME* lastAccessTime,
                      const FILETIME* lastWriteTime) {
  HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  return file != INVALID_HANDLE_VALUE && SetFileTime(file, creationTime, lastAccessTime, lastWriteTime);
}

struct WorkerThread {
  HANDLE thread;
  void (*body)(void*);
  void* arg;
};

namespace {

unsigned __stdcall RunWorkerThread(void* arg) {
  auto* worker = static_cast<WorkerThread*>(arg);
  worker->body(worker->arg);
  return 0;
}

}  // namespace

// _beginthreadex, not CreateThread, so that the C runtime is set up for
// the thread.
WorkerThread* StartWorkerThread(void (*body)(void*), void* arg) {
  auto* worker = static_cast<WorkerThread*>(std::malloc(sizeof(WorkerThread)));
  if (worker == nullptr) return nullptr;
  worker->body = body;
  worker->arg = arg;
  // A worker reads and decodes into heap buffers: a small stack is plenty.
  uintptr_t handle = _beginthreadex(nullptr, 256 * 1024, RunWorkerThread, worker, STACK_SIZE_PARAM_IS_A_RESERVATION,
                                    nullptr);
  if (handle == 0) {
    std::free(worker);
    return nullptr;
  }
  worker->thread = reinterpret_cast<HANDLE>(handle);
  return worker;
}

void JoinWorkerThread(WorkerThread* thread) {
  WaitForSingleObject(thread->thread, INFINITE);
  CloseHandle(thread->thread);
  std::free(thread);
}

bool InitThreadLock(ThreadLock* lock) {
  InitializeSRWLock(&lock->srw);
  return true;
}
void DestroyThreadLock(ThreadLock*) {}
void AcquireThreadLock(ThreadLock* lock) { AcquireSRWLockExclusive(&lock->srw); }
void ReleaseThreadLock(ThreadLock* lock) { ReleaseSRWLockExclusive(&lock->srw); }
bool InitThreadCondition(ThreadCondition* condition) {
  InitializeConditionVariable(&condition->cv);
  return true;
}
void DestroyThreadCondition(ThreadCondition*) {}
void WaitThreadCondition(ThreadCondition* condition, ThreadLock* lock) {
  SleepConditionVariableSRW(&condition->cv, &lock->srw, INFINITE, 0);
}
void WakeThreadCondition(ThreadCondition* condition) { WakeAllConditionVariable(&condition->cv); }

unsigned ProcessorCount() {
  DWORD_PTR processMask = 0, systemMask = 0;
  unsigned count = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask)) {
    for (; processMask != 0; processMask &= processMask - 1) ++count;
  }
  return count > 0 ? count : 1;
}

// The process heap serves every thread already.
void ShareHeapBetweenThreads() {}

void ReturnFreedMemory() { _heapmin(); }

void* AllocateBuffer(size_t size) { return std::malloc(size); }

void FreeBuffer(void* buffer, size_t) { std::free(buffer); }

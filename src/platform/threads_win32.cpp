// Windows side of threads and their limits: _beginthreadex, with SRW
// locks and condition variables, so that the mingw-w64 build needs no
// std::thread.
#include "platform/threads.h"

#include <process.h>

#include <cstdlib>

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

// A thread's stack goes in ExitThread (which _endthreadex calls when the
// body returns), before the thread ends and its handle is signalled:
// nothing of it stays once the wait returns, as on Linux.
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
void WaitThreadConditionFor(ThreadCondition* condition, ThreadLock* lock, unsigned milliseconds) {
  SleepConditionVariableSRW(&condition->cv, &lock->srw, milliseconds, 0);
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

// The C runtime's descriptors run out at 8,192, far beyond what 65
// writers hold; handles have no limit a run comes near.
uint32_t DescriptorsToSpare() { return UINT32_MAX; }

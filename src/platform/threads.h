// Threads and the limits on them: worker threads, locks and conditions,
// the processors to run on and the descriptors left to open.
#pragma once

#include <cstdint>

#include "platform/system_types.h"

#ifdef _WIN32

struct ThreadLock {
  SRWLOCK srw;
};
struct ThreadCondition {
  CONDITION_VARIABLE cv;
};

#else  // POSIX

#include <pthread.h>

struct ThreadLock {
  pthread_mutex_t mutex;
};
struct ThreadCondition {
  pthread_cond_t cond;
};

#endif

// Threads for decoding ahead, with a lock and a condition to wait on.
// Failures are results, never exceptions.
struct WorkerThread;
// nullptr when the thread can't be started (no memory, no stack, too many
// threads): a result like any other.
WorkerThread* StartWorkerThread(void (*body)(void* arg), void* arg);
// Waits for the thread to end. Its stack is then given back to the system,
// not kept for another thread, so that the address space it took is free.
void JoinWorkerThread(WorkerThread* thread);
bool InitThreadLock(ThreadLock* lock);
void DestroyThreadLock(ThreadLock* lock);
void AcquireThreadLock(ThreadLock* lock);
void ReleaseThreadLock(ThreadLock* lock);
bool InitThreadCondition(ThreadCondition* condition);
void DestroyThreadCondition(ThreadCondition* condition);
// Releases the lock while it waits; wakes may be spurious.
void WaitThreadCondition(ThreadCondition* condition, ThreadLock* lock);
// The same, for at most about `milliseconds`.
void WaitThreadConditionFor(ThreadCondition* condition, ThreadLock* lock, unsigned milliseconds);
void WakeThreadCondition(ThreadCondition* condition);  // every waiter
// Processors this process may run on; at least 1.
unsigned ProcessorCount();
// Descriptors this process may still open: its limit on them (on Linux
// RLIMIT_NOFILE) less those open now. UINT32_MAX where none is near.
uint32_t DescriptorsToSpare();

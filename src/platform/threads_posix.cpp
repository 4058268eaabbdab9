// Linux side of threads and their limits: pthreads on stacks of our own,
// which a join unmaps, with a mutex and a condition on the monotonic
// clock.
#include "platform/threads.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/interrupts.h"

struct WorkerThread {
  pthread_t thread;
  void (*body)(void*);
  void* arg;
  void* stack;  // our own mapping, guard page first
  size_t stackMapped;
};

namespace {

constexpr size_t WORKER_STACK_SIZE = 256 * 1024;

void* RunWorkerThread(void* arg) {
  auto* worker = static_cast<WorkerThread*>(arg);
  worker->body(worker->arg);
  return nullptr;
}

// A worker's stack, mapped here rather than by pthread_create: glibc keeps
// the stacks of joined threads for reuse (up to about 40 MiB), so their
// address space would stay taken after the workers end, and an item tried
// alone under an address-space limit would still share it with them. A
// stack of our own goes at the join. Its lowest page is the guard that
// pthread_create would have given it. nullptr when it can't be had.
void* MapWorkerStack(size_t* mapped) {
  long page = sysconf(_SC_PAGESIZE);
  size_t guard = page > 0 ? static_cast<size_t>(page) : 4096;
  *mapped = WORKER_STACK_SIZE + guard;
  void* stack = mmap(nullptr, *mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return nullptr;
  if (mprotect(stack, guard, PROT_NONE) != 0) {
    munmap(stack, *mapped);
    return nullptr;
  }
  return stack;
}

}  // namespace

WorkerThread* StartWorkerThread(void (*body)(void*), void* arg) {
  auto* worker = static_cast<WorkerThread*>(std::malloc(sizeof(WorkerThread)));
  if (worker == nullptr) return nullptr;
  worker->body = body;
  worker->arg = arg;
  // A worker reads, decodes into heap buffers and writes: a small stack is plenty,
  // and every thread's stack is address space.
  worker->stack = MapWorkerStack(&worker->stackMapped);
  if (worker->stack == nullptr) {
    std::free(worker);
    return nullptr;
  }
  size_t guard = worker->stackMapped - WORKER_STACK_SIZE;
  // Interrupts go to the main thread, whose handler removes the files the
  // workers are writing; a handler on a worker could not wait for its own
  // create.
  sigset_t interrupts, previous;
  sigemptyset(&interrupts);
  for (int signalNumber : INTERRUPTS) sigaddset(&interrupts, signalNumber);
  pthread_sigmask(SIG_BLOCK, &interrupts, &previous);
  pthread_attr_t attributes;
  int error = pthread_attr_init(&attributes);
  if (error == 0) {
    error = pthread_attr_setstack(&attributes, static_cast<char*>(worker->stack) + guard, WORKER_STACK_SIZE);
    if (error == 0) error = pthread_create(&worker->thread, &attributes, RunWorkerThread, worker);
    pthread_attr_destroy(&attributes);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (error != 0) {
    munmap(worker->stack, worker->stackMapped);
    std::free(worker);
    return nullptr;
  }
  return worker;
}

void JoinWorkerThread(WorkerThread* thread) {
  // Once joined, the thread has left its stack for good (the kernel clears
  // its id on exit, which the join waits for).
  pthread_join(thread->thread, nullptr);
  munmap(thread->stack, thread->stackMapped);
  std::free(thread);
}

bool InitThreadLock(ThreadLock* lock) { return pthread_mutex_init(&lock->mutex, nullptr) == 0; }
void DestroyThreadLock(ThreadLock* lock) { pthread_mutex_destroy(&lock->mutex); }
void AcquireThreadLock(ThreadLock* lock) { pthread_mutex_lock(&lock->mutex); }
void ReleaseThreadLock(ThreadLock* lock) { pthread_mutex_unlock(&lock->mutex); }
// Timed waits count on the monotonic clock, which a change of the date
// does not move.
bool InitThreadCondition(ThreadCondition* condition) {
  pthread_condattr_t attributes;
  if (pthread_condattr_init(&attributes) != 0) return false;
  bool made = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC) == 0 &&
              pthread_cond_init(&condition->cond, &attributes) == 0;
  pthread_condattr_destroy(&attributes);
  return made;
}
void DestroyThreadCondition(ThreadCondition* condition) { pthread_cond_destroy(&condition->cond); }
void WaitThreadCondition(ThreadCondition* condition, ThreadLock* lock) {
  pthread_cond_wait(&condition->cond, &lock->mutex);
}
void WaitThreadConditionFor(ThreadCondition* condition, ThreadLock* lock, unsigned milliseconds) {
  timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += milliseconds / 1000;
  until.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000;
  if (until.tv_nsec >= 1000000000) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000;
  }
  pthread_cond_timedwait(&condition->cond, &lock->mutex, &until);
}
void WakeThreadCondition(ThreadCondition* condition) { pthread_cond_broadcast(&condition->cond); }

unsigned ProcessorCount() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

uint32_t DescriptorsToSpare() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= UINT32_MAX) {
    return UINT32_MAX;
  }
  auto allowed = static_cast<uint32_t>(limit.rlim_cur);
  uint32_t open = 0;
  DIR* listing = opendir("/proc/self/fd");
  if (listing != nullptr) {
    while (const dirent* entry = readdir(listing)) open += entry->d_name[0] != '.' ? 1 : 0;
    closedir(listing);
    open -= open > 0 ? 1 : 0;  // the listing's own
  } else if (errno == EMFILE || errno == ENFILE) {
    return 0;
  } else {
    // No /proc: ask each descriptor below the limit, or the first 65,536
    // of a larger one, and take the rest as free.
    for (uint32_t fd = 0; fd < allowed && fd < 65536; ++fd) open += fcntl(static_cast<int>(fd), F_GETFD) != -1 ? 1 : 0;
  }
  return allowed > open ? allowed - open : 0;
}

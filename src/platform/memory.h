// Memory: the heap the threads share, and the buffers items are decoded
// into.
#pragma once

#include <cstddef>

// Before starting workers: every thread allocates from one heap, so that
// more threads do not reserve more address space (which a limit on it,
// RLIMIT_AS, would feel).
void ShareHeapBetweenThreads();
// Gives memory freed to the heap back to the system, before an allocation
// that failed is tried once more.
void ReturnFreedMemory();
// A buffer for decoding, nullptr when memory ran out; FreeBuffer must be
// given the same size. Large ones are asked for in huge pages where the
// system has them, so that filling them takes far fewer page faults.
void* AllocateBuffer(size_t size);
void FreeBuffer(void* buffer, size_t size);

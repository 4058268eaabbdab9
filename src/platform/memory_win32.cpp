// Windows side of memory: the process heap, which every thread shares.
#include "platform/memory.h"

#include <malloc.h>

#include <cstdlib>

// The process heap serves every thread already.
void ShareHeapBetweenThreads() {}

void ReturnFreedMemory() { _heapmin(); }

void* AllocateBuffer(size_t size) { return std::malloc(size); }

void FreeBuffer(void* buffer, size_t) { std::free(buffer); }

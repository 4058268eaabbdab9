// Linux side of memory: glibc's heap, and large buffers mapped on their
// own in transparent huge pages.
#include "platform/memory.h"

#include <cstdint>
#include <cstdlib>
#include <malloc.h>
#include <sys/mman.h>

// glibc gives each thread that allocates an arena of its own, reserving
// 64 MiB of address space apiece; the decoding threads allocate under one
// lock anyway.
void ShareHeapBetweenThreads() { mallopt(M_ARENA_MAX, 1); }

void ReturnFreedMemory() { malloc_trim(0); }

namespace {

// Transparent huge pages come in 2 MiB, on 2 MiB boundaries.
constexpr size_t HUGE_PAGE = size_t{2} << 20;

}  // namespace

void* AllocateBuffer(size_t size) {
  if (size < HUGE_PAGE) return std::malloc(size);
  if (size > SIZE_MAX - 2 * HUGE_PAGE) return nullptr;
  // Map a huge page more than needed, then cut the mapping to start on a
  // huge-page boundary.
  size_t length = (size + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  void* mapped = mmap(nullptr, length + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
  uintptr_t aligned = (start + HUGE_PAGE - 1) & ~(uintptr_t{HUGE_PAGE} - 1);
  if (aligned > start) munmap(mapped, aligned - start);
  if (aligned + length < start + length + HUGE_PAGE) {
    munmap(reinterpret_cast<void*>(aligned + length), start + length + HUGE_PAGE - (aligned + length));
  }
  madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void FreeBuffer(void* buffer, size_t size) {
  if (buffer == nullptr) return;
  if (size < HUGE_PAGE) {
    std::free(buffer);
    return;
  }
  munmap(buffer, (size + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1));
}

/*
 * Recycles buffers through free lists kept in their own first bytes: one list per power-of-two
 * class for small capacities, one unsorted list for large ones. `held` counts every live buffer,
 * kept or in use, plus budget taken for outside memory, and only freeing lowers it. Kept buffers
 * are freed, largest first, to make room; returned ones are kept only within budget.
 */
#include "extract/buffer_pool.h"

#include "platform/memory.h"

// A kept buffer holds its link and its capacity in its first bytes.
struct KeptBuffer {
  KeptBuffer* next;
  size_t capacity;
};

namespace {

constexpr size_t LARGEST_SMALL = size_t{1} << POOL_LARGEST_CLASS;

// The smallest class whose power covers size: 5000 bytes gives class 13 (8 KiB), and sizes up to
// 4096 give 12.
unsigned SizeClass(size_t size) {
  unsigned sizeClass = POOL_SMALLEST_CLASS;
  while ((size_t{1} << sizeClass) < size) ++sizeClass;
  return sizeClass;
}

// Pushes at the head, so the buffer given back last is reused first; `held` is unchanged.
void Keep(KeptBuffer*& list, Buffer buffer) {
  auto* kept = reinterpret_cast<KeptBuffer*>(buffer.bytes);
  kept->next = list;
  kept->capacity = buffer.capacity;
  list = kept;
}

void Free(BufferPool& pool, KeptBuffer* kept) {
  pool.held -= kept->capacity;
  FreeBuffer(kept, kept->capacity);
}

}  // namespace

BufferPool NewBufferPool(uint64_t budget) { return BufferPool{budget, 0, {}, nullptr}; }

size_t PoolCapacityFor(size_t size) {
  if (size <= LARGEST_SMALL) return size_t{1} << SizeClass(size);
  if (size > SIZE_MAX - POOL_LARGE_STEP) return size;
  // Rounds up to a 2 MiB multiple: 3 MiB plus one byte becomes 4 MiB.
  return (size + POOL_LARGE_STEP - 1) & ~(POOL_LARGE_STEP - 1);
}

bool TakeKeptBuffer(BufferPool& pool, size_t size, Buffer* buffer) {
  if (size <= LARGEST_SMALL) {
    // The class itself, or the one above.
    unsigned wanted = SizeClass(size);
    for (unsigned sizeClass = wanted; sizeClass <= POOL_LARGEST_CLASS && sizeClass <= wanted + 1; ++sizeClass) {
      if (KeptBuffer* kept = pool.small[sizeClass]) {
        pool.small[sizeClass] = kept->next;
        *buffer = {reinterpret_cast<unsigned char*>(kept), kept->capacity};
        return true;
      }
    }
    return false;
  }
  // The smallest large one that is big enough, if not twice too big.
  KeptBuffer** best = nullptr;
  for (KeptBuffer** link = &pool.large; *link != nullptr; link = &(*link)->next) {
    size_t capacity = (*link)->capacity;
    // Halving bounds the waste: for 3 MiB, buffers of 4 and 6 MiB qualify, 8 MiB does not.
    if (capacity >= size && capacity / 2 <= size && (best == nullptr || capacity < (*best)->capacity)) best = link;
  }
  if (best == nullptr) return false;
  KeptBuffer* kept = *best;
  *best = kept->next;
  *buffer = {reinterpret_cast<unsigned char*>(kept), kept->capacity};
  return true;
}

bool FitsBudget(const BufferPool& pool, uint64_t capacity) {
  // Capacity is checked against the budget first so the subtraction cannot underflow.
  return capacity <= pool.budget && pool.held <= pool.budget - capacity;
}

void ReleaseKeptBuffers(BufferPool& pool, uint64_t needed) {
  while (!FitsBudget(pool, needed) && pool.large != nullptr) {
    KeptBuffer** largest = &pool.large;
    for (KeptBuffer** link = &pool.large; *link != nullptr; link = &(*link)->next) {
      if ((*link)->capacity > (*largest)->capacity) largest = link;
    }
    KeptBuffer* kept = *largest;
    *largest = kept->next;
    Free(pool, kept);
  }
  // Small classes are emptied only after every large buffer, from the largest class down.
  for (unsigned sizeClass = POOL_LARGEST_CLASS; sizeClass >= POOL_SMALLEST_CLASS; --sizeClass) {
    while (!FitsBudget(pool, needed) && pool.small[sizeClass] != nullptr) {
      KeptBuffer* kept = pool.small[sizeClass];
      pool.small[sizeClass] = kept->next;
      Free(pool, kept);
    }
  }
}

// UINT64_MAX fits no smaller budget, so every kept buffer is freed.
void ReleaseAllKeptBuffers(BufferPool& pool) { ReleaseKeptBuffers(pool, UINT64_MAX); }

bool AllocatePoolBuffer(BufferPool& pool, size_t size, Buffer* buffer) {
  size_t capacity = PoolCapacityFor(size);
  auto* bytes = static_cast<unsigned char*>(AllocateBuffer(capacity));
  if (bytes == nullptr) return false;
  pool.held += capacity;
  *buffer = {bytes, capacity};
  return true;
}

bool TakeBudget(BufferPool& pool, uint64_t bytes) {
  // Kept buffers give way to the outside memory first.
  ReleaseKeptBuffers(pool, bytes);
  if (!FitsBudget(pool, bytes)) return false;
  pool.held += bytes;
  return true;
}

void ReturnBudget(BufferPool& pool, uint64_t bytes) { pool.held -= bytes; }

void GiveBackBuffer(BufferPool& pool, Buffer buffer) {
  if (buffer.bytes == nullptr) return;
  // Over budget, freeing this buffer brings `held` back down instead of keeping it.
  if (pool.held > pool.budget) {
    pool.held -= buffer.capacity;
    FreeBuffer(buffer.bytes, buffer.capacity);
    return;
  }
  if (buffer.capacity <= LARGEST_SMALL) {
    // A small pooled capacity is a power of two, so it lands in its own class list.
    Keep(pool.small[SizeClass(buffer.capacity)], buffer);
  } else {
    Keep(pool.large, buffer);
  }
}

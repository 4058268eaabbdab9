// Buffers for decoded items, kept and reused from item to item so that a
// run over many files does not pay a fresh allocation (and its page
// faults) per file, within a budget. Not thread-safe: the caller holds its
// own lock around every call.
#pragma once

#include <cstddef>
#include <cstdint>

struct Buffer {
  unsigned char* bytes;
  size_t capacity;
};

// Up to 1 MiB, buffers come in power-of-two classes from 4 KiB; larger ones
// are sized in 2 MiB steps (the huge-page size), so that a large item
// takes little more than it needs.
inline constexpr unsigned POOL_SMALLEST_CLASS = 12;
inline constexpr unsigned POOL_LARGEST_CLASS = 20;
inline constexpr size_t POOL_LARGE_STEP = size_t{2} << 20;

struct KeptBuffer;

struct BufferPool {
  uint64_t budget;  // what the buffers alive may hold in all, kept or in use
  uint64_t held;
  KeptBuffer* small[POOL_LARGEST_CLASS + 1];
  KeptBuffer* large;  // each with its capacity
};

BufferPool NewBufferPool(uint64_t budget);

// The capacity a buffer for size bytes gets.
size_t PoolCapacityFor(size_t size);

// A kept buffer for size bytes, at most twice as large as needed, if there
// is one.
bool TakeKeptBuffer(BufferPool& pool, size_t size, Buffer* buffer);

// Frees kept buffers, the largest first, until `needed` more bytes fit the
// budget or none is left.
void ReleaseKeptBuffers(BufferPool& pool, uint64_t needed);
void ReleaseAllKeptBuffers(BufferPool& pool);

bool FitsBudget(const BufferPool& pool, size_t capacity);

// New memory for a buffer of PoolCapacityFor(size), counted in `held`
// whether or not it fits the budget; false when there is none.
bool AllocatePoolBuffer(BufferPool& pool, size_t size, Buffer* buffer);

// Memory held outside the pool's buffers, counted in its budget: true,
// with `bytes` added to `held`, when they fit once kept buffers are freed;
// never beyond the budget.
bool TakeBudget(BufferPool& pool, uint64_t bytes);
void ReturnBudget(BufferPool& pool, uint64_t bytes);

// Keeps the buffer for reuse, or frees it when the pool holds more than its
// budget.
void GiveBackBuffer(BufferPool& pool, Buffer buffer);

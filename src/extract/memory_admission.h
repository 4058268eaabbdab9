// Which item may take memory, and when. Items in flight take their buffers
// from the run's pool within its budget; the lowest item still without its
// buffers, and an item the main thread does alone, are admitted beyond it,
// so that the run always moves on and runs out of memory only where one
// thread would. Not thread-safe: callers hold the run's lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "extract/buffer_pool.h"
#include "extract/item_schedule.h"

enum class Admission : uint8_t {
  Granted,
  NoMemory,  // admitted, but the system has no memory for it
  Wait,      // over the budget: wait for buffers to come back
};

// A buffer of at least `size` bytes for `item`: a kept one, or new memory
// where it fits the budget once kept buffers are freed, or where the item
// is admitted beyond the budget (`alone`: the main thread does it alone).
Admission AdmitBuffer(BufferPool& pool, const ItemSchedule& schedule, uint32_t item, bool alone, size_t size,
                      Buffer* buffer);

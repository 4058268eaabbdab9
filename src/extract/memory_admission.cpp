/*
 * Reuses a kept buffer first; otherwise allocates new memory within the pool's budget, or beyond
 * it for an alone or first-unsettled item, else answers Wait.
 */
#include "extract/memory_admission.h"

Admission AdmitBuffer(BufferPool& pool, const ItemSchedule& schedule, uint32_t item, bool alone, size_t size,
                      Buffer* buffer) {
  if (TakeKeptBuffer(pool, size, buffer)) return Admission::Granted;
  const size_t capacity = PoolCapacityFor(size);
  ReleaseKeptBuffers(pool, capacity);
  if (FitsBudget(pool, capacity) || alone || IsFirstUnsettled(schedule, item)) {
    return AllocatePoolBuffer(pool, size, buffer) ? Admission::Granted : Admission::NoMemory;
  }
  return Admission::Wait;
}

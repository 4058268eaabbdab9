// What became of a split stream's chunks, and where its time went: for
// the tests and the benchmark. The split counts and times only where it
// is given a record (SplitTuning::stats), so that the program, which
// gives none, reads no clock for it.
#pragma once

#include <chrono>
#include <cstdint>

struct SplitStats {
  uint64_t chunksTaken;    // decoded by a helper (or the owner) and written
  uint64_t chunksDropped;  // no start found, a false one, or reached first by the owner
  uint64_t ownBytes;       // decoded by the owner block by block
  // Timings: the owner at work (its own blocks, filling in markers,
  // handing bytes on; not waiting for chunks), and the chunks' decoding.
  uint64_t ownerBusyNs;
  uint64_t chunkNs;
  uint64_t longestChunkNs;
  // Of the owner's busy time, its own blocks, and of those the ones in
  // chunk 0's range: with helpers enough, the only blocks it must decode
  // itself (but for the range of a chunk that found no start).
  uint64_t ownBlocksNs;
  uint64_t firstChunkNs;
};

// The steady clock, for the timings above.
inline uint64_t SplitClockNs() {
  const auto sinceEpoch = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count());
}

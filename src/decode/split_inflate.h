// One big zlib stream decoded by several threads: its stream is cut into
// chunks; threads with nothing else to do decode each chunk from a block
// start they find in it, before the bytes it refers back to are known;
// the thread that owns the item goes through the stream in order, takes
// each chunk whose start is exactly where the stream before it ended,
// fills in its references back, and writes it. Anything else (a chunk
// that found no start, or a false one) it decodes itself.
//
// Every byte written is the stream's, decoded in order from its first
// block: a chunk only counts once the decoding before it ended at the
// very bit where the chunk began. The decoder is stricter than the
// streaming inflaters, so that whatever it finishes they would finish
// alike; whatever it does not (an invalid stream, a code shape it
// refuses, a block too big for its buffers) is left to them, from the
// stream's first byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decode/byte_sink.h"
#include "decode/chunk_board.h"

// Where a stream's bytes are: in memory, or in a file from an offset.
struct StreamSource {
  const unsigned char* inMemory;
  int file;
  uint64_t offset;  // of the stream's first byte in the file
  uint64_t length;  // of the stream, its zlib header and Adler-32 included
};

enum class SplitOutcome : uint8_t {
  Decoded,    // the whole stream, with its Adler-32, within the capacity
  Declined,   // left to the streaming inflater, from the start
  SinkFailed, // the sink said stop
};

// Stream bytes per chunk, and the least stream worth splitting.
inline constexpr uint64_t SPLIT_CHUNK_BYTES = uint64_t{2} << 20;
inline constexpr uint64_t SPLIT_ABOVE = uint64_t{16} << 20;
// Threads that must be able to decode at once (the owner among them) for
// a split to be faster than the streaming inflater alone.
inline constexpr unsigned SPLIT_DECODERS = 4;
// Chunks decoded ahead of the owner at most.
inline constexpr unsigned MAX_CHUNKS_AHEAD = 8;

// What became of the chunks, for tests and the benchmark.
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

// The chunk sizes a test may choose (0 takes the defaults), and where to
// count what became of the chunks (or nullptr).
struct SplitTuning {
  uint64_t chunkBytes;
  unsigned chunksAhead;
  SplitStats* stats;
  // The owner waits for a helper to take each chunk instead of decoding
  // the chunk's range itself when it gets there first: for tests, so that
  // every chunk goes through a helper whatever the timing (there must be
  // one).
  bool waitForHelpers;
};

// Decodes the stream, its output at most `capacity` bytes, with the help
// of the board's idle threads (none is fine: the owner then decodes every
// chunk itself). Its bytes go to the sink from a thread of their own
// where one can be had, so that the owner does not wait for writes; all
// are written when it returns. *produced is the bytes written when
// Decoded.
SplitOutcome InflateSplit(ChunkBoard* board, const StreamSource& source, uint64_t capacity, ByteSink sink,
                          uint64_t* produced, SplitTuning tuning = {0, 0, nullptr, false});

// The Adler-32 of two pieces one after the other, from each piece's own
// and the second's length.
uint32_t CombineAdler32(uint32_t first, uint32_t second, uint64_t secondLength);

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
#include "decode/split_stats.h"
#include "decode/stream_source.h"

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

// The chunk sizes a test may choose (0 takes the defaults), and where to
// count what became of the chunks (or nullptr: nothing counted or timed).
struct SplitTuning {
  uint64_t chunkBytes;
  unsigned chunksAhead;
  SplitStats* stats;
#ifdef VARNOX_TEST_HOOKS
  // The owner waits for a helper to take each chunk instead of decoding
  // the chunk's range itself when it gets there first: so that every
  // chunk goes through a helper whatever the timing (there must be one).
  // Only in builds with the tests.
  bool waitForHelpers = false;
#endif
};

// Decodes the stream, its output at most `capacity` bytes, with the help
// of the board's idle threads (none is fine: the owner then decodes every
// chunk itself). Its bytes go to the sink from a thread of their own
// where one can be had, so that the owner does not wait for writes; all
// are written when it returns. *produced is the bytes written when
// Decoded.
SplitOutcome InflateSplit(ChunkBoard* board, const StreamSource& source, uint64_t capacity, ByteSink sink,
                          uint64_t* produced, SplitTuning tuning = {});

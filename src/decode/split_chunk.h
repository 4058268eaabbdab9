// One chunk of a split stream, decoded on its own before the stream up
// to it is: a block start found in its range, the blocks from there
// decoded into markers and symbols until the window is known, then into
// bytes. Plain decoding of bytes in memory; the board, the threads and
// the owner that takes the result are split_inflate's.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "decode/block_finder.h"
#include "decode/marker_inflater.h"
#include "decode/stream_decoder.h"

// A decoder's output beyond what a block needs at most, so that matches
// may be copied in whole words.
inline constexpr size_t OUTPUT_MARGIN = LONGEST_MATCH + 64;
// Input a chunk holds past its range, for the block that crosses its end
// (a zlib encoder's blocks take a few tens of KiB; a chunk whose input
// ends inside one ends at the block before, and the owner goes on).
inline constexpr size_t CHUNK_OVERRUN = size_t{256} << 10;

// What a chunk may decode before its window is known (symbols) and after
// (bytes): past either it stops at a block's end, and the owner goes on
// from there. And what the starts it tries and drops may cost it in all,
// in symbols decoded, a block's header and tables counted as
// BLOCK_TABLE_WORK symbols: past it the chunk gives up, and the owner
// decodes its range. In a stream broken inside a chunk every start
// before the break, true or false, decodes on to the break and fails
// there: without a bound a chunk of small blocks would take time
// quadratic in its length (and the owner, arrived at one of those starts,
// would wait for it).
struct ChunkCaps {
  size_t wideSymbols;
  size_t narrowBytes;
  uint64_t droppedStartWork;
};
inline constexpr ChunkCaps CHUNK_CAPS{size_t{2} << 20, size_t{8} << 20, uint64_t{2} << 20};
inline constexpr uint64_t BLOCK_TABLE_WORK = 512;

// A chunk's working memory, held across the chunks it decodes. Its
// buffers are touched only as far as its output goes: in ordinary pages,
// not huge ones, so that what a chunk leaves untouched costs no memory.
struct ChunkBuffers {
  unsigned char* input;
  size_t inputCapacity;
  WideOutput wide;      // WINDOW_SIZE markers, then symbols
  NarrowOutput narrow;  // WINDOW_SIZE bytes of window, then bytes
  BlockTables* tables;
  RangeInflater* range;  // nullptr where the build has none: our decoder then
  ChunkCaps caps;
};

// False when any of it can't be had; LetGoOfChunkBuffers frees what was.
bool HoldChunkBuffers(ChunkBuffers* buffers, size_t inputCapacity, const ChunkCaps& caps);
void LetGoOfChunkBuffers(ChunkBuffers* buffers);
// What HoldChunkBuffers takes, for the run's budget.
uint64_t ChunkBuffersFootprint(size_t inputCapacity, const ChunkCaps& caps);

// The chunk's range of the stream, in its buffers' input.
struct ChunkRange {
  BitInput input;     // the range and up to CHUNK_OVERRUN bytes past it
  uint64_t firstBit;  // the stream bit of the input's first bit
  uint64_t endBit;    // the range's end, in input bits
};

// Where the owner sees how far the chunk got, and tells it to stop.
struct ChunkSignals {
  const std::atomic<bool>* cancel;
  std::atomic<uint64_t>* startSeen;  // the stream bit of each start it tries
};

enum class ChunkEnd : uint8_t {
  Decoded,    // from a start it found, to a block's end: see ChunkResult
  NoStart,    // every candidate in its range failed, or there was none
  GaveUp,     // its dropped starts cost more than caps.droppedStartWork
  Cancelled,  // the owner stopped it
};

// What a chunk found: where its decoding began and ended, and its output,
// in its buffers: wide.symbols[WINDOW_SIZE, wideUsed), then when narrowed
// narrow.symbols[WINDOW_SIZE, narrowUsed).
struct ChunkResult {
  ChunkEnd how;
  BlockStart start;   // stream bits
  uint64_t end;       // the stream bit after its last block
  bool endsStream;    // its last block is the stream's
  size_t wideUsed;    // markers first, then symbols
  bool narrowed;      // went on in bytes once its window held no marker
  size_t narrowUsed;  // WINDOW_SIZE bytes of window first, then bytes
  uint32_t narrowAdler;
};

// Looks for a block start in the range and decodes from the first that
// holds: until a block ends at or past the range's end, the stream ends,
// or the caps or the input run out (it then ends at the last whole
// block). A start whose first block fails is dropped, and the search
// goes on after it.
ChunkResult DecodeChunkRange(ChunkBuffers& buffers, const ChunkRange& range, ChunkSignals signals);

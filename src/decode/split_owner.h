// The owner of a split stream: the thread that decodes it in order, its
// own blocks where no chunk can be taken, and writes every byte. Which
// move it makes next is split_owner_move's; the chunks are split_chunk's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decode/block_finder.h"
#include "decode/byte_sink.h"
#include "decode/marker_inflater.h"
#include "decode/split_chunk.h"
#include "decode/split_stats.h"
#include "decode/stream_decoder.h"
#include "decode/stream_source.h"

// The owner's own input and output. With our decoder, a block that does
// not fit in them is not one a zlib encoder makes: the stream is left to
// the streaming inflater. The range inflater's output goes in pieces.
inline constexpr size_t OWNER_INPUT_BYTES = size_t{4} << 20;
inline constexpr size_t OWNER_OUTPUT_BYTES = size_t{16} << 20;
// The owner writes its own blocks' output in pieces of about this size.
inline constexpr size_t OWNER_WRITE_PIECE = size_t{1} << 20;
inline constexpr size_t OWNER_RANGE_OUTPUT_BYTES = 2 * OWNER_WRITE_PIECE;

struct Owner {
  const StreamSource* source;
  uint64_t capacity;
  ByteSink sink;
  BlockTables* tables;  // our decoder's, only where there is no range inflater
  unsigned char* input;
  uint64_t inputStart;  // stream byte of input[0]
  size_t inputLength;
  NarrowOutput out;  // the last WINDOW_SIZE bytes written (fewer at first), then bytes not yet written
  size_t history;    // of out, written already
  uint64_t bit;      // where the next block starts
  uint64_t total;
  uint32_t adler;
  unsigned char* window;  // WINDOW_SIZE bytes: the window a chunk's markers stand for
  SplitStats* stats;      // nullptr: nothing counted, no clock read
  uint64_t firstChunkEnd;  // the stream bit where chunk 1's range begins
  // The owner's own blocks go through the range inflater where the build
  // has one. While `going`, it has been fed up to `bit`, which is then no
  // block's start: no chunk that begins there or before can be taken.
  RangeInflater* range;
  bool going;
};

// What a step of the owner's leaves the stream in.
enum class Step : uint8_t { Going, Finished, Declined, SinkFailed };

// What the owner's buffers take, for the run's budget: its output is
// smaller where it has a range inflater, which writes it in pieces.
uint64_t OwnerFootprint(const RangeInflater* range);
// The owner at the stream's first block, with the range inflater given
// (nullptr: our decoder); false when a buffer can't be had. LetGoOfOwner
// frees what was had, the range inflater too.
bool HoldOwner(Owner* owner, RangeInflater* range, const StreamSource* source, uint64_t capacity, ByteSink sink,
               SplitStats* stats);
void LetGoOfOwner(Owner* owner);

// Its own blocks: with the range inflater on to `next`'s start, where the
// chunk that begins there may be taken if a block ends there (nullptr: to
// the stream's end); with our decoder, one block. Once the last block is
// decoded, the trailer is checked: Finished.
Step DecodeOwnBlocks(Owner& owner, const BlockStart* next);

// Whether the chunk's decoding began where the owner's next block starts:
// at that bit, or, for a stored block, at any bit from which a non-final
// stored block's header leads to the same length field.
bool BeginsAt(Owner& owner, const BlockStart& start);

// Writes a chunk's output after the owner's: its markers replaced by the
// bytes they stand for, then its bytes; the owner goes on from its end.
Step TakeChunk(Owner& owner, const ChunkResult& result, const ChunkBuffers& buffers);

// The Adler-32 of two pieces one after the other, from each piece's own
// and the second's length.
uint32_t CombineAdler32(uint32_t first, uint32_t second, uint64_t secondLength);

// The owner's next move, from what it knows of itself and of the next
// chunk: a pure function, so that every case and the order in which they
// count can be tested as a table.
#pragma once

#include <cstdint>

#include "decode/block_finder.h"
#include "decode/chunk_board.h"

// A chunk's start not known yet.
inline constexpr uint64_t UNKNOWN_BIT = UINT64_MAX;

struct OwnerView {
  uint64_t bit;          // where its next block starts, or while `going`, where it was fed to
  bool going;            // inside a block of its own: no block starts at `bit`
  bool chunkAhead;       // a chunk posted ahead, not yet taken or dropped
  ChunkJobState state;   // the chunk's
  uint64_t rangeBit;     // where the chunk's range begins
  uint64_t startSeen;    // where the chunk last began decoding, or UNKNOWN_BIT
  bool decoded;          // Done, decoded from `start` on
  BlockStart start;      // where, once decoded
  bool beginsThere;      // once decoded: at the owner's next block (BeginsAt)
};

enum class OwnerMove : uint8_t {
  DecodeToEnd,    // no chunk ahead: its own blocks, to the stream's end
  DecodeToChunk,  // its own blocks, on to OwnerTarget
  WithdrawChunk,  // nobody started the chunk and the owner is at its range:
                  // taken back, its range decoded by the owner (if a helper
                  // took it meanwhile, DecodeToChunk instead)
  WaitForHelper,  // a helper decodes the chunk from where the owner may stop
  DropChunk,      // the chunk began where no block of the stream does, or
                  // where the owner already is past: cancelled
  TakeChunk,      // the chunk began where the owner's next block does
};

OwnerMove NextOwnerMove(const OwnerView& view);

// Where DecodeToChunk stops: the chunk's start where known, else its
// range's (a candidate like any: the chunk may still begin later), and
// past the owner's bit in any case.
BlockStart OwnerTarget(const OwnerView& view);

// Finds where a deflate block may start in the middle of a stream, for a
// decoder that begins there before the stream up to it is decoded. Only
// blocks that a zlib encoder ends and begins often are looked for: non-final
// dynamic blocks (their header checked field by field: counts in range,
// complete codes, an end-of-block code) and non-final stored blocks (their
// length and its complement). Real data holds such headers where no block
// starts (inside stored blocks most of all): a start found here is only a
// candidate, which the decoding of the stream before it confirms or not.
#pragma once

#include <cstdint>

#include "decode/marker_inflater.h"

struct BlockStart {
  uint64_t bit;
  bool stored;
  // A stored block's length field (a byte boundary): any header bit from
  // which three zero bits lead to it begins the same block.
  uint64_t lengthField;
};

// A stored block's header is three bits (BFINAL, BTYPE 00), then zeros up
// to the byte where its length field begins: it may begin at any of the
// eight bits from which its three bits end in the byte before that field.
// A start is found at the first of them, so the same block may begin up
// to this many bits after the start found for it.
inline constexpr uint64_t STORED_HEADER_BITS = 3;
inline constexpr uint64_t STORED_START_SLACK = 7;

// The last bit at which the block before a candidate start may end: the
// start itself, or for a stored block any bit from which a header of three
// zero bits leads to its length field.
inline uint64_t LastEndBefore(const BlockStart& next) {
  return next.stored ? next.lengthField - STORED_HEADER_BITS : next.bit;
}

// The first candidate at a bit in [from, to) of the input. False when
// there is none.
bool FindBlockStart(BlockTables* tables, const BitInput& input, uint64_t from, uint64_t to, BlockStart* start);

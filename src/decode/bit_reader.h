// Reading a deflate stream's bits, lowest first, for the block decoder's
// headers and tables. Inline: the decoder calls these for every field it
// reads, and its symbol loop refills through Refill near the input's end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "decode/huffman_tables.h"
#include "decode/marker_inflater.h"

// Bits from the input, lowest first. Past the input's end it reads zeros;
// a block that used any of them needs more input.
struct BitReader {
  const unsigned char* bytes;
  size_t size;
  size_t next;  // the next byte to load
  uint64_t buffer;
  unsigned count;  // bits in buffer
};

// Bytes a reader may load past the input's end before the block is known
// to need more: its buffer holds at most this many.
inline constexpr size_t LOOKAHEAD_BYTES = 8;

inline void StartReader(BitReader& reader, const BitInput& input, uint64_t bit) {
  reader.bytes = input.bytes;
  reader.size = input.size;
  reader.next = static_cast<size_t>(bit >> 3);
  reader.buffer = 0;
  reader.count = 0;
}

inline uint64_t Load64(const unsigned char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;  // little-endian machines only, as every target is
}

// At least 56 bits in the buffer, or false once the reader has gone so
// far past the input's end that the block can't be within it.
inline bool Refill(BitReader& reader) {
  if (reader.next + 8 <= reader.size) {
    reader.buffer |= Load64(reader.bytes + reader.next) << reader.count;
    reader.next += (63 - reader.count) >> 3;
    reader.count |= 56;
    return true;
  }
  while (reader.count <= 56) {
    uint64_t byte = reader.next < reader.size ? reader.bytes[reader.next] : 0;
    reader.buffer |= byte << reader.count;
    ++reader.next;
    reader.count += 8;
  }
  return reader.next <= reader.size + 2 * LOOKAHEAD_BYTES;
}

inline uint32_t Take(BitReader& reader, unsigned bits) {
  uint32_t value = static_cast<uint32_t>(reader.buffer & ((uint64_t{1} << bits) - 1));
  reader.buffer >>= bits;
  reader.count -= bits;
  return value;
}

inline uint64_t Position(const BitReader& reader) { return uint64_t{reader.next} * 8 - reader.count; }

inline bool WithinInput(const BitReader& reader) { return Position(reader) <= uint64_t{reader.size} * 8; }

// The entry of the symbol at the reader, through its subtable where its
// code is longer than the root's bits, its bits taken.
inline uint32_t Lookup(BitReader& reader, const uint32_t* table, unsigned root) {
  uint32_t entry = table[reader.buffer & ((1u << root) - 1)];
  if (EntryKind(entry) == EntryType::Subtable) {
    reader.buffer >>= root;
    reader.count -= root;
    entry = table[EntryValue(entry) + (reader.buffer & ((1u << EntryExtra(entry)) - 1))];
  }
  reader.buffer >>= EntryBits(entry);
  reader.count -= EntryBits(entry);
  return entry;
}

#include "decode/marker_inflater.h"

#include <cstdlib>
#include <cstring>

#include "decode/bit_reader.h"
#include "decode/huffman_tables.h"

BlockTables* NewBlockTables() {
  auto* tables = static_cast<BlockTables*>(std::malloc(sizeof(BlockTables)));
  if (tables == nullptr) return nullptr;
  FillFixedTables(tables);
  return tables;
}

void FreeBlockTables(BlockTables* tables) { std::free(tables); }

uint64_t BlockTablesFootprint() { return sizeof(BlockTables); }

namespace {

constexpr uint8_t CODE_LENGTH_ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Copies a match of `length` symbols from `distance` back, at least a
// word's worth of bytes back. The output has room for LONGEST_MATCH + 16
// bytes more than the match needs, so that 16 bytes may be copied at once
// where the distance allows, a word at a time where it does not.
template <typename Symbol>
inline void CopyMatch(Symbol* to, size_t distance, size_t length) {
  const Symbol* from = to - distance;
  Symbol* end = to + length;
  if (distance * sizeof(Symbol) >= 16) {
    constexpr size_t per16 = 16 / sizeof(Symbol);
    do {
      std::memcpy(to, from, 16);
      to += per16;
      from += per16;
    } while (to < end);
    return;
  }
  constexpr size_t perWord = 8 / sizeof(Symbol);
  do {
    std::memcpy(to, from, 8);
    to += perWord;
    from += perWord;
  } while (to < end);
}

template <typename Symbol>
inline void CopyShortMatch(Symbol* to, size_t distance, size_t length) {
  constexpr size_t perWord = 8 / sizeof(Symbol);
  size_t period = distance * ((perWord + distance - 1) / distance);
  size_t first = period < length ? period : length;
  const Symbol* from = to - distance;
  for (size_t i = 0; i < first; ++i) to[i] = from[i];
  for (size_t i = first; i < length; i += perWord) std::memcpy(to + i, to + i - period, 8);
}

// The block's symbols, with the reader's state held in locals: stores of
// bytes may alias anything, so state kept behind a reference would be
// reloaded after each.
template <typename Symbol>
BlockResult DecodeCodedBlock(BitReader& reader, const uint32_t* litlen, const uint32_t* dist,
                             SymbolOutput<Symbol>& out, size_t& used) {
  Symbol* const symbols = out.symbols;
  const size_t capacity = out.capacity;
  size_t at = used;
  // Below this, a symbol needs no check of its room: a match of the
  // longest length, copied in whole words, and two more literals fit.
  const size_t fastEnd = capacity > LONGEST_MATCH + 32 ? capacity - LONGEST_MATCH - 32 : 0;
  constexpr uint32_t ROOT_MASK = (1u << LITLEN_ROOT) - 1;
  const unsigned char* const bytes = reader.bytes;
  const size_t size = reader.size;
  size_t next = reader.next;
  uint64_t buffer = reader.buffer;
  unsigned count = reader.count;
  BlockResult result;
  auto take = [&](unsigned bits) {
    uint32_t value = static_cast<uint32_t>(buffer & ((uint64_t{1} << bits) - 1));
    buffer >>= bits;
    count -= bits;
    return value;
  };
  auto drop = [&](uint32_t entry) {
    buffer >>= EntryBits(entry);
    count -= EntryBits(entry);
  };
  // A symbol's entry, through its subtable where its code is longer than
  // the root's bits, its bits taken.
  auto lookup = [&](const uint32_t* table, unsigned root) {
    uint32_t entry = table[buffer & ((1u << root) - 1)];
    if (EntryKind(entry) == EntryType::Subtable) {
      buffer >>= root;
      count -= root;
      entry = table[EntryValue(entry) + (buffer & ((1u << EntryExtra(entry)) - 1))];
    }
    drop(entry);
    return entry;
  };
  // At least 48 bits in the buffer: a whole symbol with its length and
  // distance and their extra bits. False once past the input's end.
  auto refill = [&]() {
    if (next + 8 <= size) {
      uint64_t word;
      std::memcpy(&word, bytes + next, 8);
      buffer |= word << count;
      next += (63 - count) >> 3;
      count |= 56;
      return true;
    }
    reader.next = next;
    reader.buffer = buffer;
    reader.count = count;
    bool within = Refill(reader);
    next = reader.next;
    buffer = reader.buffer;
    count = reader.count;
    return within;
  };
  if (count < 48 && !refill()) {
    reader.next = next;
    reader.buffer = buffer;
    reader.count = count;
    return BlockResult::NeedInput;
  }
  // The next symbol's root entry is looked up as soon as its bits are
  // there, so that the look-up overlaps the store or copy before it.
  uint32_t entry = litlen[buffer & ROOT_MASK];
  for (;;) {
    if (EntryKind(entry) == EntryType::Subtable) {
      buffer >>= LITLEN_ROOT;
      count -= LITLEN_ROOT;
      entry = litlen[EntryValue(entry) + (buffer & ((1u << EntryExtra(entry)) - 1))];
    }
    drop(entry);
    EntryType kind = EntryKind(entry);
    if (kind == EntryType::Literal) {
      if (at >= fastEnd && at >= capacity) {
        result = BlockResult::NeedRoom;
        break;
      }
      symbols[at++] = static_cast<Symbol>(EntryValue(entry));
      if (count < 48 && !refill()) {
        result = BlockResult::NeedInput;
        break;
      }
      entry = litlen[buffer & ROOT_MASK];
      continue;
    }
    if (kind == EntryType::EndOfBlock) {
      used = at;
      result = BlockResult::Decoded;
      break;
    }
    if (kind != EntryType::Length) {
      result = BlockResult::Invalid;
      break;
    }
    uint32_t extra = EntryExtra(entry);
    size_t length = EntryValue(entry) + take(extra);
    // 284 with all its extra bits set says 258, which has a code of its
    // own: some inflaters refuse it.
    if (length == 258 && extra == 5) {
      result = BlockResult::Invalid;
      break;
    }
    uint32_t distEntry = lookup(dist, DIST_ROOT);
    if (EntryKind(distEntry) != EntryType::Distance) {
      result = BlockResult::Invalid;
      break;
    }
    size_t distance = EntryValue(distEntry) + take(EntryExtra(distEntry));
    if (distance > at) {
      result = BlockResult::Invalid;
      break;
    }
    if (at < fastEnd) {
      if (distance >= 8 / sizeof(Symbol)) {
        CopyMatch(symbols + at, distance, length);
      } else {
        CopyShortMatch(symbols + at, distance, length);
      }
    } else {
      if (length > capacity - at) {
        result = BlockResult::NeedRoom;
        break;
      }
      for (size_t i = 0; i < length; ++i) symbols[at + i] = symbols[at + i - distance];
    }
    at += length;
    if (count < 48 && !refill()) {
      result = BlockResult::NeedInput;
      break;
    }
    entry = litlen[buffer & ROOT_MASK];
  }
  reader.next = next;
  reader.buffer = buffer;
  reader.count = count;
  return result;
}

template <typename Symbol>
BlockResult DecodeStoredBlock(const BitInput& input, uint64_t& bit, SymbolOutput<Symbol>& out, size_t& used) {
  size_t start = static_cast<size_t>((bit + 7) >> 3);
  if (start + 4 > input.size) return BlockResult::NeedInput;
  const unsigned char* header = input.bytes + start;
  unsigned length = header[0] | header[1] << 8;
  unsigned complement = header[2] | header[3] << 8;
  if ((length ^ 0xffff) != complement) return BlockResult::Invalid;
  if (start + 4 + length > input.size) return BlockResult::NeedInput;
  if (length > out.capacity - used) return BlockResult::NeedRoom;
  const unsigned char* from = header + 4;
  if constexpr (sizeof(Symbol) == 1) {
    std::memcpy(out.symbols + used, from, length);
  } else {
    for (unsigned i = 0; i < length; ++i) out.symbols[used + i] = from[i];
  }
  used += length;
  bit = (uint64_t{start} + 4 + length) * 8;
  return BlockResult::Decoded;
}

// The dynamic block's code lengths, read into tables; the reader then
// stands at the block's first symbol.
BlockResult ReadDynamicCodes(BlockTables* tables, BitReader& reader) {
  if (!Refill(reader)) return BlockResult::NeedInput;
  unsigned litlenCount = Take(reader, 5) + 257;
  unsigned distCount = Take(reader, 5) + 1;
  unsigned lengthCodes = Take(reader, 4) + 4;
  if (litlenCount > 286 || distCount > 30) return BlockResult::Invalid;
  uint8_t codeLengthLengths[19] = {};
  for (unsigned i = 0; i < lengthCodes; ++i) {
    if (reader.count < 3 && !Refill(reader)) return BlockResult::NeedInput;
    codeLengthLengths[CODE_LENGTH_ORDER[i]] = static_cast<uint8_t>(Take(reader, 3));
  }
  unsigned perLength[MAX_CODE_BITS + 1];
  if (ShapeOf(codeLengthLengths, 19, perLength) != CodeShape::Complete) return BlockResult::Invalid;
  FillCodeLengthTable(codeLengthLengths, 19, perLength, tables->codeLength);
  uint8_t lengths[286 + 30];
  const unsigned total = litlenCount + distCount;
  unsigned filled = 0;
  while (filled < total) {
    if (reader.count < 16 && !Refill(reader)) return BlockResult::NeedInput;
    uint32_t entry = Lookup(reader, tables->codeLength, CODE_LENGTH_ROOT);
    unsigned symbol = EntryValue(entry);
    if (symbol < 16) {
      lengths[filled++] = static_cast<uint8_t>(symbol);
      continue;
    }
    unsigned repeat;
    uint8_t value = 0;
    if (symbol == 16) {
      if (filled == 0) return BlockResult::Invalid;
      value = lengths[filled - 1];
      repeat = 3 + Take(reader, 2);
    } else if (symbol == 17) {
      repeat = 3 + Take(reader, 3);
    } else {
      repeat = 11 + Take(reader, 7);
    }
    if (repeat > total - filled) return BlockResult::Invalid;
    std::memset(lengths + filled, value, repeat);
    filled += repeat;
  }
  if (lengths[256] == 0) return BlockResult::Invalid;  // no end-of-block code
  if (ShapeOf(lengths, litlenCount, perLength) != CodeShape::Complete) return BlockResult::Invalid;
  FillLitLenTable(lengths, litlenCount, perLength, tables->litlen);
  CodeShape distShape = ShapeOf(lengths + litlenCount, distCount, perLength);
  if (distShape == CodeShape::Bad) return BlockResult::Invalid;
  FillDistTable(lengths + litlenCount, distCount, perLength, tables->dist, distShape == CodeShape::SingleOneBit);
  return BlockResult::Decoded;
}

template <typename Symbol>
BlockResult InflateBlockInto(BlockTables* tables, const BitInput& input, uint64_t* bit, SymbolOutput<Symbol>& out) {
  BitReader reader;
  StartReader(reader, input, *bit);
  if (!Refill(reader)) return BlockResult::NeedInput;
  Take(reader, static_cast<unsigned>(*bit & 7));
  const bool last = Take(reader, 1) != 0;
  const unsigned type = Take(reader, 2);
  size_t used = out.used;
  uint64_t after = 0;
  BlockResult result;
  if (type == 0) {
    after = Position(reader);
    result = DecodeStoredBlock(input, after, out, used);
  } else if (type == 1) {
    result = DecodeCodedBlock(reader, tables->fixedLitlen, tables->fixedDist, out, used);
    after = Position(reader);
  } else if (type == 2) {
    result = ReadDynamicCodes(tables, reader);
    if (result == BlockResult::Decoded) result = DecodeCodedBlock(reader, tables->litlen, tables->dist, out, used);
    after = Position(reader);
  } else {
    return BlockResult::Invalid;
  }
  if (result != BlockResult::Decoded) return result;
  if (after > uint64_t{input.size} * 8) return BlockResult::NeedInput;
  *bit = after;
  out.used = used;
  return last ? BlockResult::DecodedFinal : BlockResult::Decoded;
}

}  // namespace

BlockResult InflateBlock(BlockTables* tables, const BitInput& input, uint64_t* bit, NarrowOutput& out) {
  return InflateBlockInto(tables, input, bit, out);
}

BlockResult InflateBlock(BlockTables* tables, const BitInput& input, uint64_t* bit, WideOutput& out) {
  return InflateBlockInto(tables, input, bit, out);
}

bool DynamicHeaderAt(BlockTables* tables, const BitInput& input, uint64_t bit) {
  BitReader reader;
  StartReader(reader, input, bit);
  if (!Refill(reader)) return false;
  Take(reader, static_cast<unsigned>(bit & 7));
  if (Take(reader, 3) != 4) return false;  // not final, dynamic
  return ReadDynamicCodes(tables, reader) == BlockResult::Decoded && WithinInput(reader);
}

void StartWideOutput(WideOutput& out) {
  for (size_t i = 0; i < WINDOW_SIZE; ++i) out.symbols[i] = static_cast<uint16_t>(MARKER_BASE + i);
  out.used = WINDOW_SIZE;
}

bool HoldsMarker(const uint16_t* symbols, size_t from, size_t to) {
  uint16_t any = 0;
  for (size_t i = from; i < to; ++i) any |= symbols[i];
  return any >= MARKER_BASE;
}

bool ResolveMarkers(const uint16_t* symbols, size_t count, const unsigned char* window, size_t windowLength,
                    unsigned char* bytes) {
  const size_t missing = WINDOW_SIZE - windowLength;  // markers below this stand before the stream
  // Every symbol's byte in one table: a byte stands for itself, a marker
  // for its window byte; then the replacement is one look-up each.
  unsigned char table[MARKER_BASE + WINDOW_SIZE];
  for (unsigned i = 0; i < MARKER_BASE; ++i) table[i] = static_cast<unsigned char>(i);
  std::memset(table + MARKER_BASE, 0, missing);
  std::memcpy(table + MARKER_BASE + missing, window, windowLength);
  uint16_t oldest = UINT16_MAX;
  for (size_t i = 0; i < count; ++i) {
    uint16_t symbol = symbols[i];
    bytes[i] = table[symbol];
    oldest = symbol >= MARKER_BASE && symbol < oldest ? symbol : oldest;
  }
  return oldest == UINT16_MAX || size_t{oldest} - MARKER_BASE >= missing;
}

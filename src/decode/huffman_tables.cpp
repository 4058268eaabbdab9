/*
 * Builds two-level lookup tables from deflate code lengths. ShapeOf counts the codes of each
 * length and checks that the lengths fit; the Fill functions take its counts, give each symbol its
 * canonical code and bit-reverse it, so the reader's low bits index the root table directly. Codes
 * longer than the root go to subtables placed after the root, one for each root prefix, each sized
 * by the longest code under that prefix. Each entry's kind, value and extra bits come from its
 * symbol.
 */
#include "decode/huffman_tables.h"

#include <cstring>

namespace {

// Indexed by symbol minus 257: symbol 265 has base 11 and 1 extra bit, so it covers lengths 11 and
// 12.
constexpr uint16_t LENGTH_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Symbol 4 has base 5 and 1 extra bit, so it covers distances 5 and 6.
constexpr uint16_t DIST_BASE[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t DIST_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

uint32_t LitLenEntry(unsigned symbol, unsigned bits) {
  if (symbol < 256) return Entry(symbol, 0, EntryType::Literal, bits);
  if (symbol == 256) return Entry(0, 0, EntryType::EndOfBlock, bits);
  // 286 and 287 have codes in the fixed table but no meaning.
  if (symbol > 285) return Entry(0, 0, EntryType::Unusable, bits);
  return Entry(LENGTH_BASE[symbol - 257], LENGTH_EXTRA[symbol - 257], EntryType::Length, bits);
}

uint32_t DistEntry(unsigned symbol, unsigned bits) {
  if (symbol > 29) return Entry(0, 0, EntryType::Unusable, bits);
  return Entry(DIST_BASE[symbol], DIST_EXTRA[symbol], EntryType::Distance, bits);
}

// For example, code 110 in 3 bits becomes 011.
unsigned Reverse(unsigned code, unsigned bits) {
  unsigned reversed = 0;
  for (unsigned i = 0; i < bits; ++i) {
    reversed = reversed << 1 | (code & 1);
    code >>= 1;
  }
  return reversed;
}

// Fills a root table of `root` bits and its subtables from the code
// lengths, the codes bit-reversed since deflate sends them from their top
// bit. Entries no code reaches stay Unusable.
template <typename EntryOf>
void FillTable(const uint8_t* lengths, unsigned count, const unsigned (&perLength)[MAX_CODE_BITS + 1], unsigned root,
               uint32_t* table, bool partial, EntryOf entryOf) {
  // Canonical codes: the first code of each length is the previous length's first code plus that
  // length's count, shifted left once. For lengths {2,1,3,3} this gives 0 for symbol 1, 10 for
  // symbol 0, and 110 and 111 for symbols 2 and 3.
  unsigned nextCode[MAX_CODE_BITS + 2];
  unsigned code = 0;
  for (unsigned bits = 1; bits <= MAX_CODE_BITS; ++bits) {
    code = (code + perLength[bits - 1]) << 1;
    nextCode[bits] = code;
  }
  // nextCode[1] counted perLength[0], which is zero.
  const unsigned rootSize = 1u << root;
  // Only a partial code needs the root preset; a complete code writes every root entry.
  if (partial) {
    for (unsigned i = 0; i < rootSize; ++i) table[i] = UNUSABLE;
  }
  // Sized for the largest root; only its first rootSize bytes are cleared, and only once a code is
  // longer than the root.
  uint8_t longest[1u << LITLEN_ROOT];
  bool anyLong = false;
  unsigned codes[288];
  for (unsigned s = 0; s < count; ++s) {
    unsigned bits = lengths[s];
    if (bits == 0) continue;
    // The post-increment gives the symbols of one length consecutive codes, in symbol order.
    codes[s] = Reverse(nextCode[bits]++, bits);
    if (bits > root && !anyLong) {
      std::memset(longest, 0, rootSize);
      anyLong = true;
    }
    if (bits > root) {
      // Keyed by the reversed code's low root bits, the root index the reader sees first.
      uint8_t& most = longest[codes[s] & (rootSize - 1)];
      if (bits > most) most = static_cast<uint8_t>(bits);
    }
  }
  unsigned end = rootSize;
  if (anyLong) {
    for (unsigned prefix = 0; prefix < rootSize; ++prefix) {
      if (longest[prefix] == 0) continue;
      unsigned subBits = longest[prefix] - root;
      table[prefix] = Entry(end, subBits, EntryType::Subtable, root);
      // Subtables follow one another from the root's end; a longest code of 13 bits under an
      // 11-bit root gives a subtable of 4 entries.
      end += 1u << subBits;
    }
  }
  for (unsigned s = 0; s < count; ++s) {
    unsigned bits = lengths[s];
    if (bits == 0) continue;
    unsigned reversed = codes[s];
    if (bits <= root) {
      uint32_t entry = entryOf(s, bits);
      // Every root index whose low bits match the code gets the entry: a 9-bit code under an
      // 11-bit root fills 4 of them.
      for (unsigned i = reversed; i < rootSize; i += 1u << bits) table[i] = entry;
    } else {
      uint32_t pointer = table[reversed & (rootSize - 1)];
      unsigned subBits = EntryExtra(pointer);
      uint32_t* sub = table + EntryValue(pointer);
      // Counts only the bits past the root, which Lookup has already dropped before it indexes the
      // subtable.
      uint32_t entry = entryOf(s, bits - root);
      for (unsigned i = reversed >> root; i < (1u << subBits); i += 1u << (bits - root)) sub[i] = entry;
    }
  }
}

}  // namespace

CodeShape ShapeOf(const uint8_t* lengths, unsigned count, unsigned (&perLength)[MAX_CODE_BITS + 1]) {
  std::memset(perLength, 0, sizeof perLength);
  // Unused symbols are counted at length 0, then that count is cleared.
  for (unsigned s = 0; s < count; ++s) ++perLength[lengths[s]];
  perLength[0] = 0;
  // left is the number of codes still free at each length, doubling per bit; lengths {1,1} leave
  // 0, a complete code, and a negative value means too many codes.
  int left = 1;
  for (unsigned bits = 1; bits <= MAX_CODE_BITS; ++bits) {
    left = left * 2 - static_cast<int>(perLength[bits]);
    if (left < 0) return CodeShape::Bad;  // more codes than the lengths allow
  }
  if (left == 0) return CodeShape::Complete;
  // One symbol of one bit: the format allows it for a distance code.
  if (perLength[1] == 1 && left == (1 << MAX_CODE_BITS) - (1 << (MAX_CODE_BITS - 1))) {
    return CodeShape::SingleOneBit;
  }
  return CodeShape::Bad;
}

void FillLitLenTable(const uint8_t* lengths, unsigned count, const unsigned (&perLength)[MAX_CODE_BITS + 1],
                     uint32_t* table) {
  FillTable(lengths, count, perLength, LITLEN_ROOT, table, false, LitLenEntry);
}

void FillDistTable(const uint8_t* lengths, unsigned count, const unsigned (&perLength)[MAX_CODE_BITS + 1],
                   uint32_t* table, bool partial) {
  FillTable(lengths, count, perLength, DIST_ROOT, table, partial, DistEntry);
}

void FillCodeLengthTable(const uint8_t* lengths, unsigned count, const unsigned (&perLength)[MAX_CODE_BITS + 1],
                         uint32_t* table) {
  FillTable(lengths, count, perLength, CODE_LENGTH_ROOT, table, false,
            [](unsigned symbol, unsigned bits) { return Entry(symbol, 0, EntryType::Literal, bits); });
}

void FillFixedTables(BlockTables* tables) {
  uint8_t lengths[288];
  // Includes symbols 286 and 287, whose entries LitLenEntry makes Unusable.
  for (unsigned s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  unsigned perLength[MAX_CODE_BITS + 1];
  ShapeOf(lengths, 288, perLength);
  FillLitLenTable(lengths, 288, perLength, tables->fixedLitlen);
  // 32 five-bit codes form a complete code, so the table is not partial; DistEntry makes symbols
  // 30 and 31 Unusable.
  for (unsigned s = 0; s < 32; ++s) lengths[s] = 5;
  ShapeOf(lengths, 32, perLength);
  FillDistTable(lengths, 32, perLength, tables->fixedDist, false);
}

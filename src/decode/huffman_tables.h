// The block decoder's look-up tables for deflate's Huffman codes: the
// format of an entry, and the tables built from a block's code lengths.
// The entry accessors stay inline here: the decoder's symbol loop uses
// them for every symbol.
#pragma once

#include <cstdint>

// A table entry: value << 16 | extra bits << 12 | kind << 8 | code bits.
// A Subtable entry's value is where its subtable starts, and its extra
// bits say how many bits index it.
enum class EntryType : uint32_t { Literal, Length, EndOfBlock, Distance, Subtable, Unusable };

constexpr uint32_t Entry(uint32_t value, uint32_t extra, EntryType kind, uint32_t bits) {
  return value << 16 | extra << 12 | static_cast<uint32_t>(kind) << 8 | bits;
}
constexpr uint32_t EntryBits(uint32_t entry) { return entry & 0xff; }
constexpr EntryType EntryKind(uint32_t entry) { return static_cast<EntryType>((entry >> 8) & 0xf); }
constexpr uint32_t EntryExtra(uint32_t entry) { return (entry >> 12) & 0xf; }
constexpr uint32_t EntryValue(uint32_t entry) { return entry >> 16; }
inline constexpr uint32_t UNUSABLE = Entry(0, 0, EntryType::Unusable, 0);

inline constexpr unsigned MAX_CODE_BITS = 15;
inline constexpr unsigned LITLEN_ROOT = 11;
inline constexpr unsigned DIST_ROOT = 8;
inline constexpr unsigned CODE_LENGTH_ROOT = 7;
// Room for the root table and every subtable a code of that many symbols
// can need.
inline constexpr unsigned LITLEN_TABLE_SIZE = (1u << LITLEN_ROOT) + 288 * (1u << (MAX_CODE_BITS - LITLEN_ROOT));
inline constexpr unsigned DIST_TABLE_SIZE = (1u << DIST_ROOT) + 32 * (1u << (MAX_CODE_BITS - DIST_ROOT));

struct BlockTables {
  uint32_t litlen[LITLEN_TABLE_SIZE];
  uint32_t dist[DIST_TABLE_SIZE];
  uint32_t fixedLitlen[LITLEN_TABLE_SIZE];
  uint32_t fixedDist[DIST_TABLE_SIZE];
  uint32_t codeLength[1u << CODE_LENGTH_ROOT];
};

// Whether code lengths make a code the decoder takes: complete, or one
// symbol of one bit, which the format allows for a distance code.
enum class CodeShape { Complete, SingleOneBit, Bad };

// The shape of the code of `count` lengths; perLength counts the codes of
// each length (none of length 0), for the Fill functions.
CodeShape ShapeOf(const uint8_t* lengths, unsigned count, unsigned (&perLength)[MAX_CODE_BITS + 1]);

// Fill a table from code lengths and their shape's perLength. Entries no
// code reaches stay Unusable where the code is partial (a distance code
// of one 1-bit symbol); a complete code reaches them all.
void FillLitLenTable(const uint8_t* lengths, unsigned count, const unsigned (&perLength)[MAX_CODE_BITS + 1],
                     uint32_t* table);
void FillDistTable(const uint8_t* lengths, unsigned count, const unsigned (&perLength)[MAX_CODE_BITS + 1],
                   uint32_t* table, bool partial);
// A code-length code's entries are Literal, their value the symbol (0 to 18).
void FillCodeLengthTable(const uint8_t* lengths, unsigned count, const unsigned (&perLength)[MAX_CODE_BITS + 1],
                         uint32_t* table);

// The fixed block's tables, built once per BlockTables.
void FillFixedTables(BlockTables* tables);

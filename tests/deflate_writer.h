// Deflate data written bit by bit, for streams no compressor makes: each
// breaks one rule of the format, to pin what each decoder does with it.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace deflate_writer {

using Bytes = std::vector<uint8_t>;

struct BitWriter {
  Bytes bytes;
  uint32_t bitCount = 0;
};

// Header fields and extra bits go least significant bit first.
void PutBits(BitWriter& w, uint32_t value, int count);
// Huffman codes go most significant bit first.
void PutCode(BitWriter& w, uint32_t code, int length);
// A literal/length symbol of the fixed Huffman code.
void PutFixedSymbol(BitWriter& w, int symbol);

// The header of a final dynamic block: `literals` literal/length codes
// and `distances` distance codes declared, the code-length code's lengths
// (by symbol, 0 to 18; they must form a code the symbols can use), then
// the code-length symbols with their extra bits. The block's data and end
// follow from the caller.
void PutDynamicHeader(BitWriter& w, int literals, int distances, const std::vector<int>& codeLengthLengths,
                      const std::vector<std::pair<int, int>>& symbols);

// A zlib stream around the deflate data: header 78 01, the data, and the
// Adler-32 of `content`, what the data is meant to decode to.
Bytes ZlibAround(const Bytes& deflate, const Bytes& content);

}  // namespace deflate_writer

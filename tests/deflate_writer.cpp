/*
 * Builds raw deflate bit streams by hand and frames them as zlib streams. PutBits packs fields
 * from each byte's low bit up, and PutCode and PutFixedSymbol send Huffman codes through it one
 * bit at a time. PutDynamicHeader writes a whole final dynamic-block header, and ZlibAround adds
 * the zlib header and checksum.
 */
#include "deflate_writer.h"

#include <zlib.h>

namespace deflate_writer {

// A zero byte is appended at each byte boundary, so bytes.back() is always the partial byte; for
// example, PutBits(w, 2, 2) on an empty writer gives 0x02.
void PutBits(BitWriter& w, uint32_t value, int count) {
  for (int i = 0; i < count; ++i) {
    if (w.bitCount % 8 == 0) w.bytes.push_back(0);
    if (((value >> i) & 1) != 0) w.bytes.back() = static_cast<uint8_t>(w.bytes.back() | (1u << (w.bitCount % 8)));
    ++w.bitCount;
  }
}

void PutCode(BitWriter& w, uint32_t code, int length) {
  for (int i = length - 1; i >= 0; --i) PutBits(w, (code >> i) & 1, 1);
}

// Fixed code ranges: symbols 0-143 take 8 bits from 0x30, 144-255 take 9 bits from 0x190, 256-279
// take 7 bits from 0, and the rest take 8 bits from 0xC0. The end symbol 256 is seven zero bits.
void PutFixedSymbol(BitWriter& w, int symbol) {
  if (symbol < 144) {
    PutCode(w, 0x30 + static_cast<uint32_t>(symbol), 8);
  } else if (symbol < 256) {
    PutCode(w, 0x190 + static_cast<uint32_t>(symbol - 144), 9);
  } else if (symbol < 280) {
    PutCode(w, static_cast<uint32_t>(symbol - 256), 7);
  } else {
    PutCode(w, 0xC0 + static_cast<uint32_t>(symbol - 280), 8);
  }
}

void PutDynamicHeader(BitWriter& w, int literals, int distances, const std::vector<int>& codeLengthLengths,
                      const std::vector<std::pair<int, int>>& symbols) {
  static const int ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  PutBits(w, 1, 1);  // final
  PutBits(w, 2, 2);  // dynamic
  PutBits(w, static_cast<uint32_t>(literals - 257), 5);
  PutBits(w, static_cast<uint32_t>(distances - 1), 5);
  // A count of 15 here declares all 19 lengths, so the whole ORDER table is sent.
  PutBits(w, 19 - 4, 4);
  for (int symbol : ORDER) PutBits(w, static_cast<uint32_t>(codeLengthLengths[static_cast<size_t>(symbol)]), 3);
  // The canonical code of those lengths.
  int counts[8] = {}, next[8] = {};
  // Lengths must lie in 0..7 to index counts; a zero length gets no code.
  for (int length : codeLengthLengths) counts[length] += length > 0 ? 1 : 0;
  for (int length = 1, code = 0; length < 8; ++length) {
    // The first code of each length is the previous length's first code plus its count, doubled;
    // four symbols of length 2 get codes 0 to 3.
    code = (code + counts[length - 1]) << 1;
    next[length] = code;
  }
  std::vector<int> codes(19);
  for (size_t symbol = 0; symbol < 19; ++symbol) {
    if (codeLengthLengths[symbol] > 0) codes[symbol] = next[codeLengthLengths[symbol]]++;
  }
  for (auto [symbol, extra] : symbols) {
    PutCode(w, static_cast<uint32_t>(codes[static_cast<size_t>(symbol)]), codeLengthLengths[static_cast<size_t>(symbol)]);
    // The extra value is written raw: 2 bits for 16, 3 for 17 and 7 for 18.
    if (symbol == 16) PutBits(w, static_cast<uint32_t>(extra), 2);
    if (symbol == 17) PutBits(w, static_cast<uint32_t>(extra), 3);
    if (symbol == 18) PutBits(w, static_cast<uint32_t>(extra), 7);
  }
}

Bytes ZlibAround(const Bytes& deflate, const Bytes& content) {
  Bytes stream(2 + deflate.size());
  // 0x7801 is 31 × 991, the multiple of 31 the zlib header check needs.
  stream[0] = 0x78;
  stream[1] = 0x01;
  for (size_t i = 0; i < deflate.size(); ++i) stream[2 + i] = deflate[i];
  // The checksum is taken over the intended content, so data that decodes differently fails the
  // check.
  uLong adler = adler32(adler32(0, nullptr, 0), content.data(), static_cast<uInt>(content.size()));
  for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<uint8_t>(adler >> shift));
  return stream;
}

}  // namespace deflate_writer

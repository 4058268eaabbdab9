#include "decode/block_finder.h"

#include <cstring>

namespace {

// The 64 bits from bit on, zeros past the input's end; at least 57 of
// them are the input's.
inline uint64_t Peek(const BitInput& input, uint64_t bit) {
  size_t byte = static_cast<size_t>(bit >> 3);
  uint64_t word = 0;
  if (byte + 8 <= input.size) {
    std::memcpy(&word, input.bytes + byte, 8);
  } else {
    for (size_t i = 0; byte + i < input.size && i < 8; ++i) word |= uint64_t{input.bytes[byte + i]} << (8 * i);
  }
  return word >> (bit & 7);
}

constexpr uint8_t CODE_LENGTH_ORDER_COUNT = 19;

// The code-length code of a dynamic header whose first 17 bits are
// `head`: complete, as every inflater wants it.
bool CodeLengthCodeComplete(const BitInput& input, uint64_t bit, uint64_t head) {
  unsigned lengthCodes = static_cast<unsigned>((head >> 13) & 15) + 4;
  uint64_t lengths = Peek(input, bit + 17);
  // Kraft's sum in units of 2^-7: a complete code sums to exactly 1.
  unsigned sum = 0;
  for (unsigned i = 0; i < lengthCodes; ++i) {
    unsigned length = static_cast<unsigned>(lengths >> (3 * i)) & 7;
    if (length != 0) sum += 128u >> length;
  }
  return sum == 128 && lengthCodes <= CODE_LENGTH_ORDER_COUNT;
}

bool StoredLengthAt(const BitInput& input, uint64_t field) {
  size_t byte = static_cast<size_t>(field >> 3);
  if (byte + 4 > input.size) return false;
  const unsigned char* at = input.bytes + byte;
  unsigned length = at[0] | at[1] << 8;
  unsigned complement = at[2] | at[3] << 8;
  return (length ^ 0xffff) == complement;
}

}  // namespace

bool FindBlockStart(BlockTables* tables, const BitInput& input, uint64_t from, uint64_t to, BlockStart* start) {
  const uint64_t inputBits = uint64_t{input.size} * 8;
  if (to > inputBits) to = inputBits;
  for (uint64_t bit = from; bit < to; ++bit) {
    uint64_t head = Peek(input, bit);
    unsigned type = static_cast<unsigned>(head & 7);  // the final flag, then the type, low bit first
    if (type == 4) {
      // HLIT and HDIST at most 286 and 30 codes.
      if (((head >> 3) & 31) > 29 || ((head >> 8) & 31) > 29) continue;
      if (!CodeLengthCodeComplete(input, bit, head)) continue;
      if (!DynamicHeaderAt(tables, input, bit)) continue;
      *start = BlockStart{bit, false, 0};
      return true;
    }
    if (type == 0) {
      uint64_t field = (bit + 3 + 7) & ~uint64_t{7};
      if (!StoredLengthAt(input, field)) continue;
      *start = BlockStart{bit, true, field};
      return true;
    }
  }
  return false;
}

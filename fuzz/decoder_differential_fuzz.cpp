// The two decoders on the same stream and capacity: libdeflate decoding
// whole, as small items are, and the streaming inflater (ISA-L), as large
// items are, with zlib's inflate as the referee. The input is a 32-bit
// little-endian capacity (the item's declared size, up to 1 MiB), then
// the zlib stream.
//
// Stops the run when a stream zlib decodes is refused or decoded otherwise
// by either decoder, or when both decoders decode a stream to different
// bytes. Where a decoder accepts a stream that zlib refuses (deflate data
// that breaks a rule of the format, with an Adler-32 that matches), the
// run goes on: those cases are known and listed in DEVELOPERS.md. With
// VARNOX_FUZZ_STRICT=1 they stop the run too, to find them.
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decode/item_decoding.h"
#include "fuzz_support.h"

namespace {

constexpr uint32_t MAX_CAPACITY = uint32_t{1} << 20;

struct Decoded {
  bool ok;
  std::vector<uint8_t> bytes;
};

bool Collect(void* context, const unsigned char* piece, size_t length, uint64_t) {
  auto& bytes = *static_cast<std::vector<uint8_t>*>(context);
  bytes.insert(bytes.end(), piece, piece + length);
  return true;
}

Decoded Whole(const uint8_t* stream, size_t length, uint32_t capacity) {
  static StreamDecoder* decoder = CreateStreamDecoder();
  Decoded decoded{false, std::vector<uint8_t>(size_t{capacity} + OUTPUT_SLACK)};
  uint32_t produced = 0;
  decoded.ok = DecodeZlibStream(decoder, stream, length, decoded.bytes.data(), capacity, &produced);
  decoded.bytes.resize(decoded.ok ? produced : 0);
  return decoded;
}

// As a large item read whole is streamed: the stored item in memory, its
// output in pieces.
Decoded Streamed(const uint8_t* stream, size_t length, uint32_t capacity) {
  static StreamInflater* inflater = CreateStreamInflater();
  std::vector<uint8_t> item(STORED_ITEM_HEADER_SIZE + length);
  StoredItemHeader header{0, capacity, {}, {}, {}};
  std::memcpy(item.data(), &header, sizeof header);
  if (length > 0) std::memcpy(item.data() + STORED_ITEM_HEADER_SIZE, stream, length);
  std::vector<uint8_t> piece(STREAM_PIECE_SIZE);
  HeldBytes held{ItemDecoding::FromMemory, header, DataLocator{1, static_cast<uint32_t>(item.size()), 0, 0},
                 item.data(), piece.data(), 0};
  Decoded decoded{false, {}};
  uint32_t produced = 0;
  DataFault fault = DataFault::None;
  const ItemSink sink{ByteSink{Collect, &decoded.bytes}, [](void*) { return false; }};
  decoded.ok = StreamItem(inflater, nullptr, nullptr, -1, held, sink, &produced, &fault) == StreamEnd::Decoded;
  if (!decoded.ok) decoded.bytes.clear();
  if (decoded.ok && produced != decoded.bytes.size()) fuzz::Fail("the streamed count differs from the bytes given");
  return decoded;
}

// zlib's own outcome: the whole stream within capacity bytes, its Adler-32
// checked.
Decoded Referee(const uint8_t* stream, size_t length, uint32_t capacity) {
  Decoded decoded{false, std::vector<uint8_t>(size_t{capacity} + 1)};
  uLongf produced = capacity + 1;
  decoded.ok = uncompress(decoded.bytes.data(), &produced, stream, static_cast<uLong>(length)) == Z_OK &&
               produced <= capacity;
  decoded.bytes.resize(decoded.ok ? produced : 0);
  return decoded;
}

const bool strict = [] {
  const char* value = std::getenv("VARNOX_FUZZ_STRICT");
  return value != nullptr && std::strcmp(value, "1") == 0;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint32_t capacity =
      (uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 | uint32_t{data[3]} << 24) %
      (MAX_CAPACITY + 1);
  const uint8_t* stream = data + 4;
  const size_t length = size - 4;
  const Decoded whole = Whole(stream, length, capacity);
  const Decoded streamed = Streamed(stream, length, capacity);
  const Decoded referee = Referee(stream, length, capacity);
  if (whole.ok && streamed.ok && whole.bytes != streamed.bytes) fuzz::Fail("the decoders decoded different bytes");
  if (referee.ok && (!whole.ok || whole.bytes != referee.bytes)) fuzz::Fail("libdeflate differs from zlib");
  if (referee.ok && (!streamed.ok || streamed.bytes != referee.bytes)) fuzz::Fail("the streaming decoder differs from zlib");
  if (strict && whole.ok != referee.ok) fuzz::Fail("libdeflate accepts a stream zlib refuses");
  if (strict && streamed.ok != referee.ok) fuzz::Fail("the streaming decoder accepts a stream zlib refuses");
  return 0;
}

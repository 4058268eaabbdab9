#include <zlib.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "decode/stream_decoder.h"

// zlib's one-call interface needs no state between items.
struct StreamDecoder {
  int unused;
};

const char* StreamDecoderName() { return "zlib"; }

// The library actually loaded, which may be newer than these headers.
const char* StreamDecoderVersion() { return zlibVersion(); }

StreamDecoder* CreateStreamDecoder() { return static_cast<StreamDecoder*>(std::calloc(1, sizeof(StreamDecoder))); }

void FreeStreamDecoder(StreamDecoder* decoder) { std::free(decoder); }

bool DecodeZlibStream(StreamDecoder*, const unsigned char* src, size_t srcLength, unsigned char* dst,
                      uint32_t capacity, uint32_t* produced) {
  static_assert(sizeof(uLong) >= sizeof(uint32_t));
  if (srcLength > ULONG_MAX) return false;
  // Given a capacity of 0, uncompress decodes into a scratch byte of its
  // own and reports success with length 0 even when the stream held a
  // byte. Let it write into dst (which has room to spare) and count.
  uLongf length = capacity == 0 ? 1 : capacity;
  int result = uncompress(dst, &length, src, static_cast<uLong>(srcLength));
  if (result != Z_OK || length > capacity) return false;
  *produced = static_cast<uint32_t>(length);
  return true;
}

// Streamed items go through zlib's inflate, the same decoder uncompress
// runs, so that both ways give every stream the same outcome.
struct StreamInflater {
  z_stream stream;
  DataFault fault;  // why the stream failed
};

const char* StreamInflaterName() { return "zlib"; }
const char* StreamInflaterVersion() { return zlibVersion(); }

StreamInflater* CreateStreamInflater() {
  auto* inflater = static_cast<StreamInflater*>(std::calloc(1, sizeof(StreamInflater)));
  if (inflater == nullptr) return nullptr;
  if (inflateInit(&inflater->stream) != Z_OK) {
    std::free(inflater);
    return nullptr;
  }
  return inflater;
}

void FreeStreamInflater(StreamInflater* inflater) {
  if (inflater == nullptr) return;
  inflateEnd(&inflater->stream);
  std::free(inflater);
}

void BeginInflating(StreamInflater* inflater) {
  inflateReset(&inflater->stream);
  inflater->fault = DataFault::None;
}

DataFault InflateFault(const StreamInflater* inflater) { return inflater->fault; }

namespace {

// zlib tells a failed stream's cause only in its message.
DataFault FaultOf(const z_stream& stream, int result) {
  if (result == Z_NEED_DICT) return DataFault::NotZlib;
  const char* message = stream.msg != nullptr ? stream.msg : "";
  if (std::strcmp(message, "incorrect data check") == 0) return DataFault::BadChecksum;
  if (std::strcmp(message, "incorrect header check") == 0 || std::strcmp(message, "unknown compression method") == 0 ||
      std::strcmp(message, "invalid window size") == 0) {
    return DataFault::NotZlib;
  }
  return DataFault::Corrupt;
}

}  // namespace

InflateStep InflateSome(StreamInflater* inflater, InflateSpan& span) {
  z_stream& stream = inflater->stream;
  uInt inLength = span.inLength > UINT_MAX ? UINT_MAX : static_cast<uInt>(span.inLength);
  uInt outRoom = span.outRoom > UINT_MAX ? UINT_MAX : static_cast<uInt>(span.outRoom);
  stream.next_in = const_cast<Bytef*>(span.in);
  stream.avail_in = inLength;
  stream.next_out = span.out;
  stream.avail_out = outRoom;
  int result = inflate(&stream, Z_NO_FLUSH);
  span.in += inLength - stream.avail_in;
  span.inLength -= inLength - stream.avail_in;
  span.out += outRoom - stream.avail_out;
  span.outRoom -= outRoom - stream.avail_out;
  if (result == Z_STREAM_END) return InflateStep::Finished;
  // Z_BUF_ERROR: no progress was possible, more input or room may help.
  if (result == Z_OK || result == Z_BUF_ERROR) return InflateStep::Going;
  inflater->fault = FaultOf(stream, result);
  return InflateStep::Failed;
}

uint32_t UpdateAdler32(uint32_t adler, const unsigned char* data, size_t length) {
  return static_cast<uint32_t>(adler32_z(adler, data, length));
}

// zlib's build decodes a split stream's pieces with our own block decoder.
RangeInflater* CreateRangeInflater() { return nullptr; }
void FreeRangeInflater(RangeInflater*) {}
uint64_t RangeInflaterFootprint() { return 0; }
bool BeginRange(RangeInflater*, uint64_t, const unsigned char*, size_t) { return false; }
RangeStop InflateRangeTo(RangeInflater*, const RangeInput&, uint64_t, unsigned char*, size_t, size_t* produced) {
  *produced = 0;
  return RangeStop::Failed;
}
uint64_t RangeEnd(const RangeInflater*) { return 0; }
uint64_t RangeFed(const RangeInflater*) { return 0; }

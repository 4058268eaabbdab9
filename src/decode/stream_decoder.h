// The zlib stream decoders, behind a few calls so that their
// implementation can change without touching the rest. An item is decoded
// either whole, in one call into a buffer of its full size, or streamed,
// piece by piece into a small buffer that is written out as it fills (see
// item_decoding.h for which).
#pragma once

#include <cstddef>
#include <cstdint>

struct StreamDecoder;
struct StreamInflater;

// Which libraries decode, and their versions, for --version.
const char* StreamDecoderName();
const char* StreamDecoderVersion();
const char* StreamInflaterName();
const char* StreamInflaterVersion();

// One decoder per thread, for a whole run. nullptr when memory ran out.
StreamDecoder* CreateStreamDecoder();
void FreeStreamDecoder(StreamDecoder* decoder);

// Decodes one whole zlib stream (RFC 1950) from src into dst. True when the
// stream ended within src, produced at most capacity bytes and its Adler-32
// matched; *produced is then the number of bytes written. Bytes after the
// stream's end are ignored. Any other outcome, a failure to get working
// memory included, is false.
bool DecodeZlibStream(StreamDecoder* decoder, const unsigned char* src, size_t srcLength,
                      unsigned char* dst, uint32_t capacity, uint32_t* produced);

// One streaming inflater per thread, for a whole run, serving one stream
// at a time. nullptr when memory ran out.
StreamInflater* CreateStreamInflater();
void FreeStreamInflater(StreamInflater* inflater);

// Where one call of InflateSome takes bytes from and puts them; it moves
// both spans past what it used.
struct InflateSpan {
  const unsigned char* in;
  size_t inLength;
  unsigned char* out;
  size_t outRoom;
};

enum class InflateStep : uint8_t {
  Going,     // wants more input or more room
  Finished,  // the stream ended and its Adler-32 matched
  Failed,    // not a valid zlib stream: this item can't be decoded
};

// The Adler-32 of data appended to what gave `adler` (1 for nothing), as
// the stream decoders check it.
uint32_t UpdateAdler32(uint32_t adler, const unsigned char* data, size_t length);

// The two bytes that begin a zlib stream, as zlib's inflate accepts them:
// CM 8 (deflate), a window of at most 32 KiB, FCHECK, and no preset
// dictionary. ISA-L takes a window of 64 KiB too, so the decoders that
// stand beside zlib check these themselves.
inline bool IsZlibHeader(const unsigned char* header) {
  unsigned cmf = header[0], flg = header[1];
  return (cmf & 0x0f) == 8 && (cmf >> 4) <= 7 && (cmf * 256 + flg) % 31 == 0 && (flg & 0x20) == 0;
}

// Starts a new stream.
void BeginInflating(StreamInflater* inflater);
// Decodes what it can from span.in into span.out. Finished and Failed are
// final for the stream; bytes after its end are never taken.
InflateStep InflateSome(StreamInflater* inflater, InflateSpan& span);

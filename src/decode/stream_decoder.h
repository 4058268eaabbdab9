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

// The streaming inflater resumed inside a stream: raw deflate from a block
// start whose window (the last 32 KiB of output before it) is known, fed
// up to a given bit, so that one piece of a stream can be decoded at the
// inflater's speed and its end checked exactly. Positions are stream bits,
// bit 0 the lowest bit of the stream's first byte. Where the build's
// inflater can't be resumed so, CreateRangeInflater gives nullptr, and
// the caller decodes the piece another way.
struct RangeInflater;
RangeInflater* CreateRangeInflater();
void FreeRangeInflater(RangeInflater* inflater);
// What one RangeInflater takes, for the budgets of those who hold one (0
// where there is none).
uint64_t RangeInflaterFootprint();
// Starts at the block that begins at `bit`, after the window's bytes
// (fewer than 32 KiB only at the stream's start). False when refused.
bool BeginRange(RangeInflater* inflater, uint64_t bit, const unsigned char* window, size_t windowLength);

enum class RangeStop : uint8_t {
  BlockEnd,     // fed up to the bit asked for, where a block ended exactly
  InsideBlock,  // fed up to the bit asked for, which is not a block's end:
                // feeding on to a later bit goes on with the stream
  StreamEnd,    // the stream's last block ended; RangeEnd tells where
  OutputFull,   // the room is full: call again with more
  Failed,       // not deflate as the inflater takes it
};
// The stream's bytes [firstByte, firstByte + length), which must hold the
// bits from where the inflater is to toBit.
struct RangeInput {
  const unsigned char* bytes;
  uint64_t firstByte;
  size_t length;
};
// Decodes on up to stream bit toBit into out (room bytes); *produced is
// what it wrote there.
RangeStop InflateRangeTo(RangeInflater* inflater, const RangeInput& input, uint64_t toBit, unsigned char* out,
                         size_t room, size_t* produced);
// After StreamEnd: the stream bit after its last block.
uint64_t RangeEnd(const RangeInflater* inflater);
// The stream bits before this are in the inflater's hands: where the
// next InflateRangeTo takes input from.
uint64_t RangeFed(const RangeInflater* inflater);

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

// Why a stored stream did not give its item, in the words a user reads.
enum class DataFault : uint8_t {
  None,
  NotZlib,      // its first bytes are no zlib header (or ask for a preset dictionary)
  Corrupt,      // not valid deflate data
  CutShort,     // the stream needs more bytes than its item holds
  TooLong,      // it gives more bytes than its header declares
  BadChecksum,  // its bytes do not match its Adler-32
  Unreadable,   // the data file could not be read
};

// Starts a new stream.
void BeginInflating(StreamInflater* inflater);
// Once InflateSome said Failed: why (NotZlib, Corrupt, CutShort or
// BadChecksum).
DataFault InflateFault(const StreamInflater* inflater);
// Decodes what it can from span.in into span.out. Finished and Failed are
// final for the stream; bytes after its end are never taken.
InflateStep InflateSome(StreamInflater* inflater, InflateSpan& span);

// Streamed items are decoded by ISA-L's inflate: for large items it is
// faster than decoding whole, and its output goes out piece by piece, so
// that an item's size costs no memory.
#include <isa-l.h>
#include <isa-l/igzip_lib.h>

#include <cstdlib>
#include <cstring>

#include "decode/stream_decoder.h"

struct StreamInflater {
  inflate_state state;
  // The two bytes of the zlib header are checked here, as zlib checks
  // them: ISA-L takes a window size (CINFO) of 8, which zlib refuses.
  bool headerChecked;
  DataFault fault;  // why the stream failed
};

const char* StreamInflaterName() { return "isa-l"; }

#define VARNOX_TEXT(x) #x
#define VARNOX_VERSION_TEXT(major, minor, patch) VARNOX_TEXT(major) "." VARNOX_TEXT(minor) "." VARNOX_TEXT(patch)

// ISA-L has no version call: the version of the headers it was built with,
// which the package keeps matched to the library.
const char* StreamInflaterVersion() {
  return VARNOX_VERSION_TEXT(ISAL_MAJOR_VERSION, ISAL_MINOR_VERSION, ISAL_PATCH_VERSION);
}

StreamInflater* CreateStreamInflater() {
  auto* inflater = static_cast<StreamInflater*>(std::malloc(sizeof(StreamInflater)));
  if (inflater != nullptr) BeginInflating(inflater);
  return inflater;
}

void FreeStreamInflater(StreamInflater* inflater) { std::free(inflater); }

void BeginInflating(StreamInflater* inflater) {
  isal_inflate_init(&inflater->state);
  inflater->state.crc_flag = ISAL_ZLIB;
  inflater->headerChecked = false;
  inflater->fault = DataFault::None;
}

DataFault InflateFault(const StreamInflater* inflater) { return inflater->fault; }


InflateStep InflateSome(StreamInflater* inflater, InflateSpan& span) {
  inflate_state& state = inflater->state;
  if (!inflater->headerChecked) {
    // The first span holds the stream's start: fewer than two bytes is a
    // stream cut short.
    if (span.inLength < 2 || !IsZlibHeader(span.in)) {
      inflater->fault = span.inLength < 2 ? DataFault::CutShort : DataFault::NotZlib;
      return InflateStep::Failed;
    }
    inflater->headerChecked = true;
  }
  uint32_t inLength = span.inLength > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(span.inLength);
  uint32_t outRoom = span.outRoom > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(span.outRoom);
  state.next_in = const_cast<uint8_t*>(span.in);
  state.avail_in = inLength;
  state.next_out = span.out;
  state.avail_out = outRoom;
  // Streaming, ISA-L reports a stream cut short, or one that wants more
  // room, as ISAL_DECOMP_OK without reaching the finish; ISAL_NEED_DICT
  // (a preset dictionary) is positive. Only the finish is success.
  int result = isal_inflate(&state);
  span.in += inLength - state.avail_in;
  span.inLength -= inLength - state.avail_in;
  span.out += outRoom - state.avail_out;
  span.outRoom -= outRoom - state.avail_out;
  if (result != ISAL_DECOMP_OK) {
    inflater->fault = result == ISAL_INCORRECT_CHECKSUM ? DataFault::BadChecksum
                      : result == ISAL_NEED_DICT        ? DataFault::NotZlib
                                                        : DataFault::Corrupt;
    return InflateStep::Failed;
  }
  return state.block_state == ISAL_BLOCK_FINISH ? InflateStep::Finished : InflateStep::Going;
}

// Resumed inside a stream: ISA-L's raw inflate, its window given as a
// dictionary, fed whole bytes. ISA-L takes its input a byte at a time and
// aligns a stored block's data by the bits it holds, so what it holds
// must end at a byte's end: the bits of the first byte from the block's
// start are put in read_in by hand, and the bits of a last byte below the
// bit asked for are tried on a copy of the state, which is kept only when
// a block ends exactly there. Out of input right after a block's end ISA-L
// stands at the next header (ISAL_BLOCK_NEW_HDR, or ISAL_BLOCK_HDR with
// nothing of it read); anywhere else it holds bits or is inside a block
// (bench/resume_ways.cpp checks this on every block start of real
// streams).
struct RangeInflater {
  inflate_state state;
  inflate_state probe;
  uint64_t fedBit;  // the stream bits before this are in ISA-L's hands
};

RangeInflater* CreateRangeInflater() { return static_cast<RangeInflater*>(std::malloc(sizeof(RangeInflater))); }

void FreeRangeInflater(RangeInflater* inflater) { std::free(inflater); }

uint64_t RangeInflaterFootprint() { return sizeof(RangeInflater); }

bool BeginRange(RangeInflater* inflater, uint64_t bit, const unsigned char* window, size_t windowLength) {
  inflate_state& state = inflater->state;
  isal_inflate_init(&state);
  state.crc_flag = ISAL_DEFLATE;
  inflater->fedBit = bit;
  return windowLength == 0 ||
         isal_inflate_set_dict(&state, const_cast<uint8_t*>(window), static_cast<uint32_t>(windowLength)) == COMP_OK;
}

namespace {

bool PendingOutput(const inflate_state& state) { return state.tmp_out_valid != state.tmp_out_processed; }

bool Finished(const inflate_state& state) {
  return state.block_state == ISAL_BLOCK_INPUT_DONE || state.block_state == ISAL_BLOCK_FINISH;
}

// Right after a block's end, with every bit given used.
bool AtBlockEnd(const inflate_state& state) {
  return (state.block_state == ISAL_BLOCK_NEW_HDR || state.block_state == ISAL_BLOCK_HDR) &&
         state.read_in_length == 0 && state.tmp_in_size == 0 && !PendingOutput(state);
}

// Adds bits [from, to) of a byte after what the state holds.
void HandBits(inflate_state& state, unsigned char byte, unsigned from, unsigned to) {
  state.read_in |= static_cast<uint64_t>((byte >> from) & ((1u << (to - from)) - 1)) << state.read_in_length;
  state.read_in_length += static_cast<int32_t>(to - from);
}

}  // namespace

RangeStop InflateRangeTo(RangeInflater* inflater, const RangeInput& input, uint64_t toBit, unsigned char* out,
                         size_t room, size_t* produced) {
  inflate_state& state = inflater->state;
  uint64_t& fed = inflater->fedBit;
  const uint32_t outRoom = room > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(room);
  *produced = 0;
  const uint64_t lastByte = toBit >> 3;  // the byte of toBit: its bits below it are tried apart
  const uint64_t endByte = input.firstByte + input.length;
  if (fed > toBit || fed < input.firstByte * 8 || lastByte > endByte || (lastByte == endByte && (toBit & 7) != 0)) {
    return RangeStop::Failed;  // the input does not hold the bits asked for
  }
  // The first byte's bits from the block's start, where a later byte is
  // asked for.
  if ((fed & 7) != 0 && (fed >> 3) < lastByte) {
    if (state.read_in_length + 8 > 64) return RangeStop::Failed;
    HandBits(state, input.bytes[(fed >> 3) - input.firstByte], static_cast<unsigned>(fed & 7), 8);
    fed = ((fed >> 3) + 1) * 8;
  }
  state.next_out = out;
  state.avail_out = outRoom;
  // Whole bytes up to the last one.
  for (;;) {
    const uint64_t first = fed >> 3;
    const uint64_t count = (fed & 7) == 0 && first < lastByte ? lastByte - first : 0;
    const uint32_t whole = count > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(count);
    state.next_in = const_cast<uint8_t*>(input.bytes + (first - input.firstByte));
    state.avail_in = whole;
    const uint32_t outBefore = state.avail_out;
    const int result = isal_inflate(&state);
    fed += uint64_t{whole - state.avail_in} * 8;
    state.avail_in = 0;  // what it left is fed again from `fed`
    *produced = outRoom - state.avail_out;
    if (result != ISAL_DECOMP_OK) return RangeStop::Failed;
    if (Finished(state) && !PendingOutput(state)) return RangeStop::StreamEnd;
    if (state.avail_out == 0) return RangeStop::OutputFull;
    const bool allFed = (fed & 7) != 0 || (fed >> 3) >= lastByte;
    if (allFed && !PendingOutput(state)) break;
    if (whole == 0 && state.avail_out == outBefore) return RangeStop::Failed;  // no way on
  }
  if (fed == toBit) return AtBlockEnd(state) ? RangeStop::BlockEnd : RangeStop::InsideBlock;
  // The last byte's bits below toBit, on a copy: kept only where a block
  // ends exactly at toBit (or the stream there), so that the state goes
  // on from a byte's end otherwise.
  inflate_state& probe = inflater->probe;
  std::memcpy(&probe, &state, sizeof probe);
  const unsigned from = static_cast<unsigned>(fed & 7), to = static_cast<unsigned>(toBit & 7);
  if (probe.read_in_length + static_cast<int32_t>(to - from) > 64) return RangeStop::InsideBlock;
  HandBits(probe, input.bytes[lastByte - input.firstByte], from, to);
  probe.next_in = nullptr;
  probe.avail_in = 0;
  if (isal_inflate(&probe) != ISAL_DECOMP_OK || PendingOutput(probe)) return RangeStop::InsideBlock;
  const bool ended = Finished(probe);
  if (!ended && !AtBlockEnd(probe)) return RangeStop::InsideBlock;
  std::memcpy(&state, &probe, sizeof state);
  fed = toBit;
  *produced = outRoom - state.avail_out;
  return ended ? RangeStop::StreamEnd : RangeStop::BlockEnd;
}

uint64_t RangeEnd(const RangeInflater* inflater) {
  const inflate_state& state = inflater->state;
  return inflater->fedBit - static_cast<uint64_t>(state.read_in_length) -
         uint64_t{8} * static_cast<uint64_t>(state.tmp_in_size);
}

uint64_t RangeFed(const RangeInflater* inflater) { return inflater->fedBit; }

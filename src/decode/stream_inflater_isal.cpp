// Streamed items are decoded by ISA-L's inflate: for large items it is
// faster than decoding whole, and its output goes out piece by piece, so
// that an item's size costs no memory.
#include <isa-l.h>
#include <isa-l/igzip_lib.h>

#include <cstdlib>

#include "decode/stream_decoder.h"

struct StreamInflater {
  inflate_state state;
  // The two bytes of the zlib header are checked here, as zlib checks
  // them: ISA-L takes a window size (CINFO) of 8, which zlib refuses.
  bool headerChecked;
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
}


InflateStep InflateSome(StreamInflater* inflater, InflateSpan& span) {
  inflate_state& state = inflater->state;
  if (!inflater->headerChecked) {
    // The first span holds the stream's start: fewer than two bytes is a
    // stream cut short.
    if (span.inLength < 2 || !IsZlibHeader(span.in)) return InflateStep::Failed;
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
  if (result != ISAL_DECOMP_OK) return InflateStep::Failed;
  return state.block_state == ISAL_BLOCK_FINISH ? InflateStep::Finished : InflateStep::Going;
}

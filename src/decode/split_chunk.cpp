#include "decode/split_chunk.h"

#include <cstdlib>

namespace {

// Candidate block ends the range inflater is stopped at, after a chunk's
// range, before the chunk is left to our decoder.
constexpr unsigned RANGE_CANDIDATES = 8;

// Room the range inflater keeps back in a chunk's output: where the rest
// of the range would not fit (a chunk that unpacks to more than its cap),
// the chunk ends instead at the first block end found after where the
// room ran short, within this much more output.
constexpr size_t RANGE_HEADROOM = size_t{1} << 20;

size_t WideBytes(const ChunkCaps& caps) { return (WINDOW_SIZE + caps.wideSymbols + OUTPUT_MARGIN) * sizeof(uint16_t); }
size_t NarrowBytes(const ChunkCaps& caps) { return WINDOW_SIZE + caps.narrowBytes + OUTPUT_MARGIN; }

bool Cancelled(ChunkSignals signals) { return signals.cancel->load(std::memory_order_relaxed); }

// Feeds the range inflater up to a candidate block start and says whether
// a block ends there, trying each bit up to LastEndBefore.
RangeStop RunToCandidate(RangeInflater* range, const RangeInput& input, const BlockStart& next, unsigned char* out,
                         size_t room, size_t* produced, uint64_t* landed) {
  const uint64_t last = LastEndBefore(next);
  *produced = 0;
  for (uint64_t bit = next.bit; bit <= last; ++bit) {
    size_t more = 0;
    RangeStop stop = InflateRangeTo(range, input, bit, out + *produced, room - *produced, &more);
    *produced += more;
    if (stop != RangeStop::InsideBlock) {
      *landed = bit;
      return stop;
    }
  }
  return RangeStop::InsideBlock;
}

// Feeds the range inflater on through the candidate starts from input bit
// `from`, RANGE_CANDIDATES of them at most, or to the input's end past
// the last: stops where a block ends exactly at one (BlockEnd, *landed),
// at the stream's end, where the output reaches `limit` (OutputFull), on
// a failure or a cancel (Failed), or after the last candidate
// (InsideBlock). *produced counts on what is in out.
RangeStop RunToCandidates(ChunkBuffers& buffers, const BitInput& input, ChunkSignals signals, uint64_t from,
                          unsigned char* out, size_t limit, size_t* produced, uint64_t* landed) {
  const RangeInput rangeInput{input.bytes, 0, input.size};
  const uint64_t inputBits = uint64_t{input.size} * 8;
  for (unsigned tried = 0; tried < RANGE_CANDIDATES; ++tried) {
    if (Cancelled(signals)) return RangeStop::Failed;
    BlockStart next;
    size_t more = 0;
    if (!FindBlockStart(buffers.tables, input, from, inputBits, &next)) {
      // No later candidate: on to the input's end, where a block may end.
      RangeStop stop = InflateRangeTo(buffers.range, rangeInput, inputBits, out + *produced, limit - *produced, &more);
      *produced += more;
      *landed = inputBits;
      return stop;
    }
    RangeStop stop = RunToCandidate(buffers.range, rangeInput, next, out + *produced, limit - *produced, &more, landed);
    *produced += more;
    if (stop != RangeStop::InsideBlock) return stop;
    from = next.bit + 1;
  }
  return RangeStop::InsideBlock;
}

// Once a chunk's window is in its narrow output (bytes from `bit`, a
// block start, on): the rest of it decoded by the range inflater, at the
// streaming inflater's speed, to a block start found after its range
// where a block ends exactly, or to the stream's end. Where the output
// would not fit, it ends instead at one found after where the room ran
// short, in RANGE_HEADROOM kept back for that. False when none is
// reached within RANGE_CANDIDATES, the input or the room: the caller
// goes on from `bit` with our decoder, as without.
bool DecodeRestWithRange(ChunkBuffers& buffers, const ChunkRange& range, ChunkSignals signals, uint64_t bit,
                         ChunkResult* result) {
  if (buffers.range == nullptr) return false;
  NarrowOutput& narrow = buffers.narrow;
  if (!BeginRange(buffers.range, bit, narrow.symbols + narrow.used - WINDOW_SIZE, WINDOW_SIZE)) return false;
  unsigned char* const out = narrow.symbols + narrow.used;
  const size_t room = narrow.capacity - narrow.used;
  const size_t shortOfRoom = room > 2 * RANGE_HEADROOM ? room - RANGE_HEADROOM : room;
  size_t produced = 0;
  uint64_t landed = 0;
  const uint64_t past = range.endBit > bit ? range.endBit : bit + 1;
  RangeStop stop = RunToCandidates(buffers, range.input, signals, past, out, shortOfRoom, &produced, &landed);
  if (stop == RangeStop::OutputFull && shortOfRoom < room) {
    // The rest does not fit: on to the first block end from where the
    // room ran short, in the room kept back.
    stop = RunToCandidates(buffers, range.input, signals, RangeFed(buffers.range) + 1, out, room, &produced, &landed);
  }
  if (stop == RangeStop::BlockEnd) {
    result->end = range.firstBit + landed;
    result->endsStream = false;
  } else if (stop == RangeStop::StreamEnd) {
    result->end = range.firstBit + RangeEnd(buffers.range);
    result->endsStream = true;
  } else {
    return false;
  }
  narrow.used += produced;
  return true;
}

// Decodes blocks from a start on, until one ends at or past the range's
// end, the stream ends, or the room or input runs out (then it ends at
// the last whole block). False when a block fails (the start was not
// one) or the chunk is cancelled. *blocks counts the blocks tried.
bool DecodeFromStart(ChunkBuffers& buffers, const ChunkRange& range, ChunkSignals signals, uint64_t bit,
                     ChunkResult* result, uint64_t* blocks) {
  const BitInput& input = range.input;
  WideOutput& wide = buffers.wide;
  NarrowOutput& narrow = buffers.narrow;
  wide.used = WINDOW_SIZE;
  result->narrowed = false;
  result->endsStream = false;
  bool first = true;
  for (;;) {
    if (Cancelled(signals)) return false;
    ++*blocks;
    BlockResult block = result->narrowed ? InflateBlock(buffers.tables, input, &bit, narrow)
                                         : InflateBlock(buffers.tables, input, &bit, wide);
    if (block == BlockResult::Invalid) return false;
    if (block == BlockResult::NeedInput || block == BlockResult::NeedRoom) {
      if (first) return false;
      break;
    }
    first = false;
    if (!result->narrowed && wide.used >= 2 * WINDOW_SIZE &&
        !HoldsMarker(wide.symbols, wide.used - WINDOW_SIZE, wide.used)) {
      // The window is in the output now: go on in bytes.
      const uint16_t* tail = wide.symbols + wide.used - WINDOW_SIZE;
      for (size_t i = 0; i < WINDOW_SIZE; ++i) narrow.symbols[i] = static_cast<unsigned char>(tail[i]);
      narrow.used = WINDOW_SIZE;
      result->narrowed = true;
      if (block == BlockResult::Decoded && bit < range.endBit &&
          DecodeRestWithRange(buffers, range, signals, bit, result)) {
        result->wideUsed = wide.used;
        result->narrowUsed = narrow.used;
        return true;
      }
    }
    if (block == BlockResult::DecodedFinal) {
      result->endsStream = true;
      break;
    }
    if (bit >= range.endBit) break;
  }
  result->end = range.firstBit + bit;
  result->wideUsed = wide.used;
  result->narrowUsed = result->narrowed ? narrow.used : 0;
  return true;
}

}  // namespace

bool HoldChunkBuffers(ChunkBuffers* buffers, size_t inputCapacity, const ChunkCaps& caps) {
  buffers->caps = caps;
  buffers->inputCapacity = inputCapacity;
  buffers->input = static_cast<unsigned char*>(std::malloc(inputCapacity));
  buffers->wide.symbols = static_cast<uint16_t*>(std::malloc(WideBytes(caps)));
  buffers->wide.capacity = WINDOW_SIZE + caps.wideSymbols;
  buffers->narrow.symbols = static_cast<unsigned char*>(std::malloc(NarrowBytes(caps)));
  buffers->narrow.capacity = WINDOW_SIZE + caps.narrowBytes;
  buffers->tables = NewBlockTables();
  buffers->range = CreateRangeInflater();
  return buffers->input != nullptr && buffers->wide.symbols != nullptr && buffers->narrow.symbols != nullptr &&
         buffers->tables != nullptr;
}

void LetGoOfChunkBuffers(ChunkBuffers* buffers) {
  std::free(buffers->input);
  std::free(buffers->wide.symbols);
  std::free(buffers->narrow.symbols);
  FreeBlockTables(buffers->tables);
  FreeRangeInflater(buffers->range);
  buffers->range = nullptr;
  buffers->input = nullptr;
  buffers->wide.symbols = nullptr;
  buffers->narrow.symbols = nullptr;
  buffers->tables = nullptr;
}

uint64_t ChunkBuffersFootprint(size_t inputCapacity, const ChunkCaps& caps) {
  return inputCapacity + WideBytes(caps) + NarrowBytes(caps) + BlockTablesFootprint() + RangeInflaterFootprint();
}

ChunkResult DecodeChunkRange(ChunkBuffers& buffers, const ChunkRange& range, ChunkSignals signals) {
  ChunkResult result{};
  StartWideOutput(buffers.wide);
  uint64_t from = 0;
  uint64_t droppedWork = 0;
  for (;;) {
    if (Cancelled(signals)) {
      result.how = ChunkEnd::Cancelled;
      return result;
    }
    BlockStart start;
    if (!FindBlockStart(buffers.tables, range.input, from, range.endBit, &start)) {
      result.how = ChunkEnd::NoStart;
      return result;
    }
    signals.startSeen->store(range.firstBit + start.bit, std::memory_order_relaxed);
    uint64_t blocks = 0;
    if (DecodeFromStart(buffers, range, signals, start.bit, &result, &blocks)) {
      result.how = ChunkEnd::Decoded;
      result.start = start;
      result.start.bit += range.firstBit;
      result.start.lengthField += range.firstBit;
      result.narrowAdler = result.narrowed ? UpdateAdler32(1, buffers.narrow.symbols + WINDOW_SIZE,
                                                           result.narrowUsed - WINDOW_SIZE)
                                           : 1;
      return result;
    }
    droppedWork += blocks * BLOCK_TABLE_WORK + (buffers.wide.used - WINDOW_SIZE) +
                   (result.narrowed ? buffers.narrow.used - WINDOW_SIZE : 0);
    if (droppedWork > buffers.caps.droppedStartWork) {
      result.how = ChunkEnd::GaveUp;
      return result;
    }
    from = start.bit + 1;
  }
}

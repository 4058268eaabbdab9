#include "decode/split_owner.h"

#include <cstdlib>
#include <cstring>

namespace {

bool Emit(Owner& owner, const unsigned char* bytes, size_t length) {
  if (length == 0) return true;
  if (length > owner.capacity - owner.total) return false;
  owner.total += length;
  owner.adler = UpdateAdler32(owner.adler, bytes, length);
  return owner.sink.write(owner.sink.context, bytes, length, owner.total);
}

// Writes what the owner decoded itself and keeps the last WINDOW_SIZE
// bytes as the window of what follows.
Step Flush(Owner& owner) {
  NarrowOutput& out = owner.out;
  size_t fresh = out.used - owner.history;
  if (fresh > owner.capacity - owner.total) return Step::Declined;  // longer than its item
  if (!Emit(owner, out.symbols + owner.history, fresh)) return Step::SinkFailed;
  size_t keep = out.used < WINDOW_SIZE ? out.used : WINDOW_SIZE;
  std::memmove(out.symbols, out.symbols + out.used - keep, keep);
  out.used = keep;
  owner.history = keep;
  return Step::Going;
}

// The owner's input holds the stream from `byte` on, at least `ahead`
// bytes of it where the stream has them.
bool FillInputFrom(Owner& owner, uint64_t byte, size_t ahead) {
  uint64_t held = owner.inputStart + owner.inputLength;
  if (byte >= owner.inputStart && byte <= held && (held - byte >= ahead || held == owner.source->length)) return true;
  uint64_t left = owner.source->length - byte;
  owner.inputStart = byte;
  owner.inputLength = static_cast<size_t>(left < OWNER_INPUT_BYTES ? left : OWNER_INPUT_BYTES);
  return ReadStream(*owner.source, byte, owner.input, owner.inputLength);
}

// The same from the byte of the owner's next block.
bool FillInput(Owner& owner, size_t ahead) { return FillInputFrom(owner, owner.bit >> 3, ahead); }

// One block of the owner's by our decoder, where the build has no range
// inflater; its output written once a piece of it is there.
Step DecodeOwnBlock(Owner& owner, bool* final) {
  if (!FillInput(owner, OWNER_INPUT_BYTES / 2)) return Step::Declined;
  for (int attempt = 0;; ++attempt) {
    const size_t used = owner.out.used;
    const BitInput input{owner.input, owner.inputLength};
    uint64_t bit = owner.bit - owner.inputStart * 8;
    BlockResult block = InflateBlock(owner.tables, input, &bit, owner.out);
    if (block == BlockResult::Decoded || block == BlockResult::DecodedFinal) {
      if (owner.stats != nullptr) owner.stats->ownBytes += owner.out.used - used;
      owner.bit = owner.inputStart * 8 + bit;
      *final = block == BlockResult::DecodedFinal;
      if (*final || owner.out.used - owner.history >= OWNER_WRITE_PIECE) return Flush(owner);
      return Step::Going;
    }
    if (block == BlockResult::Invalid || attempt > 0) return Step::Declined;
    if (block == BlockResult::NeedRoom) {
      Step flushed = Flush(owner);
      if (flushed != Step::Going) return flushed;
    } else if (!FillInput(owner, OWNER_INPUT_BYTES)) {  // NeedInput: all the input the owner can hold
      return Step::Declined;
    }
  }
}

// The owner's blocks by the range inflater, from its block start (or
// where it was fed to) on to `next`'s start, where the chunk that begins
// there may be taken if a block ends there, or to the stream's end.
Step DecodeOwnRun(Owner& owner, bool* final, const BlockStart* next) {
  RangeInflater* range = owner.range;
  NarrowOutput& out = owner.out;
  if (!owner.going) {
    const size_t windowLength = out.used < WINDOW_SIZE ? out.used : WINDOW_SIZE;
    if (!BeginRange(range, owner.bit, out.symbols + out.used - windowLength, windowLength)) return Step::Declined;
    owner.going = true;
  }
  const uint64_t streamBits = owner.source->length * 8;
  uint64_t target = next != nullptr ? next->bit : streamBits;
  const uint64_t lastTarget = next != nullptr ? LastEndBefore(*next) : target;
  for (;;) {
    const uint64_t fed = RangeFed(range);
    const uint64_t needed = (target >> 3) - (fed >> 3) + 1;  // up to the target's byte
    if (!FillInputFrom(owner, fed >> 3, needed < OWNER_INPUT_BYTES ? static_cast<size_t>(needed) : OWNER_INPUT_BYTES)) {
      return Step::Declined;
    }
    const uint64_t heldBits = (owner.inputStart + owner.inputLength) * 8;
    // Nothing more to feed: the stream's bytes end before its last block
    // does (and a block start there would be "reached" without a bit).
    if (heldBits <= fed) return Step::Declined;
    // Within the input held: a target past it is reached in steps.
    const uint64_t to = target < heldBits ? target : heldBits;
    if (out.capacity - out.used < OWNER_WRITE_PIECE) {
      Step flushed = Flush(owner);
      if (flushed != Step::Going) return flushed;
    }
    size_t produced = 0;
    RangeStop stop = InflateRangeTo(range, RangeInput{owner.input, owner.inputStart, owner.inputLength}, to,
                                    out.symbols + out.used, out.capacity - out.used, &produced);
    out.used += produced;
    if (owner.stats != nullptr) owner.stats->ownBytes += produced;
    if (stop == RangeStop::Failed) return Step::Declined;
    if (stop == RangeStop::StreamEnd) {
      owner.going = false;
      owner.bit = RangeEnd(range);
      *final = true;
      return Flush(owner);
    }
    if (out.used - owner.history >= OWNER_WRITE_PIECE) {
      Step flushed = Flush(owner);
      if (flushed != Step::Going) return flushed;
    }
    if (stop == RangeStop::OutputFull) continue;
    if (stop == RangeStop::BlockEnd) {
      owner.going = false;
      owner.bit = to;
      return Step::Going;
    }
    // Inside a block: on to the target, or the stored block's next bit.
    if (to < target) continue;
    if (target < lastTarget) {
      ++target;
      continue;
    }
    owner.bit = target;
    if (target >= streamBits) return Step::Declined;  // the stream ends inside a block
    return Step::Going;
  }
}

// After the last block: the Adler-32, big-endian, at the next byte.
Step CheckTrailer(Owner& owner) {
  unsigned char trailer[4];
  if (!ReadStream(*owner.source, (owner.bit + 7) >> 3, trailer, 4)) return Step::Declined;
  uint32_t stored = uint32_t{trailer[0]} << 24 | uint32_t{trailer[1]} << 16 | uint32_t{trailer[2]} << 8 | trailer[3];
  return stored == owner.adler ? Step::Finished : Step::Declined;
}

// The owner's blocks, timed where counted: no helper can take this work.
Step DecodeTimed(Owner& owner, bool* final, const BlockStart* next) {
  if (owner.stats == nullptr) {
    return owner.range != nullptr ? DecodeOwnRun(owner, final, next) : DecodeOwnBlock(owner, final);
  }
  const bool inFirstChunk = owner.bit < owner.firstChunkEnd;
  const uint64_t began = SplitClockNs();
  Step step = owner.range != nullptr ? DecodeOwnRun(owner, final, next) : DecodeOwnBlock(owner, final);
  const uint64_t spent = SplitClockNs() - began;
  owner.stats->ownerBusyNs += spent;
  owner.stats->ownBlocksNs += spent;
  if (inFirstChunk) owner.stats->firstChunkNs += spent;
  return step;
}

}  // namespace

uint64_t OwnerFootprint(const RangeInflater* range) {
  const size_t output = WINDOW_SIZE + (range != nullptr ? OWNER_RANGE_OUTPUT_BYTES : OWNER_OUTPUT_BYTES);
  // Its own blocks are decoded by the range inflater or, without one, by
  // our decoder with its tables.
  const uint64_t decoder = range != nullptr ? RangeInflaterFootprint() : BlockTablesFootprint();
  return OWNER_INPUT_BYTES + output + OUTPUT_MARGIN + WINDOW_SIZE + decoder;
}

bool HoldOwner(Owner* owner, RangeInflater* range, const StreamSource* source, uint64_t capacity, ByteSink sink,
               SplitStats* stats) {
  *owner = Owner{};
  owner->source = source;
  owner->capacity = capacity;
  owner->sink = sink;
  owner->stats = stats;
  owner->range = range;
  owner->bit = 16;  // past the zlib header
  owner->adler = 1;
  owner->out.capacity = WINDOW_SIZE + (range != nullptr ? OWNER_RANGE_OUTPUT_BYTES : OWNER_OUTPUT_BYTES);
  owner->tables = range == nullptr ? NewBlockTables() : nullptr;
  owner->input = static_cast<unsigned char*>(std::malloc(OWNER_INPUT_BYTES));
  owner->out.symbols = static_cast<unsigned char*>(std::malloc(owner->out.capacity + OUTPUT_MARGIN));
  owner->window = static_cast<unsigned char*>(std::malloc(WINDOW_SIZE));
  return (range != nullptr || owner->tables != nullptr) && owner->input != nullptr && owner->out.symbols != nullptr &&
         owner->window != nullptr;
}

void LetGoOfOwner(Owner* owner) {
  std::free(owner->window);
  FreeRangeInflater(owner->range);
  FreeBlockTables(owner->tables);
  std::free(owner->input);
  std::free(owner->out.symbols);
  owner->window = nullptr;
  owner->range = nullptr;
  owner->tables = nullptr;
  owner->input = nullptr;
  owner->out.symbols = nullptr;
}

Step DecodeOwnBlocks(Owner& owner, const BlockStart* next) {
  bool final = false;
  Step step = DecodeTimed(owner, &final, next);
  return step == Step::Going && final ? CheckTrailer(owner) : step;
}

bool BeginsAt(Owner& owner, const BlockStart& start) {
  if (owner.going) return false;
  if (owner.bit == start.bit) return true;
  if (!start.stored || owner.bit > start.bit + STORED_START_SLACK) return false;
  if ((owner.bit + STORED_HEADER_BITS + 7) >> 3 != start.lengthField >> 3) return false;
  // The header's bits, read on their own: the owner's input is for its
  // blocks, and a chunk taken next makes any of it read for this wasted.
  unsigned char bytes[2];
  if (!ReadStream(*owner.source, owner.bit >> 3, bytes, sizeof bytes)) return false;
  const unsigned pair = bytes[0] | unsigned{bytes[1]} << 8;
  return ((pair >> (owner.bit & 7)) & ((1u << STORED_HEADER_BITS) - 1)) == 0;
}

Step TakeChunk(Owner& owner, const ChunkResult& result, const ChunkBuffers& buffers) {
  Step flushed = Flush(owner);
  if (flushed != Step::Going) return flushed;
  const size_t windowLength = owner.out.used;
  std::memcpy(owner.window, owner.out.symbols, windowLength);
  size_t done = WINDOW_SIZE;
  while (done < result.wideUsed) {
    // A piece at a time, so that the owner's output pages stay few.
    size_t room = owner.out.capacity - owner.out.used;
    if (room > OWNER_WRITE_PIECE) room = OWNER_WRITE_PIECE;
    size_t piece = result.wideUsed - done < room ? result.wideUsed - done : room;
    if (!ResolveMarkers(buffers.wide.symbols + done, piece, owner.window, windowLength,
                        owner.out.symbols + owner.out.used)) {
      return Step::Declined;  // a distance before the stream's start
    }
    owner.out.used += piece;
    done += piece;
    flushed = Flush(owner);
    if (flushed != Step::Going) return flushed;
  }
  if (result.narrowed) {
    size_t length = result.narrowUsed - WINDOW_SIZE;
    if (length > owner.capacity - owner.total) return Step::Declined;
    owner.total += length;
    owner.adler = CombineAdler32(owner.adler, result.narrowAdler, length);
    if (!owner.sink.write(owner.sink.context, buffers.narrow.symbols + WINDOW_SIZE, length, owner.total)) {
      return Step::SinkFailed;
    }
    std::memcpy(owner.out.symbols, buffers.narrow.symbols + result.narrowUsed - WINDOW_SIZE, WINDOW_SIZE);
    owner.out.used = WINDOW_SIZE;
    owner.history = WINDOW_SIZE;
  }
  owner.bit = result.end;
  return result.endsStream ? CheckTrailer(owner) : Step::Going;
}

uint32_t CombineAdler32(uint32_t first, uint32_t second, uint64_t secondLength) {
  constexpr uint64_t MOD = 65521;
  uint64_t a1 = first & 0xffff, b1 = first >> 16;
  uint64_t a2 = second & 0xffff, b2 = second >> 16;
  // The second piece's sums, had they started from the first's: each of
  // its bytes adds a1 - 1 more to the running sum that b adds up.
  uint64_t a = (a1 + a2 + MOD - 1) % MOD;
  uint64_t b = (b1 + b2 + (secondLength % MOD) * ((a1 + MOD - 1) % MOD)) % MOD;
  return static_cast<uint32_t>(b << 16 | a);
}


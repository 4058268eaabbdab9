#include "decode/split_inflate.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "decode/block_finder.h"
#include "decode/marker_inflater.h"
#include "decode/piece_ring.h"
#include "decode/split_chunk.h"
#include "decode/stream_decoder.h"
#include "platform/files.h"

namespace {

// The owner's own input and output. With our decoder, a block that does
// not fit in them is not one a zlib encoder makes: the stream is left to
// the streaming inflater. The range inflater's output goes in pieces.
constexpr size_t OWNER_INPUT_BYTES = size_t{4} << 20;
constexpr size_t OWNER_OUTPUT_BYTES = size_t{16} << 20;
// The owner writes its own blocks' output in pieces of about this size.
constexpr size_t OWNER_WRITE_PIECE = size_t{1} << 20;
constexpr size_t OWNER_RANGE_OUTPUT_BYTES = 2 * OWNER_WRITE_PIECE;
constexpr uint64_t UNKNOWN = UINT64_MAX;

uint64_t NowNs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

bool ReadStream(const StreamSource& source, uint64_t from, unsigned char* to, size_t length) {
  if (from > source.length || length > source.length - from) return false;
  if (source.inMemory != nullptr) {
    std::memcpy(to, source.inMemory + from, length);
    return true;
  }
  return ReadAt(source.file, source.offset + from, to, length) == static_cast<int64_t>(length);
}

struct Chunk {
  ChunkJob job;  // first, so that a job is its chunk
  const StreamSource* source;
  uint64_t rangeStart, rangeEnd;  // stream bytes
  std::atomic<bool> cancel;
  // Where its decoding began, once known, for the owner to see early.
  std::atomic<uint64_t> startSeen;
  bool held;  // its buffers are had
  ChunkBuffers buffers;
  ChunkResult result;
  uint64_t decodeNs;
};

// Reads the chunk's range, and what follows of the stream up to
// CHUNK_OVERRUN, into its input, and decodes it.
void DecodeChunk(ChunkJob* job) {
  Chunk& chunk = *reinterpret_cast<Chunk*>(job);
  uint64_t start = NowNs();
  const StreamSource& source = *chunk.source;
  uint64_t inputEnd = chunk.rangeEnd + CHUNK_OVERRUN;
  if (inputEnd > source.length) inputEnd = source.length;
  const size_t inputLength = static_cast<size_t>(inputEnd - chunk.rangeStart);
  if (ReadStream(source, chunk.rangeStart, chunk.buffers.input, inputLength)) {
    const ChunkRange range{BitInput{chunk.buffers.input, inputLength}, chunk.rangeStart * 8,
                           (chunk.rangeEnd - chunk.rangeStart) * 8};
    chunk.result = DecodeChunkRange(chunk.buffers, range, ChunkSignals{&chunk.cancel, &chunk.startSeen});
  } else {
    chunk.result.how = ChunkEnd::NoStart;
  }
  chunk.decodeNs = NowNs() - start;
}

// The owner: the stream decoded in order, from its own blocks and the
// chunks it takes.
struct Owner {
  ChunkBoard* board;
  const StreamSource* source;
  uint64_t capacity;
  ByteSink sink;
  BlockTables* tables;
  unsigned char* input;
  uint64_t inputStart;  // stream byte of input[0]
  size_t inputLength;
  NarrowOutput out;  // the last WINDOW_SIZE bytes written (fewer at first), then bytes not yet written
  size_t history;    // of out, written already
  uint64_t bit;      // where the next block starts
  uint64_t total;
  uint32_t adler;
  unsigned char* window;  // WINDOW_SIZE bytes: the window a chunk's markers stand for
  SplitStats stats;
  bool waitForHelpers;
  uint64_t firstChunkEnd;  // the stream bit where chunk 1's range begins
  // The owner's own blocks go through the range inflater where the build
  // has one. While `going`, it has been fed up to `bit`, which is then no
  // block's start: no chunk that begins there or before can be taken.
  RangeInflater* range;
  bool going;
};

bool Emit(Owner& owner, const unsigned char* bytes, size_t length) {
  if (length == 0) return true;
  if (length > owner.capacity - owner.total) return false;
  owner.total += length;
  owner.adler = UpdateAdler32(owner.adler, bytes, length);
  return owner.sink.write(owner.sink.context, bytes, length, owner.total);
}

enum class Step : uint8_t { Going, Finished, Declined, SinkFailed };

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

Step DecodeOwnBlock(Owner& owner, bool* final);
Step DecodeOwnRun(Owner& owner, bool* final, const BlockStart* next);

// A block of the owner's own, or with the range inflater its blocks up to
// the next chunk's start (nullptr: to the stream's end), timed: no helper
// can take this work.
Step OwnBlock(Owner& owner, bool* final, const BlockStart* next) {
  const bool inFirstChunk = owner.bit < owner.firstChunkEnd;
  uint64_t start = NowNs();
  Step step = owner.range != nullptr ? DecodeOwnRun(owner, final, next) : DecodeOwnBlock(owner, final);
  uint64_t spent = NowNs() - start;
  owner.stats.ownerBusyNs += spent;
  owner.stats.ownBlocksNs += spent;
  if (inFirstChunk) owner.stats.firstChunkNs += spent;
  return step;
}

Step DecodeOwnBlock(Owner& owner, bool* final) {
  if (!FillInput(owner, OWNER_INPUT_BYTES / 2)) return Step::Declined;
  for (int attempt = 0;; ++attempt) {
    const size_t used = owner.out.used;
    const BitInput input{owner.input, owner.inputLength};
    uint64_t bit = owner.bit - owner.inputStart * 8;
    BlockResult block = InflateBlock(owner.tables, input, &bit, owner.out);
    if (block == BlockResult::Decoded || block == BlockResult::DecodedFinal) {
      owner.stats.ownBytes += owner.out.used - used;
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
    owner.stats.ownBytes += produced;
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

// Whether the chunk's decoding began where the owner's next block starts:
// at that bit, or, for a stored block, at any bit from which a
// non-final stored block's header leads to the same length field.
bool BeginsAt(Owner& owner, const BlockStart& start) {
  if (owner.going) return false;
  if (owner.bit == start.bit) return true;
  if (!start.stored || owner.bit > start.bit + STORED_START_SLACK) return false;
  if ((owner.bit + STORED_HEADER_BITS + 7) >> 3 != start.lengthField >> 3) return false;
  if (!FillInput(owner, 8)) return false;
  uint64_t local = owner.bit - owner.inputStart * 8;
  unsigned header = 0;
  for (unsigned i = 0; i < STORED_HEADER_BITS; ++i) {
    uint64_t b = local + i;
    header |= ((owner.input[b >> 3] >> (b & 7)) & 1u) << i;
  }
  return header == 0;
}

// Writes the chunk's output after the owner's: its markers replaced by
// the bytes they stand for, then its bytes.
Step TakeChunk(Owner& owner, Chunk& chunk) {
  const ChunkResult& result = chunk.result;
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
    if (!ResolveMarkers(chunk.buffers.wide.symbols + done, piece, owner.window, windowLength,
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
    if (!owner.sink.write(owner.sink.context, chunk.buffers.narrow.symbols + WINDOW_SIZE, length, owner.total)) {
      return Step::SinkFailed;
    }
    std::memcpy(owner.out.symbols, chunk.buffers.narrow.symbols + result.narrowUsed - WINDOW_SIZE, WINDOW_SIZE);
    owner.out.used = WINDOW_SIZE;
    owner.history = WINDOW_SIZE;
  }
  owner.bit = result.end;
  return result.endsStream ? Step::Finished : Step::Going;
}

// After the last block: the Adler-32, big-endian, at the next byte.
Step CheckTrailer(Owner& owner) {
  unsigned char trailer[4];
  if (!ReadStream(*owner.source, (owner.bit + 7) >> 3, trailer, 4)) return Step::Declined;
  uint32_t stored = uint32_t{trailer[0]} << 24 | uint32_t{trailer[1]} << 16 | uint32_t{trailer[2]} << 8 | trailer[3];
  return stored == owner.adler ? Step::Finished : Step::Declined;
}

bool ZlibHeaderAt(const StreamSource& source) {
  unsigned char header[2];
  return ReadStream(source, 0, header, 2) && IsZlibHeader(header);
}

struct Chunks {
  Chunk slots[MAX_CHUNKS_AHEAD];
  unsigned count;        // slots in use
  uint64_t chunkBytes;
  uint64_t chunkCount;   // in the stream
  uint64_t nextPosted;   // chunk numbers; chunk 0 is the owner's own
  uint64_t nextTaken;
};

Chunk& SlotOf(Chunks& chunks, uint64_t number) { return chunks.slots[number % chunks.count]; }

// Posts chunks ahead of the owner while slots are free.
void PostAhead(Owner& owner, Chunks& chunks) {
  while (chunks.nextPosted < chunks.chunkCount && chunks.nextPosted < chunks.nextTaken + chunks.count) {
    Chunk& chunk = SlotOf(chunks, chunks.nextPosted);
    ChunkJobState state = StateOf(owner.board, &chunk.job);
    if (state == ChunkJobState::Queued || state == ChunkJobState::Running) break;  // cancelled, still running
    if (state == ChunkJobState::Done) ForgetChunkJob(owner.board, &chunk.job);
    chunk.rangeStart = chunks.nextPosted * chunks.chunkBytes;
    chunk.rangeEnd = chunk.rangeStart + chunks.chunkBytes;
    if (chunk.rangeEnd > owner.source->length) chunk.rangeEnd = owner.source->length;
    chunk.cancel.store(false, std::memory_order_relaxed);
    chunk.startSeen.store(UNKNOWN, std::memory_order_relaxed);
    PostChunkJob(owner.board, &chunk.job);
    ++chunks.nextPosted;
  }
}

// Drops the next chunk: the owner decodes its range itself.
void CountChunkTime(Owner& owner, const Chunk& chunk) {
  owner.stats.chunkNs += chunk.decodeNs;
  if (chunk.decodeNs > owner.stats.longestChunkNs) owner.stats.longestChunkNs = chunk.decodeNs;
}

void Skip(Owner& owner, Chunks& chunks, Chunk& chunk) {
  ++owner.stats.chunksDropped;
  chunk.cancel.store(true, std::memory_order_relaxed);
  if (StateOf(owner.board, &chunk.job) == ChunkJobState::Done) {
    CountChunkTime(owner, chunk);
    ForgetChunkJob(owner.board, &chunk.job);
  }
  ++chunks.nextTaken;
}

// One step of the owner: the next chunk taken, dropped or waited for, or
// a block of its own.
Step Advance(Owner& owner, Chunks& chunks) {
  PostAhead(owner, chunks);
  bool final = false;
  if (chunks.nextTaken >= chunks.nextPosted) {
    Step step = OwnBlock(owner, &final, nullptr);
    return step == Step::Going && final ? CheckTrailer(owner) : step;
  }
  Chunk& chunk = SlotOf(chunks, chunks.nextTaken);
  const uint64_t rangeBit = chunk.rangeStart * 8;
  ChunkJobState state = StateOf(owner.board, &chunk.job);
  if (state == ChunkJobState::Queued && owner.bit >= rangeBit && owner.waitForHelpers) {
    WaitForChunkJob(owner.board, &chunk.job);  // until a helper took it and is done
    return Step::Going;
  }
  if (state == ChunkJobState::Queued && owner.bit >= rangeBit && WithdrawChunkJob(owner.board, &chunk.job)) {
    ++owner.stats.chunksDropped;
    ++chunks.nextTaken;  // nobody started it, and the owner is there
    return Step::Going;
  }
  if (state == ChunkJobState::Running) {
    uint64_t seen = chunk.startSeen.load(std::memory_order_relaxed);
    bool before = owner.bit < rangeBit || (seen != UNKNOWN && owner.bit < seen);
    if (!before) {
      if (seen != UNKNOWN && (owner.bit > seen + STORED_START_SLACK || owner.going)) {
        Skip(owner, chunks, chunk);  // it began where no block does
        return Step::Going;
      }
      WaitForChunkJob(owner.board, &chunk.job);
      return Step::Going;
    }
  }
  if (state == ChunkJobState::Done) {
    const ChunkResult& result = chunk.result;
    if (result.how != ChunkEnd::Decoded || owner.bit > result.start.bit + STORED_START_SLACK ||
        (owner.going && owner.bit >= result.start.bit) ||
        chunk.cancel.load(std::memory_order_relaxed)) {
      Skip(owner, chunks, chunk);
      return Step::Going;
    }
    if (BeginsAt(owner, result.start)) {
      uint64_t start = NowNs();
      Step step = TakeChunk(owner, chunk);
      owner.stats.ownerBusyNs += NowNs() - start;
      CountChunkTime(owner, chunk);
      ++owner.stats.chunksTaken;
      chunk.cancel.store(true, std::memory_order_relaxed);
      ForgetChunkJob(owner.board, &chunk.job);
      ++chunks.nextTaken;
      if (step == Step::Finished) return CheckTrailer(owner);
      return step;
    }
    if (owner.bit > result.start.bit) {
      Skip(owner, chunks, chunk);
      return Step::Going;
    }
  }
  // On to the chunk's start, where known, or its range's (a candidate
  // like any: the chunk may still begin later).
  BlockStart next{rangeBit, false, 0};
  if (state == ChunkJobState::Done && chunk.result.how == ChunkEnd::Decoded) {
    next = chunk.result.start;
  } else if (uint64_t seen = chunk.startSeen.load(std::memory_order_relaxed); seen != UNKNOWN && seen > owner.bit) {
    next.bit = seen;
  }
  if (next.bit <= owner.bit) next.bit = owner.bit + 1;
  Step step = OwnBlock(owner, &final, &next);
  if (step == Step::Going && final) return CheckTrailer(owner);
  return step;
}

}  // namespace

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

SplitOutcome InflateSplit(ChunkBoard* board, const StreamSource& source, uint64_t capacity, ByteSink sink,
                          uint64_t* produced, SplitTuning tuning) {
  if (source.length < 6 || !ZlibHeaderAt(source)) return SplitOutcome::Declined;
  Owner owner{};
  owner.board = board;
  owner.source = &source;
  owner.capacity = capacity;
  owner.waitForHelpers = tuning.waitForHelpers;
  owner.range = CreateRangeInflater();
  owner.out.capacity = WINDOW_SIZE + (owner.range != nullptr ? OWNER_RANGE_OUTPUT_BYTES : OWNER_OUTPUT_BYTES);
  // The owner's buffers and the ring come from the run's budget first;
  // without room for them the item is the streaming inflater's.
  const uint64_t ownerFootprint =
      OWNER_INPUT_BYTES + owner.out.capacity + OUTPUT_MARGIN + WINDOW_SIZE + uint64_t{RING_PIECES} * RING_PIECE_SIZE;
  if (!TakeSplitMemory(board, ownerFootprint)) {
    FreeRangeInflater(owner.range);
    return SplitOutcome::Declined;
  }
  uint64_t memoryTaken = ownerFootprint;
  PieceRing* ring = StartPieceRing(sink);
  owner.sink = ring != nullptr ? ByteSink{PutIntoRing, ring} : sink;
  owner.bit = 16;
  owner.adler = 1;
  owner.tables = NewBlockTables();
  owner.input = static_cast<unsigned char*>(std::malloc(OWNER_INPUT_BYTES));
  owner.out.symbols = static_cast<unsigned char*>(std::malloc(owner.out.capacity + OUTPUT_MARGIN));
  owner.inputStart = UINT64_MAX;
  owner.window = static_cast<unsigned char*>(std::malloc(WINDOW_SIZE));

  auto* chunks = static_cast<Chunks*>(std::calloc(1, sizeof(Chunks)));
  Step step = Step::Declined;
  if (owner.tables != nullptr && owner.input != nullptr && owner.out.symbols != nullptr && owner.window != nullptr &&
      chunks != nullptr) {
    owner.inputStart = 0;
    owner.inputLength = 0;
    chunks->chunkBytes = tuning.chunkBytes != 0 ? tuning.chunkBytes : SPLIT_CHUNK_BYTES;
    chunks->chunkCount = (source.length + chunks->chunkBytes - 1) / chunks->chunkBytes;
    owner.firstChunkEnd = chunks->chunkBytes * 8;
    unsigned ahead = tuning.chunksAhead != 0 ? tuning.chunksAhead : MAX_CHUNKS_AHEAD;
    if (ahead > MAX_CHUNKS_AHEAD) ahead = MAX_CHUNKS_AHEAD;
    // As many chunks ahead as there are threads to take them, and buffers
    // within the budget and the address space.
    const size_t chunkInput = static_cast<size_t>(chunks->chunkBytes) + CHUNK_OVERRUN;
    const uint64_t chunkFootprint = ChunkBuffersFootprint(chunkInput, CHUNK_CAPS);
    for (unsigned i = 0; i < ahead; ++i) {
      Chunk& chunk = chunks->slots[i];
      chunk.job.run = DecodeChunk;
      chunk.source = &source;
      if (!TakeSplitMemory(board, chunkFootprint)) break;
      memoryTaken += chunkFootprint;
      chunk.held = HoldChunkBuffers(&chunk.buffers, chunkInput, CHUNK_CAPS);
      if (!chunk.held) {
        LetGoOfChunkBuffers(&chunk.buffers);
        break;
      }
      ++chunks->count;
    }
    chunks->nextPosted = chunks->nextTaken = 1;
    if (chunks->count == 0) {
      chunks->nextPosted = chunks->nextTaken = chunks->chunkCount;  // the owner alone
      chunks->count = 1;
    }
    do {
      step = Advance(owner, *chunks);
    } while (step == Step::Going);
  }
  if (chunks != nullptr) {
    for (Chunk& chunk : chunks->slots) {
      if (!chunk.held) continue;
      chunk.cancel.store(true, std::memory_order_relaxed);
      ForgetChunkJob(board, &chunk.job);
      LetGoOfChunkBuffers(&chunk.buffers);
    }
    std::free(chunks);
  }
  if (ring != nullptr && !StopPieceRing(ring) && step == Step::Finished) step = Step::SinkFailed;
  const int writeFailure = errno;  // a failed write's, for the caller
  if (tuning.stats != nullptr) *tuning.stats = owner.stats;
  std::free(owner.window);
  FreeRangeInflater(owner.range);
  FreeBlockTables(owner.tables);
  std::free(owner.input);
  std::free(owner.out.symbols);
  GiveBackSplitMemory(board, memoryTaken);
  if (step == Step::Finished) {
    *produced = owner.total;
    return SplitOutcome::Decoded;
  }
  errno = writeFailure;
  return step == Step::SinkFailed ? SplitOutcome::SinkFailed : SplitOutcome::Declined;
}

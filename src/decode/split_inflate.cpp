// The split's driver: chunks posted ahead of the owner on the board, in a
// ring of slots, and the owner's moves carried out one at a time.
#include "decode/split_inflate.h"

#include <atomic>
#include <cstdlib>

#include "decode/piece_ring.h"
#include "decode/split_chunk.h"
#include "decode/split_owner.h"
#include "decode/split_owner_move.h"

namespace {

struct Chunk {
  ChunkJob job;  // first, so that a job is its chunk
  const StreamSource* source;
  uint64_t rangeStart, rangeEnd;  // stream bytes
  std::atomic<bool> cancel;
  // Where its decoding began, once known, for the owner to see early.
  std::atomic<uint64_t> startSeen;
  bool held;   // its buffers are had
  bool timed;  // decodeNs is measured
  ChunkBuffers buffers;
  ChunkResult result;
  uint64_t decodeNs;
};

// A helper's job: the chunk's range, and what follows of the stream up
// to CHUNK_OVERRUN, read into its input and decoded.
void DecodeChunk(ChunkJob* job) {
  Chunk& chunk = *reinterpret_cast<Chunk*>(job);
  const uint64_t began = chunk.timed ? SplitClockNs() : 0;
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
  if (chunk.timed) chunk.decodeNs = SplitClockNs() - began;
}

// The chunks ahead of the owner: slots reused in turn, chunk k in slot
// k % count.
struct Chunks {
  Chunk slots[MAX_CHUNKS_AHEAD];
  unsigned count;  // slots in use
  uint64_t chunkBytes;
  uint64_t chunkCount;  // in the stream
  uint64_t nextPosted;  // chunk numbers; chunk 0 is the owner's own
  uint64_t nextTaken;
};

struct Split {
  ChunkBoard* board;
  Owner owner;
  Chunks* chunks;
#ifdef VARNOX_TEST_HOOKS
  bool waitForHelpers;  // SplitTuning's
#endif
};

Chunk& SlotOf(Chunks& chunks, uint64_t number) { return chunks.slots[number % chunks.count]; }

// Posts chunks ahead of the owner while slots are free.
void PostAhead(Split& split) {
  Chunks& chunks = *split.chunks;
  while (chunks.nextPosted < chunks.chunkCount && chunks.nextPosted < chunks.nextTaken + chunks.count) {
    Chunk& chunk = SlotOf(chunks, chunks.nextPosted);
    ChunkJobState state = StateOf(split.board, &chunk.job);
    if (state == ChunkJobState::Queued || state == ChunkJobState::Running) break;  // cancelled, still running
    if (state == ChunkJobState::Done) ForgetChunkJob(split.board, &chunk.job);
    chunk.rangeStart = chunks.nextPosted * chunks.chunkBytes;
    chunk.rangeEnd = chunk.rangeStart + chunks.chunkBytes;
    if (chunk.rangeEnd > split.owner.source->length) chunk.rangeEnd = split.owner.source->length;
    chunk.cancel.store(false, std::memory_order_relaxed);
    chunk.startSeen.store(UNKNOWN_BIT, std::memory_order_relaxed);
    PostChunkJob(split.board, &chunk.job);
    ++chunks.nextPosted;
  }
}

void CountChunkTime(SplitStats* stats, const Chunk& chunk) {
  if (stats == nullptr) return;
  stats->chunkNs += chunk.decodeNs;
  if (chunk.decodeNs > stats->longestChunkNs) stats->longestChunkNs = chunk.decodeNs;
}

// Drops the next chunk: the owner decodes its range itself.
void DropChunk(Split& split, Chunk& chunk) {
  SplitStats* stats = split.owner.stats;
  if (stats != nullptr) ++stats->chunksDropped;
  chunk.cancel.store(true, std::memory_order_relaxed);
  if (StateOf(split.board, &chunk.job) == ChunkJobState::Done) {
    CountChunkTime(stats, chunk);
    ForgetChunkJob(split.board, &chunk.job);
  }
  ++split.chunks->nextTaken;
}

// What the owner's next move is chosen from. The chunk's result is read
// only once it is Done; whether it begins at the owner's next block is
// asked only then (it may read the stream).
OwnerView ViewOf(Split& split, Chunk* chunk) {
  Owner& owner = split.owner;
  OwnerView view{owner.bit, owner.going, chunk != nullptr, ChunkJobState::Idle, 0, UNKNOWN_BIT, false, {}, false};
  if (chunk == nullptr) return view;
  view.state = StateOf(split.board, &chunk->job);
  view.rangeBit = chunk->rangeStart * 8;
  view.startSeen = chunk->startSeen.load(std::memory_order_relaxed);
  if (view.state == ChunkJobState::Done && chunk->result.how == ChunkEnd::Decoded) {
    view.decoded = true;
    view.start = chunk->result.start;
    view.beginsThere = BeginsAt(owner, view.start);
  }
  return view;
}

// One move of the owner's: the next chunk taken, dropped or waited for,
// or blocks of its own.
Step Advance(Split& split) {
  PostAhead(split);
  Chunks& chunks = *split.chunks;
  Owner& owner = split.owner;
  Chunk* chunk = chunks.nextTaken < chunks.nextPosted ? &SlotOf(chunks, chunks.nextTaken) : nullptr;
  const OwnerView view = ViewOf(split, chunk);
  switch (NextOwnerMove(view)) {
    case OwnerMove::DecodeToEnd:
      return DecodeOwnBlocks(owner, nullptr);
    case OwnerMove::WithdrawChunk:
#ifdef VARNOX_TEST_HOOKS
      if (split.waitForHelpers) {
        WaitForChunkJob(split.board, &chunk->job);  // until a helper took it and is done
        return Step::Going;
      }
#endif
      if (WithdrawChunkJob(split.board, &chunk->job)) {
        if (owner.stats != nullptr) ++owner.stats->chunksDropped;
        ++chunks.nextTaken;  // nobody started it, and the owner is there
        return Step::Going;
      }
      break;  // a helper took it meanwhile
    case OwnerMove::WaitForHelper:
      WaitForChunkJob(split.board, &chunk->job);
      return Step::Going;
    case OwnerMove::DropChunk:
      DropChunk(split, *chunk);
      return Step::Going;
    case OwnerMove::TakeChunk: {
      const uint64_t began = owner.stats != nullptr ? SplitClockNs() : 0;
      Step step = TakeChunk(owner, chunk->result, chunk->buffers);
      if (owner.stats != nullptr) {
        owner.stats->ownerBusyNs += SplitClockNs() - began;
        CountChunkTime(owner.stats, *chunk);
        ++owner.stats->chunksTaken;
      }
      chunk->cancel.store(true, std::memory_order_relaxed);
      ForgetChunkJob(split.board, &chunk->job);
      ++chunks.nextTaken;
      return step;
    }
    case OwnerMove::DecodeToChunk:
      break;
  }
  const BlockStart next = OwnerTarget(view);
  return DecodeOwnBlocks(owner, &next);
}

bool ZlibHeaderAt(const StreamSource& source) {
  unsigned char header[2];
  return ReadStream(source, 0, header, 2) && IsZlibHeader(header);
}

// As many chunks ahead as asked for, with buffers within the budget and
// the address space (none: the owner alone).
uint64_t HoldChunks(Split& split, const StreamSource& source, const SplitTuning& tuning) {
  Chunks& chunks = *split.chunks;
  chunks.chunkBytes = tuning.chunkBytes != 0 ? tuning.chunkBytes : SPLIT_CHUNK_BYTES;
  chunks.chunkCount = (source.length + chunks.chunkBytes - 1) / chunks.chunkBytes;
  split.owner.firstChunkEnd = chunks.chunkBytes * 8;
  unsigned ahead = tuning.chunksAhead != 0 ? tuning.chunksAhead : MAX_CHUNKS_AHEAD;
  if (ahead > MAX_CHUNKS_AHEAD) ahead = MAX_CHUNKS_AHEAD;
  const size_t chunkInput = static_cast<size_t>(chunks.chunkBytes) + CHUNK_OVERRUN;
  const uint64_t chunkFootprint = ChunkBuffersFootprint(chunkInput, CHUNK_CAPS);
  uint64_t memoryTaken = 0;
  for (unsigned i = 0; i < ahead; ++i) {
    Chunk& chunk = chunks.slots[i];
    chunk.job.run = DecodeChunk;
    chunk.source = &source;
    chunk.timed = tuning.stats != nullptr;
    if (!TakeSplitMemory(split.board, chunkFootprint)) break;
    memoryTaken += chunkFootprint;
    chunk.held = HoldChunkBuffers(&chunk.buffers, chunkInput, CHUNK_CAPS);
    if (!chunk.held) {
      LetGoOfChunkBuffers(&chunk.buffers);
      break;
    }
    ++chunks.count;
  }
  chunks.nextPosted = chunks.nextTaken = 1;
  if (chunks.count == 0) {
    chunks.nextPosted = chunks.nextTaken = chunks.chunkCount;  // the owner alone
    chunks.count = 1;
  }
  return memoryTaken;
}

void LetGoOfChunks(Split& split) {
  for (Chunk& chunk : split.chunks->slots) {
    if (!chunk.held) continue;
    chunk.cancel.store(true, std::memory_order_relaxed);
    ForgetChunkJob(split.board, &chunk.job);
    LetGoOfChunkBuffers(&chunk.buffers);
  }
  std::free(split.chunks);
}

}  // namespace

SplitOutcome InflateSplit(ChunkBoard* board, const StreamSource& source, uint64_t capacity, ByteSink sink,
                          uint64_t* produced, SplitTuning tuning) {
  if (source.length < 6 || !ZlibHeaderAt(source)) return SplitOutcome::Declined;
  RangeInflater* range = CreateRangeInflater();
  // The owner's buffers and the ring come from the run's budget first;
  // without room for them the item is the streaming inflater's.
  const uint64_t ownerFootprint = OwnerFootprint(range) + uint64_t{RING_PIECES} * RING_PIECE_SIZE;
  if (!TakeSplitMemory(board, ownerFootprint)) {
    FreeRangeInflater(range);
    return SplitOutcome::Declined;
  }
  uint64_t memoryTaken = ownerFootprint;
  if (tuning.stats != nullptr) *tuning.stats = SplitStats{};
  PieceRing* ring = StartPieceRing(sink);
  Split split{};
  split.board = board;
#ifdef VARNOX_TEST_HOOKS
  split.waitForHelpers = tuning.waitForHelpers;
#endif
  const bool ownerHeld = HoldOwner(&split.owner, range, &source, capacity,
                                   ring != nullptr ? ByteSink{PutIntoRing, ring} : sink, tuning.stats);
  split.chunks = static_cast<Chunks*>(std::calloc(1, sizeof(Chunks)));
  Step step = Step::Declined;
  if (ownerHeld && split.chunks != nullptr) {
    memoryTaken += HoldChunks(split, source, tuning);
    do {
      step = Advance(split);
    } while (step == Step::Going);
  }
  if (split.chunks != nullptr) LetGoOfChunks(split);
  if (ring != nullptr && !StopPieceRing(ring) && step == Step::Finished) step = Step::SinkFailed;
  // A failed write told its sink why; nothing here carries an error.
  const uint64_t total = split.owner.total;
  LetGoOfOwner(&split.owner);
  GiveBackSplitMemory(board, memoryTaken);
  if (step == Step::Finished) {
    *produced = total;
    return SplitOutcome::Decoded;
  }
  return step == Step::SinkFailed ? SplitOutcome::SinkFailed : SplitOutcome::Declined;
}

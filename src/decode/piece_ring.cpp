/*
 * Hands a streamed item's output to a writer thread through RING_PIECES buffers of RING_PIECE_SIZE
 * bytes each. The decoding thread either fills a piece from EmptyPiece and hands it with
 * FillPiece, or lets PutIntoRing copy bytes in and hand each full piece. The writer gives pieces
 * to the sink in the order they were handed. The shared state is the filled and written counters
 * and the failed flag, kept under one lock: the decoder waits while every piece is handed but
 * unwritten, and the writer waits while none is. StopPieceRing comes last: it hands any partly
 * filled piece, lets the writer drain, joins it and frees everything.
 */
#include "decode/piece_ring.h"

#include <cstdlib>
#include <cstring>

#include "platform/memory.h"
#include "platform/threads.h"

struct PieceRing {
  ByteSink sink;
  WorkerThread* thread;
  ThreadLock lock;
  ThreadCondition wakes;  // a piece was filled or written, or the ring stops
  unsigned char* pieces[RING_PIECES];
  size_t lengths[RING_PIECES];
  // Per slot, the count of bytes handed up to the end of that piece, passed to the sink's write as
  // its total.
  uint64_t totals[RING_PIECES];
  // Pieces are numbered as they are handed: filled counts those handed,
  // written those written; piece n lives in pieces[n % RING_PIECES].
  uint64_t filled;
  uint64_t written;
  // Set only by StopPieceRing; the writer still writes every handed piece before it ends.
  bool stopping;
  bool failed;  // a write failed: the sink knows why
  // The piece PutIntoRing fills, and how far.
  unsigned char* filling;
  size_t fillingUsed;
  uint64_t fillingTotal;
};

namespace {

void WriterMain(void* arg) {
  auto* ring = static_cast<PieceRing*>(arg);
  AcquireThreadLock(&ring->lock);
  for (;;) {
    while (ring->written == ring->filled && !ring->stopping) WaitThreadCondition(&ring->wakes, &ring->lock);
    // With stopping set and nothing left to write, the writer ends; otherwise it writes the next
    // piece first.
    if (ring->written == ring->filled) break;
    unsigned slot = static_cast<unsigned>(ring->written % RING_PIECES);
    bool failed = ring->failed;
    ReleaseThreadLock(&ring->lock);
    // After a failed write the rest is not written: the item has failed.
    bool ok = failed || ring->sink.write(ring->sink.context, ring->pieces[slot], ring->lengths[slot], ring->totals[slot]);
    AcquireThreadLock(&ring->lock);
    // A skipped or failed piece still counts as written, so a decoder waiting in EmptyPiece wakes
    // and then sees failed.
    if (!ok) ring->failed = true;
    ++ring->written;
    WakeThreadCondition(&ring->wakes);
  }
  ReleaseThreadLock(&ring->lock);
}

void FreeRing(PieceRing* ring) {
  for (unsigned char* piece : ring->pieces) FreeBuffer(piece, RING_PIECE_SIZE);
  std::free(ring);
}

}  // namespace

PieceRing* StartPieceRing(ByteSink sink) {
  auto* ring = static_cast<PieceRing*>(std::calloc(1, sizeof(PieceRing)));
  if (ring == nullptr) return nullptr;
  ring->sink = sink;
  for (unsigned char*& piece : ring->pieces) {
    piece = static_cast<unsigned char*>(AllocateBuffer(RING_PIECE_SIZE));
    if (piece == nullptr) {
      FreeRing(ring);
      return nullptr;
    }
  }
  if (!InitThreadLock(&ring->lock)) {
    FreeRing(ring);
    return nullptr;
  }
  if (!InitThreadCondition(&ring->wakes)) {
    DestroyThreadLock(&ring->lock);
    FreeRing(ring);
    return nullptr;
  }
  ring->thread = StartWorkerThread(WriterMain, ring);
  if (ring->thread == nullptr) {
    DestroyThreadCondition(&ring->wakes);
    DestroyThreadLock(&ring->lock);
    FreeRing(ring);
    return nullptr;
  }
  return ring;
}

unsigned char* EmptyPiece(PieceRing* ring) {
  AcquireThreadLock(&ring->lock);
  // Waits while all RING_PIECES pieces are handed but unwritten: with filled 6 and written 2, slot
  // 6 % 4 = 2 still holds piece 2, which is not yet written.
  while (ring->filled - ring->written == RING_PIECES && !ring->failed) {
    WaitThreadCondition(&ring->wakes, &ring->lock);
  }
  unsigned char* piece = ring->failed ? nullptr : ring->pieces[ring->filled % RING_PIECES];
  ReleaseThreadLock(&ring->lock);
  return piece;
}

void FillPiece(PieceRing* ring, size_t length, uint64_t total) {
  AcquireThreadLock(&ring->lock);
  unsigned slot = static_cast<unsigned>(ring->filled % RING_PIECES);
  ring->lengths[slot] = length;
  ring->totals[slot] = total;
  ++ring->filled;
  WakeThreadCondition(&ring->wakes);
  ReleaseThreadLock(&ring->lock);
}

bool PutIntoRing(void* context, const unsigned char* bytes, size_t length, uint64_t total) {
  auto* ring = static_cast<PieceRing*>(context);
  // Bytes handed before this call: with total 300 and length 100, before is 200, and fillingTotal
  // reaches 300 once all 100 bytes are copied.
  uint64_t before = total - length;
  while (length > 0) {
    if (ring->filling == nullptr) {
      ring->filling = EmptyPiece(ring);
      if (ring->filling == nullptr) return false;
      ring->fillingUsed = 0;
    }
    size_t room = RING_PIECE_SIZE - ring->fillingUsed;
    size_t piece = length < room ? length : room;
    std::memcpy(ring->filling + ring->fillingUsed, bytes, piece);
    ring->fillingUsed += piece;
    before += piece;
    ring->fillingTotal = before;
    bytes += piece;
    length -= piece;
    // Only a full piece is handed here; a partly filled one stays in filling for the next call or
    // for StopPieceRing.
    if (ring->fillingUsed == RING_PIECE_SIZE) {
      FillPiece(ring, ring->fillingUsed, ring->fillingTotal);
      ring->filling = nullptr;
    }
  }
  return true;
}

bool StopPieceRing(PieceRing* ring) {
  // The partial piece is handed before stopping is set, so the writer, which drains until written
  // equals filled, writes it too.
  if (ring->filling != nullptr && ring->fillingUsed > 0) FillPiece(ring, ring->fillingUsed, ring->fillingTotal);
  ring->filling = nullptr;
  AcquireThreadLock(&ring->lock);
  ring->stopping = true;
  WakeThreadCondition(&ring->wakes);
  ReleaseThreadLock(&ring->lock);
  JoinWorkerThread(ring->thread);
  bool ok = !ring->failed;
  DestroyThreadCondition(&ring->wakes);
  DestroyThreadLock(&ring->lock);
  FreeRing(ring);
  return ok;
}

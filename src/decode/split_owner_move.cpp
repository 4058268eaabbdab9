#include "decode/split_owner_move.h"

OwnerMove NextOwnerMove(const OwnerView& view) {
  if (!view.chunkAhead) return OwnerMove::DecodeToEnd;
  const bool seen = view.startSeen != UNKNOWN_BIT;
  // Each state's cases, first match wins.
  switch (view.state) {
    case ChunkJobState::Queued:
      // 1. The owner is at its range: nobody will have decoded it sooner.
      if (view.bit >= view.rangeBit) return OwnerMove::WithdrawChunk;
      // 2. Before it: the owner goes on while a helper may take it.
      return OwnerMove::DecodeToChunk;
    case ChunkJobState::Running:
      // 1. Before its range or where it began: on to there.
      if (view.bit < view.rangeBit || (seen && view.bit < view.startSeen)) return OwnerMove::DecodeToChunk;
      // 2. Past where it began (beyond a stored header's slack), or inside
      //    a block there: it began where no block does.
      if (seen && (view.bit > view.startSeen + STORED_START_SLACK || view.going)) return OwnerMove::DropChunk;
      // 3. At or near where it began, or in its range before it found a
      //    start: whatever it finds, from the owner's bit on or later.
      return OwnerMove::WaitForHelper;
    case ChunkJobState::Done:
      // 1. It found nothing, or began before the owner's bit (beyond a
      //    stored header's slack, or anywhere while the owner is inside a
      //    block): nothing of it can be used.
      if (!view.decoded || view.bit > view.start.bit + STORED_START_SLACK ||
          (view.going && view.bit >= view.start.bit)) {
        return OwnerMove::DropChunk;
      }
      // 2. Exactly where the owner's next block starts.
      if (view.beginsThere) return OwnerMove::TakeChunk;
      // 3. Before the owner's bit, and not at its block.
      if (view.bit > view.start.bit) return OwnerMove::DropChunk;
      // 4. After it: on to there.
      return OwnerMove::DecodeToChunk;
    case ChunkJobState::Idle:
      break;
  }
  return OwnerMove::DecodeToChunk;
}

BlockStart OwnerTarget(const OwnerView& view) {
  BlockStart next{view.rangeBit, false, 0};
  if (view.state == ChunkJobState::Done && view.decoded) {
    next = view.start;
  } else if (view.startSeen != UNKNOWN_BIT && view.startSeen > view.bit) {
    next.bit = view.startSeen;
  }
  if (next.bit <= view.bit) next.bit = view.bit + 1;
  return next;
}

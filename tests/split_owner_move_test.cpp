// The owner's next move, without threads or streams: from where it stands
// and what the next chunk did, whether it takes the chunk, drops it,
// waits for it, or decodes on, and to where. A wrong move here either
// writes a chunk that does not follow the stream (caught by the Adler-32,
// and the item decoded again) or waits or decodes needlessly.
#include <gtest/gtest.h>

#include "decode/split_owner_move.h"

namespace {

constexpr uint64_t RANGE = 8000;  // the chunk's range's first bit
constexpr uint64_t START = 8200;  // where it began decoding
constexpr uint64_t NONE = 0;      // no target to check

// The owner's state and the chunk's, as a row of the table gives them.
struct Row {
  const char* what;
  uint64_t bit;
  bool going;
  ChunkJobState state;
  uint64_t seen;  // startSeen
  bool decoded;
  bool stored;  // the start found is a stored block's
  bool beginsThere;
  OwnerMove move;
  uint64_t target;  // OwnerTarget's bit, for DecodeToChunk
};

OwnerView ViewOf(const Row& row) {
  BlockStart start{START, row.stored, row.stored ? START + 8 : 0};
  return OwnerView{row.bit, row.going, true, row.state, RANGE, row.seen, row.decoded, start, row.beginsThere};
}

using S = ChunkJobState;
using M = OwnerMove;
constexpr uint64_t U = UNKNOWN_BIT;

TEST(OwnerMove, EachStateOfTheChunkInItsOrder) {
  const Row rows[] = {
      // Nobody started it: the owner decodes on, and once there takes it back.
      {"queued, owner before its range", RANGE - 1, false, S::Queued, U, false, false, false, M::DecodeToChunk, RANGE},
      {"queued, owner at its range", RANGE, false, S::Queued, U, false, false, false, M::WithdrawChunk, NONE},
      {"queued, owner inside a block past it", RANGE + 50, true, S::Queued, U, false, false, false, M::WithdrawChunk,
       NONE},
      // A helper decodes it: before its start the owner goes on, at it
      // waits, past it (but for a stored header's slack) drops it.
      {"running, owner before its range", RANGE - 9, true, S::Running, U, false, false, false, M::DecodeToChunk, RANGE},
      {"running, owner before its range, start seen", RANGE - 9, false, S::Running, START, false, false, false,
       M::DecodeToChunk, START},
      {"running, owner in its range before its start", START - 1, false, S::Running, START, false, false, false,
       M::DecodeToChunk, START},
      {"running, no start seen yet", RANGE + 10, true, S::Running, U, false, false, false, M::WaitForHelper, NONE},
      {"running, owner at its start", START, false, S::Running, START, false, false, false, M::WaitForHelper, NONE},
      {"running, owner within a stored header's slack", START + 7, false, S::Running, START, false, false, false,
       M::WaitForHelper, NONE},
      {"running, owner past the slack", START + 8, false, S::Running, START, false, false, false, M::DropChunk, NONE},
      {"running, owner inside a block at its start", START, true, S::Running, START, false, false, false,
       M::DropChunk, NONE},
      // Done: taken where it begins at the owner's block, else dropped or
      // decoded on to.
      {"done, no start", RANGE, false, S::Done, START, false, false, false, M::DropChunk, NONE},
      {"done, owner before its range", RANGE - 1, false, S::Done, START, true, false, false, M::DecodeToChunk, START},
      {"done, owner inside a block before its start", START - 1, true, S::Done, START, true, false, false,
       M::DecodeToChunk, START},
      {"done, begins at the owner's block", START, false, S::Done, START, true, false, true, M::TakeChunk, NONE},
      {"done, a stored header further on", START + 5, false, S::Done, START, true, true, true, M::TakeChunk, NONE},
      {"done, within the slack, not a header", START + 5, false, S::Done, START, true, true, false, M::DropChunk, NONE},
      {"done, past the slack", START + 8, false, S::Done, START, true, true, false, M::DropChunk, NONE},
      {"done, owner inside a block at its start", START, true, S::Done, START, true, false, false, M::DropChunk, NONE},
      // Never started, and not posted either: on to its range.
      {"idle", RANGE - 1, false, S::Idle, U, false, false, false, M::DecodeToChunk, RANGE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const OwnerView view = ViewOf(row);
    EXPECT_EQ(NextOwnerMove(view), row.move);
    if (row.target != NONE) {
      EXPECT_EQ(OwnerTarget(view).bit, row.target);
    }
  }
}

// Where cases overlap, the one that keeps the stream exact wins.
TEST(OwnerMove, ThePriorityBetweenCases) {
  const Row rows[] = {
      // Inside a block at the chunk's start, a claim that it begins there
      // counts for nothing: the owner is no block's start.
      {"going beats begins-there", START, true, S::Done, START, true, false, true, M::DropChunk, NONE},
      // Before the chunk's range, the owner decodes on whatever it is in.
      {"before the range beats going", RANGE - 1, true, S::Running, START, false, false, false, M::DecodeToChunk,
       START},
      // Past the slack, no header check is asked for.
      {"past the slack beats begins-there", START + 8, false, S::Done, START, true, true, true, M::DropChunk, NONE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(NextOwnerMove(ViewOf(row)), row.move);
  }
  // With no chunk ahead the chunk's state is not looked at.
  OwnerView alone = ViewOf(rows[0]);
  alone.chunkAhead = false;
  EXPECT_EQ(NextOwnerMove(alone), OwnerMove::DecodeToEnd);
}

// The owner always moves forward: a target at or before its bit (a
// chunk's range it is already in) becomes the bit after it, and a stored
// start keeps its length field, so that the owner can end there at any
// header bit.
TEST(OwnerMove, TheTargetIsAlwaysAhead) {
  const Row inRange{"", RANGE + 3, true, S::Queued, U, false, false, false, M::WithdrawChunk, NONE};
  EXPECT_EQ(OwnerTarget(ViewOf(inRange)).bit, RANGE + 4);
  const Row seenBehind{"", START + 2, true, S::Running, START, false, false, false, M::DropChunk, NONE};
  EXPECT_EQ(OwnerTarget(ViewOf(seenBehind)).bit, START + 3);
  const Row stored{"", RANGE, false, S::Done, START, true, true, false, M::DecodeToChunk, NONE};
  const BlockStart target = OwnerTarget(ViewOf(stored));
  EXPECT_TRUE(target.stored);
  EXPECT_EQ(target.lengthField, START + 8);
}

}  // namespace

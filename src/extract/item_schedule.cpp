/*
 * Keeps each item's stage in one array and three cursors over it: nextClaim, settled and finished.
 * ClaimBatch and ClaimAlone hand items out in plan order, and Settle and Finish move an item's
 * stage on and push the cursors past the items that lead in order. MayWrite and MainIsDue read the
 * cursors to say who may go on. Stage stores are relaxed, except Finish's release store, which
 * pairs with FinishedNow's acquire load.
 */
#include "extract/item_schedule.h"

#include <cstdlib>

namespace {

void SetStage(ItemSchedule& schedule, uint32_t item, Stage stage) {
  schedule.items[item].stage.store(stage, std::memory_order_relaxed);
}

// Moves `settled` past the items that have their buffers or are finished.
bool AdvanceSettled(ItemSchedule& schedule) {
  // The cursor moves past the prefix that is Settled or Finished, for example from 2 to 4 when
  // items 2 and 3 are Finished and Settled and item 4 is only Claimed; the result says whether it
  // moved at all.
  const uint32_t before = schedule.settled;
  while (schedule.settled < schedule.count) {
    Stage stage = StageOf(schedule, schedule.settled);
    if (stage != Stage::Settled && stage != Stage::Finished) break;
    ++schedule.settled;
  }
  return schedule.settled != before;
}

// The items claimed with `first`: one, or a run of small ones in one
// folder that wait for nothing before them and are still unclaimed.
uint32_t BatchFrom(const ItemSchedule& schedule, uint32_t first) {
  const PlannedItem* plan = schedule.plan;
  uint64_t bytes = plan[first].locator.storedLength;
  uint32_t count = 1;
  // An item that waits needs every earlier item finished, so it is always claimed alone; its own
  // size is never checked against MAX_BATCH_BYTES, so one large item still forms a batch.
  if (plan[first].waits) return count;
  while (first + count < schedule.count && count < MAX_BATCH) {
    const PlannedItem& next = plan[first + count];
    // With items of 100 KB each, the third would bring the total to 300 KB, past 256 KB, so the
    // batch stops at two.
    if (!next.sameFolder || next.waits || bytes + next.locator.storedLength > MAX_BATCH_BYTES ||
        StageOf(schedule, first + count) != Stage::Unclaimed) {
      break;
    }
    bytes += next.locator.storedLength;
    ++count;
  }
  return count;
}

}  // namespace

bool StartItemSchedule(ItemSchedule& schedule, const PlannedItem* plan, uint32_t count) {
  schedule = ItemSchedule{};
  schedule.plan = plan;
  schedule.count = count;
  // calloc zeroes each state, so every stage starts as Unclaimed, the enum's first value; a count
  // of 0 still asks for one state so that a null result only means failure.
  schedule.items = static_cast<ItemState*>(std::calloc(count == 0 ? 1 : count, sizeof(ItemState)));
  return schedule.items != nullptr;
}

void FreeItemSchedule(ItemSchedule& schedule) {
  std::free(schedule.items);
  schedule.items = nullptr;
}

Stage StageOf(const ItemSchedule& schedule, uint32_t item) {
  return schedule.items[item].stage.load(std::memory_order_relaxed);
}

const PlannedItem& PlannedOf(const ItemSchedule& schedule, uint32_t item) { return schedule.plan[item]; }

bool FinishedNow(const ItemSchedule& schedule, uint32_t item) {
  return schedule.items[item].stage.load(std::memory_order_acquire) == Stage::Finished;
}

const ItemState& FinishedState(const ItemSchedule& schedule, uint32_t item) { return schedule.items[item]; }

bool IsFirstUnsettled(const ItemSchedule& schedule, uint32_t item) { return item == schedule.settled; }

uint32_t ClaimBatch(ItemSchedule& schedule, uint32_t* first) {
  // Items finished before an item was tried alone stay finished.
  while (schedule.nextClaim < schedule.count && StageOf(schedule, schedule.nextClaim) == Stage::Finished) {
    ++schedule.nextClaim;
  }
  if (schedule.nextClaim >= schedule.count) return 0;
  *first = schedule.nextClaim;
  const uint32_t count = BatchFrom(schedule, *first);
  for (uint32_t i = 0; i < count; ++i) SetStage(schedule, *first + i, Stage::Claimed);
  schedule.nextClaim += count;
  return count;
}

void ClaimAlone(ItemSchedule& schedule, uint32_t item) {
  SetStage(schedule, item, Stage::Claimed);
  // Later claims start after this item, even when earlier items were claimed.
  schedule.nextClaim = item + 1;
}

bool AllClaimed(const ItemSchedule& schedule) { return schedule.nextClaim >= schedule.count; }

bool Settle(ItemSchedule& schedule, uint32_t item) {
  SetStage(schedule, item, Stage::Settled);
  return AdvanceSettled(schedule);
}

bool Finish(ItemSchedule& schedule, uint32_t item, ItemOutcome outcome, bool written, uint32_t produced,
            const EntryFailure& failure) {
  ItemState& state = schedule.items[item];
  state.outcome = outcome;
  state.written = written;
  state.produced = produced;
  state.failure = failure;
  // The main thread reads a finished item's outcome without the lock.
  state.stage.store(Stage::Finished, std::memory_order_release);
  bool moved = AdvanceSettled(schedule);
  const uint32_t before = schedule.finished;
  // Counts only the leading run of finished items, so an item finished out of order waits here
  // until the ones before it finish.
  while (schedule.finished < schedule.count && StageOf(schedule, schedule.finished) == Stage::Finished) {
    ++schedule.finished;
  }
  // A folder maker's finish can let a later item through MayWrite even when no cursor moved.
  return moved || schedule.finished != before || schedule.plan[item].makesFolder;
}

void MarkRetry(ItemSchedule& schedule, uint32_t item) { SetStage(schedule, item, Stage::Retry); }

void PutBack(ItemSchedule& schedule, uint32_t item) { SetStage(schedule, item, Stage::Unclaimed); }

void FoldersMade(ItemSchedule& schedule, uint32_t item) { schedule.items[item].foldersMade = true; }

bool MayWrite(const ItemSchedule& schedule, uint32_t item) {
  if (schedule.settled <= item) return false;
  // The finished cursor past or at the item means every earlier item is finished, so waits and
  // folder makers no longer matter.
  if (schedule.finished >= item) return true;
  const PlannedItem& planned = schedule.plan[item];
  if (planned.waits) return false;
  if (planned.folderMaker == NO_FOLDER_MAKER) return true;
  const ItemState& maker = schedule.items[planned.folderMaker];
  // Either the maker made its folders ahead, or it finished having written its file, so its
  // folders stand.
  return maker.foldersMade || (StageOf(schedule, planned.folderMaker) == Stage::Finished && maker.written);
}

bool MainIsDue(const ItemSchedule& schedule, uint32_t waitsFor, uint32_t wakeBatch) {
  if (schedule.finished < waitsFor) return false;
  // For example, with waitsFor 10, wakeBatch 8 and finished 15, not due until 18, unless item 15
  // is Retry or nothing is left; the finished == count test comes first, so StageOf never reads
  // past the array.
  return schedule.finished == schedule.count || schedule.finished - waitsFor >= wakeBatch ||
         StageOf(schedule, schedule.finished) == Stage::Retry;
}

void RewindAfter(ItemSchedule& schedule, uint32_t item) {
  for (uint32_t later = item + 1; later < schedule.nextClaim; ++later) {
    if (StageOf(schedule, later) != Stage::Finished) PutBack(schedule, later);
  }
  // Items after `item` lost their buffers, so settled drops back and AdvanceSettled walks forward
  // from it again.
  if (schedule.settled > item) schedule.settled = item;
}

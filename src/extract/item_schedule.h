// The order of a run's items, as plain state: which stage each item is in,
// which items a worker claims next, whose file steps may run, and when the
// main thread has lines to print. Events go in (claimed, settled,
// finished, to be retried, put back); what may run comes out. No threads
// and no waiting here: the workers call it with the run's lock held, and
// wake whoever an event's answer says may go on.
#pragma once

#include <atomic>
#include <cstdint>

#include "decode/stored_item.h"
#include "extract/entry_failure.h"
#include "extract/run_plan.h"

// Where an item is. Items are claimed in plan order; each is settled once
// it has all the buffers it will take (or needs none), and finished once
// its file steps are done (or it failed).
enum class Stage : uint8_t {
  Unclaimed,
  Claimed,
  Settled,
  Retry,  // no memory, descriptor or room while others held some: tried alone when its turn comes
  Finished,
};

struct ItemState {
  // Read without the lock by the main thread, once Finished (acquire).
  std::atomic<Stage> stage;
  ItemOutcome outcome;
  bool written;
  bool foldersMade;  // the folders above its file stand (made ahead, for later items)
  uint32_t produced;
  EntryFailure failure;  // why its file was not written
};
static_assert(sizeof(ItemState) == 16, "one per entry to be written");

// Its fields are the schedule's own: the workers and memory admission ask
// through the calls below, and only this file's tests look inside.
struct ItemSchedule {
  const PlannedItem* plan;
  uint32_t count;
  ItemState* items;
  uint32_t nextClaim;
  uint32_t settled;   // items 0 to settled - 1 have their buffers (or are finished)
  uint32_t finished;  // items 0 to finished - 1 are finished
};

// Every item unclaimed. False when memory for the items' states can't be
// had.
bool StartItemSchedule(ItemSchedule& schedule, const PlannedItem* plan, uint32_t count);
void FreeItemSchedule(ItemSchedule& schedule);

Stage StageOf(const ItemSchedule& schedule, uint32_t item);
const PlannedItem& PlannedOf(const ItemSchedule& schedule, uint32_t item);
// Without the run's lock: true once the item is Finished, and then its
// state (FinishedState) may be read by any thread.
bool FinishedNow(const ItemSchedule& schedule, uint32_t item);
const ItemState& FinishedState(const ItemSchedule& schedule, uint32_t item);
// The lowest item without its buffers: it is always let have them, alone
// if need be, so that the run goes on.
bool IsFirstUnsettled(const ItemSchedule& schedule, uint32_t item);

// Items a worker takes at once: consecutive items of one folder, small
// ones, so that two workers mostly write in different folders (creating
// files in one folder at once, they take turns on its lock) and each
// enters a folder once.
inline constexpr uint32_t MAX_BATCH = 64;
inline constexpr uint64_t MAX_BATCH_BYTES = 256 << 10;  // stored lengths

// Claims the next items for a worker: one, or a run of small ones in one
// folder, none of which waits for the items before it (nor was finished
// before an item was tried alone). Sets *first; 0 when nothing is left to
// claim.
uint32_t ClaimBatch(ItemSchedule& schedule, uint32_t* first);
// The main thread claims the one item it does itself.
void ClaimAlone(ItemSchedule& schedule, uint32_t item);
bool AllClaimed(const ItemSchedule& schedule);

// The item has every buffer it takes. True when earlier-settled items
// moved on, so that an item waiting for a buffer or its turn may go.
bool Settle(ItemSchedule& schedule, uint32_t item);

// The item's outcome is known. True when items moved on (settled or
// finished in order) or the item made folders for later ones: a worker
// waiting for a buffer or its turn, or the main thread, may go on.
bool Finish(ItemSchedule& schedule, uint32_t item, ItemOutcome outcome, bool written, uint32_t produced,
            const EntryFailure& failure = {});

// The item is to be tried alone, by the main thread, when its turn comes.
void MarkRetry(ItemSchedule& schedule, uint32_t item);

// A claim let go (the workers are being stopped): the item is claimed again later.
void PutBack(ItemSchedule& schedule, uint32_t item);

// The folders above the item's file stand, made ahead of its file steps.
void FoldersMade(ItemSchedule& schedule, uint32_t item);

// Whether the item's file steps may run: every earlier item has its
// buffers, so that a lack of memory stops the run where one thread would
// stop it, before any later file is written; for an item that meets an
// earlier one, every earlier item is finished; and for one whose folder
// earlier items spell otherwise, the first of them to name that folder
// made its folders, so that the folder stands as one thread makes it
// (when that item finished without them, every earlier item is finished:
// which of them makes the folder shows only in index order).
bool MayWrite(const ItemSchedule& schedule, uint32_t item);

// Whether the main thread, waiting for item `waitsFor`, has lines to print:
// it is woken once a batch of `wakeBatch` items after it are finished too,
// so that it prints them in one go instead of waking for every small file;
// at once when the run can't go on without it (an item to retry) or has
// nothing left.
bool MainIsDue(const ItemSchedule& schedule, uint32_t waitsFor, uint32_t wakeBatch);

// The workers were stopped to try `item` alone: every later claim they did
// not finish goes back unclaimed, and nothing after the item counts as
// settled, since those items have no buffers any more. The item itself is
// claimed next.
void RewindAfter(ItemSchedule& schedule, uint32_t item);

// The item schedule in-process, without threads: which items a worker
// claims, whose file steps may run, when the main thread has lines to
// print, what a try alone puts back, and which item memory admission lets
// past the budget. Each is what keeps the results of many threads those of
// one.
#include <gtest/gtest.h>

#include <vector>

#include "extract/item_schedule.h"
#include "extract/memory_admission.h"

namespace {

// A mebibyte; the admission test gives the pool a budget of 4 MiB and asks 3 MiB at a time, so
// only one request fits within the budget.
constexpr size_t MiB = size_t{1} << 20;

// One planned item, by what the schedule reads of it.
struct ItemText {
  // Stored length 1000 by default; the batch test sets 200 KiB, so 200 KiB plus a 1000-byte item
  // fits a 256 KiB batch, and a second 200 KiB item starts the next one.
  uint32_t storedLength = 1000;
  // False starts a new batch, as the batch test shows.
  bool sameFolder = true;
  // True makes the item be claimed alone, and MayWrite then also waits for every earlier item to
  // be finished.
  bool waits = false;
  // Index of the earlier item whose folders this item needs; NO_FOLDER_MAKER when none.
  uint32_t folderMaker = NO_FOLDER_MAKER;
  bool makesFolder = false;
};

// Holds the plan and the schedule started over it; plan is declared first, so the vector whose
// data the schedule was given is still alive when the destructor frees the schedule.
struct Schedule {
  std::vector<PlannedItem> plan;
  ItemSchedule schedule{};
  // Only the fields the schedule reads are set; value-initialising PlannedItem leaves every other
  // field zero.
  explicit Schedule(const std::vector<ItemText>& items) {
    for (const ItemText& text : items) {
      PlannedItem item{};
      item.locator.storedLength = text.storedLength;
      item.sameFolder = text.sameFolder;
      item.waits = text.waits;
      item.folderMaker = text.folderMaker;
      item.makesFolder = text.makesFolder;
      plan.push_back(item);
    }
    // A failed start is only recorded, so the test goes on and later expectations show the
    // consequences.
    EXPECT_TRUE(StartItemSchedule(schedule, plan.data(), static_cast<uint32_t>(plan.size())));
  }
  ~Schedule() { FreeItemSchedule(schedule); }
  // Claims the next batch: its first item and length.
  std::pair<uint32_t, uint32_t> Claim() {
    // The callers stop on a count of 0 and never read first then.
    uint32_t first = UINT32_MAX;
    uint32_t count = ClaimBatch(schedule, &first);
    return {first, count};
  }
  void SettleAll(uint32_t first, uint32_t count) {
    for (uint32_t i = first; i < first + count; ++i) Settle(schedule, i);
  }
};

using Batch = std::pair<uint32_t, uint32_t>;

}  // namespace

// Each claim must mark every item of its batch Claimed, and claiming ends with a count of 0 once
// AllClaimed holds.
TEST(ItemSchedule, BatchesAreSmallItemsOfOneFolderThatWaitForNothing) {
  const ItemText small{};
  ItemText otherFolder{};
  otherFolder.sameFolder = false;
  ItemText waiting{};
  waiting.waits = true;
  ItemText large{};
  large.storedLength = 200 << 10;
  struct Case {
    const char* what;
    std::vector<ItemText> items;
    std::vector<Batch> batches;
  };
  // The last case: 70 items of one folder split as 64, then the remaining 6.
  const std::vector<Case> cases = {
      {"one folder", {small, small, small}, {{0, 3}}},
      {"a new folder starts a batch", {small, small, otherFolder, small}, {{0, 2}, {2, 2}}},
      {"an item that waits is claimed alone", {small, waiting, small}, {{0, 1}, {1, 1}, {2, 1}}},
      {"a batch holds at most 256 KiB stored", {large, small, large, small}, {{0, 2}, {2, 2}}},
      {"at most 64 items", std::vector<ItemText>(70, small), {{0, 64}, {64, 6}}},
  };
  for (const Case& c : cases) {
    Schedule s(c.items);
    std::vector<Batch> claimed;
    for (Batch batch = s.Claim(); batch.second != 0; batch = s.Claim()) {
      claimed.push_back(batch);
      for (uint32_t i = batch.first; i < batch.first + batch.second; ++i) {
        EXPECT_EQ(StageOf(s.schedule, i), Stage::Claimed) << c.what;
      }
    }
    EXPECT_EQ(claimed, c.batches) << c.what;
    EXPECT_TRUE(AllClaimed(s.schedule)) << c.what;
  }
}

// Settle and Finish advance prefix counts: settled and finished only grow past items whose
// lower-indexed neighbours are done, and each returns true when a count moved.
TEST(ItemSchedule, ItemsSettleAndFinishInIndexOrderWhateverOrderTheyComeIn) {
  Schedule s(std::vector<ItemText>(4, ItemText{}));
  for (uint32_t i = 0; i < 4; ++i) ClaimAlone(s.schedule, i);
  // Later items settle first: nothing counts until the first one does.
  EXPECT_FALSE(Settle(s.schedule, 2));
  EXPECT_FALSE(Settle(s.schedule, 1));
  EXPECT_EQ(s.schedule.settled, 0u);
  EXPECT_TRUE(Settle(s.schedule, 0));
  EXPECT_EQ(s.schedule.settled, 3u);
  // Item 3 fails before its buffers: finished counts as settled.
  EXPECT_TRUE(Finish(s.schedule, 3, ItemOutcome::Failed, false, 0));
  EXPECT_EQ(s.schedule.settled, 4u);
  EXPECT_EQ(s.schedule.finished, 0u);
  // Item 0 is not finished yet, so finishing item 1 first leaves finished at 0 and returns false.
  EXPECT_FALSE(Finish(s.schedule, 1, ItemOutcome::Ok, true, 10));
  EXPECT_EQ(s.schedule.finished, 0u);
  EXPECT_TRUE(Finish(s.schedule, 0, ItemOutcome::Ok, true, 5));
  EXPECT_EQ(s.schedule.finished, 2u);
  EXPECT_TRUE(Finish(s.schedule, 2, ItemOutcome::Ok, false, 0));
  EXPECT_EQ(s.schedule.finished, 4u);
  // Finish keeps the outcome, the written flag and the produced count on the item, whatever order
  // it came in.
  const ItemState& second = s.schedule.items[1];
  EXPECT_EQ(second.outcome, ItemOutcome::Ok);
  EXPECT_TRUE(second.written);
  EXPECT_EQ(second.produced, 10u);
}

// MayWrite for item 2 needs settled of at least 3 (buffers through item 2 itself); a waiting item
// also needs finished of at least 2; an item with a folder maker needs that maker's folders made
// or its file written, and if the maker finished without writing, every earlier item finished.
TEST(ItemSchedule, MayWriteKeepsTheEffectsWhoseOrderDecidesAResult) {
  // Items 0 and 1 come before the one asked about, item 2; item 0 is the
  // first to name a folder that item 2 spells otherwise.
  struct Case {
    const char* what;
    bool waits;
    bool hasFolderMaker;
    uint32_t settled, finished;
    bool makerFoldersMade;
    bool makerFinished, makerWritten;
    bool mayWrite;
  };
  const Case cases[] = {
      {"an earlier item has no buffers yet", false, false, 2, 0, false, false, false, false},
      {"every earlier item has its buffers", false, false, 3, 0, false, false, false, true},
      {"it meets an earlier item, which is not finished", true, false, 3, 1, false, false, false, false},
      {"it meets an earlier item, and all are finished", true, false, 3, 2, false, false, false, true},
      {"its folder maker has not made its folders", false, true, 3, 0, false, false, false, false},
      {"its folder maker made its folders ahead", false, true, 3, 0, true, false, false, true},
      {"its folder maker finished with its file", false, true, 3, 0, false, true, true, true},
      {"its folder maker failed: wait for all", false, true, 3, 0, false, true, false, false},
      {"its folder maker failed, and all are finished", false, true, 3, 2, false, true, false, true},
  };
  for (const Case& c : cases) {
    ItemText asked{};
    asked.waits = c.waits;
    asked.folderMaker = c.hasFolderMaker ? 0 : NO_FOLDER_MAKER;
    ItemText maker{};
    maker.makesFolder = c.hasFolderMaker;
    // Item 0 is the folder maker (when the case has one), item 1 a plain item, item 2 the one
    // asked about.
    Schedule s({maker, ItemText{}, asked});
    for (uint32_t i = 0; i < 3; ++i) ClaimAlone(s.schedule, i);
    s.SettleAll(0, 3);
    if (c.makerFoldersMade) FoldersMade(s.schedule, 0);
    if (c.makerFinished) Finish(s.schedule, 0, ItemOutcome::Ok, c.makerWritten, 0);
    if (c.finished >= 2) Finish(s.schedule, 1, ItemOutcome::Ok, true, 0);
    // The counts as the case has them: items before `settled` have their
    // buffers, those before `finished` are finished.
    s.schedule.settled = c.settled;
    s.schedule.finished = c.finished;
    EXPECT_EQ(MayWrite(s.schedule, 2), c.mayWrite) << c.what;
  }
}

// Worked from the cases: waiting for item 4 with a wake batch of 2, finished of 5 is not yet due
// and 6 is; with a batch of 1, 5 is due; an item marked for retry right after the finished ones,
// or all items finished, makes it due however large the batch.
TEST(ItemSchedule, TheMainThreadWakesForABatchOfLinesOrWhatOnlyItCanDo) {
  struct Case {
    const char* what;
    uint32_t finished;
    uint32_t waitsFor;
    uint32_t wakeBatch;
    bool retryAtFinished;
    bool due;
  };
  const Case cases[] = {
      {"its item is not finished", 3, 4, 1, false, false},
      {"its item is finished, one line a wake", 5, 4, 1, false, true},
      {"fewer than a batch after it", 5, 4, 2, false, false},
      {"a batch after it", 6, 4, 2, false, true},
      {"the item after the finished ones is to be retried", 5, 4, 64, true, true},
      {"every item finished", 10, 4, 64, false, true},
  };
  for (const Case& c : cases) {
    Schedule s(std::vector<ItemText>(10, ItemText{}));
    s.schedule.finished = c.finished;
    if (c.retryAtFinished) MarkRetry(s.schedule, c.finished);
    EXPECT_EQ(MainIsDue(s.schedule, c.waitsFor, c.wakeBatch), c.due) << c.what;
  }
}

// Item 0 and the five items of other folders each form a batch of one, so the five claims take
// items 0 to 4 and item 5 stays unclaimed.
TEST(ItemSchedule, ATryAlonePutsBackWhatWasClaimedAfterItAndResumesAfterIt) {
  ItemText otherFolder{};
  otherFolder.sameFolder = false;
  Schedule s({ItemText{}, otherFolder, otherFolder, otherFolder, otherFolder, otherFolder});
  for (int i = 0; i < 5; ++i) EXPECT_EQ(s.Claim().second, 1u);
  s.SettleAll(0, 5);
  Finish(s.schedule, 0, ItemOutcome::Ok, true, 0);
  Finish(s.schedule, 3, ItemOutcome::Ok, true, 0);  // finished ahead of item 1
  MarkRetry(s.schedule, 1);
  // Rewinding after item 1 puts back the claimed but unfinished items after it (2 and 4) and drops
  // their buffers from settled, while item 3, already finished, keeps its stage.
  RewindAfter(s.schedule, 1);
  EXPECT_EQ(s.schedule.settled, 1u);  // items put back have no buffers
  EXPECT_EQ(StageOf(s.schedule, 2), Stage::Unclaimed);
  EXPECT_EQ(StageOf(s.schedule, 3), Stage::Finished);
  EXPECT_EQ(StageOf(s.schedule, 4), Stage::Unclaimed);
  ClaimAlone(s.schedule, 1);
  EXPECT_EQ(StageOf(s.schedule, 1), Stage::Claimed);
  Settle(s.schedule, 1);
  Finish(s.schedule, 1, ItemOutcome::Ok, true, 0);
  // The workers go on from item 2, and step over item 3, finished.
  EXPECT_EQ(s.Claim(), Batch(2, 1));
  EXPECT_EQ(s.Claim(), Batch(4, 1));
  EXPECT_EQ(s.Claim(), Batch(5, 1));
  EXPECT_EQ(s.Claim().second, 0u);
}

// Three items claimed alone share a 4 MiB pool; a 3 MiB request past the budget is granted only to
// the lowest item still without buffers or to an item done alone, others must wait.
TEST(MemoryAdmission, TheLowestItemWithoutBuffersAndAnItemDoneAloneGoPastTheBudget) {
  Schedule s(std::vector<ItemText>(3, ItemText{}));
  for (uint32_t i = 0; i < 3; ++i) ClaimAlone(s.schedule, i);
  BufferPool pool = NewBufferPool(4 * MiB);
  std::vector<Buffer> taken;
  auto admit = [&](uint32_t item, bool alone, size_t size) {
    Buffer buffer{};
    Admission admission = AdmitBuffer(pool, s.schedule, item, alone, size, &buffer);
    if (admission == Admission::Granted) taken.push_back(buffer);
    return admission;
  };
  EXPECT_EQ(admit(1, false, 3 * MiB), Admission::Granted);  // within the budget
  EXPECT_EQ(admit(2, false, 3 * MiB), Admission::Wait);
  EXPECT_EQ(admit(0, false, 3 * MiB), Admission::Granted);  // the lowest item without buffers
  EXPECT_EQ(admit(2, true, 3 * MiB), Admission::Granted);   // done alone
  Settle(s.schedule, 0);
  Settle(s.schedule, 1);
  // With items 0 and 1 settled, item 2 is the lowest without buffers and passes although the pool
  // already holds 9 MiB.
  EXPECT_EQ(admit(2, false, 3 * MiB), Admission::Granted);  // now the lowest
  for (Buffer buffer : taken) GiveBackBuffer(pool, buffer);
  // Buffers given back may be kept by the pool; releasing the kept ones is what brings held down
  // to zero.
  ReleaseAllKeptBuffers(pool);
  EXPECT_EQ(pool.held, 0u);
}

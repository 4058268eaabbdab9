// The worker loop in-process, against a fake file step: items read from a
// real data file, their file steps scripted (a worker that finds no room,
// no descriptor or no memory; an item whose folders later items wait for),
// and the outcomes and the order of steps checked at 1, 4 and 8 workers.
// Whatever the workers do, every item comes out as one thread gives it.
#include "extract/entry_workers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive_writer.h"
#include "test_support.h"

using namespace archive_writer;

namespace {

constexpr uint32_t ITEMS = 24;

// What a scripted file step does for one item on a worker; on the main
// thread, alone, every step but a failed one writes its file.
struct Script {
  FileOutcome onWorker[ITEMS];
  uint32_t slowItem = UINT32_MAX;  // its file step waits until told
};

struct Event {
  enum Kind { Folders, File } kind;
  uint32_t item;
  unsigned writer;
};

struct FakeRun {
  const Script* script;
  std::mutex lock;
  std::vector<Event> events;
  std::atomic<bool> slowMayGo{false};
  std::atomic<uint32_t> calls{0};
};

FileOutcome FakeWrite(void* context, Writer writer, uint32_t item, const HeldBytes& bytes, StreamInflater*,
                      ChunkBoard*, const SplitMemory*, uint32_t* produced, EntryFailure* failure) {
  auto& run = *static_cast<FakeRun*>(context);
  run.calls.fetch_add(1);
  if (item == run.script->slowItem) {
    while (!run.slowMayGo.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  {
    std::lock_guard<std::mutex> hold(run.lock);
    run.events.push_back({Event::File, item, writer.number});
  }
  // Limits a worker meets are the main thread's no more: alone, it writes.
  FileOutcome outcome = run.script->onWorker[item];
  if (IsMainThread(writer) && outcome != FileOutcome::Failed) outcome = FileOutcome::Written;
  if (outcome == FileOutcome::Written) {
    *produced = bytes.decoding == ItemDecoding::Whole ? bytes.produced : bytes.header.unpackedSize;
  } else {
    *failure = EntryFailure{FailureCause::FileCreate, 0, 28};
  }
  return outcome;
}

bool FakeFolders(void* context, Writer writer, uint32_t item) {
  auto& run = *static_cast<FakeRun*>(context);
  std::lock_guard<std::mutex> hold(run.lock);
  run.events.push_back({Event::Folders, item, writer.number});
  return true;
}

// Items of 100 to 2400 bytes in a data file of their own.
class EntryWorkersTest : public testing::Test {
 protected:
  void SetUp() override {
    DataImage data;
    for (uint32_t i = 0; i < ITEMS; ++i) {
      const Bytes content(100 * (i + 1), static_cast<uint8_t>('a' + i % 26));
      const Bytes item = StoredItem(static_cast<uint32_t>(content.size()), {}, ZlibStream(content));
      PlannedItem planned{};
      planned.locator = DataLocator{1, static_cast<uint32_t>(item.size()), AppendItem(data, item), 0};
      planned.folderMaker = NO_FOLDER_MAKER;
      plan_.push_back(planned);
    }
    const std::string path = dir_ / "pack.dat";
    ASSERT_TRUE(WriteBytes(path, data.bytes));
    dataFile_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(dataFile_, 0);
  }
  void TearDown() override { close(dataFile_); }

  // Every item waited for in order, as the main thread does for its lines.
  std::vector<ItemResult> RunAll(FakeRun& fake, unsigned threads) {
    EntryWorkers* workers = StartEntryWorkers(dataFile_, UINT64_MAX, plan_.data(), ITEMS, threads, FakeWrite,
                                              FakeFolders, &fake, 1);
    EXPECT_NE(workers, nullptr);
    std::vector<ItemResult> results;
    for (uint32_t i = 0; i < ITEMS && workers != nullptr; ++i) results.push_back(WaitForItem(workers, i));
    StopEntryWorkers(workers);
    return results;
  }

  test_support::TempDir dir_;
  std::vector<PlannedItem> plan_;
  int dataFile_ = -1;
};

// The index of the first event of that kind for the item, -1 when none.
int FirstEvent(const FakeRun& run, Event::Kind kind, uint32_t item) {
  for (size_t i = 0; i < run.events.size(); ++i) {
    if (run.events[i].kind == kind && run.events[i].item == item) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

// A worker that finds no room, no descriptor or no memory for an item's
// file step leaves it to be tried again alone, on the main thread, once
// every earlier item is finished: the item is written, and so is every
// other, as with one thread.
TEST_F(EntryWorkersTest, LimitsOnAWorkerAreTriedAgainAlone) {
  struct Case {
    const char* what;
    FileOutcome outcome;
  };
  const Case cases[] = {
      {"no room", FileOutcome::NoRoom},
      {"no descriptor", FileOutcome::NoDescriptor},
      {"no memory for a step", FileOutcome::NoMemory},
  };
  for (const Case& c : cases) {
    for (unsigned threads : {1u, 4u, 8u}) {
      SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
      Script script;
      for (FileOutcome& outcome : script.onWorker) outcome = FileOutcome::Written;
      script.onWorker[5] = c.outcome;
      script.onWorker[6] = c.outcome;
      FakeRun fake;
      fake.script = &script;
      const std::vector<ItemResult> results = RunAll(fake, threads);
      ASSERT_EQ(results.size(), ITEMS);
      for (uint32_t i = 0; i < ITEMS; ++i) {
        EXPECT_EQ(results[i].outcome, ItemOutcome::Ok) << i;
        EXPECT_TRUE(results[i].written) << i;
        EXPECT_EQ(results[i].produced, 100 * (i + 1)) << i;
      }
      // The last try of items 5 and 6 is the main thread's, after every
      // earlier item's file.
      for (uint32_t item : {5u, 6u}) {
        int last = -1;
        for (size_t e = 0; e < fake.events.size(); ++e) {
          if (fake.events[e].kind == Event::File && fake.events[e].item == item) last = static_cast<int>(e);
        }
        ASSERT_GE(last, 0);
        EXPECT_EQ(fake.events[last].writer, 0u) << item;
        for (uint32_t earlier = 0; earlier < item; ++earlier) {
          EXPECT_LT(FirstEvent(fake, Event::File, earlier), last) << earlier << " before " << item;
        }
      }
    }
  }
}

// A step that fails for good fails its item only; the run goes on.
TEST_F(EntryWorkersTest, AFailedStepFailsItsItemOnly) {
  for (unsigned threads : {1u, 4u}) {
    Script script;
    for (FileOutcome& outcome : script.onWorker) outcome = FileOutcome::Written;
    script.onWorker[3] = FileOutcome::Failed;
    FakeRun fake;
    fake.script = &script;
    const std::vector<ItemResult> results = RunAll(fake, threads);
    ASSERT_EQ(results.size(), ITEMS);
    for (uint32_t i = 0; i < ITEMS; ++i) {
      EXPECT_EQ(results[i].outcome, ItemOutcome::Ok) << threads << " threads, item " << i;
      EXPECT_EQ(results[i].written, i != 3) << threads << " threads, item " << i;
    }
    EXPECT_EQ(results[3].failure.cause, FailureCause::FileCreate);
  }
}

// An item that waits for a folder maker starts its file step only once
// that item's folders stand, and one that waits for every earlier item
// only once they are finished: whichever worker takes it.
TEST_F(EntryWorkersTest, WaitingItemsWaitForWhatTheyNeed) {
  plan_[10].makesFolder = true;
  plan_[14].folderMaker = 10;
  plan_[20].waits = true;
  for (unsigned threads : {4u, 8u}) {
    SCOPED_TRACE(threads);
    Script script;
    for (FileOutcome& outcome : script.onWorker) outcome = FileOutcome::Written;
    script.slowItem = 10;  // its file is slow; its folders are not
    FakeRun fake;
    fake.script = &script;
    std::thread release([&fake] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      fake.slowMayGo.store(true);
    });
    const std::vector<ItemResult> results = RunAll(fake, threads);
    release.join();
    for (const ItemResult& result : results) EXPECT_TRUE(result.written);
    const int folders10 = FirstEvent(fake, Event::Folders, 10);
    ASSERT_GE(folders10, 0);
    EXPECT_LT(folders10, FirstEvent(fake, Event::File, 14));
    for (uint32_t earlier = 0; earlier < 20; ++earlier) {
      EXPECT_LT(FirstEvent(fake, Event::File, earlier), FirstEvent(fake, Event::File, 20)) << earlier;
    }
  }
}

// Stopped while an item's file step is under way and later items wait
// their turn (each waits for every item before it): the step under way
// finishes, the waiting ones are put back unwritten, and nothing hangs or
// leaks.
TEST_F(EntryWorkersTest, StoppingPutsBackWhatWaits) {
  for (uint32_t i = 1; i < ITEMS; ++i) plan_[i].waits = true;
  Script script;
  for (FileOutcome& outcome : script.onWorker) outcome = FileOutcome::Written;
  script.slowItem = 0;
  FakeRun fake;
  fake.script = &script;
  EntryWorkers* workers =
      StartEntryWorkers(dataFile_, UINT64_MAX, plan_.data(), ITEMS, 4, FakeWrite, FakeFolders, &fake, 1);
  ASSERT_NE(workers, nullptr);
  while (fake.calls.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::thread release([&fake] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fake.slowMayGo.store(true);
  });
  StopEntryWorkers(workers);
  release.join();
  EXPECT_EQ(FirstEvent(fake, Event::File, 0), 0);
  // Item 0 held up every later file step: none of them ran.
  for (const Event& event : fake.events) {
    if (event.kind == Event::File) {
      EXPECT_EQ(event.item, 0u);
    }
  }
}

#include "extract/entry_workers.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "extract/buffer_pool.h"
#include "extract/extract_archive.h"
#include "decode/stream_decoder.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/output_folder.h"
#include "platform/threads.h"

static_assert(MAX_WORKER_THREADS < MAX_OUTPUT_WRITERS, "writer 0 is the main thread");

namespace {

// Where an item is. Items are claimed in plan order; each is settled once
// it has all the buffers it will take (or needs none), and finished once
// its file steps are done (or it failed).
enum class Stage : uint8_t {
  Unclaimed,
  Claimed,
  Settled,
  Retry,  // no memory while others held some: tried alone when its turn comes
  Finished,
};

struct ItemState {
  std::atomic<Stage> stage;
  ItemOutcome outcome;
  bool written;
  bool foldersMade;  // the folders above its file stand (made ahead, for later items)
  uint32_t produced;
};
static_assert(sizeof(ItemState) == 8, "one per entry to be written");

struct Worker {
  EntryWorkers* run;
  ItemDecoders decoders;
  WorkerThread* thread;
  unsigned writer;
};

constexpr uint32_t NOBODY = UINT32_MAX;

// Descriptors a thread that writes may hold at once: the folder it last
// reached, kept open, its file, and one more, for a level it opens on its
// way or a file of its own beside the output file.
constexpr uint32_t DESCRIPTORS_PER_WRITER = 3;

enum class Waiting : uint8_t { No, ForBuffer, ForTurn };

}  // namespace

// Everything below `lock`, and the items' states but for the main thread's
// reads of finished items, is read and changed with it held.
struct EntryWorkers {
  int dataFile;
  uint64_t dataSize;
  const PlannedItem* plan;
  uint32_t count;
  WriteItemFile write;
  MakeItemFolders makeFolders;
  void* context;
  uint32_t wakeBatch;
  ItemState* items;
  ItemDecoders aloneDecoders;  // the main thread's, for an item done or tried alone
  unsigned threads;             // workers asked for
  // Workers running. Only the main thread starts and stops them, and reads
  // these, so they need no lock. A fixed array: what the run holds when an
  // item is tried alone is the same for any number of threads.
  unsigned workerCount;
  Worker workers[MAX_WORKER_THREADS];

  ThreadLock lock;
  ThreadCondition mainWakes;  // the item the main thread waits for is finished or to be retried
  // Each worker waits on a condition of its own, and is woken only when
  // what it waits for may have come: with many workers, waking them all
  // for every item would cost more than the work.
  ThreadCondition workerWakes[MAX_WORKER_THREADS];
  Waiting waiting[MAX_WORKER_THREADS];
  uint32_t waitingItem[MAX_WORKER_THREADS];
  uint32_t nextClaim;
  uint32_t settled;   // items 0 to settled - 1 have their buffers (or are finished)
  uint32_t finished;  // items 0 to finished - 1 are finished
  bool stopping;      // the workers are being stopped and joined
  unsigned workersWaiting;
  uint32_t mainWaitsFor;  // NOBODY when the main thread does not wait
  BufferPool pool;
  // Workers with no item left to claim wait here for chunks of a big
  // item's stream that another worker is decoding.
  ChunkBoard board;
  bool boardReady;
};

namespace {

Stage StageOf(const EntryWorkers* run, uint32_t item) {
  return run->items[item].stage.load(std::memory_order_relaxed);
}

// A worker's number among the workers; writer 0 is the main thread.
unsigned WorkerSlot(unsigned writer) { return writer - 1; }

void WorkerWaits(EntryWorkers* run, unsigned writer, Waiting what, uint32_t item) {
  // The main thread works alone, with every worker stopped: it never
  // waits for a buffer or its turn.
  if (writer == 0 || writer > MAX_WORKER_THREADS) return;
  unsigned slot = WorkerSlot(writer);
  run->waiting[slot] = what;
  run->waitingItem[slot] = item;
  ++run->workersWaiting;
  WaitThreadCondition(&run->workerWakes[slot], &run->lock);
  --run->workersWaiting;
  run->waiting[slot] = Waiting::No;
}

bool MayWrite(const EntryWorkers* run, uint32_t item);

// Wakes the workers whose wait may be over: every one waiting for a
// buffer (buffers came back, or the lowest item without buffers changed:
// few wait so, only where large items fill the budget); one waiting for
// its turn to write once MayWrite says so; all of them when the workers
// are stopped.
void WakeWorkers(EntryWorkers* run) {
  if (run->workersWaiting == 0) return;
  for (unsigned slot = 0; slot < run->workerCount; ++slot) {
    Waiting waiting = run->waiting[slot];
    bool wake = waiting == Waiting::ForBuffer ||
                (waiting == Waiting::ForTurn && (run->stopping || MayWrite(run, run->waitingItem[slot])));
    if (wake) WakeThreadCondition(&run->workerWakes[slot]);
  }
}

// The main thread is woken once a batch of items after the one it waits
// for are finished too, so that it prints them in one go instead of
// waking for every small file; at once when the run can't go on without
// it (an item to retry) or has nothing left.
void WakeMainIfDue(EntryWorkers* run) {
  uint32_t waitsFor = run->mainWaitsFor;
  if (waitsFor == NOBODY || run->finished < waitsFor) return;
  bool due = run->finished == run->count || run->finished - waitsFor >= run->wakeBatch ||
             StageOf(run, run->finished) == Stage::Retry;
  if (due) WakeThreadCondition(&run->mainWakes);
}

void AdvanceSettled(EntryWorkers* run) {
  uint32_t before = run->settled;
  while (run->settled < run->count) {
    Stage stage = StageOf(run, run->settled);
    if (stage != Stage::Settled && stage != Stage::Finished) break;
    ++run->settled;
  }
  if (run->settled != before) WakeWorkers(run);
}

void Finish(EntryWorkers* run, uint32_t item, ItemOutcome outcome, bool written, uint32_t produced) {
  ItemState& state = run->items[item];
  state.outcome = outcome;
  state.written = written;
  state.produced = produced;
  state.stage.store(Stage::Finished, std::memory_order_release);
  AdvanceSettled(run);
  uint32_t before = run->finished;
  while (run->finished < run->count && StageOf(run, run->finished) == Stage::Finished) ++run->finished;
  if (run->finished != before || run->plan[item].makesFolder) {
    WakeWorkers(run);
    WakeMainIfDue(run);
  }
}

void MarkRetry(EntryWorkers* run, uint32_t item) {
  run->items[item].stage.store(Stage::Retry, std::memory_order_relaxed);
  WakeMainIfDue(run);
}

enum class Obtained { Ok, NoMemory, Abandoned };

// A buffer of at least size bytes. Beyond the budget only the lowest item
// without its buffers (or one done alone) gets one; the others wait for
// buffers to come back, and let go of their claim when the workers are
// stopped.
Obtained ObtainBuffer(EntryWorkers* run, size_t size, uint32_t item, unsigned writer, Buffer* buffer) {
  const bool alone = writer == 0;
  size_t capacity = PoolCapacityFor(size);
  for (;;) {
    if (!alone && run->stopping) return Obtained::Abandoned;
    if (TakeKeptBuffer(run->pool, size, buffer)) return Obtained::Ok;
    ReleaseKeptBuffers(run->pool, capacity);
    if (FitsBudget(run->pool, capacity) || alone || item == run->settled) {
      return AllocatePoolBuffer(run->pool, size, buffer) ? Obtained::Ok : Obtained::NoMemory;
    }
    WorkerWaits(run, writer, Waiting::ForBuffer, item);
  }
}

void GiveBack(EntryWorkers* run, Buffer buffer) {
  GiveBackBuffer(run->pool, buffer);
  WakeWorkers(run);
}

// What a split item holds beyond its buffers (its chunks in flight), from
// the same budget, without waiting: a chunk that does not fit is one fewer
// in flight, which changes no result.
bool TakeSplitBudget(void* context, uint64_t bytes) {
  auto* run = static_cast<EntryWorkers*>(context);
  AcquireThreadLock(&run->lock);
  bool taken = TakeBudget(run->pool, bytes);
  ReleaseThreadLock(&run->lock);
  return taken;
}

void ReturnSplitBudget(void* context, uint64_t bytes) {
  auto* run = static_cast<EntryWorkers*>(context);
  AcquireThreadLock(&run->lock);
  ReturnBudget(run->pool, bytes);
  WakeWorkers(run);
  ReleaseThreadLock(&run->lock);
}

// Items a worker takes at once: consecutive items of one folder, small
// ones, so that two workers mostly write in different folders (creating
// files in one folder at once, they take turns on its lock) and each
// enters a folder once.
constexpr uint32_t MAX_BATCH = 64;
constexpr uint64_t MAX_BATCH_BYTES = 256 << 10;  // stored lengths

// An item of a batch between its buffers and its file.
struct HeldItem {
  Buffer input;
  Buffer output;
  HeldBytes bytes;
  bool held;
};

enum class Gathered { Held, Failed, NoMemory, Abandoned };

// Reads the item (whole, or its header where it is streamed from the
// data file) and takes its output buffer, with the lock held on entry and
// on return (not while reading): the item is then settled. An item that
// can't be whole in the data file fails before any buffer is taken for
// it.
Gathered GatherItem(EntryWorkers* run, uint32_t position, unsigned writer, HeldItem* item) {
  const DataLocator& locator = run->plan[position].locator;
  if (locator.storedLength < STORED_ITEM_HEADER_SIZE || !ItemWithinDataFile(locator, run->dataSize)) {
    return Gathered::Failed;
  }
  HeldBytes& bytes = item->bytes;
  bytes.decoding = DecodingBeforeReading(locator);
  bytes.locator = locator;
  Obtained obtained = ObtainBuffer(run, InputBufferSize(bytes.decoding, locator), position, writer, &item->input);
  if (obtained != Obtained::Ok) return obtained == Obtained::NoMemory ? Gathered::NoMemory : Gathered::Abandoned;
  ReleaseThreadLock(&run->lock);
  ItemOutcome read = ReadItemFor(bytes.decoding, run->dataFile, locator, item->input.bytes);
  AcquireThreadLock(&run->lock);
  if (read != ItemOutcome::Ok) {
    GiveBack(run, item->input);
    return Gathered::Failed;
  }
  bytes.input = item->input.bytes;
  bytes.header = ItemHeader(item->input.bytes);
  if (bytes.decoding == ItemDecoding::Whole) bytes.decoding = DecodingOnceRead(bytes.header);
  obtained = ObtainBuffer(run, OutputBufferSize(bytes.decoding, bytes.header), position, writer, &item->output);
  if (obtained != Obtained::Ok) {
    GiveBack(run, item->input);
    return obtained == Obtained::NoMemory ? Gathered::NoMemory : Gathered::Abandoned;
  }
  bytes.output = item->output.bytes;
  bytes.produced = 0;
  item->held = true;
  run->items[position].stage.store(Stage::Settled, std::memory_order_relaxed);
  AdvanceSettled(run);
  return Gathered::Held;
}

// Whether the item's file steps may run: every earlier item has its
// buffers, so that a lack of memory stops the run where one thread would
// stop it, before any later file is written; for an item that meets an
// earlier one, every earlier item is finished; and for one whose folder
// earlier items spell otherwise, the first of them to name that folder
// made its folders, so that the folder stands as one thread makes it
// (when that item finished without them, every earlier item is finished:
// which of them makes the folder shows only in index order).
bool MayWrite(const EntryWorkers* run, uint32_t item) {
  if (run->settled <= item) return false;
  if (run->finished >= item) return true;
  const PlannedItem& planned = run->plan[item];
  if (planned.waits) return false;
  if (planned.folderMaker == NO_FOLDER_MAKER) return true;
  const ItemState& maker = run->items[planned.folderMaker];
  return maker.foldersMade || (StageOf(run, planned.folderMaker) == Stage::Finished && maker.written);
}

// Lets go of the batch's items from `from` on, when the workers are being
// stopped: their buffers go back and they are claimed again later.
void PutBack(EntryWorkers* run, uint32_t first, HeldItem* held, uint32_t from, uint32_t count) {
  for (uint32_t i = from; i < count; ++i) {
    if (held[i].held) {
      GiveBack(run, held[i].input);
      GiveBack(run, held[i].output);
    }
    run->items[first + i].stage.store(Stage::Unclaimed, std::memory_order_relaxed);
  }
}

// A failure of a worker's file steps that the other threads may have
// caused and one thread alone would not meet: no descriptor left (each
// worker holds some), no room on the disk or in the quota (items in flight
// each hold a temporary file, or a file not yet closed).
bool LacksWhatOneThreadHas(int error) {
  return error == EMFILE || error == ENFILE || IsNoRoomError(error);
}

// A batch of items from its claim to their outcomes, with the lock held on
// entry and on return (not while reading, decoding and writing): first
// every item is read and gets its buffers, so that items after the batch
// wait for none of its decoding; then each is decoded and, in its turn,
// written. Writer 0, the main thread, does one item alone: its buffers
// are had beyond the budget, and lastTry says nothing is left to free when
// they can't be. A batch stops at an item without memory (it is tried
// again alone, and the items after it with it); claims abandoned because
// the workers are being stopped go back unclaimed.
void RunBatch(EntryWorkers* run, const ItemDecoders& decoders, unsigned writer, uint32_t first, uint32_t count,
              bool lastTry) {
  HeldItem held[MAX_BATCH];
  for (uint32_t i = 0; i < count; ++i) {
    held[i].held = false;
    run->items[first + i].stage.store(Stage::Claimed, std::memory_order_relaxed);
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t position = first + i;
    Gathered gathered = GatherItem(run, position, writer, &held[i]);
    if (gathered == Gathered::Failed) Finish(run, position, ItemOutcome::Failed, false, 0);
    if (gathered == Gathered::NoMemory) {
      if (lastTry) {
        Finish(run, position, ItemOutcome::NoMemory, false, 0);
      } else {
        MarkRetry(run, position);  // those after it are claimed again after it
      }
      count = i;
    }
    if (gathered == Gathered::Abandoned) {
      PutBack(run, first, held, i, count);
      count = i;
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (!held[i].held) continue;
    uint32_t position = first + i;
    HeldBytes& bytes = held[i].bytes;
    // A whole item is decoded now, so that its file waits for nothing
    // else; a streamed one decodes as its file is written.
    if (bytes.decoding == ItemDecoding::Whole) {
      ReleaseThreadLock(&run->lock);
      bool unpacked = DecodeWholeItem(decoders.whole, bytes);
      AcquireThreadLock(&run->lock);
      GiveBack(run, held[i].input);
      held[i].input = {nullptr, 0};
      if (!unpacked) {
        GiveBack(run, held[i].output);
        held[i].held = false;
        Finish(run, position, ItemOutcome::Failed, false, 0);
        continue;
      }
    }
    while (!MayWrite(run, position)) {
      if (run->stopping) {
        if (held[i].input.bytes != nullptr) GiveBack(run, held[i].input);
        GiveBack(run, held[i].output);
        held[i].held = false;
        run->items[position].stage.store(Stage::Unclaimed, std::memory_order_relaxed);
        return PutBack(run, first, held, i + 1, count);
      }
      WorkerWaits(run, writer, Waiting::ForTurn, position);
    }
    // Once nothing is left to claim, the other workers wait on the board
    // for chunks of this item. The main thread works alone: no worker can
    // help it.
    bool helped = writer != 0 && run->boardReady && run->workerCount > 1 && run->nextClaim >= run->count;
    ChunkBoard* board = helped ? &run->board : nullptr;
    if (helped) run->board.helpers.store(run->workerCount - 1, std::memory_order_relaxed);
    ReleaseThreadLock(&run->lock);
    // Later items that spell this item's folder otherwise wait for it:
    // its folders are made first, so that they wait for those only, not
    // for its file, which may be large. Its file steps find them standing.
    if (run->plan[position].makesFolder && run->makeFolders(run->context, writer, position)) {
      AcquireThreadLock(&run->lock);
      run->items[position].foldersMade = true;
      WakeWorkers(run);
      ReleaseThreadLock(&run->lock);
    }
    uint32_t produced = 0;
    errno = 0;
    bool written = run->write(run->context, writer, position, bytes, decoders.streaming, board, &produced);
    // A worker that could not have a descriptor, or room on the disk: like
    // a lack of memory, the item is tried again alone, once every earlier
    // item is finished and every worker stopped, so that neither a limit
    // on descriptors nor the temporary files of other items in flight
    // changes its result. The folders it made are those any thread would
    // make; no file of it stands.
    bool tryAlone = !written && writer != 0 && LacksWhatOneThreadHas(errno);
    AcquireThreadLock(&run->lock);
    if (held[i].input.bytes != nullptr) GiveBack(run, held[i].input);
    GiveBack(run, held[i].output);
    held[i].held = false;
    if (tryAlone) {
      MarkRetry(run, position);
      return PutBack(run, first, held, i + 1, count);
    }
    Finish(run, position, ItemOutcome::Ok, written, written ? produced : 0);
  }
}

// The items a worker claims from first on: one, or a run of small ones in
// one folder, none of which waits for the items before it (nor was
// finished before an item was tried alone).
uint32_t BatchFrom(const EntryWorkers* run, uint32_t first) {
  const PlannedItem* plan = run->plan;
  uint64_t bytes = plan[first].locator.storedLength;
  uint32_t count = 1;
  if (plan[first].waits) return count;
  while (first + count < run->count && count < MAX_BATCH) {
    const PlannedItem& next = plan[first + count];
    if (!next.sameFolder || next.waits || bytes + next.locator.storedLength > MAX_BATCH_BYTES ||
        StageOf(run, first + count) != Stage::Unclaimed) {
      break;
    }
    bytes += next.locator.storedLength;
    ++count;
  }
  return count;
}

void WorkerMain(void* arg) {
  Worker* worker = static_cast<Worker*>(arg);
  EntryWorkers* run = worker->run;
  AcquireThreadLock(&run->lock);
  while (!run->stopping && run->nextClaim < run->count) {
    uint32_t first = run->nextClaim;
    if (StageOf(run, first) == Stage::Finished) {
      ++run->nextClaim;
      continue;
    }
    uint32_t count = BatchFrom(run, first);
    run->nextClaim += count;
    RunBatch(run, worker->decoders, worker->writer, first, count, /*lastTry=*/false);
  }
  // Nothing left to claim: help with the chunks of items still decoding,
  // until the workers are stopped.
  bool help = !run->stopping && run->boardReady;
  ReleaseThreadLock(&run->lock);
  if (help) ServeChunkBoard(&run->board);
}

// Starts workers until as many run as were asked for, or one can't be had
// (its decoder, its stack, the thread itself: an address-space or thread
// limit). The run goes on with those that started; with none, the main
// thread does each item when it comes to it. Either way every item gets
// the same outcome, so the number that start changes no result. With the
// lock held; the new workers take it once it is released.
void StartWorkers(EntryWorkers* run) {
  while (run->workerCount < run->threads) {
    Worker& worker = run->workers[run->workerCount];
    worker.run = run;
    worker.writer = run->workerCount + 1;
    if (!CreateItemDecoders(&worker.decoders)) return;
    worker.thread = StartWorkerThread(WorkerMain, &worker);
    if (worker.thread == nullptr) {
      FreeItemDecoders(&worker.decoders);
      return;
    }
    ++run->workerCount;
  }
}

// Stops and joins every worker and frees its decoder, with the lock held
// on entry and on return (not while joining). A claim that waited for a
// buffer or for its turn to write is let go; one being read, decoded or
// written is finished first. Their stacks are unmapped at the join.
void StopWorkers(EntryWorkers* run) {
  run->stopping = true;
  WakeWorkers(run);
  ReleaseThreadLock(&run->lock);
  if (run->boardReady) CloseChunkBoard(&run->board);
  for (unsigned i = 0; i < run->workerCount; ++i) JoinWorkerThread(run->workers[i].thread);
  if (run->boardReady) ReopenChunkBoard(&run->board);
  AcquireThreadLock(&run->lock);
  for (unsigned i = 0; i < run->workerCount; ++i) {
    FreeItemDecoders(&run->workers[i].decoders);
    run->workers[i] = Worker{};
  }
  run->workerCount = 0;
  run->stopping = false;
}

// The item could not get its buffers while other things held memory, or
// a descriptor or room on the disk for its file steps: stop and join the workers (their
// stacks and decoders go), put back what they claimed after it and did not
// finish (after an item without buffers none was written: each waited for
// its buffers; after one without a descriptor or room only items that
// meet no earlier one were, and their files keep their room), drop every kept buffer, and do the item on this
// thread. That leaves the program, the index tables, the plan and this
// item, the same for any number of threads, so the item fails here only
// where one thread fails too. The workers start again after it, unless it
// failed even so.
void TryAlone(EntryWorkers* run, uint32_t position) {
  StopWorkers(run);
  for (uint32_t later = position + 1; later < run->nextClaim; ++later) {
    if (StageOf(run, later) != Stage::Finished) {
      run->items[later].stage.store(Stage::Unclaimed, std::memory_order_relaxed);
    }
  }
  // Items put back have no buffers any more: no later file is written
  // before they have them again.
  if (run->settled > position) run->settled = position;
  ReleaseAllKeptBuffers(run->pool);
  ReturnFreedMemory();
  run->nextClaim = position + 1;
  RunBatch(run, run->aloneDecoders, 0, position, 1, /*lastTry=*/true);
  if (run->items[position].outcome != ItemOutcome::NoMemory && run->nextClaim < run->count) StartWorkers(run);
}

void FreeEntryWorkers(EntryWorkers* run, unsigned conditions) {
  FreeItemDecoders(&run->aloneDecoders);
  if (run->boardReady) DestroyChunkBoard(&run->board);
  std::free(run->items);
  for (unsigned i = 0; i < conditions; ++i) DestroyThreadCondition(&run->workerWakes[i]);
  DestroyThreadCondition(&run->mainWakes);
  DestroyThreadLock(&run->lock);
  std::free(run);
}

}  // namespace

EntryWorkers* StartEntryWorkers(int dataFile, uint64_t dataSize, const PlannedItem* plan, uint32_t count,
                                unsigned threads, WriteItemFile write, MakeItemFolders makeFolders, void* context,
                                uint32_t wakeBatch) {
  ShareHeapBetweenThreads();
  auto* run = static_cast<EntryWorkers*>(std::calloc(1, sizeof(EntryWorkers)));
  if (run == nullptr) return nullptr;
  if (!InitThreadLock(&run->lock)) {
    std::free(run);
    return nullptr;
  }
  if (!InitThreadCondition(&run->mainWakes)) {
    DestroyThreadLock(&run->lock);
    std::free(run);
    return nullptr;
  }
  // Every worker's condition, however many are asked for, so that whether
  // the run can start does not depend on the number of threads.
  for (unsigned i = 0; i < MAX_WORKER_THREADS; ++i) {
    if (!InitThreadCondition(&run->workerWakes[i])) {
      FreeEntryWorkers(run, i);
      return nullptr;
    }
  }
  run->pool = NewBufferPool(WORKERS_MEMORY_BUDGET);
  // Without it big items are decoded by their worker alone, as well.
  run->boardReady = InitChunkBoard(&run->board);
  if (run->boardReady) run->board.memory = SplitMemory{TakeSplitBudget, ReturnSplitBudget, run};
  run->dataFile = dataFile;
  run->dataSize = dataSize;
  run->plan = plan;
  run->count = count;
  run->write = write;
  run->makeFolders = makeFolders;
  run->context = context;
  run->wakeBatch = wakeBatch == 0 ? 1 : wakeBatch;
  run->mainWaitsFor = NOBODY;
  run->threads = threads == 0 ? 1 : threads < MAX_WORKER_THREADS ? threads : MAX_WORKER_THREADS;
  // A limit on descriptors changes no result either: no more workers
  // start than the descriptors the process can still open allow, after
  // the main thread's and the output folder's (opened later where it did
  // not exist yet). Counted once, here, with the data file, the output
  // folder and the standard streams open, the index file closed.
  uint32_t spare = DescriptorsToSpare();
  uint32_t reserved = DESCRIPTORS_PER_WRITER + 1;
  uint32_t allowed = spare > reserved ? (spare - reserved) / DESCRIPTORS_PER_WRITER : 0;
  if (run->threads > allowed) run->threads = allowed;
  // What the main thread needs to work alone comes first, so that whether
  // the run can start at all does not depend on the number of threads.
  run->items = static_cast<ItemState*>(std::calloc(count == 0 ? 1 : count, sizeof(ItemState)));
  if (run->items == nullptr || !CreateItemDecoders(&run->aloneDecoders)) {
    FreeEntryWorkers(run, MAX_WORKER_THREADS);
    return nullptr;
  }
  AcquireThreadLock(&run->lock);
  StartWorkers(run);
  ReleaseThreadLock(&run->lock);
  return run;
}

ItemResult WaitForItem(EntryWorkers* run, uint32_t position) {
  ItemState& state = run->items[position];
  // Most items are finished by the time their line comes: no lock then.
  if (state.stage.load(std::memory_order_acquire) != Stage::Finished) {
    AcquireThreadLock(&run->lock);
    if (StageOf(run, position) == Stage::Unclaimed && run->workerCount == 0) {
      // No worker could be started: the item is done here, as a worker
      // would have done it.
      run->nextClaim = position + 1;
      RunBatch(run, run->aloneDecoders, 0, position, 1, /*lastTry=*/false);
    }
    while (StageOf(run, position) != Stage::Finished && StageOf(run, position) != Stage::Retry) {
      run->mainWaitsFor = position;
      WaitThreadCondition(&run->mainWakes, &run->lock);
      run->mainWaitsFor = NOBODY;
    }
    if (StageOf(run, position) == Stage::Retry) TryAlone(run, position);
    ReleaseThreadLock(&run->lock);
  }
  return ItemResult{state.outcome, state.written, state.produced};
}

bool ItemReadyWithin(EntryWorkers* run, uint32_t position, unsigned milliseconds) {
  if (run->items[position].stage.load(std::memory_order_acquire) == Stage::Finished) return true;
  AcquireThreadLock(&run->lock);
  Stage stage = StageOf(run, position);
  bool ready = stage == Stage::Finished || stage == Stage::Retry || run->workerCount == 0;
  if (!ready) {
    run->mainWaitsFor = position;
    WaitThreadConditionFor(&run->mainWakes, &run->lock, milliseconds);
    run->mainWaitsFor = NOBODY;
    stage = StageOf(run, position);
    ready = stage == Stage::Finished || stage == Stage::Retry;
  }
  ReleaseThreadLock(&run->lock);
  return ready;
}

void StopEntryWorkers(EntryWorkers* run) {
  if (run == nullptr) return;
  AcquireThreadLock(&run->lock);
  StopWorkers(run);
  ReleaseThreadLock(&run->lock);
  ReleaseAllKeptBuffers(run->pool);
  // Buffers given back over the budget were freed at once; none is left.
  FreeEntryWorkers(run, MAX_WORKER_THREADS);
}

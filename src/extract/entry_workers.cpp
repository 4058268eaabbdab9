#include "extract/entry_workers.h"

#include <atomic>
#include <cstdlib>

#include "extract/buffer_pool.h"
#include "extract/item_schedule.h"
#include "extract/memory_admission.h"
#include "decode/stream_decoder.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/output_folder.h"
#include "platform/threads.h"

static_assert(MAX_WORKER_THREADS < MAX_OUTPUT_WRITERS, "writer 0 is the main thread");

namespace {

struct Worker {
  EntryWorkers* run;
  ItemDecoders decoders;
  WorkerThread* thread;
  Writer writer;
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
  WriteItemFile write;
  MakeItemFolders makeFolders;
  void* context;
  uint32_t wakeBatch;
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
  ItemSchedule schedule;
  bool stopping;      // the workers are being stopped and joined
  unsigned workersWaiting;
  uint32_t mainWaitsFor;  // NOBODY when the main thread does not wait
  BufferPool pool;
  // Workers with no item left to claim wait here for chunks of a big
  // item's stream that another worker is decoding.
  ChunkBoard board;
  bool boardReady;
  // The budget again, for a streamed item's writer thread.
  SplitMemory writerMemory;
};

namespace {

// A worker's number among the workers; writer 0 is the main thread.
unsigned WorkerSlot(Writer writer) { return writer.number - 1; }

void WorkerWaits(EntryWorkers* run, Writer writer, Waiting what, uint32_t item) {
  // The main thread works alone, with every worker stopped: it never
  // waits for a buffer or its turn.
  if (IsMainThread(writer) || writer.number > MAX_WORKER_THREADS) return;
  unsigned slot = WorkerSlot(writer);
  run->waiting[slot] = what;
  run->waitingItem[slot] = item;
  ++run->workersWaiting;
  WaitThreadCondition(&run->workerWakes[slot], &run->lock);
  --run->workersWaiting;
  run->waiting[slot] = Waiting::No;
}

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
                (waiting == Waiting::ForTurn && (run->stopping || MayWrite(run->schedule, run->waitingItem[slot])));
    if (wake) WakeThreadCondition(&run->workerWakes[slot]);
  }
}

void WakeMainIfDue(EntryWorkers* run) {
  if (run->mainWaitsFor != NOBODY && MainIsDue(run->schedule, run->mainWaitsFor, run->wakeBatch)) {
    WakeThreadCondition(&run->mainWakes);
  }
}

void FinishItem(EntryWorkers* run, uint32_t item, ItemOutcome outcome, bool written, uint32_t produced,
                const EntryFailure& failure = {}) {
  if (Finish(run->schedule, item, outcome, written, produced, failure)) {
    WakeWorkers(run);
    WakeMainIfDue(run);
  }
}

void RetryItem(EntryWorkers* run, uint32_t item) {
  MarkRetry(run->schedule, item);
  WakeMainIfDue(run);
}

enum class Obtained { Ok, NoMemory, Abandoned };

// A buffer of at least size bytes, once memory admission grants it; the
// item waits for buffers to come back meanwhile, and lets go of its claim
// when the workers are stopped.
Obtained ObtainBuffer(EntryWorkers* run, size_t size, uint32_t item, Writer writer, Buffer* buffer) {
  const bool alone = IsMainThread(writer);
  for (;;) {
    if (!alone && run->stopping) return Obtained::Abandoned;
    Admission admission = AdmitBuffer(run->pool, run->schedule, item, alone, size, buffer);
    if (admission == Admission::Granted) return Obtained::Ok;
    if (admission == Admission::NoMemory) return Obtained::NoMemory;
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

// An item of a batch between its buffers and its file.
struct HeldItem {
  Buffer input;   // bytes nullptr once given back (a whole item, decoded)
  Buffer output;
  HeldBytes bytes;
  bool held;
  FailureCause failed;  // why it could not be read, when Failed
};

// Gives the item's buffers back.
void LetGoOf(EntryWorkers* run, HeldItem& item) {
  if (!item.held) return;
  if (item.input.bytes != nullptr) GiveBack(run, item.input);
  GiveBack(run, item.output);
  item.held = false;
}

enum class Gathered { Held, Failed, NoMemory, Abandoned };

// Reads the item (whole, or its header where it is streamed from the
// data file) and takes its output buffer, with the lock held on entry and
// on return (not while reading): the item is then settled. An item that
// can't be whole in the data file fails before any buffer is taken for
// it.
Gathered GatherItem(EntryWorkers* run, uint32_t position, Writer writer, HeldItem* item) {
  const DataLocator& locator = PlannedOf(run->schedule, position).locator;
  if (locator.storedLength < STORED_ITEM_HEADER_SIZE || !ItemWithinDataFile(locator, run->dataSize)) {
    item->failed = locator.storedLength < STORED_ITEM_HEADER_SIZE ? FailureCause::ItemTooShort
                                                                   : FailureCause::ItemPastDataFile;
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
    item->failed = FailureCause::DataUnreadable;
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
  if (Settle(run->schedule, position)) WakeWorkers(run);
  return Gathered::Held;
}

// Lets go of the batch's items from `from` on: their buffers go back and
// they are claimed again later.
void PutBackFrom(EntryWorkers* run, uint32_t first, HeldItem* held, uint32_t from, uint32_t count) {
  for (uint32_t i = from; i < count; ++i) {
    LetGoOf(run, held[i]);
    PutBack(run->schedule, first + i);
  }
}

// Every item of the batch read and given its buffers, so that items after
// the batch wait for none of its decoding. Returns how many of the batch
// go on: it stops at an item without memory (tried again alone, and the
// items after it with it, unless this is the last try) and at claims
// abandoned because the workers are being stopped, which go back
// unclaimed.
uint32_t GatherBatch(EntryWorkers* run, Writer writer, uint32_t first, uint32_t count, bool lastTry,
                     HeldItem* held) {
  for (uint32_t i = 0; i < count; ++i) held[i].held = false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t position = first + i;
    switch (GatherItem(run, position, writer, &held[i])) {
      case Gathered::Held:
        break;
      case Gathered::Failed:
        FinishItem(run, position, ItemOutcome::Failed, false, 0, EntryFailure{held[i].failed, 0, 0});
        break;
      case Gathered::NoMemory:
        if (lastTry) {
          FinishItem(run, position, ItemOutcome::NoMemory, false, 0, EntryFailure{FailureCause::NoMemory, 0, 0});
        } else {
          RetryItem(run, position);
        }
        return i;
      case Gathered::Abandoned:
        PutBackFrom(run, first, held, i, count);
        return i;
    }
  }
  return count;
}

enum class ItemEnd { Finished, PutBack, Retry };

// One held item from its decoding to its outcome, with the lock held on
// entry and on return (not while decoding and writing): a whole item is
// decoded now, so that its file waits for nothing else; then, in its
// turn, its file steps run (a streamed item decodes as its file is
// written).
ItemEnd WriteHeldItem(EntryWorkers* run, const ItemDecoders& decoders, Writer writer, uint32_t position,
                      HeldItem& item) {
  HeldBytes& bytes = item.bytes;
  if (bytes.decoding == ItemDecoding::Whole) {
    ReleaseThreadLock(&run->lock);
    bool unpacked = DecodeWholeItem(decoders.whole, bytes);
    const DataFault fault = unpacked ? DataFault::None : DiagnoseWholeItem(decoders.streaming, bytes);
    AcquireThreadLock(&run->lock);
    GiveBack(run, item.input);
    item.input = {nullptr, 0};
    if (!unpacked) {
      LetGoOf(run, item);
      FinishItem(run, position, ItemOutcome::Failed, false, 0, DataFailure(fault, bytes.header.unpackedSize));
      return ItemEnd::Finished;
    }
  }
  while (!MayWrite(run->schedule, position)) {
    if (run->stopping) {
      LetGoOf(run, item);
      PutBack(run->schedule, position);
      return ItemEnd::PutBack;
    }
    WorkerWaits(run, writer, Waiting::ForTurn, position);
  }
  // Once nothing is left to claim, the other workers wait on the board
  // for chunks of this item. The main thread works alone: no worker can
  // help it.
  bool helped = !IsMainThread(writer) && run->boardReady && run->workerCount > 1 && AllClaimed(run->schedule);
  ChunkBoard* board = helped ? &run->board : nullptr;
  if (helped) run->board.helpers.store(run->workerCount - 1, std::memory_order_relaxed);
  ReleaseThreadLock(&run->lock);
  // Later items that spell this item's folder otherwise wait for it:
  // its folders are made first, so that they wait for those only, not
  // for its file, which may be large. Its file steps find them standing.
  if (PlannedOf(run->schedule, position).makesFolder && run->makeFolders(run->context, writer, position)) {
    AcquireThreadLock(&run->lock);
    FoldersMade(run->schedule, position);
    WakeWorkers(run);
    ReleaseThreadLock(&run->lock);
  }
  uint32_t produced = 0;
  EntryFailure failure{};
  const FileOutcome outcome =
      run->write(run->context, writer, position, bytes, decoders.streaming, board,
                 IsMainThread(writer) ? nullptr : &run->writerMemory, &produced, &failure);
  const bool written = outcome == FileOutcome::Written;
  // A worker that could not have a descriptor (each worker holds some),
  // room on the disk or in the quota (items in flight each hold a file not
  // yet closed), or memory for a file step (other workers hold theirs,
  // and their stacks): like a lack of buffers, the item is tried again alone,
  // once every earlier item is finished and every worker stopped, so that
  // neither a limit on descriptors nor the files of other items in flight
  // changes its result. The folders it made are those any thread would
  // make; no file of it stands.
  const bool tryAlone = !IsMainThread(writer) && (outcome == FileOutcome::NoDescriptor ||
                                                  outcome == FileOutcome::NoRoom || outcome == FileOutcome::NoMemory);
  AcquireThreadLock(&run->lock);
  LetGoOf(run, item);
  if (tryAlone) {
    RetryItem(run, position);
    return ItemEnd::Retry;
  }
  FinishItem(run, position, ItemOutcome::Ok, written, written ? produced : 0, failure);
  return ItemEnd::Finished;
}

// A batch of claimed items to their outcomes, with the lock held on entry
// and on return. Writer 0, the main thread, does one item alone: its
// buffers are had beyond the budget, and lastTry says nothing is left to
// free when they can't be. Where an item is put back or to be retried,
// the items after it are put back too.
void RunBatch(EntryWorkers* run, const ItemDecoders& decoders, Writer writer, uint32_t first, uint32_t count,
              bool lastTry) {
  HeldItem held[MAX_BATCH];
  count = GatherBatch(run, writer, first, count, lastTry, held);
  for (uint32_t i = 0; i < count; ++i) {
    if (!held[i].held) continue;  // failed when read
    if (WriteHeldItem(run, decoders, writer, first + i, held[i]) != ItemEnd::Finished) {
      return PutBackFrom(run, first, held, i + 1, count);
    }
  }
}

void WorkerMain(void* arg) {
  Worker* worker = static_cast<Worker*>(arg);
  EntryWorkers* run = worker->run;
  AcquireThreadLock(&run->lock);
  uint32_t first = 0;
  while (!run->stopping) {
    uint32_t count = ClaimBatch(run->schedule, &first);
    if (count == 0) break;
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
    worker.writer = Writer{run->workerCount + 1};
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
  // Items put back have no buffers any more: no later file is written
  // before they have them again.
  RewindAfter(run->schedule, position);
  ReleaseAllKeptBuffers(run->pool);
  ReturnFreedMemory();
  ClaimAlone(run->schedule, position);
  RunBatch(run, run->aloneDecoders, MAIN_THREAD_WRITER, position, 1, /*lastTry=*/true);
  if (FinishedState(run->schedule, position).outcome != ItemOutcome::NoMemory && !AllClaimed(run->schedule)) {
    StartWorkers(run);
  }
}

void FreeEntryWorkers(EntryWorkers* run, unsigned conditions) {
  FreeItemDecoders(&run->aloneDecoders);
  if (run->boardReady) DestroyChunkBoard(&run->board);
  FreeItemSchedule(run->schedule);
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
  run->writerMemory = SplitMemory{TakeSplitBudget, ReturnSplitBudget, run};
  if (run->boardReady) run->board.memory = run->writerMemory;
  run->dataFile = dataFile;
  run->dataSize = dataSize;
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
  if (!StartItemSchedule(run->schedule, plan, count) || !CreateItemDecoders(&run->aloneDecoders)) {
    FreeEntryWorkers(run, MAX_WORKER_THREADS);
    return nullptr;
  }
  AcquireThreadLock(&run->lock);
  StartWorkers(run);
  ReleaseThreadLock(&run->lock);
  return run;
}

ItemResult WaitForItem(EntryWorkers* run, uint32_t position) {
  // Most items are finished by the time their line comes: no lock then.
  if (!FinishedNow(run->schedule, position)) {
    AcquireThreadLock(&run->lock);
    if (StageOf(run->schedule, position) == Stage::Unclaimed && run->workerCount == 0) {
      // No worker could be started: the item is done here, as a worker
      // would have done it.
      ClaimAlone(run->schedule, position);
      RunBatch(run, run->aloneDecoders, MAIN_THREAD_WRITER, position, 1, /*lastTry=*/false);
    }
    while (StageOf(run->schedule, position) != Stage::Finished && StageOf(run->schedule, position) != Stage::Retry) {
      run->mainWaitsFor = position;
      WaitThreadCondition(&run->mainWakes, &run->lock);
      run->mainWaitsFor = NOBODY;
    }
    if (StageOf(run->schedule, position) == Stage::Retry) TryAlone(run, position);
    ReleaseThreadLock(&run->lock);
  }
  const ItemState& state = FinishedState(run->schedule, position);
  return ItemResult{state.outcome, state.written, state.produced, state.failure};
}

bool ItemReadyWithin(EntryWorkers* run, uint32_t position, unsigned milliseconds) {
  if (FinishedNow(run->schedule, position)) return true;
  AcquireThreadLock(&run->lock);
  Stage stage = StageOf(run->schedule, position);
  bool ready = stage == Stage::Finished || stage == Stage::Retry || run->workerCount == 0;
  if (!ready) {
    run->mainWaitsFor = position;
    WaitThreadConditionFor(&run->mainWakes, &run->lock, milliseconds);
    run->mainWaitsFor = NOBODY;
    stage = StageOf(run->schedule, position);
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

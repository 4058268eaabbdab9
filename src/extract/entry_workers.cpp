#include "extract/entry_workers.h"

#include <atomic>
#include <cstdlib>

#include "extract/buffer_pool.h"
#include "extract/entry_workers_run.h"
#include "extract/item_schedule.h"
#include "platform/memory.h"
#include "platform/threads.h"

static_assert(MAX_WORKER_THREADS < MAX_OUTPUT_WRITERS, "writer 0 is the main thread");

namespace {

// Descriptors a thread that writes may hold at once: the folder it last
// reached, kept open, its file, and one more, for a level it opens on its
// way or a file of its own beside the output file.
constexpr uint32_t DESCRIPTORS_PER_WRITER = 3;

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

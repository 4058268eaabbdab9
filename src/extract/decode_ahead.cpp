#include "extract/decode_ahead.h"

#include <cstdlib>

#include "extract/buffer_pool.h"
#include "extract/extract_archive.h"
#include "extract/stream_decoder.h"
#include "platform/platform.h"

namespace {

// Items decoded ahead of the one the main thread takes, whatever their
// size: enough to keep the workers busy while it writes, without filling
// the budget with thousands of tiny files (and their page faults).
constexpr uint32_t MAX_ITEMS_AHEAD = 512;

// Every worker but the first claims an item only while fewer than this are
// ready ahead: when decoding is the limit (large items) they all decode,
// and when writing is (many small files) the first keeps far enough ahead
// alone and the others leave the processors to the main thread.
constexpr uint32_t HELPER_ITEMS_AHEAD = 4;

enum class SlotState : uint8_t { Empty, Ready };

// One item in flight, from its worker to the main thread.
struct Slot {
  SlotState state;
  ItemOutcome outcome;
  Buffer output;
  uint32_t produced;
  StoredItemHeader header;
};

struct Worker {
  DecodeAhead* run;
  StreamDecoder* decoder;
  WorkerThread* thread;
  uint32_t maxAhead;  // how far ahead of the main thread it claims items
};

}  // namespace

// Everything below `lock`, and the ring's slots, is read and changed with
// it held.
struct DecodeAhead {
  int dataFile;
  uint64_t dataSize;
  const DataLocator* plan;
  uint32_t count;
  // The items in flight, plan positions head to nextClaim - 1, the one at
  // position p in ring[p % ringSize]. A worker claims only while fewer than
  // MAX_ITEMS_AHEAD are in flight, the head's included, so that many slots
  // are enough, however long the plan: memory goes with the items in
  // flight, not with the entries.
  Slot* ring;
  uint32_t ringSize;
  StreamDecoder* aloneDecoder;  // the main thread's, for an item decoded or tried alone
  unsigned threads;             // workers asked for
  // Workers running. Only the main thread starts and stops them, and reads
  // these, so they need no lock. A fixed array: what the run holds when an
  // item is tried alone is the same for any number of threads.
  unsigned workerCount;
  Worker workers[MAX_WORKER_THREADS];

  ThreadLock lock;
  ThreadCondition workerWakes;  // work, room in the budget, a new head or the end
  ThreadCondition itemReady;    // a slot was filled
  uint32_t nextClaim;           // the next plan position a worker takes
  uint32_t head;                // the plan position the main thread takes next
  bool stopping;                // the workers are being stopped and joined
  bool restartWorkers;          // they were, for an item tried alone; start them once it is given back
  unsigned leadIdle;            // on workerWakes, the first worker, for work to claim
  unsigned helpersIdle;         // on workerWakes, the others, for work to claim
  unsigned workersWaiting;      // on workerWakes, for room in the budget
  bool mainWaiting;             // on itemReady
  BufferPool pool;
};

namespace {

Slot& SlotOf(DecodeAhead* run, uint32_t position) { return run->ring[position % run->ringSize]; }

// Waits and wakes, with the lock held. A wake costs a system call, paid
// only when someone waits who can then work: the first worker once half
// the items ahead have been taken, so that it refills in batches instead of
// waking for every file the main thread finishes; the others once fewer
// than HELPER_ITEMS_AHEAD are ahead, or when the main thread has to wait.
void WorkerIdles(DecodeAhead* run, const Worker* worker) {
  unsigned& idle = worker->maxAhead == MAX_ITEMS_AHEAD ? run->leadIdle : run->helpersIdle;
  ++idle;
  WaitThreadCondition(&run->workerWakes, &run->lock);
  --idle;
}

void WorkerWaits(DecodeAhead* run) {
  ++run->workersWaiting;
  WaitThreadCondition(&run->workerWakes, &run->lock);
  --run->workersWaiting;
}

void MainWaits(DecodeAhead* run) {
  run->mainWaiting = true;
  WaitThreadCondition(&run->itemReady, &run->lock);
  run->mainWaiting = false;
}

void WakeWorkers(DecodeAhead* run) {
  if (run->workersWaiting > 0 || run->leadIdle > 0 || run->helpersIdle > 0) WakeThreadCondition(&run->workerWakes);
}

void WakeWorkersForNewHead(DecodeAhead* run) {
  uint32_t ahead = run->nextClaim - run->head;
  bool work = run->nextClaim < run->count;
  if (run->workersWaiting > 0 || (work && run->leadIdle > 0 && ahead <= MAX_ITEMS_AHEAD / 2) ||
      (work && run->helpersIdle > 0 && ahead < HELPER_ITEMS_AHEAD)) {
    WakeThreadCondition(&run->workerWakes);
  }
}

void WakeMain(DecodeAhead* run) {
  if (run->mainWaiting) WakeThreadCondition(&run->itemReady);
}

enum class Obtained { Ok, NoMemory, Abandoned };

// A buffer of at least size bytes. Beyond the budget only the head item
// (or one decoded alone) gets one; the others wait for buffers to come
// back, and let go of their claim when the workers are stopped.
Obtained ObtainBuffer(DecodeAhead* run, size_t size, uint32_t position, bool alone, Buffer* buffer) {
  size_t capacity = PoolCapacityFor(size);
  for (;;) {
    if (!alone && run->stopping) return Obtained::Abandoned;
    if (TakeKeptBuffer(run->pool, size, buffer)) return Obtained::Ok;
    ReleaseKeptBuffers(run->pool, capacity);
    if (FitsBudget(run->pool, capacity) || alone || position == run->head) {
      return AllocatePoolBuffer(run->pool, size, buffer) ? Obtained::Ok : Obtained::NoMemory;
    }
    WorkerWaits(run);
  }
}

void Publish(DecodeAhead* run, Slot& slot, ItemOutcome outcome) {
  slot.outcome = outcome;
  slot.state = SlotState::Ready;
  WakeMain(run);
}

// Reads and unpacks the item at one plan position into its slot, with the
// lock held on entry and on return (not while reading and decoding). An
// abandoned claim leaves the slot empty. An item that can't be whole in the
// data file fails before any buffer is taken for it.
void DecodeItem(DecodeAhead* run, StreamDecoder* decoder, uint32_t position, bool alone) {
  const DataLocator& locator = run->plan[position];
  Slot& slot = SlotOf(run, position);
  slot.output = {nullptr, 0};
  slot.produced = 0;
  if (locator.storedLength < STORED_ITEM_HEADER_SIZE || !ItemWithinDataFile(locator, run->dataSize)) {
    return Publish(run, slot, ItemOutcome::Failed);
  }

  Buffer item{nullptr, 0};
  Obtained obtained = ObtainBuffer(run, locator.storedLength, position, alone, &item);
  if (obtained == Obtained::Abandoned) return;
  if (obtained == Obtained::NoMemory) return Publish(run, slot, ItemOutcome::NoMemory);
  ReleaseThreadLock(&run->lock);
  ItemOutcome read = ReadStoredItemInto(run->dataFile, locator, item.bytes);
  AcquireThreadLock(&run->lock);
  if (read != ItemOutcome::Ok) {
    GiveBackBuffer(run->pool, item);
    return Publish(run, slot, read);
  }

  slot.header = ItemHeader(item.bytes);
  Buffer output{nullptr, 0};
  obtained = ObtainBuffer(run, size_t{slot.header.unpackedSize} + OUTPUT_SLACK, position, alone, &output);
  if (obtained != Obtained::Ok) {
    GiveBackBuffer(run->pool, item);
    if (obtained == Obtained::NoMemory) Publish(run, slot, ItemOutcome::NoMemory);
    return;
  }
  ReleaseThreadLock(&run->lock);
  bool unpacked = UnpackStoredItemInto(decoder, item.bytes, locator.storedLength, output.bytes, &slot.produced);
  AcquireThreadLock(&run->lock);
  GiveBackBuffer(run->pool, item);
  if (!unpacked) {
    GiveBackBuffer(run->pool, output);
    return Publish(run, slot, ItemOutcome::Failed);
  }
  slot.output = output;
  Publish(run, slot, ItemOutcome::Ok);
}

void WorkerMain(void* arg) {
  Worker* worker = static_cast<Worker*>(arg);
  DecodeAhead* run = worker->run;
  AcquireThreadLock(&run->lock);
  for (;;) {
    while (!run->stopping && (run->nextClaim >= run->count || run->nextClaim - run->head >= worker->maxAhead)) {
      WorkerIdles(run, worker);
    }
    if (run->stopping) break;
    uint32_t position = run->nextClaim++;
    DecodeItem(run, worker->decoder, position, false);
  }
  ReleaseThreadLock(&run->lock);
}

// Starts workers until as many run as were asked for, or one can't be had
// (its decoder, its stack, the thread itself: an address-space or thread
// limit). The run goes on with those that started; with none, the main
// thread decodes each item when it comes to it. Either way every item gets
// the same outcome, so the number that start changes no result. With the
// lock held; the new workers take it once it is released.
void StartWorkers(DecodeAhead* run) {
  while (run->workerCount < run->threads) {
    Worker& worker = run->workers[run->workerCount];
    worker.run = run;
    worker.maxAhead = run->workerCount == 0 ? MAX_ITEMS_AHEAD : HELPER_ITEMS_AHEAD;
    worker.decoder = CreateStreamDecoder();
    if (worker.decoder == nullptr) return;
    worker.thread = StartWorkerThread(WorkerMain, &worker);
    if (worker.thread == nullptr) {
      FreeStreamDecoder(worker.decoder);
      worker.decoder = nullptr;
      return;
    }
    ++run->workerCount;
  }
}

// Stops and joins every worker and frees its decoder, with the lock held
// on entry and on return (not while joining). A worker's claim that waited
// for a buffer is let go, its slot left empty; one being read or decoded
// is finished first. Their stacks are unmapped at the join.
void StopWorkers(DecodeAhead* run) {
  run->stopping = true;
  WakeWorkers(run);
  ReleaseThreadLock(&run->lock);
  for (unsigned i = 0; i < run->workerCount; ++i) JoinWorkerThread(run->workers[i].thread);
  AcquireThreadLock(&run->lock);
  for (unsigned i = 0; i < run->workerCount; ++i) {
    FreeStreamDecoder(run->workers[i].decoder);
    run->workers[i] = Worker{};
  }
  run->workerCount = 0;
  run->stopping = false;
}

// The head item could not get its buffers while other things held memory:
// stop and join the workers (their stacks and decoders go), drop what they
// decoded ahead and every kept buffer, and try it once more on this
// thread. That leaves the program, the index tables, the plan and this
// item, the same for any number of threads, so the item fails here only
// where one thread fails too. The workers start again once the item is
// given back, unless it failed even so.
void TryAlone(DecodeAhead* run, uint32_t position) {
  StopWorkers(run);
  for (uint32_t later = position + 1; later < run->nextClaim; ++later) {
    Slot& slot = SlotOf(run, later);
    if (slot.state == SlotState::Ready) GiveBackBuffer(run->pool, slot.output);
    slot.state = SlotState::Empty;
  }
  ReleaseAllKeptBuffers(run->pool);
  ReturnFreedMemory();
  SlotOf(run, position).state = SlotState::Empty;
  DecodeItem(run, run->aloneDecoder, position, true);
  run->nextClaim = position + 1;
  // Failing even now, the item ends the run: no workers for what follows.
  run->restartWorkers = SlotOf(run, position).outcome != ItemOutcome::NoMemory;
}

void FreeDecodeAhead(DecodeAhead* run) {
  FreeStreamDecoder(run->aloneDecoder);
  std::free(run->ring);
  DestroyThreadCondition(&run->itemReady);
  DestroyThreadCondition(&run->workerWakes);
  DestroyThreadLock(&run->lock);
  std::free(run);
}

}  // namespace

DecodeAhead* StartDecodeAhead(int dataFile, uint64_t dataSize, const DataLocator* plan, uint32_t count,
                              unsigned threads) {
  ShareHeapBetweenThreads();
  auto* run = static_cast<DecodeAhead*>(std::calloc(1, sizeof(DecodeAhead)));
  if (run == nullptr) return nullptr;
  if (!InitThreadLock(&run->lock)) {
    std::free(run);
    return nullptr;
  }
  bool ready = InitThreadCondition(&run->workerWakes);
  if (!ready || !InitThreadCondition(&run->itemReady)) {
    if (ready) DestroyThreadCondition(&run->workerWakes);
    DestroyThreadLock(&run->lock);
    std::free(run);
    return nullptr;
  }
  run->pool = NewBufferPool(DECODE_AHEAD_BUDGET);
  run->dataFile = dataFile;
  run->dataSize = dataSize;
  run->plan = plan;
  run->count = count;
  run->threads = threads == 0 ? 1 : threads < MAX_WORKER_THREADS ? threads : MAX_WORKER_THREADS;
  // What the main thread needs to decode alone comes first, so that whether
  // the run can start at all does not depend on the number of threads.
  run->ringSize = count == 0 ? 1 : count < MAX_ITEMS_AHEAD ? count : MAX_ITEMS_AHEAD;
  run->ring = static_cast<Slot*>(std::calloc(run->ringSize, sizeof(Slot)));
  run->aloneDecoder = CreateStreamDecoder();
  if (run->ring == nullptr || run->aloneDecoder == nullptr) {
    FreeDecodeAhead(run);
    return nullptr;
  }
  AcquireThreadLock(&run->lock);
  StartWorkers(run);
  ReleaseThreadLock(&run->lock);
  return run;
}

DecodedItem TakeNextItem(DecodeAhead* run) {
  AcquireThreadLock(&run->lock);
  uint32_t position = run->head;
  Slot& slot = SlotOf(run, position);
  if (slot.state != SlotState::Ready && run->workerCount == 0) {
    // No worker could be started: decode it here, as a worker would have.
    run->nextClaim = position + 1;
    DecodeItem(run, run->aloneDecoder, position, true);
  }
  // Waiting means decoding is behind: call in the helpers.
  if (slot.state != SlotState::Ready) WakeWorkers(run);
  while (slot.state != SlotState::Ready) MainWaits(run);
  if (slot.outcome == ItemOutcome::NoMemory) TryAlone(run, position);
  DecodedItem item{slot.outcome, slot.output.bytes, slot.produced, slot.header};
  ReleaseThreadLock(&run->lock);
  return item;
}

void GiveBackItem(DecodeAhead* run) {
  AcquireThreadLock(&run->lock);
  Slot& slot = SlotOf(run, run->head);
  GiveBackBuffer(run->pool, slot.output);
  slot.output = {nullptr, 0};
  slot.state = SlotState::Empty;
  ++run->head;
  if (run->restartWorkers) {
    // After the item tried alone, whose buffers went back just now (freed,
    // when it was over the budget), so that the stacks have its room.
    run->restartWorkers = false;
    if (run->nextClaim < run->count) StartWorkers(run);
  } else {
    WakeWorkersForNewHead(run);
  }
  ReleaseThreadLock(&run->lock);
}

void StopDecodeAhead(DecodeAhead* run) {
  if (run == nullptr) return;
  AcquireThreadLock(&run->lock);
  StopWorkers(run);
  ReleaseThreadLock(&run->lock);
  for (uint32_t i = 0; i < run->ringSize; ++i) {
    if (run->ring[i].state == SlotState::Ready) GiveBackBuffer(run->pool, run->ring[i].output);
  }
  ReleaseAllKeptBuffers(run->pool);
  // Buffers given back over the budget were freed at once; none is left.
  FreeDecodeAhead(run);
}

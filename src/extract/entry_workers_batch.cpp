#include "extract/entry_workers_run.h"

#include <cstdint>

#include "decode/stored_item.h"
#include "decode/stream_decoder.h"
#include "extract/memory_admission.h"
#include "platform/threads.h"

void WakeWorkers(EntryWorkers* run) {
  if (run->workersWaiting == 0) return;
  for (unsigned slot = 0; slot < run->workerCount; ++slot) {
    Waiting waiting = run->waiting[slot];
    bool wake = waiting == Waiting::ForBuffer ||
                (waiting == Waiting::ForTurn && (run->stopping || MayWrite(run->schedule, run->waitingItem[slot])));
    if (wake) WakeThreadCondition(&run->workerWakes[slot]);
  }
}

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

}  // namespace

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

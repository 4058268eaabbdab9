// The threads of an extraction run. Worker threads take the entries to be
// written in index order; each reads and unpacks its entry's item, waits
// where the order of effects would otherwise decide a result, then makes
// the entry's file through the run's file steps. The main thread collects
// the outcomes in index order, for the lines, and takes over an item that
// ran out of memory. Whatever the number of workers, every file, outcome
// and out-of-memory stop is the one of a single thread.
#pragma once

#include <cstdint>

#include "decode/item_decoding.h"
#include "decode/stored_item.h"
#include "extract/entry_failure.h"
#include "extract/run_plan.h"
#include "platform/output_folder.h"

// What an item's file steps came to.
enum class FileOutcome : uint8_t {
  Written,       // the file was written whole
  Failed,        // it could not be: the item is skipped
  NoDescriptor,  // a descriptor could not be had
  NoRoom,        // the disk or the quota was full
  NoMemory,      // memory for a step could not be had
};

// One item's file steps, run by whichever thread takes the item; writer is
// that thread's number for the output folder (0: the main thread). bytes
// is the item decoded (Whole) or to be streamed with that thread's
// inflater; board, where it is not nullptr, holds the run's idle workers,
// which may help decode a big streamed item; writerMemory, where it is
// not nullptr, the run's memory budget, from which a streamed item's
// writer thread takes its pieces (StreamItem). *produced is the bytes
// written, once Written; otherwise *failure says why not. Where a worker
// had no descriptor, no room or no memory, which other threads may have
// caused, the item is tried again alone.
using WriteItemFile = FileOutcome (*)(void* context, Writer writer, uint32_t item, const HeldBytes& bytes,
                                      StreamInflater* inflater, ChunkBoard* board,
                                      const SplitMemory* writerMemory, uint32_t* produced, EntryFailure* failure);

// Makes the folders above the item's file, ahead of its file steps, by
// the thread that takes the item (writer): for an item that is the first
// to name a folder which later items spell otherwise, so that they wait
// for its folder rather than for its whole file. True when they stand.
using MakeItemFolders = bool (*)(void* context, Writer writer, uint32_t item);

struct ItemResult {
  ItemOutcome outcome;  // Failed: not decoded; NoMemory: the run stops here
  bool written;         // Ok, and the file was written
  uint32_t produced;
  EntryFailure failure;  // why not, where not written
};

struct EntryWorkers;

// Starts up to `threads` workers (1 to MAX_WORKER_THREADS; as many as can
// be started, maybe none) over the plan's items; plan and context must
// outlive the run. dataSize is the data file's size (UINT64_MAX when
// unknown): an item that runs past it fails before memory is taken for
// it. The main thread is woken for finished items in batches of up to
// `wakeBatch` (1 shows each line as soon as it can be). nullptr only when
// memory for the run itself can't be had.
EntryWorkers* StartEntryWorkers(int dataFile, uint64_t dataSize, const PlannedItem* plan, uint32_t count,
                                unsigned threads, WriteItemFile write, MakeItemFolders makeFolders, void* context,
                                uint32_t wakeBatch);

// Waits until the item is finished and gives its result; called for every
// item in plan order. With no worker running the item is done here. An
// item whose buffers could not be had while others were in flight is
// tried again here, alone, with every worker stopped, so NoMemory means it
// can't be decoded even then; nothing after it is written.
ItemResult WaitForItem(EntryWorkers* run, uint32_t item);

// Waits at most about `milliseconds` for the item; true when WaitForItem
// would now return at once, or has the item to do itself.
bool ItemReadyWithin(EntryWorkers* run, uint32_t item, unsigned milliseconds);

// Stops the workers and releases everything.
void StopEntryWorkers(EntryWorkers* run);

// The record the worker run's two files share: entry_workers.cpp starts,
// stops and waits for the workers, entry_workers_batch.cpp takes a batch
// of claimed items through their buffers, decoding and files.
#pragma once

#include <cstdint>

#include "decode/chunk_board.h"
#include "decode/item_decoding.h"
#include "extract/buffer_pool.h"
#include "extract/entry_workers.h"
#include "extract/item_schedule.h"
#include "extract/run_plan.h"
#include "platform/output_folder.h"
#include "platform/threads.h"

// A worker thread, with its decoders and its number as a writer.
struct Worker {
  EntryWorkers* run;
  ItemDecoders decoders;
  WorkerThread* thread;
  Writer writer;
};

// mainWaitsFor when the main thread waits for no item.
inline constexpr uint32_t NOBODY = UINT32_MAX;

// What a worker waits for, if anything.
enum class Waiting : uint8_t { No, ForBuffer, ForTurn };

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

// Wakes the workers whose wait may be over: every one waiting for a
// buffer (buffers came back, or the lowest item without buffers changed:
// few wait so, only where large items fill the budget); one waiting for
// its turn to write once MayWrite says so; all of them when the workers
// are stopped.
void WakeWorkers(EntryWorkers* run);

// A batch of claimed items to their outcomes, with the lock held on entry
// and on return. Writer 0, the main thread, does one item alone: its
// buffers are had beyond the budget, and lastTry says nothing is left to
// free when they can't be. Where an item is put back or to be retried,
// the items after it are put back too.
void RunBatch(EntryWorkers* run, const ItemDecoders& decoders, Writer writer, uint32_t first, uint32_t count,
              bool lastTry);

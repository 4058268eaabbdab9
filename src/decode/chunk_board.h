// Where one item's decoder leaves pieces of work (chunks of its stream)
// for threads that have nothing else to do, and takes back those nobody
// started. One board per run; several items may post to it at once.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/threads.h"

enum class ChunkJobState : uint8_t { Idle, Queued, Running, Done };

// A piece of work, owned by whoever posts it; the board only links it.
struct ChunkJob {
  void (*run)(ChunkJob* job);
  ChunkJobState state;  // with the board's lock
  ChunkJob* next;       // in the queue
};

// The memory a split item holds beyond its item's buffers (its chunks'
// and its own), taken from the run's budget: `take` says at once whether
// `bytes` more fit (it never waits), `giveBack` returns them. Without
// `take`, no budget applies (a board of the benchmark's or a test's).
struct SplitMemory {
  bool (*take)(void* context, uint64_t bytes);
  void (*giveBack)(void* context, uint64_t bytes);
  void* context;
};

struct ChunkBoard {
  ThreadLock lock;
  ThreadCondition helpersWake;  // a job was posted, or the board closed
  ThreadCondition ownersWake;   // a job is done
  ChunkJob* first;
  ChunkJob* last;
  unsigned idle;  // helpers waiting for a job
  bool closed;
  // Threads that serve the board while the run's items are taken: how
  // many chunks an item may have decoded ahead.
  std::atomic<unsigned> helpers;
  SplitMemory memory;  // set by the board's owner after InitChunkBoard
};

// False when the lock or conditions can't be had.
bool InitChunkBoard(ChunkBoard* board);
void DestroyChunkBoard(ChunkBoard* board);

// A helper thread: runs queued jobs, oldest first, until the board closes
// (the job it runs when it closes is finished first).
void ServeChunkBoard(ChunkBoard* board);
// Sends every helper back from ServeChunkBoard, and keeps later ones out
// until it is reopened. Jobs still queued stay for their owners to take.
void CloseChunkBoard(ChunkBoard* board);
void ReopenChunkBoard(ChunkBoard* board);

// Helpers waiting for a job now.
unsigned IdleHelpers(ChunkBoard* board);

// The split's memory from the board's budget: true when `bytes` fit now
// (always, without a budget). What was taken is given back in the end.
bool TakeSplitMemory(ChunkBoard* board, uint64_t bytes);
void GiveBackSplitMemory(ChunkBoard* board, uint64_t bytes);

void PostChunkJob(ChunkBoard* board, ChunkJob* job);
// Takes a job back if no helper started it: true when it was queued and
// now is Idle again, for its owner to run or drop.
bool WithdrawChunkJob(ChunkBoard* board, ChunkJob* job);
ChunkJobState StateOf(ChunkBoard* board, ChunkJob* job);
// Waits until a job a helper runs, or will run, is done.
void WaitForChunkJob(ChunkBoard* board, ChunkJob* job);
// Done or never started: its owner may reuse it.
void ForgetChunkJob(ChunkBoard* board, ChunkJob* job);

// Where one item's decoder leaves pieces of work (chunks of its stream)
// for threads that have nothing else to do, and takes back those nobody
// started. One board per run; several items may post to it at once.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

enum class ChunkJobState : uint8_t { Idle, Queued, Running, Done };

// A piece of work, owned by whoever posts it; the board only links it.
struct ChunkJob {
  void (*run)(ChunkJob* job);
  ChunkJobState state;  // with the board's lock
  ChunkJob* next;       // in the queue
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

void PostChunkJob(ChunkBoard* board, ChunkJob* job);
// Takes a job back if no helper started it: true when it was queued and
// now is Idle again, for its owner to run or drop.
bool WithdrawChunkJob(ChunkBoard* board, ChunkJob* job);
ChunkJobState StateOf(ChunkBoard* board, ChunkJob* job);
// Waits until a job a helper runs, or will run, is done.
void WaitForChunkJob(ChunkBoard* board, ChunkJob* job);
// Done or never started: its owner may reuse it.
void ForgetChunkJob(ChunkBoard* board, ChunkJob* job);

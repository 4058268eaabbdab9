/*
 * A lock-guarded queue of ChunkJob nodes, linked through each job's next field, with first and
 * last as its two ends. Owners post jobs at the tail; helpers in ServeChunkBoard take them from
 * the head and run them with the lock released. Every change to a job's state, from Idle to Queued
 * to Running to Done, is made under the board's lock, and owners wait on ownersWake for that
 * state. Closing only sets a flag, so queued jobs stay linked for their owners to withdraw. The
 * memory calls go straight to the owner's callbacks, without the lock.
 */
#include "decode/chunk_board.h"

bool InitChunkBoard(ChunkBoard* board) {
  board->first = board->last = nullptr;
  board->idle = 0;
  board->closed = false;
  board->helpers.store(0, std::memory_order_relaxed);
  board->memory = SplitMemory{nullptr, nullptr, nullptr};
  // Each failure undoes, in reverse order, only what was set up before it.
  if (!InitThreadLock(&board->lock)) return false;
  if (!InitThreadCondition(&board->helpersWake)) {
    DestroyThreadLock(&board->lock);
    return false;
  }
  if (!InitThreadCondition(&board->ownersWake)) {
    DestroyThreadCondition(&board->helpersWake);
    DestroyThreadLock(&board->lock);
    return false;
  }
  return true;
}

void DestroyChunkBoard(ChunkBoard* board) {
  DestroyThreadCondition(&board->ownersWake);
  DestroyThreadCondition(&board->helpersWake);
  DestroyThreadLock(&board->lock);
}

void ServeChunkBoard(ChunkBoard* board) {
  AcquireThreadLock(&board->lock);
  while (!board->closed) {
    ChunkJob* job = board->first;
    if (job == nullptr) {
      // idle counts only the helpers parked in this wait, for IdleHelpers; it drops on any wake,
      // whether or not a job came.
      ++board->idle;
      WaitThreadCondition(&board->helpersWake, &board->lock);
      --board->idle;
      // Going back to the loop's test rechecks closed before the queue, so a close ends the loop
      // even when jobs are still queued.
      continue;
    }
    board->first = job->next;
    // Emptying the queue clears last too, which PostChunkJob's empty test relies on.
    if (board->first == nullptr) board->last = nullptr;
    job->state = ChunkJobState::Running;
    // The job runs unlocked so that others can post, withdraw or wait meanwhile; its Running state
    // keeps WithdrawChunkJob from unlinking it.
    ReleaseThreadLock(&board->lock);
    job->run(job);
    AcquireThreadLock(&board->lock);
    job->state = ChunkJobState::Done;
    // One condition serves every owner, and each waiter rechecks its own job's state.
    WakeThreadCondition(&board->ownersWake);
  }
  ReleaseThreadLock(&board->lock);
}

void CloseChunkBoard(ChunkBoard* board) {
  AcquireThreadLock(&board->lock);
  board->closed = true;
  WakeThreadCondition(&board->helpersWake);
  ReleaseThreadLock(&board->lock);
}

void ReopenChunkBoard(ChunkBoard* board) {
  AcquireThreadLock(&board->lock);
  board->closed = false;
  ReleaseThreadLock(&board->lock);
}

unsigned IdleHelpers(ChunkBoard* board) {
  AcquireThreadLock(&board->lock);
  // A closed board reports no idle helpers, even while parked ones have yet to leave.
  unsigned idle = board->closed ? 0 : board->idle;
  ReleaseThreadLock(&board->lock);
  return idle;
}

bool TakeSplitMemory(ChunkBoard* board, uint64_t bytes) {
  // Without a take callback there is no budget, and every request fits.
  return board->memory.take == nullptr || board->memory.take(board->memory.context, bytes);
}

void GiveBackSplitMemory(ChunkBoard* board, uint64_t bytes) {
  if (board->memory.take != nullptr && bytes > 0) board->memory.giveBack(board->memory.context, bytes);
}

void PostChunkJob(ChunkBoard* board, ChunkJob* job) {
  AcquireThreadLock(&board->lock);
  job->state = ChunkJobState::Queued;
  // A reused job may still carry an old link.
  job->next = nullptr;
  if (board->last != nullptr) {
    board->last->next = job;
  } else {
    board->first = job;
  }
  board->last = job;
  WakeThreadCondition(&board->helpersWake);
  ReleaseThreadLock(&board->lock);
}

bool WithdrawChunkJob(ChunkBoard* board, ChunkJob* job) {
  AcquireThreadLock(&board->lock);
  bool queued = job->state == ChunkJobState::Queued;
  if (queued) {
    ChunkJob* before = nullptr;
    // A Queued job is always linked, so this walk reaches it; before ends as its predecessor, or
    // null at the head.
    for (ChunkJob* at = board->first; at != job; at = at->next) before = at;
    if (before == nullptr) {
      board->first = job->next;
    } else {
      before->next = job->next;
    }
    // Unlinking the tail makes its predecessor the tail, or null when it was the only job.
    if (board->last == job) board->last = before;
    job->state = ChunkJobState::Idle;
  }
  ReleaseThreadLock(&board->lock);
  return queued;
}

ChunkJobState StateOf(ChunkBoard* board, ChunkJob* job) {
  AcquireThreadLock(&board->lock);
  ChunkJobState state = job->state;
  ReleaseThreadLock(&board->lock);
  return state;
}

void WaitForChunkJob(ChunkBoard* board, ChunkJob* job) {
  AcquireThreadLock(&board->lock);
  // The wait repeats because the condition is shared, and a wake may come for another job.
  while (job->state == ChunkJobState::Running || job->state == ChunkJobState::Queued) {
    WaitThreadCondition(&board->ownersWake, &board->lock);
  }
  ReleaseThreadLock(&board->lock);
}

void ForgetChunkJob(ChunkBoard* board, ChunkJob* job) {
  // A job that was not withdrawn is Running or Done, or already Idle, where the wait returns at
  // once; either way no helper holds it afterwards.
  if (!WithdrawChunkJob(board, job)) WaitForChunkJob(board, job);
  AcquireThreadLock(&board->lock);
  job->state = ChunkJobState::Idle;
  ReleaseThreadLock(&board->lock);
}

// The interrupts and the table of files being written, which an interrupt
// removes: for this folder's *_posix.cpp and *_win32.cpp files only. The
// table and the interrupt taken belong to interrupt_state_*.cpp; the
// output folder's writers (output_folder_*.cpp) fill their rows, the
// interrupt handler (signals_*.cpp) hands the interrupt over, and on Linux
// the worker threads (threads_posix.cpp) block the interrupts.
#pragma once

#include "platform/output_folder.h"
#include "platform/path_conversion.h"

#ifdef _WIN32

// The files being written, one row per writer, for the console control
// handler, which runs on a thread of its own (interrupt_state_win32.cpp).
struct OutputFileRow {
  char path[PATH_TEXT_SIZE];  // ANSI path texts
  WidePath widePath;          // UTF-8 path texts, as given to CreateFileW
  bool open;
};
OutputFileRow& RowOf(Writer writer);
// A writer touches its row, creates, replaces or removes a file only
// between these (the rows' lock, shared), and InterruptTaken is read
// there: once it says so, no create and no replacement starts.
void AcquireOutputFileRows();
void ReleaseOutputFileRows();
bool InterruptTaken();
// Deletes the row's file, by the path text it was created under.
void DeleteOutputFile(const OutputFileRow& row);
// The handler's part: takes the rows' lock for good, marks the interrupt
// taken, and deletes every open row's file.
void RemoveOutputFilesForInterrupt();

#else  // POSIX

#include <atomic>
#include <climits>
#include <csignal>

// The signals that remove the output files being written. Worker threads
// block them, so that they reach the main thread, writer 0.
inline constexpr int INTERRUPTS[] = {SIGINT, SIGTERM, SIGHUP};

// The files being written, one row per writer, for the interrupt handler:
// the folder a file is in and its name there, complete before the row's
// state says Creating. A row is claimed by the handler (Removing) before
// it removes the file, so that its writer can't close the folder and go
// on meanwhile. (A test, tests/create_faults.cpp, watches the main
// thread's row through varnox_test_output_files: the state's place and
// the value that says Creating are fixed in output_files_test_hook.h.)
enum OutputFileState : int { NO_OUTPUT_FILE, CREATING_OUTPUT_FILE, OUTPUT_FILE_OPEN, REMOVING_OUTPUT_FILE };
struct OutputFileRow {
  std::atomic<int> state;
  int folder;
  char name[NAME_MAX + 1];
  // The writer's own, not the handler's: whether its last file replaced
  // one.
  bool replacedLast;
};
static_assert(std::atomic<int>::is_always_lock_free, "the interrupt handler reads the rows");
// The writer's row (interrupt_state_posix.cpp holds the table).
OutputFileRow& RowOf(Writer writer);
// An interrupt was taken: from then on no writer starts a create.
bool InterruptTaken();

// A writer's create is over: its row says what the create left (a file
// open, or none), and an interrupt the main thread took meanwhile, held
// back while the row said Creating, is delivered now. Every way out of a
// create that marked its row comes through here, or that interrupt would
// be lost: the run would go on with every later create refused.
void LeaveCreate(OutputFileRow& row, Writer writer, int state);

// The handler's part, on the main thread: removes the file every writer
// is writing and ends the process as the signal ends it, or, while the
// main thread's own create is under way, once that create is left.
void TakeInterrupt(int signalNumber);

#endif

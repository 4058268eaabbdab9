// The interrupts and the table of files being written, which an interrupt
// removes: for this folder's *_posix.cpp and *_win32.cpp files only. The
// output folder's writers (output_folder_*.cpp) fill the table, the
// interrupt handler empties it, and on Linux the worker threads
// (threads_posix.cpp) block the interrupts.
#pragma once

#include "platform/output_folder.h"
#include "platform/path_conversion.h"

#ifdef _WIN32

// The files being written, one row per writer, for the console control
// handler, which runs on a thread of its own. A writer touches only its
// own row, under the lock taken shared, so that writers never wait for
// each other; the handler takes it exclusive, so that it waits for every
// create in progress and acts between none.
struct OutputFileRow {
  char path[PATH_TEXT_SIZE];  // ANSI path texts
  WidePath widePath;          // UTF-8 path texts, as given to CreateFileW
  bool open;
};
extern SRWLOCK outputFileLock;  // ready without start-up, for any caller
extern OutputFileRow outputFiles[MAX_OUTPUT_WRITERS];
// Set by the handler under the exclusive lock, read under the shared one:
// from then on no create and no replacement starts.
extern bool interruptTaken;

void DeleteOutputFile(const OutputFileRow& row);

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
extern OutputFileRow outputFiles[MAX_OUTPUT_WRITERS];
// Set first thing by the handler: from then on no writer starts a create.
extern std::atomic<int> interruptTaken;

// A writer's create is over: its row says what the create left (a file
// open, or none), and an interrupt the main thread took meanwhile, held
// back while the row said Creating, is delivered now. Every way out of a
// create that marked its row comes through here, or that interrupt would
// be lost: the run would go on with every later create refused.
void LeaveCreate(OutputFileRow& row, Writer writer, int state);

#endif

// One run over an archive's entries, shared by its parts: the plan
// (entry_plan.cpp), the workers that take the planned items
// (entry_workers.h), the file steps each item's file goes through
// (file_steps.cpp) and the lines the main thread prints in index order
// (entry_lines.cpp); extract_archive.cpp starts and ends the run.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "extract/entry_reasons.h"
#include "extract/entry_workers.h"
#include "extract/run_plan.h"
#include "extract/terminal_progress.h"
#include "index/archive_tables.h"
#include "platform/files.h"
#include "platform/output_folder.h"
#include "platform/threads.h"

struct NameCharset;

constexpr uint32_t NO_ITEM = UINT32_MAX;

// How far a writer is with the item it writes, for the terminal.
struct WriterProgress {
  std::atomic<uint32_t> item;  // NO_ITEM when none
  std::atomic<uint64_t> produced;
  std::atomic<uint64_t> total;
};

struct ExtractionRun {
  const ArchiveTables* tables;
  const char* outputDir;
  size_t outputDirLength;  // as the path limit counts it
  const NameCharset* nameCharset;
  bool namesInSystemCodePage;
  // Standard output is a terminal: each name is flushed as soon as it is
  // printed, so a long file shows progress, and its controls show as '?',
  // so that a name can't drive the terminal. Asked once per run.
  bool toTerminal;
  // Only the lines of entries that were not written: each is printed once
  // its entry's outcome is known, and no progress shows.
  bool quiet;
  // On a terminal, not quiet: each name shows as its entry starts and its
  // line shows how far its file is, once it waited long.
  bool showsProgress;
  // Where each entry not written says why.
  ReasonOutput reasons;
  // Not on a terminal: lines wait in standard output's buffer since this
  // moment (none waiting when unset), and go out every LINES_EVERY at
  // least, so that a reader sees them as they come, not line by line.
  std::chrono::steady_clock::time_point linesWaitSince;
  bool linesWaiting;
  // The output folder's failure was said, before the first entry it kept
  // from being written (main thread only).
  bool outputFolderSaid;
  TerminalProgress lineProgress;
  WriterProgress progress[MAX_OUTPUT_WRITERS];
  int dataFile;
  uint64_t byteTotal;
  // Every file is made from here; nullptr until the output folder exists.
  // Written once, under the lock, by whichever thread opens it.
  std::atomic<OutputFolder*> outputFolder;
  ThreadLock outputFolderLock;
  // The archive's own files, which no entry may replace.
  FileIdentity archiveFiles[MAX_PROTECTED_FILES];
  size_t archiveFileCount;
  // The entries whose files are written, in index order.
  PlannedItem* plan;
  uint32_t planned;
  // Every entry's name as it shows, in index order, each after a byte of
  // the FailureCause that refused it (None for a planned one) and a byte
  // of NameShown, and ending with its NUL: what its line and its reason
  // need. A planned item's name is its entry's, so the plan's next item is
  // the entry's whose name it points at.
  char* names;
  size_t namesSize;
  EntryWorkers* workers;
};

// How an entry's name shows: converted from the run's code page, a path
// text; otherwise the bytes as stored.
enum class NameShown : char { AsStored = 1, Converted = 2 };

// Every entry prepared once: its name as it shows, and, for the entries
// whose files will be written, the plan's items in index order, with
// which of them wait for all before them. False when memory ran out.
bool PlanItems(ExtractionRun& run);

// The workers' file steps for a planned item (entry_workers.h): its file,
// and the folders above it made ahead.
FileOutcome WritePlannedFile(void* context, Writer writer, uint32_t item, const HeldBytes& bytes,
                             StreamInflater* inflater, ChunkBoard* board, const SplitMemory* writerMemory,
                             uint32_t* produced, EntryFailure* failure);
bool MakePlannedItemFolders(void* context, Writer writer, uint32_t item);

enum class EntryResult { Written, Skipped, Stop };

// One entry's line, from its name in the run's names (`name`, after its
// NameShown byte and the FailureCause byte that refused it, if any): the
// name, then " <size> bytes" once its file is written, then the line end,
// unless the run has to stop; then, where the file was not written, its
// reason. `item` is its planned item, NO_ITEM when nothing is read for
// it. Quiet, only the line of an entry that was not written, and only
// when it has a name: it is the line the run would print otherwise.
// *stop gets the reason of an entry that stops the run, said after the
// total line, which ends its line.
EntryResult PrintEntryLine(ExtractionRun& run, const char* name, uint32_t item, EntryFailure* stop);
// The entry's reason, after its line: on a terminal the line is out
// first. The output folder's own failure is said once, before the first
// reason that refers to it.
void PrintReason(ExtractionRun& run, const char* name, bool converted, const EntryFailure& failure);
// Lines waiting on a pipe or in a file go out, and reasons with them.
void SendLines(ExtractionRun& run);

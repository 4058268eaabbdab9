#pragma once

#include "index/archive_tables.h"
#include "platform/files.h"

enum class LoadResult {
  Loaded,
  CantOpen,      // "error : cann't open %s."
  NotIndexFile,  // "error : %s isn't VARNO idx file."
  ReadFailed,    // a whole block came short: "error : can't read %s."
  NoMemory,      // the tables could not grow
};

// What LoadIndex learns of the index file beyond its entries.
struct IndexFile {
  int openError;          // why it could not be opened (0: it was), for the caller to say
  bool identified;        // identity says which file it is, for the run to protect
  FileIdentity identity;
};

// Opens the index file, prints "Reading archive info..." (unless quiet),
// checks the mark and appends the used slots of every whole block to
// tables (empty on entry). Prints one error line on failure, quiet or not;
// the caller releases tables in every case. *file, when given, says what
// IndexFile holds.
LoadResult LoadIndex(const char* indexPath, ArchiveTables& tables, bool quiet = false, IndexFile* file = nullptr);

// The part of LoadIndex after the open: the mark test and the blocks, for a
// file of measuredSize bytes as measured once at the start. Tests use it to
// present a file that shrank after it was measured.
LoadResult LoadOpenIndex(int fd, uint64_t measuredSize, const char* indexPath, ArchiveTables& tables);

#pragma once

// How a run ended, worst first in the order the exit status cares about.
enum class RunResult {
  AllWritten,         // every entry's file was written
  SomeSkipped,        // at least one entry was not written
  ArchiveUnreadable,  // index or data file could not be opened or read
  OutOfMemory,        // the run over the entries stopped for lack of memory
};

struct NameCharset;

// What the command line can change about a run.
struct ExtractOptions {
  // The code page archived names are converted from, to UTF-8, before any
  // rule looks at them; nullptr takes their bytes as they are.
  const NameCharset* nameCharset = nullptr;
  // Without a code page: the names are in the system's, and path texts
  // are UTF-8 all the same (Windows, when a path of the command line
  // needs it), so each name is converted as the system would read it.
  bool namesInSystemCodePage = false;
  // Worker threads that read, decode and write the entries' files; 0
  // chooses for the machine. The results are the same for any number.
  unsigned threads = 0;
  // Only what went wrong: the lines of entries that were not written and
  // the total line, without the progress line and the written files'
  // lines. The same files, times and result.
  bool quiet = false;
};

// Extracts every entry of the archive whose index file is indexPath under
// outputDir (empty, or ending with a backslash), printing one line per
// entry and a total line to standard output.
RunResult ExtractArchive(const char* indexPath, const char* outputDir, const ExtractOptions& options = {});

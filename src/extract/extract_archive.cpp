#include "extract/extract_archive.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "extract/data_file_path.h"
#include "extract/decode_ahead.h"
#include "extract/entry_name.h"
#include "extract/shown_name.h"
#include "extract/stored_item.h"
#include "index/load_index.h"
#include "platform/platform.h"
#include "util/count_format.h"
#include "util/make_directories.h"

namespace {

enum class EntryResult { Written, Skipped, Stop };

struct ExtractionRun {
  const ArchiveTables* tables;
  const char* outputDir;
  size_t outputDirLength;  // as the path limit counts it
  NameCharset* nameCharset;
  DecodeAhead* decodeAhead;
  // Standard output is a terminal: each name is flushed as soon as it is
  // printed, so a long file shows progress, and its controls show as '?',
  // so that a name can't drive the terminal. Asked once per run.
  bool toTerminal;
  uint64_t byteTotal;
  // Every file is made from here; nullptr until the output folder exists.
  OutputFolder* outputFolder;
  // The archive's own files, which no entry may replace.
  FileIdentity archiveFiles[MAX_PROTECTED_FILES];
  size_t archiveFileCount;
  // The folder the last file was created in, relative to the output
  // folder: it and the folders above it exist, so the next file's walk
  // starts below what it shares with them.
  char lastFolder[PATH_TEXT_SIZE];
};

// One entry's name: as stored, converted from the run's code page, and the
// one shown and used.
struct EntryName {
  char stored[NAME_BUFFER_SIZE];
  char converted[CONVERTED_NAME_SIZE];
  const char* shown;
  bool isConverted;
};

// Resolves the entry's name and decides whether its item is read at all:
// nothing is read for an entry that could not be written safely anyway.
// The same answer for the same entry every time, so that the items
// decoded ahead are exactly those the run asks for.
bool PrepareEntry(const ExtractionRun& run, uint32_t position, EntryName& name) {
  const ArchiveTables& tables = *run.tables;
  const FileEntry& entry = tables.entries.items[position];
  bool usable = ResolveName(entry.nameLink, tables.names, name.stored) == NameResult::Complete;
  name.shown = name.stored;
  name.isConverted = false;
  // In another code page the name is converted first, so that a trail byte
  // of 0x5C inside a character is no separator to the rules below. A name
  // that does not convert shows its stored bytes and is skipped.
  if (run.nameCharset != nullptr) {
    if (ConvertName(run.nameCharset, name.stored, name.converted, sizeof name.converted)) {
      name.shown = name.converted;
      name.isConverted = true;
    } else {
      usable = false;
    }
  }
  // The output path, the output folder's text and the name, must pass
  // neither the path limit nor a path text's buffer.
  return usable && name.shown[0] != '\0' && IsSafeName(name.shown, WINDOWS_FILE_NAMES, name.isConverted) &&
         entry.locatorPos < tables.locators.count &&
         run.outputDirLength + PathTextLength(name.shown) < MAX_PATH &&
         std::strlen(run.outputDir) + std::strlen(name.shown) < PATH_TEXT_SIZE;
}

// The output folder was made before the run; if it could not be opened
// then, each entry tries again, making its levels as a file's walk would.
bool ReachOutputFolder(ExtractionRun& run) {
  if (run.outputFolder != nullptr) return true;
  char levels[PATH_TEXT_SIZE];
  std::memcpy(levels, run.outputDir, std::strlen(run.outputDir) + 1);
  if (levels[0] != '\0' && MakeParentDirectories(levels) != 0) return false;
  run.outputFolder = OpenOutputFolder(run.outputDir, run.archiveFiles, run.archiveFileCount);
  return run.outputFolder != nullptr;
}

void RememberFolderOf(ExtractionRun& run, const char* path) {
  size_t end = 0;
  for (size_t i = 0; path[i] != '\0'; ++i) {
    if (IsPathSeparator(path[i])) end = i;
  }
  std::memcpy(run.lastFolder, path, end);
  run.lastFolder[end] = '\0';
}

// Writes the file and gives it the item's times before closing it, after
// the last write, so that they stay. A file that could not be written whole
// is removed, so that no partial file remains.
bool WriteExtractedFile(ExtractionRun& run, const char* name, const DecodedItem& item) {
  if (!ReachOutputFolder(run)) return false;
  char path[PATH_TEXT_SIZE];
  std::memcpy(path, name, std::strlen(name) + 1);
  if (MakeParentDirectoriesBeneath(run.outputFolder, path, SharedDirectoryPrefix(path, run.lastFolder)) != 0) {
    return false;
  }
  int fd = CreateOutputFileBeneath(run.outputFolder, path);
  if (fd < 0) return false;
  RememberFolderOf(run, path);
  bool written = WriteAll(fd, item.data, item.produced);
  if (written) {
    SetOpenFileTimes(fd, &item.header.creationTime, &item.header.lastAccessTime, &item.header.lastWriteTime);
  }
  if (!CloseFile(fd)) written = false;
  OutputFileFinished(written);
  return written;
}

// One entry's line: its name, then " <size> bytes" once the file is
// written, then the line end, unless the run has to stop.
EntryResult ExtractEntry(ExtractionRun& run, uint32_t position) {
  EntryName name;
  bool readable = PrepareEntry(run, position, name);
  const char* printed = name.shown;
  char onTerminal[CONVERTED_NAME_SIZE];
  if (run.toTerminal) {
    ShowNameOnTerminal(name.shown, name.isConverted, onTerminal, sizeof onTerminal);
    printed = onTerminal;
  }
  // A name that did not convert is shown as stored: bytes, not a path text.
  if (name.isConverted) {
    PrintPathText(printed);
  } else {
    std::fputs(printed, stdout);
  }
  if (run.toTerminal) std::fflush(stdout);

  EntryResult result = EntryResult::Skipped;
  if (readable) {
    DecodedItem item = TakeNextItem(run.decodeAhead);
    if (item.outcome == ItemOutcome::NoMemory) {
      result = EntryResult::Stop;
    } else if (item.outcome == ItemOutcome::Ok && WriteExtractedFile(run, name.shown, item)) {
      result = EntryResult::Written;
      std::printf(" %s bytes", FormatCount(item.produced));
      run.byteTotal += item.produced;
    }
    GiveBackItem(run.decodeAhead);
  }
  if (result != EntryResult::Stop) std::printf("\n");
  return result;
}

// The locators of the entries whose items will be read, in index order:
// what the workers decode ahead. nullptr when memory ran out.
DataLocator* PlanItems(const ExtractionRun& run, uint32_t* count) {
  const ArchiveTables& tables = *run.tables;
  auto* plan = static_cast<DataLocator*>(std::malloc(sizeof(DataLocator) * (tables.entries.count + size_t{1})));
  if (plan == nullptr) return nullptr;
  *count = 0;
  for (uint32_t position = 0; position < tables.entries.count; ++position) {
    EntryName name;
    if (PrepareEntry(run, position, name)) {
      plan[(*count)++] = tables.locators.items[tables.entries.items[position].locatorPos];
    }
  }
  return plan;
}

// Reading and decoding run on worker threads; by default one fewer than
// the processors, at least one: on two cores the main thread, which writes
// every file, is the limit on small files, and a second worker only takes
// time from it. Never more than MAX_WORKER_THREADS, nor more than there
// are items to read.
unsigned WorkerThreads(unsigned requested, uint32_t planned) {
  unsigned threads = requested;
  if (threads == 0) {
    unsigned processors = ProcessorCount();
    threads = processors > 1 ? processors - 1 : 1;
  }
  if (threads > MAX_WORKER_THREADS) threads = MAX_WORKER_THREADS;
  if (threads > planned) threads = planned > 0 ? planned : 1;
  return threads;
}

// The archive's own files, so that no entry replaces them: a name that
// reaches the data file would destroy it while it is read.
size_t IdentifyArchiveFiles(const char* indexPath, int dataFile, FileIdentity (&files)[MAX_PROTECTED_FILES]) {
  size_t count = 0;
  if (FileIdentityOf(dataFile, &files[count])) ++count;
  int indexFile = OpenFileForReading(indexPath);
  if (indexFile >= 0) {
    if (FileIdentityOf(indexFile, &files[count])) ++count;
    CloseFile(indexFile);
  }
  return count;
}

RunResult ExtractEntries(const ArchiveTables& tables, const char* indexPath, int dataFile, const char* outputDir,
                         const ExtractOptions& options) {
  ExtractionRun run{&tables, outputDir, PathTextLength(outputDir), options.nameCharset, nullptr, StdoutIsTerminal(), 0,
                    nullptr, {}, 0, ""};
  run.archiveFileCount = IdentifyArchiveFiles(indexPath, dataFile, run.archiveFiles);
  run.outputFolder = OpenOutputFolder(outputDir, run.archiveFiles, run.archiveFileCount);
  uint32_t planned = 0;
  DataLocator* plan = PlanItems(run, &planned);
  // Taken once: a locator whose item runs past it is refused before any
  // memory is taken for the item. Unknown, it refuses nothing, and the
  // reads tell.
  int64_t dataSize = FileSizeOf(dataFile);
  if (plan != nullptr) {
    run.decodeAhead = StartDecodeAhead(dataFile, dataSize >= 0 ? static_cast<uint64_t>(dataSize) : UINT64_MAX, plan,
                                       planned, WorkerThreads(options.threads, planned));
  }
  RunResult result = run.decodeAhead == nullptr ? RunResult::OutOfMemory : RunResult::AllWritten;
  for (uint32_t position = 0; run.decodeAhead != nullptr && position < tables.entries.count; ++position) {
    EntryResult entry = ExtractEntry(run, position);
    if (entry == EntryResult::Stop) {
      result = RunResult::OutOfMemory;
      break;
    }
    if (entry == EntryResult::Skipped) result = RunResult::SomeSkipped;
  }
  StopDecodeAhead(run.decodeAhead);
  CloseOutputFolder(run.outputFolder);
  std::free(plan);
  std::printf("Total : ");
  std::printf("%s files ", FormatCount(tables.entries.count));
  std::printf("%s bytes", FormatCount64(static_cast<int64_t>(run.byteTotal)));
  std::printf("\n");
  return result;
}

RunResult ExtractWithTables(const char* indexPath, const char* outputDir, const ExtractOptions& options,
                            ArchiveTables& tables) {
  LoadResult loaded = LoadIndex(indexPath, tables);
  if (loaded == LoadResult::NoMemory) return RunResult::OutOfMemory;
  if (loaded != LoadResult::Loaded) return RunResult::ArchiveUnreadable;

  char* dataPath = static_cast<char*>(std::malloc(DataFilePathCapacity(indexPath)));
  if (dataPath == nullptr) return RunResult::OutOfMemory;
  DataFilePath(indexPath, dataPath);
  // Data file paths share the system's path limit.
  int dataFile = PathTextLength(dataPath) < MAX_PATH ? OpenFileForReading(dataPath) : -1;
  if (dataFile < 0) PrintPathMessage("error : cann't open ", dataPath, ".\n");
  std::free(dataPath);
  if (dataFile < 0) return RunResult::ArchiveUnreadable;

  RunResult result = ExtractEntries(tables, indexPath, dataFile, outputDir, options);
  CloseFile(dataFile);
  return result;
}

}  // namespace

RunResult ExtractArchive(const char* indexPath, const char* outputDir, const ExtractOptions& options) {
  ArchiveTables tables;
  RunResult result = ExtractWithTables(indexPath, outputDir, options, tables);
  ReleaseArchiveTables(tables);
  std::fflush(stdout);
  return result;
}

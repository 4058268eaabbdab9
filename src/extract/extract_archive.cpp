// A run over an archive: the index loaded, the data file opened, the plan
// made, the workers started, each entry's line printed in index order, and
// the total.
#include "extract/extract_archive.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "decode/stored_item.h"
#include "extract/data_file_path.h"
#include "extract/extraction_run.h"
#include "index/load_index.h"
#include "platform/console.h"
#include "platform/paths.h"
#include "util/count_format.h"

namespace {

// Workers take the entries; by default one more than the processors: a
// worker often waits (for its turn to write, on a folder's lock in the
// system, for the disk), and the spare one keeps every processor busy
// meanwhile. Never more than MAX_WORKER_THREADS, nor more than there are
// items, unless an item is big enough to be split among workers: those
// with no item of their own then decode chunks of its stream.
unsigned WorkerThreads(unsigned requested, const PlannedItem* plan, uint32_t planned) {
  unsigned threads = requested == 0 ? ProcessorCount() + 1 : requested;
  if (threads > MAX_WORKER_THREADS) threads = MAX_WORKER_THREADS;
  if (threads <= planned) return threads;
  for (uint32_t i = 0; i < planned; ++i) {
    if (plan[i].locator.storedLength > SPLIT_ABOVE + STORED_ITEM_HEADER_SIZE) return threads;
  }
  return planned > 0 ? planned : 1;
}

// The archive's own files, so that no entry replaces them: a name that
// reaches the data file would destroy it while it is read. The index is
// the file its entries were read from.
size_t IdentifyArchiveFiles(const IndexFile& indexFile, const char* dataPath, int dataFile,
                            FileIdentity (&files)[MAX_PROTECTED_FILES]) {
  size_t count = 0;
  if (Succeeded(FileIdentityOf(dataFile, dataPath, &files[count]))) ++count;
  if (indexFile.identified) files[count++] = indexFile.identity;
  return count;
}

RunResult ExtractEntries(const ArchiveTables& tables, const IndexFile& indexFile, const char* dataPath, int dataFile,
                         const char* outputDir, const ExtractOptions& options) {
  auto* run = static_cast<ExtractionRun*>(std::calloc(1, sizeof(ExtractionRun)));
  if (run == nullptr || !InitThreadLock(&run->outputFolderLock)) {
    std::free(run);
    return RunResult::OutOfMemory;
  }
  run->tables = &tables;
  run->outputDir = outputDir;
  run->outputDirLength = PathTextLength(outputDir);
  run->nameCharset = options.nameCharset;
  run->namesInSystemCodePage = options.namesInSystemCodePage;
  run->toTerminal = StdoutIsTerminal();
  run->quiet = options.quiet;
  run->showsProgress = run->toTerminal && !options.quiet;
  run->reasons = OpenReasonOutput(run->toTerminal);
  // "Reading archive info..." waits already.
  run->linesWaiting = true;
  run->linesWaitSince = std::chrono::steady_clock::now();
  run->dataFile = dataFile;
  for (WriterProgress& progress : run->progress) progress.item.store(NO_ITEM);
  run->archiveFileCount = IdentifyArchiveFiles(indexFile, dataPath, dataFile, run->archiveFiles);
  // A folder that can't be opened yet is made, and opened, by the first
  // entry that needs it (file_steps.cpp).
  OutputFolder* outputFolder = nullptr;
  OpenOutputFolder(outputDir, run->archiveFiles, run->archiveFileCount, &outputFolder);
  run->outputFolder.store(outputFolder);
  // Taken once: a locator whose item runs past it is refused before any
  // memory is taken for the item. Unknown, it refuses nothing, and the
  // reads tell.
  uint64_t dataSize = 0;
  if (!Succeeded(FileSizeOf(dataFile, &dataSize))) dataSize = UINT64_MAX;
  if (PlanItems(*run)) {
    // On a terminal each line shows as soon as it can; elsewhere the main
    // thread wakes for lines in batches, which no reader can tell apart.
    run->workers = StartEntryWorkers(dataFile, dataSize,
                                     run->plan, run->planned, WorkerThreads(options.threads, run->plan, run->planned),
                                     WritePlannedFile, MakePlannedItemFolders, run, run->toTerminal ? 1 : 64);
  }
  RunResult result = run->workers == nullptr ? RunResult::OutOfMemory : RunResult::AllWritten;
  uint32_t nextItem = 0;
  size_t at = 2;  // the next entry's name, after its two bytes
  const char* stopName = nullptr;
  bool stopConverted = false;
  EntryFailure stop{};
  for (uint32_t position = 0; run->workers != nullptr && position < tables.entries.count; ++position) {
    const char* name = run->names + at;
    at += std::strlen(name) + 3;
    const bool planned = nextItem < run->planned && run->names + run->plan[nextItem].name == name;
    EntryResult entry = PrintEntryLine(*run, name, planned ? nextItem++ : NO_ITEM, &stop);
    if (entry == EntryResult::Stop) {
      result = RunResult::OutOfMemory;
      stopName = name;
      stopConverted = static_cast<NameShown>(name[-1]) == NameShown::Converted;
      break;
    }
    if (entry == EntryResult::Skipped) result = RunResult::SomeSkipped;
  }
  StopEntryWorkers(run->workers);
  CloseOutputFolder(run->outputFolder.load());
  std::printf("Total : ");
  std::printf("%s files ", FormatCount(tables.entries.count));
  std::printf("%s bytes", FormatCount64(static_cast<int64_t>(run->byteTotal)));
  std::printf("\n");
  // The entry that stopped the run ends its line with the total: its
  // reason comes after.
  if (stopName != nullptr) PrintReason(*run, stopName, stopConverted, stop);
  SendLines(*run);
  std::free(run->plan);
  std::free(run->names);
  DestroyThreadLock(&run->outputFolderLock);
  std::free(run);
  return result;
}

RunResult ExtractWithTables(const char* indexPath, const char* outputDir, const ExtractOptions& options,
                            ArchiveTables& tables) {
  IndexFile indexFile{};
  LoadResult loaded = LoadIndex(indexPath, tables, options.quiet, &indexFile);
  if (loaded == LoadResult::CantOpen) PrintArchiveFileReason(indexPath, indexFile.openError);
  if (loaded == LoadResult::NotIndexFile) {
    PrintArchiveFileReason(indexPath, "not an index file: it does not begin with \"ABCD\"");
  }
  if (loaded == LoadResult::ReadFailed) PrintArchiveFileReason(indexPath, "it could not be read whole");
  if (loaded == LoadResult::NoMemory) {
    PrintArchiveFileReason(indexPath, "not enough memory for its tables");
    return RunResult::OutOfMemory;
  }
  if (loaded != LoadResult::Loaded) return RunResult::ArchiveUnreadable;

  char* dataPath = static_cast<char*>(std::malloc(DataFilePathCapacity(indexPath)));
  if (dataPath == nullptr) return RunResult::OutOfMemory;
  DataFilePath(indexPath, dataPath);
  // Data file paths share the system's path limit.
  int dataFile = -1;
  const SystemOutcome opened =
      PathTextLength(dataPath) < PATH_LIMIT ? OpenFileForReading(dataPath, &dataFile) : FailedWith(ENAMETOOLONG);
  if (!Succeeded(opened)) {
    PrintPathMessage("error : cann't open ", dataPath, ".\n");
    PrintArchiveFileReason(dataPath, opened.error);
    std::free(dataPath);
    return RunResult::ArchiveUnreadable;
  }

  RunResult result = ExtractEntries(tables, indexFile, dataPath, dataFile, outputDir, options);
  std::free(dataPath);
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

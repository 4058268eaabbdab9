#include "extract/extract_archive.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "extract/data_file_path.h"
#include "extract/entry_workers.h"
#include "extract/entry_name.h"
#include "extract/entry_reasons.h"
#include "extract/shown_name.h"
#include "extract/terminal_progress.h"
#include "decode/stored_item.h"
#include "extract/write_conflicts.h"
#include "index/load_index.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/output_folder.h"
#include "platform/paths.h"
#include "platform/threads.h"
#include "util/count_format.h"
#include "util/make_directories.h"
#include "util/name_charset.h"

namespace {

enum class EntryResult { Written, Skipped, Stop };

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

// Lines waiting on a pipe or in a file go out at least this often.
constexpr std::chrono::milliseconds LINES_EVERY{100};

// One entry's name: as stored, converted from the run's code page, and the
// one shown and used.
struct EntryName {
  char stored[NAME_BUFFER_SIZE];
  char converted[CONVERTED_NAME_SIZE];
  const char* shown;
  bool isConverted;
};

FailureCause CauseOf(NameRefusal refusal) {
  switch (refusal) {
    case NameRefusal::None: return FailureCause::None;
    case NameRefusal::Absolute: return FailureCause::AbsoluteName;
    case NameRefusal::Drive: return FailureCause::DriveName;
    case NameRefusal::Colon: return FailureCause::ColonInName;
    case NameRefusal::DotDot: return FailureCause::DotDotPart;
    case NameRefusal::DotsAndBlanks: return FailureCause::DotsAndBlanksPart;
    case NameRefusal::Device: return FailureCause::DeviceName;
    case NameRefusal::ReadLeniently: return FailureCause::MisreadName;
  }
  return FailureCause::AbsoluteName;
}

// Resolves the entry's name and decides whether its item is read at all:
// nothing is read for an entry that could not be written safely anyway.
// None when it is read; otherwise the first rule that refuses it.
FailureCause PrepareEntry(const ExtractionRun& run, uint32_t position, EntryName& name) {
  const ArchiveTables& tables = *run.tables;
  const FileEntry& entry = tables.entries.items[position];
  const NameResult resolved = ResolveName(entry.nameLink, tables.names, name.stored);
  FailureCause cause = resolved == NameResult::BadLink ? FailureCause::BrokenNameChain
                       : resolved == NameResult::TooLong ? FailureCause::LongNameChain
                                                         : FailureCause::None;
  name.shown = name.stored;
  name.isConverted = false;
  // In another code page the name is converted first, so that a trail byte
  // of 0x5C inside a character is no separator to the rules below. A name
  // that does not convert shows its stored bytes and is skipped.
  if (run.nameCharset != nullptr || run.namesInSystemCodePage) {
    if (run.nameCharset != nullptr ? ConvertName(run.nameCharset, name.stored, name.converted, sizeof name.converted)
                                   : ConvertSystemCodePageName(name.stored, name.converted, sizeof name.converted)) {
      name.shown = name.converted;
      name.isConverted = true;
    } else if (cause == FailureCause::None) {
      cause = FailureCause::NameNotConverted;
    }
  }
  if (cause != FailureCause::None) return cause;
  if (name.shown[0] == '\0') return FailureCause::NoName;
  cause = CauseOf(RefusalOf(name.shown, WINDOWS_FILE_NAMES, name.isConverted));
  if (cause != FailureCause::None) return cause;
  if (entry.locatorPos >= tables.locators.count) return FailureCause::NoLocator;
  // The output path, the output folder's text and the name, must pass
  // neither the path limit nor a path text's buffer.
  if (run.outputDirLength + PathTextLength(name.shown) >= MAX_PATH ||
      std::strlen(run.outputDir) + std::strlen(name.shown) >= PATH_TEXT_SIZE) {
    return FailureCause::PathTooLong;
  }
  return FailureCause::None;
}

// The output folder was made before the run; if it could not be opened
// then, each entry tries again, making its levels as a file's walk would.
// One thread at a time: the first that opens it opens it for all.
OutputFolder* ReachOutputFolder(ExtractionRun& run) {
  OutputFolder* folder = run.outputFolder.load(std::memory_order_acquire);
  if (folder != nullptr) return folder;
  AcquireThreadLock(&run.outputFolderLock);
  folder = run.outputFolder.load(std::memory_order_relaxed);
  int error = 0;
  if (folder == nullptr) {
    errno = 0;  // a failure that sets none is no lack of descriptors
    char levels[PATH_TEXT_SIZE];
    std::memcpy(levels, run.outputDir, std::strlen(run.outputDir) + 1);
    LevelFailure failure{0, 0};
    if (levels[0] == '\0' || MakeParentDirectories(levels, &failure) == FolderWalk::Standing) {
      folder = OpenOutputFolder(run.outputDir, run.archiveFiles, run.archiveFileCount);
      run.outputFolder.store(folder, std::memory_order_release);
    }
    // The first level that failed tells more than the missing one after it.
    error = failure.error != 0 ? failure.error : errno;
    if (error == 0) error = ENOENT;
  }
  ReleaseThreadLock(&run.outputFolderLock);
  if (folder == nullptr) errno = error;
  return folder;
}

// Hands a streamed item's pieces to its file as they come, and tells the
// main thread how far it is, for the terminal.
struct PieceWriter {
  ExtractionRun* run;
  Writer writer;
  int fd;
};

bool WritePiece(void* context, const unsigned char* piece, size_t length, uint64_t total) {
  auto& pieces = *static_cast<PieceWriter*>(context);
  if (!WriteAll(pieces.fd, piece, length)) return false;
  WriterProgress& progress = pieces.run->progress[pieces.writer.number];
  progress.produced.store(total, std::memory_order_relaxed);
  // The main thread writes this item itself: it shows how far it is.
  if (IsMainThread(pieces.writer) && pieces.run->showsProgress) {
    ShowProgressIfDue(pieces.run->lineProgress, total, progress.total.load(std::memory_order_relaxed));
  }
  return true;
}

// The item is decoded again from its first byte: its file starts empty.
bool RestartPieces(void* context) {
  auto& pieces = *static_cast<PieceWriter*>(context);
  pieces.run->progress[pieces.writer.number].produced.store(0, std::memory_order_relaxed);
  return EmptyFile(pieces.fd);
}

// What a failed file step's errno says of it.
FileOutcome FailedStep(int error) {
  if (error == EMFILE || error == ENFILE) return FileOutcome::NoDescriptor;
  if (error == ENOMEM) return FileOutcome::NoMemory;
  return IsNoRoomError(error) ? FileOutcome::NoRoom : FileOutcome::Failed;
}

// The failed step and its errno, for the entry's reason; the outcome as
// FailedStep tells it.
FileOutcome StepFailed(FailureCause step, int error, EntryFailure* failure) {
  *failure = EntryFailure{step, 0, static_cast<uint32_t>(error)};
  return FailedStep(error);
}

// One entry's file, made by whichever thread took the entry (`writer`):
// the folders above it, the file created afresh, its bytes, the
// item's times, set after the last write so that they stay, and the close.
// A file that could not be written whole is removed, so that no partial
// file remains. A streamed item is written into a temporary file while it
// decodes, and so is a file that replaces another, which takes the file's
// name only once it is whole: until then whatever stood there stays (a
// full disk loses nothing); its temporary name comes from the entry's
// number among the planned ones, not from the writer. Each step's failure
// is told by its errno right after it, before any later step runs.
FileOutcome ExtractEntry(ExtractionRun& run, Writer writer, uint32_t entry, const char* name, const HeldBytes& item,
                         StreamInflater* inflater, ChunkBoard* board, const SplitMemory* writerMemory,
                         uint32_t* produced, EntryFailure* failure) {
  OutputFolder* outputFolder = ReachOutputFolder(run);
  if (outputFolder == nullptr) return StepFailed(FailureCause::OutputFolder, errno, failure);
  char path[PATH_TEXT_SIZE];
  std::memcpy(path, name, std::strlen(name) + 1);
  LevelFailure level{0, 0};
  const FolderWalk walk = MakeParentDirectoriesBeneath(outputFolder, writer, path, &level);
  // A level that failed tells why, also where the walk went on past it
  // and the file's create is what failed.
  const EntryFailure folderFailure{FailureCause::Folder, static_cast<uint16_t>(level.length),
                                   static_cast<uint32_t>(level.error)};
  if (walk != FolderWalk::Standing) {
    *failure = folderFailure;
    if (walk == FolderWalk::NoMemory) return FileOutcome::NoMemory;
    return walk == FolderWalk::NoDescriptor ? FileOutcome::NoDescriptor : FileOutcome::Failed;
  }
  const bool streamed = item.decoding != ItemDecoding::Whole;
  // A file that replaces another is written under a temporary name too.
  bool temporary = streamed;
  int fd = streamed ? CreateTemporaryFileBeneath(outputFolder, writer, entry, path)
                    : CreateOutputFileBeneath(outputFolder, writer, entry, path, &temporary);
  if (fd < 0) {
    const int error = errno;
    // What stands there may not be replaced: on Windows the create finds
    // it, on Linux the placing.
    const bool refused = error == EISDIR || error == REFUSED_ARCHIVE_FILE;
    FileOutcome outcome = StepFailed(refused ? FailureCause::FilePlace : FailureCause::FileCreate, error, failure);
    if (level.error != 0 && outcome == FileOutcome::Failed) *failure = folderFailure;
    return outcome;
  }
  FileOutcome outcome = FileOutcome::Written;
  if (streamed) {
    PieceWriter pieces{&run, writer, fd};
    // A worker's pieces are written by a thread of their own while it
    // decodes; the main thread, alone, writes its own.
    DataFault fault = DataFault::None;
    StreamEnd end = StreamItem(inflater, board, writerMemory, run.dataFile, item,
                               ItemSink{ByteSink{WritePiece, &pieces}, RestartPieces}, produced, &fault);
    if (end == StreamEnd::SinkFailed) {
      outcome = StepFailed(FailureCause::FileWrite, errno, failure);
    } else if (end == StreamEnd::Failed) {
      outcome = FileOutcome::Failed;
      *failure = DataFailure(fault, item.header.unpackedSize);
    }
  } else {
    if (!WriteAll(fd, item.output, item.produced)) outcome = StepFailed(FailureCause::FileWrite, errno, failure);
    *produced = item.produced;
  }
  if (outcome == FileOutcome::Written) {
    SetOpenFileTimes(fd, &item.header.creationTime, &item.header.lastAccessTime, &item.header.lastWriteTime);
  }
  if (!CloseFile(fd) && outcome == FileOutcome::Written) outcome = StepFailed(FailureCause::FileWrite, errno, failure);
  if (outcome == FileOutcome::Written && temporary && !PlaceTemporaryFileBeneath(outputFolder, writer, path)) {
    outcome = StepFailed(FailureCause::FilePlace, errno, failure);
  }
  OutputFileFinished(writer, outcome == FileOutcome::Written);
  return outcome;
}

FileOutcome ExtractPlannedItem(void* context, Writer writer, uint32_t item, const HeldBytes& bytes,
                               StreamInflater* inflater, ChunkBoard* board, const SplitMemory* writerMemory,
                               uint32_t* produced, EntryFailure* failure) {
  auto& run = *static_cast<ExtractionRun*>(context);
  WriterProgress& progress = run.progress[writer.number];
  progress.produced.store(0, std::memory_order_relaxed);
  progress.total.store(bytes.header.unpackedSize, std::memory_order_relaxed);
  progress.item.store(item, std::memory_order_release);
  FileOutcome outcome =
      ExtractEntry(run, writer, item, run.names + run.plan[item].name, bytes, inflater, board, writerMemory, produced,
                   failure);
  progress.item.store(NO_ITEM, std::memory_order_relaxed);
  return outcome;
}

// The folders above a planned item's file, made ahead of its file steps
// (entry_workers.h), from the last folder the writer reached.
bool MakePlannedItemFolders(void* context, Writer writer, uint32_t item) {
  auto& run = *static_cast<ExtractionRun*>(context);
  OutputFolder* outputFolder = ReachOutputFolder(run);
  if (outputFolder == nullptr) return false;
  const char* name = run.names + run.plan[item].name;
  char path[PATH_TEXT_SIZE];
  std::memcpy(path, name, std::strlen(name) + 1);
  return MakeParentDirectoriesBeneath(outputFolder, writer, path) == FolderWalk::Standing;
}

// On a terminal, waits for the item's file while it shows how far it is
// (once the line has waited long enough), whichever worker writes it.
void WaitShowingProgress(ExtractionRun& run, uint32_t item) {
  while (!ItemReadyWithin(run.workers, item, PROGRESS_EVERY_MS)) {
    for (const WriterProgress& progress : run.progress) {
      if (progress.item.load(std::memory_order_acquire) != item) continue;
      ShowProgressIfDue(run.lineProgress, progress.produced.load(std::memory_order_relaxed),
                        progress.total.load(std::memory_order_relaxed));
      break;
    }
  }
}

// A name that did not convert is shown as stored: bytes, not a path text.
void PrintName(NameShown shown, const char* printed) {
  if (shown == NameShown::Converted) {
    PrintPathText(printed);
  } else {
    std::fputs(printed, stdout);
  }
}

// Lines waiting on a pipe or in a file go out, and reasons with them.
void SendLines(ExtractionRun& run) {
  std::fflush(stdout);
  if (run.reasons.stream != stdout) std::fflush(run.reasons.stream);
  run.linesWaiting = false;
}

// Not on a terminal: a line was printed. The lines go out once the first
// of them has waited LINES_EVERY.
void LinePrinted(ExtractionRun& run) {
  if (run.toTerminal) return;
  const auto now = std::chrono::steady_clock::now();
  if (!run.linesWaiting) {
    run.linesWaiting = true;
    run.linesWaitSince = now;
  } else if (now - run.linesWaitSince >= LINES_EVERY) {
    SendLines(run);
  }
}

// Not on a terminal, before the main thread waits for an item: lines that
// wait go out once they have waited LINES_EVERY, if the item is not done
// by then, so that a reader sees them while a long item decodes.
void SendLinesBeforeWaiting(ExtractionRun& run, uint32_t item) {
  if (run.toTerminal || !run.linesWaiting) return;
  const auto waited = std::chrono::steady_clock::now() - run.linesWaitSince;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(LINES_EVERY - waited).count();
  if (left > 0 && ItemReadyWithin(run.workers, item, static_cast<unsigned>(left))) return;
  SendLines(run);
}

// The entry's reason, after its line: on a terminal the line is out
// first. The output folder's own failure is said once, before the first
// reason that refers to it.
void PrintReason(ExtractionRun& run, const char* name, bool converted, const EntryFailure& failure) {
  if (run.toTerminal && run.reasons.stream != stdout) std::fflush(stdout);
  if (failure.cause == FailureCause::OutputFolder && !run.outputFolderSaid) {
    PrintOutputFolderCause(run.reasons, run.outputDir, static_cast<int>(failure.detail));
    run.outputFolderSaid = true;
  }
  PrintEntryReason(run.reasons, name, converted, failure);
}

// One entry's line, from its name in the run's names (`name`, after its
// NameShown byte and the FailureCause byte that refused it, if any): the
// name, then " <size> bytes" once its file is written, then the line end,
// unless the run has to stop; then, where the file was not written, its
// reason. `item` is its planned item, NO_ITEM when nothing is read for
// it. Quiet, only the line of an entry that was not written, and only
// when it has a name: it is the line the run would print otherwise.
// *stop gets the reason of an entry that stops the run, said after the
// total line, which ends its line.
EntryResult PrintEntryLine(ExtractionRun& run, const char* name, uint32_t item, EntryFailure* stop) {
  const auto shown = static_cast<NameShown>(name[-1]);
  EntryFailure failure{static_cast<FailureCause>(name[-2]), 0, 0};
  const char* printed = name;
  char onTerminal[CONVERTED_NAME_SIZE];
  if (run.toTerminal) {
    ShowNameOnTerminal(name, shown == NameShown::Converted, onTerminal, sizeof onTerminal);
    printed = onTerminal;
  }
  if (!run.quiet) PrintName(shown, printed);
  if (run.showsProgress) {
    std::fflush(stdout);
    BeginProgress(run.lineProgress);
  }

  EntryResult result = EntryResult::Skipped;
  if (item != NO_ITEM) {
    if (run.showsProgress) WaitShowingProgress(run, item);
    SendLinesBeforeWaiting(run, item);
    ItemResult done = WaitForItem(run.workers, item);
    failure = done.failure;
    if (run.showsProgress) EraseProgress(run.lineProgress);
    if (done.outcome == ItemOutcome::NoMemory) {
      result = EntryResult::Stop;
    } else if (done.written) {
      result = EntryResult::Written;
      if (!run.quiet) std::printf(" %s bytes", FormatCount(done.produced));
      run.byteTotal += done.produced;
    }
  }
  if (result == EntryResult::Stop) {
    if (run.quiet && printed[0] != '\0') PrintName(shown, printed);
    *stop = failure;
    return result;
  }
  if (!run.quiet || (result != EntryResult::Written && printed[0] != '\0')) {
    if (run.quiet) PrintName(shown, printed);
    std::printf("\n");
    LinePrinted(run);
  }
  if (result != EntryResult::Written) PrintReason(run, name, shown == NameShown::Converted, failure);
  if (run.quiet && run.toTerminal) std::fflush(stdout);
  return result;
}

// Whether the two paths name files of one folder, byte for byte.
bool SameFolder(const char* path, const char* other) {
  size_t end = FolderEnd(path);
  return end == FolderEnd(other) && std::memcmp(path, other, end) == 0;
}

// Appends the entry's name, after the cause that refused it (None when it
// is read) and its NameShown byte, to the run's names; *at is where the
// name begins. False when memory ran out.
bool AddName(ExtractionRun& run, size_t& capacity, const EntryName& name, FailureCause refused, uint32_t* at) {
  size_t length = std::strlen(name.shown) + 1;
  if (run.namesSize + 2 + length > capacity) {
    size_t grown = capacity == 0 ? 4096 : 2 * capacity;
    while (grown < run.namesSize + 2 + length) grown *= 2;
    char* names = grown <= UINT32_MAX ? static_cast<char*>(std::realloc(run.names, grown)) : nullptr;
    if (names == nullptr) return false;
    run.names = names;
    capacity = grown;
  }
  run.names[run.namesSize] = static_cast<char>(refused);
  run.names[run.namesSize + 1] = static_cast<char>(name.isConverted ? NameShown::Converted : NameShown::AsStored);
  *at = static_cast<uint32_t>(run.namesSize + 2);
  std::memcpy(run.names + *at, name.shown, length);
  run.namesSize += 2 + length;
  return true;
}

// Every entry prepared once: its name as it shows, and, for the entries
// whose files will be written, the plan's items in index order, with
// which of them wait for all before them. False when memory ran out.
bool PlanItems(ExtractionRun& run) {
  const ArchiveTables& tables = *run.tables;
  run.plan = static_cast<PlannedItem*>(std::malloc(sizeof(PlannedItem) * (tables.entries.count + size_t{1})));
  if (run.plan == nullptr) return false;
  size_t namesCapacity = 0;
  for (uint32_t position = 0; position < tables.entries.count; ++position) {
    EntryName name;
    const FailureCause refused = PrepareEntry(run, position, name);
    uint32_t at = 0;
    if (!AddName(run, namesCapacity, name, refused, &at)) return false;
    if (refused != FailureCause::None) continue;
    PlannedItem& item = run.plan[run.planned];
    item.locator = tables.locators.items[tables.entries.items[position].locatorPos];
    item.name = at;
    item.waits = false;
    item.sameFolder = run.planned > 0 && SameFolder(run.names + run.plan[run.planned - 1].name, name.shown);
    ++run.planned;
  }
  MarkWaitingItems(run.plan, run.planned, run.names, run.nameCharset != nullptr || run.namesInSystemCodePage,
                   run.outputFolder.load(std::memory_order_relaxed));
  return true;
}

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
// reaches the data file would destroy it while it is read.
size_t IdentifyArchiveFiles(const char* indexPath, const char* dataPath, int dataFile,
                            FileIdentity (&files)[MAX_PROTECTED_FILES]) {
  size_t count = 0;
  if (FileIdentityOf(dataFile, dataPath, &files[count])) ++count;
  int indexFile = OpenFileForReading(indexPath);
  if (indexFile >= 0) {
    if (FileIdentityOf(indexFile, indexPath, &files[count])) ++count;
    CloseFile(indexFile);
  }
  return count;
}

RunResult ExtractEntries(const ArchiveTables& tables, const char* indexPath, const char* dataPath, int dataFile,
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
  run->archiveFileCount = IdentifyArchiveFiles(indexPath, dataPath, dataFile, run->archiveFiles);
  run->outputFolder.store(OpenOutputFolder(outputDir, run->archiveFiles, run->archiveFileCount));
  // Taken once: a locator whose item runs past it is refused before any
  // memory is taken for the item. Unknown, it refuses nothing, and the
  // reads tell.
  int64_t dataSize = FileSizeOf(dataFile);
  if (PlanItems(*run)) {
    // On a terminal each line shows as soon as it can; elsewhere the main
    // thread wakes for lines in batches, which no reader can tell apart.
    run->workers = StartEntryWorkers(dataFile, dataSize >= 0 ? static_cast<uint64_t>(dataSize) : UINT64_MAX,
                                     run->plan, run->planned, WorkerThreads(options.threads, run->plan, run->planned),
                                     ExtractPlannedItem, MakePlannedItemFolders, run, run->toTerminal ? 1 : 64);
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
  errno = 0;
  LoadResult loaded = LoadIndex(indexPath, tables, options.quiet);
  if (loaded == LoadResult::CantOpen) PrintArchiveFileReason(indexPath, errno != 0 ? errno : ENOENT);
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
  errno = ENAMETOOLONG;
  int dataFile = PathTextLength(dataPath) < MAX_PATH ? OpenFileForReading(dataPath) : -1;
  if (dataFile < 0) {
    const int error = errno;
    PrintPathMessage("error : cann't open ", dataPath, ".\n");
    PrintArchiveFileReason(dataPath, error);
    std::free(dataPath);
    return RunResult::ArchiveUnreadable;
  }

  RunResult result = ExtractEntries(tables, indexPath, dataPath, dataFile, outputDir, options);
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

// The file steps of a planned item, on whichever thread took it: the
// folders above its file, the file made afresh or beside the one it
// replaces, its bytes, its times, and its place.
#include <cstring>

#include "decode/item_decoding.h"
#include "extract/extraction_run.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "util/make_directories.h"

namespace {

// The output folder was made before the run; if it could not be opened
// then, each entry tries again, making its levels as a file's walk would.
// One thread at a time: the first that opens it opens it for all.
SystemOutcome ReachOutputFolder(ExtractionRun& run, OutputFolder** reached) {
  *reached = run.outputFolder.load(std::memory_order_acquire);
  if (*reached != nullptr) return SYSTEM_OK;
  AcquireThreadLock(&run.outputFolderLock);
  OutputFolder* folder = run.outputFolder.load(std::memory_order_relaxed);
  SystemOutcome outcome = SYSTEM_OK;
  if (folder == nullptr) {
    char levels[PATH_TEXT_SIZE];
    std::memcpy(levels, run.outputDir, std::strlen(run.outputDir) + 1);
    LevelFailure failure{0, 0};
    outcome = FailedWith(ENOENT);
    if (levels[0] == '\0' || MakeParentDirectories(levels, &failure) == FolderWalk::Standing) {
      outcome = OpenOutputFolder(run.outputDir, run.archiveFiles, run.archiveFileCount, &folder);
      run.outputFolder.store(folder, std::memory_order_release);
    }
    // The first level that failed tells more than the missing one after it.
    if (folder == nullptr && failure.error != 0) outcome = FailedWith(failure.error);
  }
  ReleaseThreadLock(&run.outputFolderLock);
  *reached = folder;
  return folder != nullptr ? SYSTEM_OK : outcome;
}

// Hands a streamed item's pieces to its file as they come, and tells the
// main thread how far it is, for the terminal. A write that fails keeps
// its outcome here: the decoder, and the thread that writes a worker's
// pieces, only learn that it failed.
struct PieceWriter {
  ExtractionRun* run;
  Writer writer;
  int fd;
  SystemOutcome written;
};

bool WritePiece(void* context, const unsigned char* piece, size_t length, uint64_t total) {
  auto& pieces = *static_cast<PieceWriter*>(context);
  pieces.written = WriteAll(pieces.fd, piece, length);
  if (!Succeeded(pieces.written)) return false;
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
  pieces.written = EmptyFile(pieces.fd);
  return Succeeded(pieces.written);
}

// What a failed file step's error says of it.
FileOutcome FailedStep(int error) {
  if (error == EMFILE || error == ENFILE) return FileOutcome::NoDescriptor;
  if (error == ENOMEM) return FileOutcome::NoMemory;
  return IsNoRoomError(error) ? FileOutcome::NoRoom : FileOutcome::Failed;
}

// The failed step and why, for the entry's reason; the outcome as
// FailedStep tells it.
FileOutcome StepFailed(FailureCause step, SystemOutcome why, EntryFailure* failure) {
  *failure = EntryFailure{step, 0, static_cast<uint32_t>(why.error)};
  return FailedStep(why.error);
}

// A planned item's file, made by whichever thread took the item (`writer`):
// the folders above it, the file created afresh, its bytes, the
// item's times, set after the last write so that they stay, and the close.
// A file that could not be written whole is removed, so that no partial
// file remains. A streamed item is written into a temporary file while it
// decodes, and so is a file that replaces another, which takes the file's
// name only once it is whole: until then whatever stood there stays (a
// full disk loses nothing); its temporary name comes from the item's
// number, not from the writer. Each step's failure is told by its own
// outcome, whatever runs after it.
FileOutcome RunFileSteps(ExtractionRun& run, Writer writer, uint32_t item, const char* name, const HeldBytes& bytes,
                         StreamInflater* inflater, ChunkBoard* board, const SplitMemory* writerMemory,
                         uint32_t* produced, EntryFailure* failure) {
  OutputFolder* outputFolder = nullptr;
  const SystemOutcome reached = ReachOutputFolder(run, &outputFolder);
  if (!Succeeded(reached)) return StepFailed(FailureCause::OutputFolder, reached, failure);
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
  const bool streamed = bytes.decoding != ItemDecoding::Whole;
  // A file that replaces another is written under a temporary name too.
  bool temporary = streamed;
  int fd = -1;
  const SystemOutcome created = streamed ? CreateTemporaryFileBeneath(outputFolder, writer, item, path, &fd)
                                         : CreateOutputFileBeneath(outputFolder, writer, item, path, &temporary, &fd);
  if (!Succeeded(created)) {
    // What stands there may not be replaced: on Windows the create finds
    // it, on Linux the placing.
    const bool refused = created.error == EISDIR || created.error == REFUSED_ARCHIVE_FILE;
    FileOutcome outcome =
        StepFailed(refused ? FailureCause::FilePlace : FailureCause::FileCreate, created, failure);
    if (level.error != 0 && outcome == FileOutcome::Failed) *failure = folderFailure;
    return outcome;
  }
  FileOutcome outcome = FileOutcome::Written;
  if (streamed) {
    PieceWriter pieces{&run, writer, fd, SYSTEM_OK};
    // A worker's pieces are written by a thread of their own while it
    // decodes; the main thread, alone, writes its own.
    DataFault fault = DataFault::None;
    StreamEnd end = StreamItem(inflater, board, writerMemory, run.dataFile, bytes,
                               ItemSink{ByteSink{WritePiece, &pieces}, RestartPieces}, produced, &fault);
    if (end == StreamEnd::SinkFailed) {
      outcome = StepFailed(FailureCause::FileWrite, Succeeded(pieces.written) ? FailedWith(EIO) : pieces.written,
                           failure);
    } else if (end == StreamEnd::Failed) {
      outcome = FileOutcome::Failed;
      *failure = DataFailure(fault, bytes.header.unpackedSize);
    }
  } else {
    const SystemOutcome written = WriteAll(fd, bytes.output, bytes.produced);
    if (!Succeeded(written)) outcome = StepFailed(FailureCause::FileWrite, written, failure);
    *produced = bytes.produced;
  }
  if (outcome == FileOutcome::Written) {
    SetOpenFileTimes(fd, &bytes.header.creationTime, &bytes.header.lastAccessTime, &bytes.header.lastWriteTime);
  }
  const SystemOutcome closed = CloseFile(fd);
  if (!Succeeded(closed) && outcome == FileOutcome::Written) {
    outcome = StepFailed(FailureCause::FileWrite, closed, failure);
  }
  if (outcome == FileOutcome::Written && temporary) {
    const SystemOutcome placed = PlaceTemporaryFileBeneath(outputFolder, writer, path);
    if (!Succeeded(placed)) outcome = StepFailed(FailureCause::FilePlace, placed, failure);
  }
  OutputFileFinished(writer, outcome == FileOutcome::Written);
  return outcome;
}

}  // namespace

FileOutcome WritePlannedFile(void* context, Writer writer, uint32_t item, const HeldBytes& bytes,
                             StreamInflater* inflater, ChunkBoard* board, const SplitMemory* writerMemory,
                             uint32_t* produced, EntryFailure* failure) {
  auto& run = *static_cast<ExtractionRun*>(context);
  WriterProgress& progress = run.progress[writer.number];
  progress.produced.store(0, std::memory_order_relaxed);
  progress.total.store(bytes.header.unpackedSize, std::memory_order_relaxed);
  progress.item.store(item, std::memory_order_release);
  FileOutcome outcome = RunFileSteps(run, writer, item, run.names + run.plan[item].name, bytes, inflater, board,
                                     writerMemory, produced, failure);
  progress.item.store(NO_ITEM, std::memory_order_relaxed);
  return outcome;
}

// The folders above a planned item's file, made ahead of its file steps
// (entry_workers.h), from the last folder the writer reached.
bool MakePlannedItemFolders(void* context, Writer writer, uint32_t item) {
  auto& run = *static_cast<ExtractionRun*>(context);
  OutputFolder* outputFolder = nullptr;
  if (!Succeeded(ReachOutputFolder(run, &outputFolder))) return false;
  const char* name = run.names + run.plan[item].name;
  char path[PATH_TEXT_SIZE];
  std::memcpy(path, name, std::strlen(name) + 1);
  return MakeParentDirectoriesBeneath(outputFolder, writer, path) == FolderWalk::Standing;
}

// The lines of a run, printed by the main thread in index order as each
// entry's outcome is known, with the progress of a long file on a
// terminal and each reason after its line.
#include <cstdio>
#include <cstring>

#include "extract/entry_name.h"
#include "extract/extraction_run.h"
#include "extract/shown_name.h"
#include "platform/console.h"
#include "util/count_format.h"

namespace {

// Lines waiting on a pipe or in a file go out at least this often.
constexpr std::chrono::milliseconds LINES_EVERY{100};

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

}  // namespace

void SendLines(ExtractionRun& run) {
  std::fflush(stdout);
  if (run.reasons.stream != stdout) std::fflush(run.reasons.stream);
  run.linesWaiting = false;
}

void PrintReason(ExtractionRun& run, const char* name, bool converted, const EntryFailure& failure) {
  if (run.toTerminal && run.reasons.stream != stdout) std::fflush(stdout);
  if (failure.cause == FailureCause::OutputFolder && !run.outputFolderSaid) {
    PrintOutputFolderCause(run.reasons, run.outputDir, static_cast<int>(failure.detail));
    run.outputFolderSaid = true;
  }
  PrintEntryReason(run.reasons, name, converted, failure);
}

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


#include "extract/entry_reasons.h"

#include <cstring>

#include "extract/entry_name.h"
#include "extract/shown_name.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/paths.h"

namespace {

// Room for a name converted from another code page, or a path to it.
constexpr size_t TEXT_SIZE = 3 * 260 + 1;

// A name or path in a reason: its controls as '?', wherever the reason
// goes, so that each reason is one line that a name can't end early or
// dress up as another line.
void PrintShown(const ReasonOutput& output, const char* text, bool utf8) {
  char shown[TEXT_SIZE];
  ShowNameOnTerminal(text, utf8, shown, sizeof shown);
  PrintPathTextOn(output.stream, shown);
}

// What a failed file step tells, as words of its own.
void PrintStep(const ReasonOutput& output, const char* step, const char* name, size_t length, bool utf8,
               uint32_t error) {
  char path[TEXT_SIZE];
  if (length >= sizeof path) length = sizeof path - 1;
  std::memcpy(path, name, length);
  path[length] = '\0';
  std::fprintf(output.stream, "%s '", step);
  PrintShown(output, path, utf8);
  char words[256];
  DescribeError(static_cast<int>(error), words, sizeof words);
  std::fprintf(output.stream, "': %s", words);
}

const char* RuleText(FailureCause cause) {
  switch (cause) {
    case FailureCause::BrokenNameChain: return "its name's chain of segments points past the index's names";
    case FailureCause::LongNameChain: return "its name goes on past four segments of 60 bytes, or its chain loops";
    case FailureCause::NoName: return "the entry has no name";
    case FailureCause::NameNotConverted: return "its name is not text in the code page of --charset";
    case FailureCause::AbsoluteName: return "refused: a name that begins with a separator would leave the output folder";
    case FailureCause::DriveName: return "refused: a name with a drive would leave the output folder";
    case FailureCause::ColonInName: return "refused: a ':' in a name would write into a stream of another file";
    case FailureCause::DotDotPart: return "refused: a '..' part would leave the output folder";
    case FailureCause::DotsAndBlanksPart:
      return "refused: a part of only dots and blanks may stand for '..' on Windows";
    case FailureCause::DeviceName: return "refused: a part is a device name on Windows (CON, NUL, COM1 and the like)";
    case FailureCause::MisreadName:
      return "refused: a part reads as '.', '..', a separator or a lone surrogate where UTF-8 is read leniently "
             "(exFAT)";
    case FailureCause::PathTooLong: return "refused: with the output folder it passes the path limit of 259 characters";
    case FailureCause::NoLocator: return "its data locator lies past the index's locators";
    case FailureCause::ItemTooShort: return "its item is shorter than an item's 32-byte header";
    case FailureCause::ItemPastDataFile: return "its item runs past the end of the data file, which may be cut short";
    case FailureCause::DataNotZlib: return "its data is not a zlib stream";
    case FailureCause::DataCorrupt: return "its data is corrupt (not valid deflate data)";
    case FailureCause::DataCutShort: return "its data is cut short: the stream ends before its last block";
    case FailureCause::DataBadChecksum: return "its data does not match its Adler-32 checksum";
    case FailureCause::DataUnreadable: return "its item could not be read from the data file";
    case FailureCause::NoMemory: return "not enough memory for its item even alone; the run stops here";
    case FailureCause::OutputFolder: return "not written: the output folder could not be made";
    default: return "not written";
  }
}

}  // namespace

ReasonOutput OpenReasonOutput(bool linesToTerminal) {
  ReasonOutput output{stderr, StderrIsTerminal()};
  if (StderrIsStdout()) {
    output.stream = stdout;
  } else if (!output.toTerminal && !linesToTerminal) {
    // Written out with standard output's lines, every 100 ms, not one
    // write a reason. Beside a terminal's lines, each goes out at once.
    // A buffer of our own: given none, the C library takes a block's size.
    // Once: a stream's buffer is set before it is used.
    static bool buffered = false;
    static char buffer[1 << 16];
    if (!buffered) std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
    buffered = true;
  }
  return output;
}

void PrintEntryReason(const ReasonOutput& output, const char* name, bool utf8, const EntryFailure& failure) {
  std::fputs("varnox: ", output.stream);
  PrintShown(output, name, utf8);
  std::fputs(": ", output.stream);
  const size_t length = std::strlen(name);
  switch (failure.cause) {
    case FailureCause::Folder:
      PrintStep(output, "cannot make folder", name, failure.pathLength, utf8, failure.detail);
      break;
    case FailureCause::FileCreate: PrintStep(output, "cannot create", name, length, utf8, failure.detail); break;
    case FailureCause::FileWrite: PrintStep(output, "cannot write", name, length, utf8, failure.detail); break;
    case FailureCause::FilePlace: PrintStep(output, "cannot replace", name, length, utf8, failure.detail); break;
    case FailureCause::DataTooLong:
      std::fprintf(output.stream, "its data is longer than the %lu bytes its header declares",
                   static_cast<unsigned long>(failure.detail));
      break;
    default: std::fputs(RuleText(failure.cause), output.stream); break;
  }
  std::fputs("\n", output.stream);
}

void PrintOutputFolderCause(const ReasonOutput& output, const char* outputDir, int error) {
  char folder[TEXT_SIZE];
  size_t length = std::strlen(outputDir);
  if (length >= sizeof folder) length = sizeof folder - 1;
  std::memcpy(folder, outputDir, length);
  // Shown as typed, without the separator the program added.
  while (length > 1 && (folder[length - 1] == '\\' || folder[length - 1] == '/')) --length;
  folder[length] = '\0';
  std::fputs("varnox: ", output.stream);
  PrintShown(output, folder, false);
  char words[256];
  DescribeError(error, words, sizeof words);
  std::fprintf(output.stream, ": cannot make the output folder: %s\n", words);
}

void PrintArchiveFileReason(const char* path, int error) {
  char words[256];
  DescribeError(error, words, sizeof words);
  PrintArchiveFileReason(path, words);
}

void PrintArchiveFileReason(const char* path, const char* words) {
  std::fflush(stdout);  // after its line, where both streams are one
  char shown[TEXT_SIZE];
  ShowNameOnTerminal(path, false, shown, sizeof shown);
  std::fputs("varnox: ", stderr);
  PrintPathTextOn(stderr, shown);
  std::fprintf(stderr, ": %s", words);
  if (path[0] == '-') std::fputs(" (options are written --name: see 'varnox --help')", stderr);
  std::fputs("\n", stderr);
  std::fflush(stderr);
}

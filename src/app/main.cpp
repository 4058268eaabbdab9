// varnox [-x] [OPTION]... INDEX [OUTDIR]: extracts every file of an archive.
//
// On Windows the program works from its own folder: relative paths resolve
// against the directory that holds the executable, wherever it is started
// from. On Linux they resolve against the folder it was started in.
#include <cstdio>
#include <cstring>

#include "app/console_window.h"
#include "app/options.h"
#include "extract/extract_archive.h"
#include "platform/console.h"
#include "platform/paths.h"
#include "platform/signals.h"
#include "util/make_directories.h"

namespace {

// Exit statuses, in the manner of common archivers.
constexpr int EXIT_ALL_WRITTEN = 0;
constexpr int EXIT_SOME_SKIPPED = 1;
constexpr int EXIT_ARCHIVE_UNREADABLE = 2;
constexpr int EXIT_COMMAND_LINE = 7;
constexpr int EXIT_OUT_OF_MEMORY = 8;

// -x, -X, and anything longer that starts with them; /x and /X too, but
// where paths may begin with '/', only exactly those two.
bool IsSwitch(const char* arg) {
  if ((arg[0] != '/' && arg[0] != '-') || (arg[1] != 'x' && arg[1] != 'X')) return false;
  return arg[0] == '-' || !PATHS_MAY_BEGIN_WITH_SLASH || arg[2] == '\0';
}

int ExitStatusFor(RunResult result) {
  switch (result) {
    case RunResult::AllWritten: return EXIT_ALL_WRITTEN;
    case RunResult::SomeSkipped: return EXIT_SOME_SKIPPED;
    case RunResult::ArchiveUnreadable: return EXIT_ARCHIVE_UNREADABLE;
    case RunResult::OutOfMemory: return EXIT_OUT_OF_MEMORY;
  }
  return EXIT_SOME_SKIPPED;
}

// The switch, the index path and the output directory, once the long
// options are out of the way. Without an index path nothing is printed on
// standard output, except in a window of varnox's own, where the usage
// text tells a double-click what the program wants; standard error says
// how the command goes.
int Extract(int argc, char** argv, const ExtractOptions& options, bool ownWindow) {
  int base = argc > 1 && IsSwitch(argv[1]) ? 2 : 1;
  if (argc <= base) {
    if (ownWindow) {
      PrintUsage();
    } else {
      PrintShortUsage();
    }
    return EXIT_COMMAND_LINE;
  }
  const char* indexPath = argv[base];

  char outputDir[PATH_TEXT_SIZE] = "";
  if (argc > base + 1 && argv[base + 1][0] != '\0') {
    const char* arg = argv[base + 1];
    if (PathTextLength(arg) >= PATH_LIMIT || std::strlen(arg) >= sizeof outputDir) {
      PrintPathMessage("error : ", arg, " is too long.\n");
      std::fflush(stdout);
      std::fputs("varnox: the output folder's path passes the path limit of 259 characters\n", stderr);
      return EXIT_COMMAND_LINE;
    }
    std::memcpy(outputDir, arg, std::strlen(arg) + 1);
    TrimAsWindowsNames(outputDir);
    AddBackslash(outputDir);
    MakeOutputDirectory(outputDir);
  }
  return ExitStatusFor(ExtractArchive(indexPath, outputDir, options));
}

int Run(int argc, char** argv, bool ownWindow) {
  CommandLineOptions options;
  int status = EXIT_ALL_WRITTEN;
  OptionsResult taken = TakeLongOptions(&argc, argv, options);
  // The paths of the command line keep every character: where the
  // system's narrow texts would lose some (Windows), the command line is
  // taken again in its wide form, and the options re-read from it. Names
  // converted from another code page are Unicode, and so are the paths
  // they are written under; so are they when a path holds a character
  // the system's code page lacks, and the names are then read in that code
  // page as the system would.
  if (taken == OptionsResult::Run) {
    char** narrowArgv = argv;
    const PathTexts texts = TakeArgumentsAsTyped(&argc, &argv, options.extract.nameCharset != nullptr);
    if (texts == PathTexts::NotTaken) {
      std::printf("error : the command line is not Unicode text.\n");
      std::fflush(stdout);
      std::fputs("varnox: an argument holds half a UTF-16 surrogate pair, or memory ran out\n", stderr);
      taken = OptionsResult::Error;
    } else if (argv != narrowArgv) {
      options = CommandLineOptions{};
      taken = TakeLongOptions(&argc, argv, options);
      options.extract.namesInSystemCodePage = texts == PathTexts::Unicode && options.extract.nameCharset == nullptr;
    }
  }
  switch (taken) {
    case OptionsResult::Run: status = Extract(argc, argv, options.extract, ownWindow); break;
    case OptionsResult::Help: PrintUsage(); break;
    case OptionsResult::Version: PrintVersion(); break;
    case OptionsResult::Error: status = EXIT_COMMAND_LINE; break;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  InstallSignalHandling();
  if (WORKS_FROM_EXECUTABLE_FOLDER) EnterExecutableFolder();
  // Asked before anything is printed: the answer decides the usage text too.
  bool ownWindow = WaitsBeforeClosing(AttachedConsole());
  int status = Run(argc, argv, ownWindow);
  if (ownWindow) WaitForEnterToClose();
  std::fflush(stdout);
  std::fflush(stderr);
  return status;
}

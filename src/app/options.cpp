/*
 * Reads the options out of the command line and prints the usage, short usage and version texts.
 * Long options are looked up by name in a table whose setters record into CommandLineOptions and
 * report whether the value given after '=' fits. "-q" and the short help forms are matched before
 * that lookup. Every argument that is not an option is moved down over argv, so that the caller
 * sees only the paths. A refused option prints a reason chosen by which setter refused it, and
 * help or version ends the reading at once.
 */
#include "app/options.h"

#include <cstdio>
#include <cstring>

#include "decode/stream_decoder.h"
#include "extract/run_plan.h"
#include "platform/paths.h"
#include "util/name_charset.h"

namespace {

// Applies an option's value (nullptr when none was given after '=');
// false when the value is not acceptable.
using ApplyOption = bool (*)(CommandLineOptions& options, const char* value);

// FindOption compares the whole length, so "--help" matches but "--hel" and "--helpme" do not.
struct LongOption {
  const char* name;  // as typed, without the leading "--"
  ApplyOption apply;
};

// An empty value still counts as a value: in "--quiet=" the value points at an empty string rather
// than being nullptr, so the option is refused.
bool NoValue(const char* value) { return value == nullptr; }

bool SetHelp(CommandLineOptions& options, const char* value) {
  options.help = true;
  return NoValue(value);
}

bool SetVersion(CommandLineOptions& options, const char* value) {
  options.version = true;
  return NoValue(value);
}

// An unknown code page name leaves any charset chosen earlier untouched and refuses the option.
bool SetCharset(CommandLineOptions& options, const char* value) {
  if (value == nullptr) return false;
  const NameCharset* charset = FindNameCharset(value);
  if (charset == nullptr) return false;
  options.extract.nameCharset = charset;
  return true;
}

bool SetQuiet(CommandLineOptions& options, const char* value) {
  options.extract.quiet = true;
  return NoValue(value);
}

// Only decimal digits are taken. The running value is checked against MAX_WORKER_THREADS after
// every digit, so a long digit string is refused before the unsigned sum can wrap. Leading zeros
// pass ("007" gives 7), and zero is refused below.
bool SetThreads(CommandLineOptions& options, const char* value) {
  if (value == nullptr || value[0] == '\0') return false;
  unsigned threads = 0;
  for (const char* digit = value; *digit != '\0'; ++digit) {
    if (*digit < '0' || *digit > '9') return false;
    threads = threads * 10 + static_cast<unsigned>(*digit - '0');
    if (threads > MAX_WORKER_THREADS) return false;
  }
  if (threads == 0) return false;
  options.extract.threads = threads;
  return true;
}

// What a refused value of the option should have been.
void PrintBadValueReason(const char* arg, ApplyOption apply, const char* value) {
  // The setter is recognised by comparing function pointers; for a charset name,
  // NameCharsetInstead may offer a code page to use instead.
  const char* instead = apply == SetCharset && value != nullptr ? NameCharsetInstead(value) : nullptr;
  if (instead != nullptr) {
    std::fprintf(stderr, "varnox: %s: not a code page varnox converts names from; use %s, its Windows code page\n",
                 arg, instead);
  } else {
    const char* reason = apply == SetThreads   ? "the number of threads is a whole number from 1 to 64"
                         : apply == SetCharset ? "not a code page varnox converts names from (README lists them)"
                                               : "this option takes no value";
    std::fprintf(stderr, "varnox: %s: %s\n", arg, reason);
  }
  std::fputs("Try 'varnox --help' for more information.\n", stderr);
}

const LongOption LONG_OPTIONS[] = {
    {"help", SetHelp},
    {"version", SetVersion},
    {"charset", SetCharset},
    {"threads", SetThreads},
    {"quiet", SetQuiet},
};

// The one short option, as scripts know it from other archivers.
constexpr char QUIET_SHORT[] = "-q";

// -h asks for the help, as everywhere; on Windows /? and -? too.
bool IsShortHelp(const char* arg) {
  // Where paths may begin with '/', "/?" could be a path, so only "-h" asks for help there.
  if (std::strcmp(arg, "-h") == 0) return true;
  return !PATHS_MAY_BEGIN_WITH_SLASH && (std::strcmp(arg, "/?") == 0 || std::strcmp(arg, "-?") == 0);
}

const LongOption* FindOption(const char* name, size_t length) {
  for (const LongOption& option : LONG_OPTIONS) {
    if (std::strlen(option.name) == length && std::memcmp(option.name, name, length) == 0) {
      return &option;
    }
  }
  return nullptr;
}

}  // namespace

// kept starts at 1 so that argv[0] stays in place. A "-q" before "--" is taken wherever it stands.
// For example, "varnox -q --threads=4 pack.idx -- --odd" leaves "varnox pack.idx --odd" with argc
// 3.
OptionsResult TakeLongOptions(int* argc, char** argv, CommandLineOptions& options) {
  int kept = 1;
  bool optionsEnded = false;
  for (int i = 1; i < *argc; ++i) {
    const char* arg = argv[i];
    if (!optionsEnded && std::strcmp(arg, QUIET_SHORT) == 0) {
      SetQuiet(options, nullptr);
      continue;
    }
    // Help returns at once, so options after it are neither checked nor removed from argv.
    if (!optionsEnded && IsShortHelp(arg)) {
      options.help = true;
      return OptionsResult::Help;
    }
    // A single dash, as in "-x", or any argument after "--" is kept as a positional argument.
    if (optionsEnded || arg[0] != '-' || arg[1] != '-') {
      argv[kept++] = argv[i];
      continue;
    }
    if (arg[2] == '\0') {
      optionsEnded = true;
      continue;
    }
    const char* name = arg + 2;
    const char* equals = std::strchr(name, '=');
    // The name ends at the first '=': "--threads=4" looks up "threads" with value "4", and a bare
    // "--threads" passes nullptr.
    size_t nameLength = equals != nullptr ? static_cast<size_t>(equals - name) : std::strlen(name);
    const LongOption* option = FindOption(name, nameLength);
    if (option == nullptr) {
      std::printf("error : unknown option %s.\n", arg);
      std::fflush(stdout);
      std::fprintf(stderr, "varnox: %s: no such option\nTry 'varnox --help' for more information.\n", arg);
      return OptionsResult::Error;
    }
    if (!option->apply(options, equals != nullptr ? equals + 1 : nullptr)) {
      std::printf("error : bad value in %s.\n", arg);
      std::fflush(stdout);
      PrintBadValueReason(arg, option->apply, equals != nullptr ? equals + 1 : nullptr);
      return OptionsResult::Error;
    }
    // Help or version ends the reading as soon as either is set, leaving the rest of argv unread.
    if (options.help) return OptionsResult::Help;
    if (options.version) return OptionsResult::Version;
  }
  *argc = kept;
  // The terminator fits, since kept never exceeds the original argc and argv[argc] exists.
  argv[kept] = nullptr;
  return OptionsResult::Run;
}

// Goes to standard output, naming the folder that relative paths start from on this platform.
void PrintUsage() {
  std::printf(
      "Usage: varnox [-x] [OPTION]... INDEX [OUTDIR]\n"
      "Extracts every file of a two-file game archive with its folders and times.\n"
      "\n"
      "  INDEX    the index file; its data file lies beside it with the extension\n"
      "           .dat (pack.idx goes with pack.dat)\n"
      "  OUTDIR   where the files go, made if missing; without it, %s\n"
      "  -x       accepted and changes nothing\n"
      "\n"
      "Relative paths start from %s.\n"
      "One line per file goes to standard output; each file not written is named\n"
      "again on standard error with the reason.\n"
      "\n"
      "Options:\n"
      "  --charset=NAME  convert archived names from code page NAME (CP932, CP936,\n"
      "                  CP949, CP950, CP1252, ...) to Unicode\n"
      "  --threads=N     extract on N worker threads (1 to 64); by default one more\n"
      "                  than the processors; more help on network shares and with\n"
      "                  on-access virus scanners\n"
      "  -q, --quiet     print only the files that were not written, their reasons,\n"
      "                  and the total line\n"
      "  -h, --help      show this text and end\n"
      "  --version       show the version, the decoders and the licence, and end\n"
      "  --              end of options: later arguments are paths\n"
      "\n"
      "Exit status:\n"
      "  0  every file was written\n"
      "  1  some files were skipped (bad name or item, or they could not be written)\n"
      "  2  the index or data file could not be opened or read, or is no index file\n"
      "  7  bad command line\n"
      "  8  out of memory\n"
      "\n"
      "Examples:\n"
      "  varnox pack.idx out                  extract pack.idx and pack.dat into out\n"
      "  varnox -q pack.idx out || echo bad   show only what went wrong\n"
      "  varnox --charset=CP932 pack.idx out  names stored in the Japanese code page\n",
      WORKS_FROM_EXECUTABLE_FOLDER ? "the folder of varnox.exe" : "the current folder",
      WORKS_FROM_EXECUTABLE_FOLDER ? "the folder that holds varnox.exe" : "the folder varnox is started in");
}

// Goes to standard error, for runs that were given no index path outside a window of varnox's own.
void PrintShortUsage() {
  std::fputs("Usage: varnox [-x] [OPTION]... INDEX [OUTDIR]\n"
             "Try 'varnox --help' for more information.\n",
             stderr);
}

// Names both the decoder used for whole items and the streaming one, each with its version.
void PrintVersion() {
  std::printf("varnox %s\n", VARNOX_VERSION);
  std::printf("decoder: %s %s\n", StreamDecoderName(), StreamDecoderVersion());
  std::printf("streaming decoder: %s %s\n", StreamInflaterName(), StreamInflaterVersion());
  std::printf(
      "Copyright (C) 2026 varnox maintainers.\n"
      "License MIT: <https://opensource.org/licenses/MIT>.\n"
      "This is free software: you are free to change and redistribute it.\n"
      "There is NO WARRANTY, to the extent permitted by law.\n");
}

// The options: arguments that begin with "--", and "-q" (--quiet),
// wherever they stand, up to an argument "--", which ends them and is
// dropped.
#pragma once

#include "extract/extract_archive.h"

struct CommandLineOptions {
  bool help = false;
  bool version = false;
  ExtractOptions extract;
};

enum class OptionsResult {
  Run,    // go on with the arguments that are left
  Help,   // --help: print the usage text and end
  Version,  // --version: print the version and end
  Error,  // a line starting "error : " was printed; the command line is refused
};

// Takes the options out of argv, in place: *argc counts what is left,
// the program's name and the other arguments in their order. Options act
// in the order given, so "--help --bogus" shows the help and "--bogus
// --help" the error.
OptionsResult TakeLongOptions(int* argc, char** argv, CommandLineOptions& options);

void PrintUsage();
// On standard error, for a command line without an index path.
void PrintShortUsage();
void PrintVersion();

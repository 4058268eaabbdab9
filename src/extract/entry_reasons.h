// The reasons on standard error: one line for each entry whose file was
// not written, "varnox: NAME: REASON", in index order, and the one line
// for a cause that every entry shares (the output folder). Standard
// output keeps its lines as they are; the reasons say why.
#pragma once

#include <cstdio>

#include "extract/entry_failure.h"

// Names in reasons show their controls as '?' (as a terminal shows the
// lines), wherever the reasons go: each reason is one line.
struct ReasonOutput {
  // stderr, or stdout where both are one file (a terminal, or one file or
  // pipe for both), so that each reason follows its entry's line.
  std::FILE* stream;
  bool toTerminal;  // the stream is a terminal
};

// Where this run's reasons go; asked once, before any is printed.
// linesToTerminal: standard output is a terminal.
ReasonOutput OpenReasonOutput(bool linesToTerminal);

// The entry's reason. name is the entry's name as stored or converted
// (utf8), before any terminal shows it.
void PrintEntryReason(const ReasonOutput& output, const char* name, bool utf8, const EntryFailure& failure);

// The output folder could not be made or opened (error, a cause as errors.h gives it): said
// once, before the first entry that it kept from being written.
void PrintOutputFolderCause(const ReasonOutput& output, const char* outputDir, int error);

// Why an archive file could not be opened (error, a cause as errors.h gives it), after its
// line on standard output. A path that begins with '-' was most likely
// meant as an option.
void PrintArchiveFileReason(const char* path, int error);
// The same, in words of our own.
void PrintArchiveFileReason(const char* path, const char* words);

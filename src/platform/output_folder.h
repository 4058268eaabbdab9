// The output folder: every folder and file a run writes, made beneath it
// and never outside, and the files being written, which an interrupt
// removes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/files.h"

// Writing beneath the output folder. Every folder and file of the archive
// is reached from the output folder, and never through a link that leads
// out of it: a link below it that leaves (on Windows, any junction or
// symbolic link below it) stops the path as a missing level would. The
// output folder itself and the folders above it are the user's and may be
// links. Paths given here are relative to the output folder, in the
// program's form (either separator).
//
// Several threads may write beneath one output folder at once. Each is a
// writer, numbered below MAX_OUTPUT_WRITERS, and no two threads use the
// same number at the same time: a writer has its own row in the table of
// files being written, which an interrupt removes, and its own cache of
// the last folder it reached. Writer 0 is the main thread, which takes the
// interrupts (the others are worker threads, which block them).
struct OutputFolder;
inline constexpr size_t MAX_PROTECTED_FILES = 2;
inline constexpr unsigned MAX_OUTPUT_WRITERS = 65;

// A thread that writes beneath the output folder, by its number: its row
// in the table of files being written and its folder cache. A type of its
// own, so that a writer is never taken for an entry's number.
struct Writer {
  unsigned number;
};
inline constexpr Writer MAIN_THREAD_WRITER{0};
inline bool IsMainThread(Writer writer) { return writer.number == 0; }

// Opens the folder that outputDir names (empty: the working directory).
// No file whose identity is among the `count` protected ones (the
// archive's own) is ever replaced. It fails when the folder can't be
// opened (it is missing, or not a folder) or memory ran out; *folder is
// then nullptr.
SystemOutcome OpenOutputFolder(const char* outputDir, const FileIdentity* protectedFiles, size_t count,
                               OutputFolder** folder);
void CloseOutputFolder(OutputFolder* folder);
// Creates one folder below the output folder, with the contract of
// MakeDirectory: EEXIST where the level stands; a level that can't be
// reached, so that nothing deeper can be made, ENOENT, ENOTDIR, or
// REFUSED_LEAVING_LINK where the path would leave through a link.
SystemOutcome MakeDirectoryBeneath(OutputFolder* folder, Writer writer, const char* relativePath);
// Creates the file, exclusively and without following a link at its
// path. Where something that is not a folder stands there (a file, a
// link, a FIFO, a device), it is never opened: the file is made beside
// it instead, and *temporary says so (as CreateTemporaryFileBeneath
// makes it for the entry); PlaceTemporaryFileBeneath then gives it its
// name once it is written whole, so that a failed write (a full disk)
// leaves what stood there. (On Windows, where the temporary name would
// not fit the path limit, what stands there is removed and the file made
// in its place, as before.) A folder, a protected file or a path that
// would leave makes it fail. The file's descriptor goes in *fd (-1 on
// failure). From here until the writer's OutputFileFinished an interrupt
// removes the file, so that no partial file stays under its final name;
// only a file this call created is ever removed. One output file at a
// time per writer.
SystemOutcome CreateOutputFileBeneath(OutputFolder* folder, Writer writer, uint32_t entry, const char* relativePath,
                                      bool* temporary, int* fd);
// Temporary files, for a file written while its item decodes, which
// takes its final name only once the item decoded whole: their names
// begin with this, so that no entry's name is mistaken for one.
inline constexpr char TEMPORARY_NAME_PREFIX[] = ".varnox-";
// Names tried for one temporary file, M from 0 on, before it fails. The
// archive's own entries may take names of this form, in any letter case,
// which Windows folds and Linux does not: more names than an archive of
// ordinary size could take, so that a large item's file is made on both.
inline constexpr unsigned TEMPORARY_NAME_ATTEMPTS = 1u << 20;
// Creates a temporary file in the folder of relativePath's file, under a
// name of its own that nothing stands at: nothing is removed or followed
// for it. The names tried, `.varnox-N-M.tmp`, come from the entry's number
// N (its place among the entries read, the same whichever writer takes
// it), so which name is taken, and whether one is had at all, does not
// depend on the thread. Otherwise as CreateOutputFileBeneath: until
// OutputFileFinished an interrupt removes it.
SystemOutcome CreateTemporaryFileBeneath(OutputFolder* folder, Writer writer, uint32_t entry,
                                         const char* relativePath, int* fd);
// Gives the writer's temporary file (or the file CreateOutputFileBeneath
// made beside another), written whole and closed, its final name
// relativePath, replacing what stands there under the rules of
// CreateOutputFileBeneath: a file, link, FIFO or device goes, never
// followed; a folder (EISDIR) or a protected file (REFUSED_ARCHIVE_FILE)
// makes it fail. The path holds what stood there or the new file at every
// instant, a kill included. On failure, OutputFileFinished(writer, false)
// then removes the temporary file.
SystemOutcome PlaceTemporaryFileBeneath(OutputFolder* folder, Writer writer, const char* relativePath);
// The writer's output file is closed: kept, or removed when it could not
// be written whole. From here an interrupt leaves it alone.
void OutputFileFinished(Writer writer, bool keep);
// The folder the writer last reached below the output folder (either
// separator; "" when none): it and every folder above it stood then, and
// folders are never removed, so a walk to a file below it need not make
// them. The writer's own cache; valid until its next call here.
const char* LastFolderReached(OutputFolder* folder, Writer writer);
// Whether the level that relativePath names already exists below the
// output folder as a link that is followed or a mount point (on Linux, a
// symbolic link that stays inside it, or a mount, bind mounts included;
// on Windows neither is gone through). Two paths can then name one file,
// which their texts do not show.
bool IsAliasingLevelBeneath(OutputFolder* folder, const char* relativePath);

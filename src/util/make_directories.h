// Creating the directories a path names, one level at a time from the top.
// Both routines treat '\' and '/' alike, and pass over the empty level that
// a path beginning with a separator yields first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/output_folder.h"

// Backslash and slash both separate the levels of a path.
inline bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

// Creates the output directory text and every level above it. False when
// the text is empty or a level neither exists as a directory nor can be
// created (levels made before it stay). The first three bytes are never
// cut, so a drive root such as C:\ is not tested, but a name of one or
// two bytes alone is made; a text beginning with '\' keeps its first two
// levels together (\\server\share).
bool MakeOutputDirectory(const char* text);

// What a walk over the levels above a file came to.
enum class FolderWalk : uint8_t {
  Standing,      // every level stands, made or found (a level that failed otherwise is passed over)
  Missing,       // a level could not be made: a component is missing, or a link leads out
  NoDescriptor,  // no descriptor could be had to reach a level
  NoMemory,      // no memory could be had to reach a level
};

// Why a walk's levels may not stand: the first level that could not be
// made or reached (one that exists is no failure), as the first `length`
// bytes of the walk's path, and its error. error is 0 when every level
// was made or found. A level passed over leaves the walk Standing, but the
// file below it then fails for this reason.
struct LevelFailure {
  size_t length;
  int error;
};

// Creates every directory above the file that path names (not the file's
// own name), working on path in place. Standing, with every separator now
// a backslash; otherwise path is cut to the level where the walk stopped.
// A level that can't be reached for a reason that leaves no level below
// it (ENOENT, ENOTDIR, REFUSED_LEAVING_LINK) ends the walk as Missing.
FolderWalk MakeParentDirectories(char* path, LevelFailure* failure = nullptr);

// The same walk, for a path whose first `existing` bytes name a directory
// known to exist (path[existing] is a separator): only the levels below it
// are made. MakeParentDirectories(path) is MakeParentDirectoriesBelow(path, 0).
FolderWalk MakeParentDirectoriesBelow(char* path, size_t existing, LevelFailure* failure = nullptr);

// The same walk below the output folder, for a path relative to it: no
// level is reached through a link that leads out of it, and such a link
// ends the walk as a missing level does. The levels the writer (the
// calling thread) last reached stand, and are not made again.
FolderWalk MakeParentDirectoriesBeneath(OutputFolder* folder, Writer writer, char* relativePath,
                                        LevelFailure* failure = nullptr);

// The index of the separator that ends the path's folder part; 0 when the
// path is a name alone.
size_t FolderEnd(const char* path);

// Length of the longest leading part of path that names directory, or a
// directory above it, and is followed by a separator in path; 0 if none.
// Either separator matches either.
size_t SharedDirectoryPrefix(const char* path, const char* directory);

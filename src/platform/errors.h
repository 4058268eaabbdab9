// What a failed step says of itself: the system's error, in errno's form
// on both systems, and the few causes of our own that no system call
// reports (a refusal of the output folder's rules). A user reads them as
// the system's own words.
#pragma once

#include <cstddef>

// Causes of our own, in errno's place, beyond any errno value the
// systems use.
// A level below the output folder is a link that leads out of it, or one
// that is never gone through (a junction on Windows).
inline constexpr int REFUSED_LEAVING_LINK = 0x10001;
// One of the archive's own files stands at the path.
inline constexpr int REFUSED_ARCHIVE_FILE = 0x10002;

// The system's words for error (an errno value, or one of ours) in text,
// at most size bytes with the terminator: strerror on Linux, the system's
// message table (FormatMessageW, in the ANSI code page) on Windows,
// without a final full stop or line end.
void DescribeError(int error, char* text, size_t size);

// What a failed step says of itself: the system's error, in errno's form
// on both systems, and the few causes of our own that no system call
// reports (a refusal of the output folder's rules). A user reads them as
// the system's own words.
#pragma once

#include <cerrno>
#include <cstddef>

// Causes of our own, in errno's place, beyond any errno value the
// systems use.
// A level below the output folder is a link that leads out of it, or one
// that is never gone through (a junction on Windows).
inline constexpr int REFUSED_LEAVING_LINK = 0x10001;
// One of the archive's own files stands at the path.
inline constexpr int REFUSED_ARCHIVE_FILE = 0x10002;

// What a platform call that can fail gives back: error 0 when it did what
// it says, otherwise why not, in the form above. The caller reads it as a
// value: errno, which the next call or another thread may change, never
// leaves the platform layer.
struct SystemOutcome {
  int error;
};
inline constexpr SystemOutcome SYSTEM_OK{0};
inline bool Succeeded(SystemOutcome outcome) { return outcome.error == 0; }
// A failure, whatever the error says: a call that failed without saying
// why is an input/output error, never taken for success.
inline SystemOutcome FailedWith(int error) { return SystemOutcome{error != 0 ? error : EIO}; }

// The system's words for error (an errno value, or one of ours) in text,
// at most size bytes with the terminator: strerror on Linux, the system's
// message table (FormatMessageW, in the ANSI code page) on Windows,
// without a final full stop or line end.
void DescribeError(int error, char* text, size_t size);

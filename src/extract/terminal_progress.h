// How far a long file is, shown on a terminal after its name while its
// line waits, and erased before the line goes on: the finished screen is
// the same as without it. Only ever on a terminal, from the main thread.
#pragma once

#include <chrono>
#include <cstdint>

// Shown once a line has waited this long after its name, then updated at
// most this often.
inline constexpr std::chrono::milliseconds PROGRESS_AFTER{1000};
inline constexpr unsigned PROGRESS_EVERY_MS = 250;

struct TerminalProgress {
  std::chrono::steady_clock::time_point nameShownAt;
  std::chrono::steady_clock::time_point shownAt;
  unsigned width;  // characters shown after the name
  int percent;     // shown; -1 for none
  // Whether the text fits on the name's line, asked at its first showing:
  // on a console that would wrap it, it is never shown for that line.
  bool roomAsked;
  bool fits;
};

// The line's name was just shown.
void BeginProgress(TerminalProgress& progress);
// Shows " N%" of total after the name, when the line has waited long
// enough and the last update is old enough.
void ShowProgressIfDue(TerminalProgress& progress, uint64_t produced, uint64_t total);
// Takes what was shown off the screen, leaving the cursor after the name.
void EraseProgress(TerminalProgress& progress);

#include "extract/terminal_progress.h"

#include <cstdio>

#include "platform/console.h"

namespace {

void Repeat(char c, unsigned count) {
  for (unsigned i = 0; i < count; ++i) std::fputc(c, stdout);
}

}  // namespace

void BeginProgress(TerminalProgress& progress) {
  progress.nameShownAt = std::chrono::steady_clock::now();
  progress.shownAt = progress.nameShownAt;
  progress.width = 0;
  progress.percent = -1;
  progress.roomAsked = false;
  progress.fits = false;
}

void ShowProgressIfDue(TerminalProgress& progress, uint64_t produced, uint64_t total) {
  auto now = std::chrono::steady_clock::now();
  if (now - progress.nameShownAt < PROGRESS_AFTER) return;
  if (progress.percent >= 0 && now - progress.shownAt < std::chrono::milliseconds(PROGRESS_EVERY_MS)) return;
  // The widest text, " 100%", must end before the line's last column: a
  // console that writes there moves to the next line, and the backspaces
  // that erase it would stop at that line's start.
  if (!progress.roomAsked) {
    progress.roomAsked = true;
    progress.fits = ConsoleColumnsLeft() > sizeof " 100%" - 1;
  }
  if (!progress.fits) return;
  int percent = total == 0 || produced >= total ? 100 : static_cast<int>(produced * 100 / total);
  if (percent == progress.percent) return;
  // Backspaces to the end of the name, then the new text over the old:
  // they stay within the line, on any terminal and the Windows console.
  char text[8];
  int length = std::snprintf(text, sizeof text, " %d%%", percent);
  Repeat('\b', progress.width);
  std::fputs(text, stdout);
  unsigned width = static_cast<unsigned>(length);
  if (width < progress.width) {
    Repeat(' ', progress.width - width);
    Repeat('\b', progress.width - width);
  }
  progress.width = width;
  std::fflush(stdout);
  progress.percent = percent;
  progress.shownAt = now;
}

void EraseProgress(TerminalProgress& progress) {
  if (progress.width == 0) return;
  Repeat('\b', progress.width);
  Repeat(' ', progress.width);
  Repeat('\b', progress.width);
  std::fflush(stdout);
  progress.width = 0;
  progress.percent = -1;
}

// Windows side of standard output and the console: UTF-8 path texts
// reach a console as UTF-16, and the console's own calls tell where the
// cursor is and who shares the console.
#include "platform/console.h"

#include <io.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/path_conversion.h"

namespace {

bool IsConsole(DWORD handle) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(handle), &mode) != 0;
}

}  // namespace

// Flushed first, so that the text lands after what printf holds.
void PrintPathTextOn(std::FILE* stream, const char* text) {
  const bool toStdout = stream == stdout;
  if (PathTextsAreUtf8() && (toStdout ? StdoutIsConsole() : IsConsole(STD_ERROR_HANDLE))) {
    std::fflush(stream);
    int units = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    auto* wide = units > 0 ? static_cast<wchar_t*>(std::malloc(sizeof(wchar_t) * static_cast<size_t>(units))) : nullptr;
    DWORD written = 0;
    bool shown = wide != nullptr && MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, units) == units &&
                 WriteConsoleW(GetStdHandle(toStdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE), wide,
                               static_cast<DWORD>(units - 1), &written, nullptr);
    std::free(wide);
    if (shown) return;
  }
  std::fputs(text, stream);
}

void PrintPathText(const char* text) { PrintPathTextOn(stdout, text); }

// A console, not any character device: NUL is one too, and taken for a
// terminal it was written a character at a time.
bool StdoutIsTerminal() { return IsConsole(STD_OUTPUT_HANDLE); }

bool StderrIsTerminal() { return IsConsole(STD_ERROR_HANDLE); }

// Pipes and files can't be told apart by their handles alone; consoles
// are the case that matters, where the two streams interleave on screen.
bool StderrIsStdout() { return IsConsole(STD_OUTPUT_HANDLE) && IsConsole(STD_ERROR_HANDLE); }

unsigned ConsoleColumnsLeft() {
  std::fflush(stdout);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info) || info.dwSize.X <= 0) return UINT_MAX;
  return info.dwCursorPosition.X < info.dwSize.X ? static_cast<unsigned>(info.dwSize.X - info.dwCursorPosition.X) : 0;
}

// GetConsoleProcessList gives the number of processes even when their
// identifiers don't fit, and 0 without a console. GetConsoleMode succeeds
// only on a console's own handles.
ConsoleAttachment AttachedConsole() {
  DWORD ids[2];
  DWORD mode = 0;
  ConsoleAttachment console;
  console.processes = GetConsoleProcessList(ids, 2);
  console.inputIsConsole = GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
  console.outputIsConsole = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
  return console;
}

// The console reads a line at a time: a read returns once Enter is
// pressed, with the line and "\r\n". Closing the window or Ctrl-C reach
// the console control handler, which ends the process.
void WaitForEnterOnConsole() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  FlushConsoleInputBuffer(input);
  char typed[256];
  DWORD count = 0;
  while (ReadConsoleA(input, typed, sizeof typed, &count, nullptr) != 0 && count > 0) {
    if (std::memchr(typed, '\n', count) != nullptr || std::memchr(typed, '\r', count) != nullptr) return;
  }
}

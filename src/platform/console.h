// Standard output and the console: lines that name a path, what the
// terminal or console shows, and the console a run is attached to.
#pragma once

#include <cstdio>

// Prints a path text on standard output, after what printf has buffered.
// On Windows, UTF-8 texts go to a console through WriteConsoleW, so that
// every character shows whatever the console's code page; otherwise the
// bytes are written as they are.
void PrintPathText(const char* text);

// A console line that names a path: before, the path text, after.
inline void PrintPathMessage(const char* before, const char* path, const char* after) {
  std::fputs(before, stdout);
  PrintPathText(path);
  std::fputs(after, stdout);
}

// The same on another stream (stdout or stderr).
void PrintPathTextOn(std::FILE* stream, const char* text);

bool StdoutIsTerminal();
bool StderrIsTerminal();
// Whether standard error is the same file as standard output (a terminal,
// or both sent to one file or pipe), where writing through one stream
// keeps the two in order.
bool StderrIsStdout();
// Columns left on standard output's console line from the cursor to the
// line's end, where the system reports the cursor (a Windows console:
// writing into the last column moves it to the next line, where a
// backspace no longer reaches back); UINT_MAX where it does not (Linux, a
// file or a pipe). What printf holds is written first.
unsigned ConsoleColumnsLeft();

// How the program meets a console (on Windows): how many processes are
// attached to its console (GetConsoleProcessList: 1 when Windows made the
// console for it alone, 0 without a console), and whether standard input
// and output are that console rather than redirected. Linux has no such
// console: none attached, neither stream on it.
struct ConsoleAttachment {
  unsigned processes;
  bool inputIsConsole;
  bool outputIsConsole;
};
ConsoleAttachment AttachedConsole();
// Waits until Enter is pressed on the console of standard input, or the
// input ends; what was typed before is dropped first, so that a key
// pressed during the run can't end the wait. On Linux, a line of
// standard input.
void WaitForEnterOnConsole();

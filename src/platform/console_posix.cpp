// Linux side of standard output and the console: the bytes of a path
// text are printed as they are, and no console is ever attached.
#include "platform/console.h"

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

void PrintPathText(const char* text) { std::fputs(text, stdout); }

void PrintPathTextOn(std::FILE* stream, const char* text) { std::fputs(text, stream); }

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

bool StderrIsStdout() {
  struct stat out, err;
  if (fstat(STDOUT_FILENO, &out) != 0 || fstat(STDERR_FILENO, &err) != 0) return false;
  return out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

// A terminal's cursor is only known by asking the terminal, whose answer
// would come on standard input.
unsigned ConsoleColumnsLeft() { return UINT_MAX; }

ConsoleAttachment AttachedConsole() { return {0, false, false}; }

void WaitForEnterOnConsole() {
  for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
  }
}

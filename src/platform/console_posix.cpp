// Linux side of standard output and the console: the bytes of a path
// text are printed as they are, and no console is ever attached.
#include "platform/console.h"

#include <climits>
#include <unistd.h>

void PrintPathText(const char* text) { std::fputs(text, stdout); }

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

// A terminal's cursor is only known by asking the terminal, whose answer
// would come on standard input.
unsigned ConsoleColumnsLeft() { return UINT_MAX; }

ConsoleAttachment AttachedConsole() { return {0, false, false}; }

void WaitForEnterOnConsole() {
  for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
  }
}

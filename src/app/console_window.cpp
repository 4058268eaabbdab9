/*
 * Decides whether a run waits for Enter before its console closes, and prompts for it.
 */
#include "app/console_window.h"

#include <cstdio>

bool WaitsBeforeClosing(const ConsoleAttachment& console) {
  return console.processes == 1 && console.inputIsConsole && console.outputIsConsole;
}

void WaitForEnterToClose() {
  std::printf("Press Enter to close this window.\n");
  std::fflush(stdout);
  WaitForEnterOnConsole();
}

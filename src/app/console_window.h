// A console window of varnox's own. Started from Explorer (an index file
// dropped on varnox.exe, or a double-click), varnox gets a console that
// Windows made for it alone and closes the moment it ends, taking the
// lines, the total and any error with it. Such a run waits for Enter
// before it ends; every other run never waits.
#pragma once

#include "platform/console.h"

// Whether the run waits before it ends: only when varnox is the one
// process on its console, so that no shell, script or terminal stays to
// show what it printed, and both standard input and output are that
// console, so that the prompt is seen and Enter can reach it.
bool WaitsBeforeClosing(const ConsoleAttachment& console);

// Prints the line that asks for Enter and waits for it (or for the window
// to be closed).
void WaitForEnterToClose();

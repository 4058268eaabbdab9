// Signals, and on Windows the console's control events: how an interrupt
// ends the program, and what it leaves.
#pragma once

// Called once at start-up. A closed standard output and a write past the
// file size limit become failed writes instead of ending the program
// (SIGPIPE, SIGXFSZ). An interrupt (SIGINT, SIGTERM, SIGHUP; on Windows
// Ctrl-C, Ctrl-Break, closing the console) removes the output file every
// writer is writing, then ends the program as the interrupt ends it by
// default.
// Interrupts that were ignored when varnox started (nohup) stay ignored.
void InstallSignalHandling();

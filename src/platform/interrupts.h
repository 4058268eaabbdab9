// The interrupts that remove the output files being written, for this
// folder's *_posix.cpp and *_win32.cpp files only.
#pragma once

#ifndef _WIN32

#include <csignal>

// The signals that remove the output files being written. Worker threads
// block them, so that they reach the main thread, writer 0.
inline constexpr int INTERRUPTS[] = {SIGINT, SIGTERM, SIGHUP};

#endif

// The few system calls varnox makes, behind one header.
//
// The program is written against the Windows calls it needs (path texts with
// backslashes, FILETIME stamps). On Windows they are the system's own; on
// Linux platform_posix.cpp gives each one the behaviour the program relies
// on, turning backslashes into '/' where a path meets the system. This is
// the only header with platform conditionals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/charset.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/name_case.h"
#include "platform/output_folder.h"
#include "platform/paths.h"
#include "platform/threads.h"

// The runtime facilities, under names of our own on both systems.

// Called once at start-up. A closed standard output and a write past the
// file size limit become failed writes instead of ending the program
// (SIGPIPE, SIGXFSZ). An interrupt (SIGINT, SIGTERM, SIGHUP; on Windows
// Ctrl-C, Ctrl-Break, closing the console) removes the output file every
// writer is writing, then ends the program as the interrupt ends it by
// default.
// Interrupts that were ignored when varnox started (nohup) stay ignored.
void InstallSignalHandling();


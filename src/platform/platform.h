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
#include "platform/signals.h"
#include "platform/threads.h"

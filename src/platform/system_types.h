// <windows.h> for the platform headers on Windows, where the platform files
// call the system; nothing on Linux. The rest of the program speaks its
// own types (FileTimeStamp, PATH_LIMIT), never Windows' ones. Platform
// conditionals stay in this folder: each concern has its header and a
// _posix.cpp and _win32.cpp pair.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// Keeps <windows.h> from defining min and max as macros, which would break
// std::min and std::max in the shared code.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// "An operation is not supported on a directory": a folder stands where a
// file goes. Older MinGW headers lack it.
#ifndef ERROR_DIRECTORY_NOT_SUPPORTED
#define ERROR_DIRECTORY_NOT_SUPPORTED 336L
#endif

#else  // POSIX


#endif

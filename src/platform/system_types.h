// The Windows types and limits the platform calls are written with, for
// every platform header.
//
// The program is written against the Windows calls it needs (path texts
// with backslashes, FILETIME stamps). On Windows they are the system's
// own; on Linux the *_posix.cpp files of this folder give each one the
// behaviour the program relies on, turning backslashes into '/' where a
// path meets the system. Platform conditionals stay in this folder: each
// concern has its header and a _posix.cpp and _win32.cpp pair.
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

typedef uint32_t DWORD;
typedef char* LPSTR;
typedef const char* LPCSTR;

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

#define MAX_PATH 260

#endif

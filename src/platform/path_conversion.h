// How the platform files hand the program's path texts to the system.
// For this folder's *_posix.cpp and *_win32.cpp files only; the rest of
// the program passes path texts as they are (platform/paths.h).
#pragma once

#include "platform/paths.h"

#ifdef _WIN32

// Path texts are UTF-8 and go to the wide calls; decided once, before any
// path is used and before any other thread starts.
bool PathTextsAreUtf8();
// Standard output is a console, which takes UTF-8 path texts as UTF-16.
bool StdoutIsConsole();

// A path text in UTF-16, for the wide calls.
using WidePath = wchar_t[PATH_TEXT_SIZE];

// False when the text is not UTF-8 or does not fit.
bool ToWidePath(const char* path, WidePath& wide);

#else  // POSIX

#include <climits>

// Copies path into buf with every '\' turned into '/'. False (errno
// ENAMETOOLONG) when it does not fit.
bool ToSystemPath(const char* path, char (&buf)[PATH_MAX]);

#endif

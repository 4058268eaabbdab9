// Path texts and the working directory: the form every path takes inside
// the program, the calls that take a path text, and the folder relative
// paths start from.
#pragma once

#include <cstddef>

#include "platform/errors.h"
#include "platform/system_types.h"

#ifdef _WIN32

// On Windows '/x' and '/xyz' are the switch: no path begins with '/'.
inline constexpr bool PATHS_MAY_BEGIN_WITH_SLASH = false;

// Windows drops the dots and spaces that end a file name and keeps the
// device names (CON, NUL, COM1, ...) in every folder.
inline constexpr bool WINDOWS_FILE_NAMES = true;

// A Windows program works from its own folder: relative paths resolve
// against the folder that holds varnox.exe, as users of the archive's home
// system expect.
inline constexpr bool WORKS_FROM_EXECUTABLE_FOLDER = true;

#else  // POSIX

// Absolute paths begin with '/', so only "/x" and "/X" are taken for the switch.
inline constexpr bool PATHS_MAY_BEGIN_WITH_SLASH = true;

// A file name is the bytes it is made of: "..." and "CON" are names like any other.
inline constexpr bool WINDOWS_FILE_NAMES = false;

// A Unix program works from the folder it was started in.
inline constexpr bool WORKS_FROM_EXECUTABLE_FOLDER = false;


#endif

// Makes the folder that holds the running executable the working
// directory; where it can't be found or entered, the working directory
// stays. On Windows through the wide calls, so that a folder named in any
// script is found as it is named, never as the system's code page would
// spell it (a letter it lacks becomes another, or '?').
void EnterExecutableFolder();

// Path texts: every path inside the program is a narrow text. On Linux it
// is bytes. On Windows it is in the system's ANSI code page and reaches the
// ANSI calls, unless TakeArgumentsAsTyped makes it UTF-8: then it reaches
// the wide calls, so that names of any code page arrive whole. The path
// limit is PATH_LIMIT - 1 characters (Windows' MAX_PATH, on both systems):
// bytes, or UTF-16 units for UTF-8 texts on Windows. No UTF-16 unit takes
// more than three bytes of UTF-8, so any path text within the limit fits
// this buffer.
inline constexpr size_t PATH_LIMIT = 260;
inline constexpr size_t PATH_TEXT_SIZE = 3 * PATH_LIMIT;

// Where the command line's narrow form may lose characters (Windows, whose
// ANSI arguments turn letters the code page lacks into look-alikes), takes
// *argc and *argv again from its wide form (kept until the program ends).
// With unicode (--charset), or when an argument holds a character the
// system's code page lacks, path texts are UTF-8 from here on, so that
// any character arrives whole: Unicode. Otherwise they stay in the
// system's code page: SystemCodePage. NotTaken, with nothing changed, when
// an argument is not Unicode or memory ran out. On Linux, where path texts
// are the system's bytes, nothing changes: SystemCodePage.
enum class PathTexts { SystemCodePage, Unicode, NotTaken };
PathTexts TakeArgumentsAsTyped(int* argc, char*** argv, bool unicode);

// A name stored in the system's code page as UTF-8, for path texts made
// Unicode without --charset: converted as the system's own narrow calls
// would read it. False when it does not fit (or on Linux, never asked).
bool ConvertSystemCodePageName(const char* name, char* out, size_t outSize);

// What the path limit counts of text: below PATH_LIMIT, it fits.
size_t PathTextLength(const char* text);

// Appends '\' to the path text (in PATH_TEXT_SIZE bytes) unless it ends
// with one or would then pass the path limit. On Windows with ANSI texts
// this is PathAddBackslashA, which reads the text in the system's code
// page.
void AddBackslash(char* path);

// The path as Windows names what it creates: each component without the
// dots and spaces that end it ("out " is made as "out", and "out \a"
// would then not be found). Components of dots and spaces alone stay.
// Nothing on Linux, where those are plain names.
void TrimAsWindowsNames(char* path);

// Whether the path names an existing directory (GetFileAttributes).
bool DirectoryExists(const char* path);
// Creates one directory (CreateDirectory); false when it could not.
bool CreateOneDirectory(const char* path);

// Creates one directory. On failure ENOENT means a component of the path
// is missing (or the path is unusable), so that creating deeper levels is
// pointless.
SystemOutcome MakeDirectory(const char* path);

// First occurrence of ch in text, stepping over whole characters of the
// process's multibyte code page (of UTF-8 once path texts are); nullptr
// when absent.
char* FindCharMultibyte(char* text, char ch);

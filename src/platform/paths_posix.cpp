// Linux side of path texts and the working directory. Paths keep their
// Windows form inside the program; every backslash becomes '/' here, at
// the system boundary (ToSystemPath, which the other platform files use
// too).
#include "platform/paths.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/path_conversion.h"

bool ToSystemPath(const char* path, char (&buf)[PATH_MAX]) {
  size_t i = 0;
  for (; path[i] != '\0'; ++i) {
    if (i + 1 >= sizeof buf) {
      errno = ENAMETOOLONG;
      return false;
    }
    buf[i] = path[i] == '\\' ? '/' : path[i];
  }
  buf[i] = '\0';
  return true;
}

void EnterExecutableFolder() {
  char target[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", target, sizeof target);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return;
  target[n] = '\0';
  char* lastSlash = std::strrchr(target, '/');
  if (lastSlash == nullptr) return;
  lastSlash[1] = '\0';
  if (chdir(target) != 0) return;  // stays where it was
}

// Paths are the system's bytes, and so are the arguments: UTF-8 names from
// --charset are already what the system takes.
PathTexts TakeArgumentsAsTyped(int*, char***, bool) { return PathTexts::SystemCodePage; }

bool ConvertSystemCodePageName(const char*, char*, size_t) { return false; }

size_t PathTextLength(const char* text) { return std::strlen(text); }

bool DirectoryExists(const char* path) {
  char sys[PATH_MAX];
  struct stat st;
  return ToSystemPath(path, sys) && stat(sys, &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateOneDirectory(const char* path) {
  char sys[PATH_MAX];
  return ToSystemPath(path, sys) && mkdir(sys, 0777) == 0;
}

void AddBackslash(char* path) {
  size_t length = std::strlen(path);
  if ((length > 0 && path[length - 1] == '\\') || length + 1 >= PATH_LIMIT) return;
  path[length] = '\\';
  path[length + 1] = '\0';
}

void TrimAsWindowsNames(char*) {}

SystemOutcome MakeDirectory(const char* path) {
  char sys[PATH_MAX];
  if (!ToSystemPath(path, sys)) return FailedWith(ENOENT);
  if (mkdir(sys, 0777) == 0) return SYSTEM_OK;
  // A path too long to use is a missing level, as the Windows runtime
  // reports it; a file in the way (ENOTDIR) says so.
  return FailedWith(errno == ENAMETOOLONG ? ENOENT : errno);
}

// No separator byte occurs inside a UTF-8 character, so a byte search is
// a character search here.
char* FindCharMultibyte(char* text, char ch) { return std::strchr(text, ch); }

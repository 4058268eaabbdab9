// Windows side of path texts and the working directory. Path texts reach
// the ANSI calls as they are, or, once they are UTF-8 (--charset), the
// wide calls as UTF-16 (ToWidePath, which the other platform files use
// too).
#include "platform/paths.h"

#include <direct.h>
#include <mbstring.h>

#include <shellapi.h>
#include <shlwapi.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/path_conversion.h"

// Arguments reach main as they were typed: the mingw-w64 start-up code
// expands no wildcards when this is 0.
extern "C" {
int _dowildcard = 0;
}

namespace {

bool utf8Paths = false;
bool stdoutIsConsole = false;

}  // namespace

bool PathTextsAreUtf8() { return utf8Paths; }
bool StdoutIsConsole() { return stdoutIsConsole; }

bool ToWidePath(const char* path, WidePath& wide) {
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, PATH_TEXT_SIZE) > 0;
}

// GetModuleFileNameA would give the path in the system's code page, where
// letters it lacks become others (a fullwidth T a plain one) and the
// folder entered may be another or none. A path longer than MAX_PATH is
// kept whole; entering it may still fail where long paths are off.
void EnterExecutableFolder() {
  constexpr DWORD LONGEST_PATH = 32768;
  auto* path = static_cast<wchar_t*>(std::malloc(sizeof(wchar_t) * LONGEST_PATH));
  if (path == nullptr) return;
  DWORD length = GetModuleFileNameW(nullptr, path, LONGEST_PATH);
  wchar_t* lastBackslash = length == 0 || length >= LONGEST_PATH ? nullptr : std::wcsrchr(path, L'\\');
  if (lastBackslash != nullptr) {
    lastBackslash[1] = L'\0';
    SetCurrentDirectoryW(path);
  }
  std::free(path);
}

namespace {

// The arguments in one block (the pointers, then the texts) in codePage,
// kept until the program ends. nullptr when one has a character the code
// page lacks (no best fit: a fullwidth T stays no T), or memory ran out.
char** ArgumentsIn(UINT codePage, wchar_t** wide, int count) {
  const DWORD flags = codePage == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  size_t size = (static_cast<size_t>(count) + 1) * sizeof(char*);
  for (int i = 0; i < count; ++i) {
    BOOL lacking = FALSE;
    int bytes = WideCharToMultiByte(codePage, flags, wide[i], -1, nullptr, 0, nullptr,
                                    codePage == CP_UTF8 ? nullptr : &lacking);
    if (bytes <= 0 || lacking) return nullptr;
    size += static_cast<size_t>(bytes);
  }
  auto** texts = static_cast<char**>(std::malloc(size));
  if (texts == nullptr) return nullptr;
  char* text = reinterpret_cast<char*>(texts + count + 1);
  char* end = reinterpret_cast<char*>(texts) + size;
  for (int i = 0; i < count; ++i) {
    texts[i] = text;
    text += WideCharToMultiByte(codePage, flags, wide[i], -1, text, static_cast<int>(end - text), nullptr, nullptr);
  }
  texts[count] = nullptr;
  return texts;
}

}  // namespace

PathTexts TakeArgumentsAsTyped(int* argc, char*** argv, bool unicode) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return PathTexts::NotTaken;
  // Arguments the system's code page holds keep its path texts, and the
  // names their bytes; any other goes to UTF-8, as --charset does. A lone
  // surrogate, which no UTF-8 can hold, fails both.
  char** texts = unicode ? nullptr : ArgumentsIn(CP_ACP, wide, count);
  PathTexts taken = PathTexts::SystemCodePage;
  if (texts == nullptr) {
    texts = ArgumentsIn(CP_UTF8, wide, count);
    taken = PathTexts::Unicode;
  }
  LocalFree(wide);
  if (texts == nullptr) return PathTexts::NotTaken;
  *argc = count;
  *argv = texts;
  if (taken == PathTexts::Unicode) {
    utf8Paths = true;
    DWORD mode = 0;
    stdoutIsConsole = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
  }
  return taken;
}

// As the ANSI calls read the name: leniently, a byte that is no character
// of the code page made the default character.
bool ConvertSystemCodePageName(const char* name, char* out, size_t outSize) {
  WidePath wide;
  if (MultiByteToWideChar(CP_ACP, 0, name, -1, wide, PATH_TEXT_SIZE) <= 0) return false;
  int size = outSize < INT_MAX ? static_cast<int>(outSize) : INT_MAX;
  return WideCharToMultiByte(CP_UTF8, 0, wide, -1, out, size, nullptr, nullptr) > 0;
}

// UTF-8 never has more than 3 bytes for one UTF-16 unit, and its 4-byte
// characters are surrogate pairs: 2 units.
size_t PathTextLength(const char* text) {
  if (!utf8Paths) return std::strlen(text);
  size_t units = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    if ((*p & 0xC0) != 0x80) ++units;
    if (*p >= 0xF0) ++units;
  }
  return units;
}

// No trail byte of a double-byte code page, nor of UTF-8, is a dot or a
// space: a byte that is one ends a character.
void TrimAsWindowsNames(char* path) {
  char* out = path;
  const char* component = path;
  for (const char* p = path;; ++p) {
    if (*p != '\0' && *p != '\\' && *p != '/') continue;
    const char* end = p;
    while (end > component && (end[-1] == '.' || end[-1] == ' ')) --end;
    if (end == component) end = p;  // only dots and spaces: kept
    // A drive's colon or the root stay as they are.
    std::memmove(out, component, static_cast<size_t>(end - component));
    out += end - component;
    *out++ = *p;
    if (*p == '\0') break;
    component = p + 1;
  }
}

void AddBackslash(char* path) {
  size_t length = std::strlen(path);
  if (!utf8Paths) {
    // A 259-byte text has no room for the backslash. Some PathAddBackslashA
    // implementations (Wine's) append it anyway, past MAX_PATH: ask only
    // when it fits.
    if (length + 1 < MAX_PATH) PathAddBackslashA(path);
    return;
  }
  // No byte of a UTF-8 character is 0x5C but the backslash itself.
  if ((length > 0 && path[length - 1] == '\\') || PathTextLength(path) + 1 >= MAX_PATH) return;
  path[length] = '\\';
  path[length + 1] = '\0';
}

bool DirectoryExists(const char* path) {
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
  WidePath wide;
  if (!utf8Paths) {
    attributes = GetFileAttributesA(path);
  } else if (ToWidePath(path, wide)) {
    attributes = GetFileAttributesW(wide);
  }
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool CreateOneDirectory(const char* path) {
  WidePath wide;
  if (!utf8Paths) return CreateDirectoryA(path, nullptr) != 0;
  return ToWidePath(path, wide) && CreateDirectoryW(wide, nullptr) != 0;
}

// The runtime's _mkdir reports the system errors of a missing or unusable
// path component (path not found, bad drive, name too long, ...) as ENOENT
// and an existing directory as EEXIST: the rule the parent walk relies on.
// _wmkdir, over CreateDirectoryW, reports them alike.
SystemOutcome MakeDirectory(const char* path) {
  WidePath wide;
  if (utf8Paths && !ToWidePath(path, wide)) return FailedWith(ENOENT);
  const int made = utf8Paths ? _wmkdir(wide) : _mkdir(path);
  return made == 0 ? SYSTEM_OK : FailedWith(errno);
}

// Steps over double-byte characters of the process's code page, so that a
// trail byte of 0x5C is never taken for a separator. No byte inside a
// UTF-8 character is ASCII.
char* FindCharMultibyte(char* text, char ch) {
  if (utf8Paths) return std::strchr(text, ch);
  unsigned char* found = _mbschr(reinterpret_cast<unsigned char*>(text), static_cast<unsigned char>(ch));
  return reinterpret_cast<char*>(found);
}

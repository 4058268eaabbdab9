// Windows side of FoldNameCase: names as NTFS compares them, every
// UTF-16 unit upper-cased by the system's own table.
#include "platform/name_case.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/path_conversion.h"

namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool FoldAsciiCase(const char* name, char* out, size_t outSize) {
  size_t length = std::strlen(name);
  if (length >= outSize) return false;
  for (size_t i = 0; i <= length; ++i) out[i] = Upper(name[i]);
  return true;
}

}  // namespace

// NTFS compares names by upper-casing each UTF-16 unit with its table.
// LCMapStringEx with LCMAP_UPPERCASE and without LCMAP_LINGUISTIC_CASING
// maps by the system's file-system casing rules, one unit for one, and in
// the invariant locale it does so whatever the user's language (no
// Turkish dotless i). Where it folds more than a volume's own table, two
// names only share a key, and an entry waits that need not.
bool ReadsAsUnsafeName(const char*) { return false; }

bool FoldNameCase(const char* name, bool utf8, char* out, size_t outSize) {
  if (outSize == 0) return false;
  UINT codePage = utf8 || PathTextsAreUtf8() ? CP_UTF8 : CP_ACP;
  // The ANSI calls turn bytes that are no character of the code page into
  // a default character, and so does the lenient conversion: the key is
  // the name the system makes, so two such names that become one file
  // share it.
  DWORD strict = codePage == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
  int units = MultiByteToWideChar(codePage, strict, name, -1, nullptr, 0);
  // Not UTF-8: with UTF-8 path texts no file of that name is ever made.
  if (units <= 0) return FoldAsciiCase(name, out, outSize);
  // Every UTF-16 unit takes at least one byte of UTF-8.
  if (static_cast<size_t>(units) > outSize) return false;
  WidePath local[2];
  wchar_t* wide = local[0];
  wchar_t* upper = local[1];
  if (static_cast<size_t>(units) > PATH_TEXT_SIZE) {
    wide = static_cast<wchar_t*>(std::malloc(2 * sizeof(wchar_t) * static_cast<size_t>(units)));
    if (wide == nullptr) return false;
    upper = wide + units;
  }
  bool folded = MultiByteToWideChar(codePage, strict, name, -1, wide, units) == units &&
                LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide, units, upper, units, nullptr, nullptr,
                              0) == units;
  int size = outSize < INT_MAX ? static_cast<int>(outSize) : INT_MAX;
  folded = folded && WideCharToMultiByte(CP_UTF8, 0, upper, units, out, size, nullptr, nullptr) > 0;
  if (wide != local[0]) std::free(wide);
  return folded;
}

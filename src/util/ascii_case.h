// Letter case of ASCII alone, as device names and code page names take it.
#pragma once

#include <cstddef>

inline char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether the first length bytes of text are word (in capitals), letter
// case aside.
inline bool EqualsIgnoringCase(const char* text, size_t length, const char* word) {
  size_t i = 0;
  for (; word[i] != '\0'; ++i) {
    if (i == length || AsciiUpper(text[i]) != word[i]) return false;
  }
  return i == length;
}

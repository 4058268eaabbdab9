// Letter case of ASCII alone, as device names and code page names take it.
#pragma once

inline char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

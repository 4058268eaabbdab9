// The charset of archived names, for --charset.
#pragma once

#include <cstddef>

// Conversion of archived names from a code page (a name such as CP932 or
// CP949: iconv's names on Linux, the same names mapped to code page
// numbers on Windows) to UTF-8.
struct NameCharset;
// nullptr when the code page is unknown to the system.
NameCharset* OpenNameCharset(const char* codePage);
void CloseNameCharset(NameCharset* charset);
// Converts the zero-terminated name into out (outSize bytes, terminator
// included). False when a byte sequence is not a character of the code
// page, or the result does not fit.
bool ConvertName(NameCharset* charset, const char* name, char* out, size_t outSize);

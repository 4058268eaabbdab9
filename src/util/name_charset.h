// The code pages of archived names, for --charset: each a table of its
// characters, the same on every system, so that a name gives the same
// characters wherever it is extracted.
#pragma once

#include <cstddef>
#include <cstdint>

// A code page: what each byte is, and for a page of two-byte characters
// what each pair after a lead byte is. 0 in a table is no character.
struct NameCharset {
  const char* name;
  const uint16_t* singles;  // 256 entries, LEAD_BYTE for a lead byte; nullptr for UTF-8
  const uint16_t* pairs;    // 128 * 256 entries, from lead byte 0x80; nullptr for one-byte pages
};
inline constexpr uint16_t LEAD_BYTE = 0xFFFF;

// The code page of that name (letter case aside), with a few of iconv's
// other names for the same table; nullptr when it is none of them.
const NameCharset* FindNameCharset(const char* name);
// For a name FindNameCharset refuses that names a code page close to one
// it knows (GB2312, BIG5, SHIFT_JIS, ...): the Windows code page to use
// instead. nullptr otherwise.
const char* NameCharsetInstead(const char* name);
// The code pages FindNameCharset knows, by their own names, one after
// another: index 0 and up until nullptr.
const char* NameCharsetAt(size_t index);

// Converts the zero-terminated name into UTF-8 in out (outSize bytes,
// terminator included). False when a byte sequence is no character of the
// code page (in UTF-8: a malformed, overlong or surrogate sequence, or
// beyond U+10FFFF), or the result does not fit.
bool ConvertName(const NameCharset* charset, const char* name, char* out, size_t outSize);

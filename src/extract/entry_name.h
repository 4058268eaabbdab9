// An entry's name: assembled from its chain of 60-byte segments, then
// checked before anything is written under it.
#pragma once

#include <cstdint>

#include "index/archive_tables.h"

// A name fills at most four segments; with its terminator it fits here.
inline constexpr uint32_t NAME_BUFFER_SIZE = 260;
inline constexpr uint32_t NAME_MAX_SEGMENTS = 4;
// A name converted to UTF-8 from another code page: up to three bytes for
// each stored byte. Too long a result is then refused by the path limit.
inline constexpr uint32_t CONVERTED_NAME_SIZE = 3 * NAME_BUFFER_SIZE;

enum class NameResult {
  Complete,
  BadLink,  // a link points past the end of names
  TooLong,  // four segments without an end while the chain goes on (or loops)
};

// Fills name (NAME_BUFFER_SIZE bytes) from the chain starting at nameLink.
// The chain is followed only until the text ends (a zero byte) or the chain
// does. Whatever the result, name holds the text as far as it was resolved.
NameResult ResolveName(uint32_t nameLink, const RecordList<NameSegment>& names, char* name);

// True when writing name under the output directory stays inside it: the
// name is relative (no leading separator, no drive) and has no ".."
// component. Both '\' and '/' separate components. With windowsFileNames
// (the system's WINDOWS_FILE_NAMES) it also refuses what Windows would not
// take as a plain file or folder of that name: a component of dots and
// spaces other than ".", which may act as "..", device names such as
// CON, NUL.txt or com1, and a ':' anywhere, which would name an alternate
// data stream of another file. utf8 says the name is UTF-8 text (converted
// from another code page), not in the system's code page.
enum class NameRefusal : uint8_t {
  None,           // safe
  Absolute,       // a leading separator
  Drive,          // "C:" and the like
  Colon,          // a ':' elsewhere (Windows file names)
  DotDot,         // a ".." component
  DotsAndBlanks,  // a component of dots and spaces (Windows file names)
  Device,         // a device name (Windows file names)
  ReadLeniently,  // read as exFAT reads UTF-8, a component is ".", "..", a separator or a lone surrogate
};
// Which rule refuses the name, the first that does in the order above.
NameRefusal RefusalOf(const char* name, bool windowsFileNames, bool utf8 = false);
inline bool IsSafeName(const char* name, bool windowsFileNames, bool utf8 = false) {
  return RefusalOf(name, windowsFileNames, utf8) == NameRefusal::None;
}

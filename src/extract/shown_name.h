// An archived name as a terminal is given it. The name comes from the
// archive, so whoever made the archive chooses its bytes: raw, an escape
// sequence in a name could set the window title, wipe or move lines, and a
// line feed could print a total line of its own. On a terminal every
// control is shown as '?' instead, as ls does; elsewhere (a file, a pipe)
// the name stays byte for byte, which scripts rely on.
#pragma once

#include <cstddef>

// Copies name into out (outSize bytes, terminator included), with each
// control shown as one '?': every byte below 0x20 and 0x7F, and, when the
// name is UTF-8 (converted from another code page), the C1 controls
// U+0080 to U+009F (C2 80 to C2 9F) as well. Without utf8 the name is
// bytes of a code page, whose C1 positions are characters (in CP1252 or
// CP932 0x80 to 0x9F are letters or lead bytes), so only the byte rule
// applies. The result is never longer than the name: an out as large as
// the name's buffer always holds it whole; a smaller one gets as much as
// fits, terminated.
void ShowNameOnTerminal(const char* name, bool utf8, char* out, size_t outSize);

#include "extract/shown_name.h"

namespace {

// The C0 controls and DEL. In UTF-8 these bytes are never part of a longer
// character, and in the double-byte code pages (CP932, CP936, CP949,
// CP950) no trail byte is below 0x40 or 0x7F, so replacing them never
// splits a character.
bool IsControlByte(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// C2 80 to C2 9F: U+0080 to U+009F. A C2 byte in UTF-8 always leads a
// character, so the pair can't be the middle of another one.
bool IsC1Control(const unsigned char* text) { return text[0] == 0xC2 && text[1] >= 0x80 && text[1] <= 0x9F; }

}  // namespace

void ShowNameOnTerminal(const char* name, bool utf8, char* out, size_t outSize) {
  if (outSize == 0) return;
  const auto* in = reinterpret_cast<const unsigned char*>(name);
  size_t used = 0;
  while (*in != 0 && used + 1 < outSize) {
    if (IsControlByte(*in)) {
      out[used++] = '?';
      in += 1;
    } else if (utf8 && IsC1Control(in)) {
      out[used++] = '?';
      in += 2;
    } else {
      out[used++] = static_cast<char>(*in);
      in += 1;
    }
  }
  out[used] = '\0';
}

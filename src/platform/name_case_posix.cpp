// Linux side of FoldNameCase: names as the most permissive of the file
// systems an output folder may be on would compare them. exFAT, vfat,
// NTFS (ntfs3) and SMB shares take letters of either case for one, beyond
// ASCII too; ext4 and f2fs with casefolding compare names by Unicode full
// case folding after normalization, so `é` (U+00E9) and `e` + U+0301 are
// one name there. Folding more than a given file system does only makes
// an entry wait for those before it; folding less lets threads decide
// which of two entries writes a file.
#include <unicase.h>
#include <uninorm.h>
#include <unistr.h>

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

// The longest component a planned name can have: the path limit is far
// below this.
constexpr size_t LONGEST_COMPONENT = PATH_TEXT_SIZE;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Full case folding maps ASCII letters to small ones: a component that is
// not UTF-8 folds its ASCII letters the same way, so that it still meets
// a UTF-8 spelling of the same ASCII name.
size_t FoldAscii(const char* component, size_t length, char* out) {
  for (size_t i = 0; i < length; ++i) out[i] = AsciiLower(component[i]);
  return length;
}

// One component that is valid UTF-8, into out (room bytes): upper-cased
// first, as exFAT and NTFS compare names (one letter, dotless `ı`, has an
// upper case, `I`, whose folding is not its own), then fully case-folded
// and decomposed (NFD), as casefolding ext4 compares them. No component
// grows more than threefold. False when it does not fit.
bool FoldUnicode(const char* component, size_t length, char* out, size_t room, size_t* folded) {
  if (length > LONGEST_COMPONENT) return false;
  const auto* text = reinterpret_cast<const uint8_t*>(component);
  uint8_t upperBuffer[3 * LONGEST_COMPONENT];
  size_t upperLength = sizeof upperBuffer;
  uint8_t* upper = u8_toupper(text, length, nullptr, nullptr, upperBuffer, &upperLength);
  if (upper != upperBuffer) {
    std::free(upper);  // nullptr (no memory), or grown beyond the buffer
    return false;
  }
  *folded = room;
  auto* target = reinterpret_cast<uint8_t*>(out);
  uint8_t* result = u8_casefold(upper, upperLength, nullptr, UNINORM_NFD, target, folded);
  if (result != target) {
    std::free(result);
    return false;
  }
  return true;
}

}  // namespace

// Component by component, as the file systems compare them: one that is
// valid UTF-8 is folded as Unicode text, whatever --charset says (the
// bytes are what the file system reads as UTF-8); one that is not keeps
// its bytes but for ASCII letters. Pure ASCII, most names, takes the
// short way.
bool FoldNameCase(const char* name, bool, char* out, size_t outSize) {
  if (outSize == 0) return false;
  size_t written = 0;
  const char* component = name;
  for (const char* p = name;; ++p) {
    if (*p != '\0' && !IsSeparator(*p)) continue;
    size_t length = static_cast<size_t>(p - component);
    bool ascii = true;
    for (size_t i = 0; i < length && ascii; ++i) ascii = static_cast<unsigned char>(component[i]) < 0x80;
    size_t room = outSize - 1 - written;
    size_t folded = 0;
    if (ascii || u8_check(reinterpret_cast<const uint8_t*>(component), length) != nullptr) {
      if (length > room) return false;
      folded = FoldAscii(component, length, out + written);
    } else if (!FoldUnicode(component, length, out + written, room, &folded)) {
      return false;
    }
    written += folded;
    if (*p == '\0') break;
    if (written + 1 > outSize - 1) return false;
    out[written++] = *p;
    component = p + 1;
  }
  out[written] = '\0';
  return true;
}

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

#include "platform/name_case.h"
#include "platform/paths.h"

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

// What a lenient reader of UTF-8 makes of a component that is not valid
// UTF-8, written back as UTF-8 in its shortest form: exfat-fuse, for one,
// decodes every sequence by its lead byte alone, overlong forms
// (`\xC1\x81`, `\xE0\x81\x81`) included, and turns each code point into
// UTF-16, so that a pair of surrogates written one by one (CESU-8) is the
// character they encode. A lone surrogate stays, in the three bytes
// UTF-8 would give it (*loneSurrogate then says the text is still not
// UTF-8); a value beyond U+10FFFF keeps its low 20 bits above U+10000,
// as exfat-fuse's UTF-16 pair does. False when some bytes decode to
// nothing (a stray continuation byte, a sequence cut short): those are
// compared byte for byte. out needs length bytes: the shortest form of
// what a sequence decodes to is never longer than the sequence.
bool DecodeLeniently(const char* component, size_t length, char* out, size_t* outLength, bool* loneSurrogate) {
  const auto* in = reinterpret_cast<const unsigned char*>(component);
  auto* target = reinterpret_cast<unsigned char*>(out);
  size_t written = 0;
  uint32_t pendingHigh = 0;  // a high surrogate not yet written
  *loneSurrogate = false;
  auto put = [&](uint32_t c) {
    if (c < 0x80) {
      target[written++] = static_cast<unsigned char>(c);
    } else if (c < 0x800) {
      target[written++] = static_cast<unsigned char>(0xC0 | (c >> 6));
      target[written++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      target[written++] = static_cast<unsigned char>(0xE0 | (c >> 12));
      target[written++] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      target[written++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else {
      target[written++] = static_cast<unsigned char>(0xF0 | (c >> 18));
      target[written++] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
      target[written++] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      target[written++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    }
  };
  for (size_t i = 0; i < length;) {
    unsigned char lead = in[i];
    // The sequence's length from its lead byte's leading ones; 0 for a
    // continuation byte, 0xFE and 0xFF.
    size_t size = 1;
    while (size <= 7 && (lead & (0x80u >> (size - 1))) != 0) ++size;
    size = size == 1 ? 1 : size == 2 || size > 7 ? 0 : size - 1;
    if (size == 0 || size > length - i) return false;
    uint32_t c = size == 1 ? lead : lead & (0x7Fu >> size);
    for (size_t k = 1; k < size; ++k) {
      if ((in[i + k] & 0xC0) != 0x80) return false;
      c = (c << 6) | (in[i + k] & 0x3Fu);
    }
    i += size;
    // Beyond Unicode, exfat-fuse keeps what fits UTF-16's pair of
    // surrogates: U+110000 and the five-byte form of U+210000 are U+10000.
    if (c > 0x10FFFF) c = 0x10000 + ((c - 0x10000) & 0xFFFFF);
    if (pendingHigh != 0) {
      if (c >= 0xDC00 && c <= 0xDFFF) {
        put(0x10000 + ((pendingHigh - 0xD800) << 10) + (c - 0xDC00));
        pendingHigh = 0;
        continue;
      }
      put(pendingHigh);
      *loneSurrogate = true;
      pendingHigh = 0;
    }
    if (c >= 0xD800 && c <= 0xDBFF) {
      pendingHigh = c;
    } else {
      if (c >= 0xDC00 && c <= 0xDFFF) *loneSurrogate = true;
      put(c);
    }
  }
  if (pendingHigh != 0) {
    put(pendingHigh);
    *loneSurrogate = true;
  }
  *outLength = written;
  return true;
}

}  // namespace

bool ReadsAsUnsafeName(const char* name) {
  const char* component = name;
  for (const char* p = name;; ++p) {
    if (*p != '\0' && !IsSeparator(*p)) continue;
    const size_t length = static_cast<size_t>(p - component);
    bool ascii = true;
    for (size_t i = 0; i < length && ascii; ++i) ascii = static_cast<unsigned char>(component[i]) < 0x80;
    char decoded[LONGEST_COMPONENT];
    size_t decodedLength = 0;
    bool loneSurrogate = false;
    if (!ascii && length <= sizeof decoded &&
        u8_check(reinterpret_cast<const uint8_t*>(component), length) != nullptr &&
        DecodeLeniently(component, length, decoded, &decodedLength, &loneSurrogate)) {
      if (loneSurrogate) return true;
      if ((decodedLength == 1 && decoded[0] == '.') ||
          (decodedLength == 2 && decoded[0] == '.' && decoded[1] == '.')) {
        return true;
      }
      for (size_t i = 0; i < decodedLength; ++i) {
        if (IsSeparator(decoded[i]) || decoded[i] == '\0') return true;
      }
    }
    if (*p == '\0') return false;
    component = p + 1;
  }
}

// Component by component, as the file systems compare them: one that is
// valid UTF-8 is folded as Unicode text, whatever --charset says (the
// bytes are what the file system reads as UTF-8); one that a lenient
// reader decodes (overlong forms, surrogates written one by one) is
// folded as what it decodes to; one that decodes to nothing keeps its
// bytes but for ASCII letters. Pure ASCII, most names, takes the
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
    // A component that is not UTF-8 is taken as a lenient reader decodes
    // it, where it decodes at all.
    char decoded[LONGEST_COMPONENT];
    const char* text = component;
    bool unicode = !ascii && u8_check(reinterpret_cast<const uint8_t*>(component), length) == nullptr;
    if (!ascii && !unicode && length <= sizeof decoded) {
      size_t decodedLength = 0;
      bool loneSurrogate = false;
      if (DecodeLeniently(component, length, decoded, &decodedLength, &loneSurrogate)) {
        text = decoded;
        length = decodedLength;
        unicode = !loneSurrogate;
      }
    }
    if (!unicode) {
      if (length > room) return false;
      folded = FoldAscii(text, length, out + written);
    } else if (!FoldUnicode(text, length, out + written, room, &folded)) {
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

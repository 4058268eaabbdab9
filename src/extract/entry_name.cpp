#include "extract/entry_name.h"

#include <cstring>

#include "platform/name_case.h"
#include "util/ascii_case.h"
#include "util/make_directories.h"

NameResult ResolveName(uint32_t nameLink, const RecordList<NameSegment>& names, char* name) {
  std::memset(name, 0, NAME_BUFFER_SIZE);
  uint32_t offset = 0;
  for (uint32_t link = nameLink; link != NAME_END;) {
    if (offset == NAME_MAX_SEGMENTS * NAME_SEGMENT_TEXT_SIZE) return NameResult::TooLong;
    uint32_t position = link & LINK_POSITION_MASK;
    if (position >= names.count) return NameResult::BadLink;
    const NameSegment& segment = names.items[position];
    std::memcpy(name + offset, segment.text, NAME_SEGMENT_TEXT_SIZE);
    offset += NAME_SEGMENT_TEXT_SIZE;
    if (std::memchr(segment.text, '\0', NAME_SEGMENT_TEXT_SIZE) != nullptr) break;
    link = segment.nextLink;
  }
  return NameResult::Complete;
}

namespace {

// Windows drops the dots and spaces that end a name, so "..", ".. ", "..."
// and the like may all end up as ".." (or as nothing).
bool IsDotsAndSpaces(const char* component, size_t length) {
  if (length == 0 || (length == 1 && component[0] == '.')) return false;
  for (size_t i = 0; i < length; ++i) {
    if (component[i] != '.' && component[i] != ' ') return false;
  }
  return true;
}

// A device name stands for the device in every folder, whatever follows its
// first '.' or ':' and with blanks before that: "nul", "CON.txt", "aux .c".
bool IsDeviceName(const char* component, size_t length, bool utf8) {
  size_t base = 0;
  while (base < length && component[base] != '.' && component[base] != ':') ++base;
  while (base > 0 && component[base - 1] == ' ') --base;
  static const char* const DEVICES[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : DEVICES) {
    if (EqualsIgnoringCase(component, base, device)) return true;
  }
  // COM and LPT with a digit; the superscript digits (bytes B9, B2, B3 in
  // the Western code page, C2 B9 and so on in UTF-8) count too on some
  // Windows versions.
  if (base < 4 || !(EqualsIgnoringCase(component, 3, "COM") || EqualsIgnoringCase(component, 3, "LPT"))) return false;
  const unsigned char* digit = reinterpret_cast<const unsigned char*>(component + 3);
  size_t digitLength = base - 3;
  if (digitLength == 1 && digit[0] >= '0' && digit[0] <= '9') return true;
  unsigned char superscript = 0;
  if (utf8 && digitLength == 2 && digit[0] == 0xC2) superscript = digit[1];
  if (!utf8 && digitLength == 1) superscript = digit[0];
  return superscript == 0xB9 || superscript == 0xB2 || superscript == 0xB3;
}

}  // namespace

NameRefusal RefusalOf(const char* name, bool windowsFileNames, bool utf8) {
  if (IsPathSeparator(name[0])) return NameRefusal::Absolute;
  if (name[0] != '\0' && name[1] == ':') return NameRefusal::Drive;
  // On Windows "file:stream" writes an alternate data stream onto another
  // file (the one before the colon), and a colon elsewhere is no plain name.
  if (windowsFileNames && std::strchr(name, ':') != nullptr) return NameRefusal::Colon;
  const char* component = name;
  for (const char* p = name;; ++p) {
    if (*p == '\0' || IsPathSeparator(*p)) {
      size_t length = static_cast<size_t>(p - component);
      if (length == 2 && component[0] == '.' && component[1] == '.') return NameRefusal::DotDot;
      if (windowsFileNames && IsDotsAndSpaces(component, length)) return NameRefusal::DotsAndBlanks;
      if (windowsFileNames && IsDeviceName(component, length, utf8)) return NameRefusal::Device;
      if (*p == '\0') return ReadsAsUnsafeName(name) ? NameRefusal::ReadLeniently : NameRefusal::None;
      component = p + 1;
    }
  }
}

#include "util/name_charset.h"

#include <cstring>

#include "util/ascii_case.h"

// The tables, generated at build time from iconv (tools/code_page_tables.cpp).
extern const NameCharset CODE_PAGE_TABLES[];
extern const size_t CODE_PAGE_TABLE_COUNT;

namespace {

const NameCharset UTF8 = {"UTF-8", nullptr, nullptr};

// The names below are in capitals.
bool SameIgnoringCase(const char* name, const char* word) { return EqualsIgnoringCase(name, std::strlen(name), word); }

struct OtherName {
  const char* name;
  const char* codePage;
};

// iconv's other names for the same tables.
const OtherName SAME_PAGE[] = {
    {"UTF8", "UTF-8"},          {"WINDOWS-31J", "CP932"}, {"MS932", "CP932"},       {"GBK", "CP936"},
    {"MS936", "CP936"},         {"WINDOWS-936", "CP936"}, {"UHC", "CP949"},         {"MSCP949", "CP949"},
    {"LATIN1", "ISO-8859-1"},   {"LATIN2", "ISO-8859-2"}, {"LATIN-9", "ISO-8859-15"}, {"KOI8R", "KOI8-R"},
    {"KOI8U", "KOI8-U"},
};

// Names iconv gives tables of their own, close to one of ours but not the
// same: refused, with the Windows code page to use. SHIFT_JIS reads 0x5C
// as the yen sign, so a name's folders would be lost; the others mostly
// read as subsets of theirs.
const OtherName CLOSE_PAGE[] = {
    {"SHIFT_JIS", "CP932"}, {"SHIFT-JIS", "CP932"}, {"SJIS", "CP932"},    {"MS_KANJI", "CP932"},
    {"CSSHIFTJIS", "CP932"}, {"GB2312", "CP936"},  {"EUC-CN", "CP936"},
    {"EUCCN", "CP936"},      {"CSGB2312", "CP936"}, {"EUC-KR", "CP949"},
    {"EUCKR", "CP949"},      {"CSEUCKR", "CP949"},  {"BIG5", "CP950"},    {"BIG-5", "CP950"},
    {"CN-BIG5", "CP950"},    {"CSBIG5", "CP950"},
};

const NameCharset* TableNamed(const char* name) {
  if (SameIgnoringCase(name, UTF8.name)) return &UTF8;
  for (size_t i = 0; i < CODE_PAGE_TABLE_COUNT; ++i) {
    if (SameIgnoringCase(name, CODE_PAGE_TABLES[i].name)) return &CODE_PAGE_TABLES[i];
  }
  return nullptr;
}

// "WINDOWS-1252" and "IBM437" are CP1252 and CP437.
const NameCharset* NumberedTable(const char* name) {
  static const char* const PREFIXES[] = {"WINDOWS-", "IBM"};
  for (const char* prefix : PREFIXES) {
    const size_t length = std::strlen(prefix);
    if (!EqualsIgnoringCase(name, length, prefix)) continue;
    char numbered[16] = "CP";
    if (std::strlen(name + length) >= sizeof numbered - 2) return nullptr;
    std::strcpy(numbered + 2, name + length);
    return TableNamed(numbered);
  }
  return nullptr;
}

size_t PutUtf8(uint32_t character, char* out) {
  if (character < 0x80) {
    out[0] = static_cast<char>(character);
    return 1;
  }
  if (character < 0x800) {
    out[0] = static_cast<char>(0xC0 | character >> 6);
    out[1] = static_cast<char>(0x80 | (character & 0x3F));
    return 2;
  }
  if (character < 0x10000) {
    out[0] = static_cast<char>(0xE0 | character >> 12);
    out[1] = static_cast<char>(0x80 | (character >> 6 & 0x3F));
    out[2] = static_cast<char>(0x80 | (character & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | character >> 18);
  out[1] = static_cast<char>(0x80 | (character >> 12 & 0x3F));
  out[2] = static_cast<char>(0x80 | (character >> 6 & 0x3F));
  out[3] = static_cast<char>(0x80 | (character & 0x3F));
  return 4;
}

// The character UTF-8 starts at *p, stepping over it; 0 when the bytes
// are no character of Unicode.
uint32_t TakeUtf8(const unsigned char*& p) {
  const unsigned char lead = *p++;
  if (lead < 0x80) return lead;
  size_t more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  if (more == 0 || lead > 0xF4) return 0;
  uint32_t character = lead & (0x3F >> more);
  for (size_t i = 0; i < more; ++i, ++p) {
    if ((*p & 0xC0) != 0x80) return 0;
    character = character << 6 | (*p & 0x3F);
  }
  static constexpr uint32_t SMALLEST[] = {0, 0x80, 0x800, 0x10000};
  const bool surrogate = character >= 0xD800 && character <= 0xDFFF;
  if (character < SMALLEST[more] || surrogate || character > 0x10FFFF) return 0;
  return character;
}

// The character of the code page at *p, stepping over it; 0 when there is
// none.
uint32_t TakeCharacter(const NameCharset* charset, const unsigned char*& p) {
  if (charset->singles == nullptr) return TakeUtf8(p);
  const unsigned char lead = *p++;
  const uint16_t single = charset->singles[lead];
  if (single != LEAD_BYTE) return single;
  const unsigned char trail = *p;
  if (trail == 0) return 0;  // cut short
  ++p;
  return charset->pairs[(lead - 0x80) * 256 + trail];
}

}  // namespace

const NameCharset* FindNameCharset(const char* name) {
  if (const NameCharset* charset = TableNamed(name)) return charset;
  for (const OtherName& other : SAME_PAGE) {
    if (SameIgnoringCase(name, other.name)) return TableNamed(other.codePage);
  }
  return NumberedTable(name);
}

const char* NameCharsetInstead(const char* name) {
  for (const OtherName& other : CLOSE_PAGE) {
    if (SameIgnoringCase(name, other.name)) return other.codePage;
  }
  return nullptr;
}

const char* NameCharsetAt(size_t index) {
  if (index < CODE_PAGE_TABLE_COUNT) return CODE_PAGE_TABLES[index].name;
  return index == CODE_PAGE_TABLE_COUNT ? UTF8.name : nullptr;
}

bool ConvertName(const NameCharset* charset, const char* name, char* out, size_t outSize) {
  size_t used = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0;) {
    const uint32_t character = TakeCharacter(charset, p);
    char bytes[4];
    const size_t length = character == 0 ? 0 : PutUtf8(character, bytes);
    if (length == 0 || used + length >= outSize) return false;
    std::memcpy(out + used, bytes, length);
    used += length;
  }
  if (used >= outSize) return false;  // outSize 0
  out[used] = '\0';
  return true;
}

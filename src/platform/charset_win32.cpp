// Windows side of the charset of archived names: the names iconv knows,
// mapped to Windows code page numbers, and the conversion through UTF-16,
// refusing what iconv refuses.
#include "platform/charset.h"

#include <climits>
#include <cstdlib>

#include "platform/path_conversion.h"

struct NameCharset {
  UINT codePage;
};

namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether text starts with upper, letter case aside; *rest is what follows.
bool StartsIgnoringCase(const char* text, const char* upper, const char** rest) {
  for (; *upper != '\0'; ++text, ++upper) {
    if (Upper(*text) != *upper) return false;
  }
  *rest = text;
  return true;
}

// The number after prefix ("CP932", "windows-1252", "IBM437"), 0 when
// the name is not prefix and digits.
UINT NumberAfter(const char* name, const char* prefix) {
  if (!StartsIgnoringCase(name, prefix, &name)) return 0;
  UINT number = 0;
  for (; *name >= '0' && *name <= '9'; ++name) {
    number = number * 10 + static_cast<UINT>(*name - '0');
    if (number > 65535) return 0;
  }
  return *name == '\0' ? number : 0;
}

// The iconv names users give on Linux, for the Windows code pages that
// hold their characters. glibc's SHIFT_JIS reads 0x5C as the yen sign where
// code page 932 keeps the backslash, and EUC-KR, GB2312 and BIG5 are
// subsets of 949, 936 and 950: CP932 and the like mean the same on both
// systems.
struct CodePageName {
  const char* name;
  UINT codePage;
};
const CodePageName CODE_PAGE_NAMES[] = {
    {"SHIFT_JIS", 932},  {"SHIFT-JIS", 932}, {"SJIS", 932},     {"MS_KANJI", 932},  {"CSSHIFTJIS", 932},
    {"WINDOWS-31J", 932}, {"CSWINDOWS31J", 932}, {"MS932", 932}, {"GBK", 936},      {"GB2312", 936},
    {"EUC-CN", 936},     {"CSGB2312", 936},  {"MS936", 936},    {"GB18030", 54936}, {"UHC", 949},
    {"EUC-KR", 949},     {"EUCKR", 949},     {"CSEUCKR", 949},  {"MSCP949", 949},   {"BIG5", 950},
    {"BIG-5", 950},      {"CN-BIG5", 950},   {"UTF-8", 65001},  {"UTF8", 65001},    {"ASCII", 20127},
    {"US-ASCII", 20127}, {"LATIN1", 28591},  {"KOI8-R", 20866}, {"KOI8-U", 21866},
};

UINT CodePageNamed(const char* name) {
  for (const CodePageName& known : CODE_PAGE_NAMES) {
    const char* rest = nullptr;
    if (StartsIgnoringCase(name, known.name, &rest) && *rest == '\0') return known.codePage;
  }
  if (UINT number = NumberAfter(name, "CP")) return number;
  if (UINT number = NumberAfter(name, "WINDOWS-")) return number;
  if (UINT number = NumberAfter(name, "IBM")) return number;
  if (UINT number = NumberAfter(name, "ISO-8859-")) return number <= 16 ? 28590 + number : 0;
  return 0;
}

}  // namespace

// A code page that can't tell bad bytes (MB_ERR_INVALID_CHARS is refused
// for some, such as the ISO-2022 ones) is as good as unknown: a name
// that does not convert must be skipped, not guessed at.
NameCharset* OpenNameCharset(const char* codePageName) {
  UINT codePage = CodePageNamed(codePageName);
  wchar_t probe[2];
  if (codePage == 0 || !IsValidCodePage(codePage) ||
      MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, "A", 1, probe, 2) != 1) {
    return nullptr;
  }
  auto* charset = static_cast<NameCharset*>(std::malloc(sizeof(NameCharset)));
  if (charset != nullptr) charset->codePage = codePage;
  return charset;
}

void CloseNameCharset(NameCharset* charset) { std::free(charset); }

namespace {

// Windows' tables give bytes that the code page leaves undefined a
// character all the same, which MB_ERR_INVALID_CHARS lets through: a C1
// control (CP932 0x80, CP1252 0x81 and 0x9D) or one of the private use
// area (CP932 0xA0 and 0xFD to 0xFF, the user-defined ranges of 936, 949
// and 950, the gaps of 874 and 1253). iconv refuses them, and so does
// this, so that a name converts on both systems or on neither. C1
// controls are characters of ISO-8859 and of UTF-8, and private use ones
// of UTF-8, GB18030 and the user-defined range of CP932, in iconv too.
bool IconvRefuses(UINT codePage, const wchar_t* text) {
  const bool controlsAreCharacters = codePage == CP_UTF8 || (codePage >= 28591 && codePage <= 28606);
  const bool privateUseIsCharacters = codePage == CP_UTF8 || codePage == 54936;
  for (; *text != 0; ++text) {
    const wchar_t unit = *text;
    if (unit >= 0x80 && unit <= 0x9F && !controlsAreCharacters) return true;
    if (unit >= 0xE000 && unit <= 0xF8FF && !privateUseIsCharacters && !(codePage == 932 && unit <= 0xE757)) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Through UTF-16, the form the wide calls will get.
bool ConvertName(NameCharset* charset, const char* name, char* out, size_t outSize) {
  WidePath wide;
  if (MultiByteToWideChar(charset->codePage, MB_ERR_INVALID_CHARS, name, -1, wide, PATH_TEXT_SIZE) <= 0) return false;
  if (IconvRefuses(charset->codePage, wide)) return false;
  int size = outSize < INT_MAX ? static_cast<int>(outSize) : INT_MAX;
  return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, out, size, nullptr, nullptr) > 0;
}

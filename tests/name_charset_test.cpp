// The code page tables against the iconv they were read from, and UTF-8
// against Unicode's rules: every byte and every byte pair.
#include "util/name_charset.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

namespace {

// iconv's UTF-8 for the bytes, "" when it takes them for no text.
std::string Iconv(iconv_t cd, const std::string& bytes) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char out[64];
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char* next = out;
  size_t outLeft = sizeof out;
  if (iconv(cd, &in, &inLeft, &next, &outLeft) == static_cast<size_t>(-1)) return "";
  if (iconv(cd, nullptr, nullptr, &next, &outLeft) == static_cast<size_t>(-1)) return "";
  return std::string(out, static_cast<size_t>(next - out));
}

std::string Converted(const NameCharset* charset, const std::string& bytes) {
  char out[64];
  return ConvertName(charset, bytes.c_str(), out, sizeof out) ? std::string(out) : "";
}

}  // namespace

// Each listed page converts a byte, and a pair, as iconv does: the same
// text, or refused by both. CP1255 and CP1258 pairs are left out: iconv
// composes a letter and its mark into one character, and the tables keep
// both, as Windows does.
TEST(NameCharset, EveryPageAsIconvReadsIt) {
  for (size_t i = 0; NameCharsetAt(i) != nullptr; ++i) {
    const std::string page = NameCharsetAt(i);
    SCOPED_TRACE(page);
    const NameCharset* charset = FindNameCharset(page.c_str());
    ASSERT_NE(charset, nullptr);
    iconv_t cd = iconv_open("UTF-8", page.c_str());
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    const bool composes = page == "CP1255" || page == "CP1258";
    int differences = 0;
    for (int first = 1; first < 256; ++first) {
      const std::string one(1, static_cast<char>(first));
      if (Converted(charset, one) != Iconv(cd, one)) ++differences;
      if (composes || page == "UTF-8") continue;
      for (int second = 1; second < 256; ++second) {
        const std::string two = one + static_cast<char>(second);
        if (Converted(charset, two) != Iconv(cd, two) && ++differences < 5) {
          ADD_FAILURE() << std::hex << first << " " << second;
        }
      }
    }
    EXPECT_EQ(differences, 0);
    iconv_close(cd);
  }
}

TEST(NameCharset, Utf8IsUnicodeOnly) {
  const NameCharset* utf8 = FindNameCharset("utf8");
  ASSERT_NE(utf8, nullptr);
  struct Case {
    const char* what;
    std::string bytes;
    bool text;
  };
  const Case cases[] = {
      {"ASCII", "a.txt", true},
      {"two bytes", "\xC3\xA9", true},
      {"three bytes", "\xE8\xA1\xA8", true},
      {"four bytes, the last character", "\xF4\x8F\xBF\xBF", true},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
      {"five-byte form", "\xF8\x88\x80\x80\x80", false},
      {"overlong slash", "\xC0\xAF", false},
      {"overlong three bytes", "\xE0\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"lone trail byte", "\x80", false},
      {"cut short", "a\xE8\xA1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Converted(utf8, c.bytes), c.text ? c.bytes : "") << c.what;
  }
}

// The names users give: other names of the same table are taken, and
// close ones refused with the page to use.
TEST(NameCharset, Names) {
  const struct {
    const char* name;
    const char* page;  // nullptr: refused
    const char* instead;
  } cases[] = {
      {"cp932", "CP932", nullptr},       {"WINDOWS-31J", "CP932", nullptr},   {"windows-1252", "CP1252", nullptr},
      {"IBM437", "CP437", nullptr},      {"GBK", "CP936", nullptr},           {"UHC", "CP949", nullptr},
      {"latin1", "ISO-8859-1", nullptr}, {"Shift_JIS", nullptr, "CP932"},     {"GB2312", nullptr, "CP936"},
      {"EUC-CN", nullptr, "CP936"},      {"EUC-KR", nullptr, "CP949"},        {"BIG5", nullptr, "CP950"},
      {"ASCII", nullptr, nullptr},       {"CP1361", nullptr, nullptr},        {"", nullptr, nullptr},
      {"CP", nullptr, nullptr},          {"WINDOWS-", nullptr, nullptr},      {"ISO-8859-12", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const NameCharset* charset = FindNameCharset(c.name);
    EXPECT_STREQ(charset != nullptr ? charset->name : nullptr, c.page) << c.name;
    EXPECT_STREQ(NameCharsetInstead(c.name), c.instead) << c.name;
  }
}

// A trail byte of 0x5C is part of its character; a pair the page leaves
// undefined, or a lead byte at the end, is no text; a result that does
// not fit is refused.
TEST(NameCharset, PairsAndRoom) {
  const NameCharset* cp932 = FindNameCharset("CP932");
  ASSERT_NE(cp932, nullptr);
  EXPECT_EQ(Converted(cp932, "\x95\x5C\\a"), "\u8868\\a");
  EXPECT_EQ(Converted(cp932, "\x85\x40"), "");
  EXPECT_EQ(Converted(cp932, "a\x95"), "");
  char out[4];
  EXPECT_FALSE(ConvertName(cp932, "\x95\x5C", out, 3));
  EXPECT_TRUE(ConvertName(cp932, "\x95\x5C", out, 4));
  EXPECT_FALSE(ConvertName(cp932, "", out, 0));
}

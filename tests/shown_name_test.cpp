#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "extract/entry_name.h"
#include "extract/shown_name.h"

namespace {

std::string Shown(const std::string& name, bool utf8, size_t outSize = CONVERTED_NAME_SIZE) {
  char out[CONVERTED_NAME_SIZE + 1];
  std::memset(out, 'X', sizeof out);
  ShowNameOnTerminal(name.c_str(), utf8, out, outSize);
  EXPECT_EQ(out[outSize], 'X') << "nothing written past outSize";
  return out;
}

}  // namespace

TEST(ShowNameOnTerminal, ShowsEachControlAsOneQuestionMark) {
  struct Case {
    const char* what;
    std::string name;
    std::string asBytes;  // a stored name, bytes of a code page
    std::string asUtf8;   // a converted name
  };
  const Case cases[] = {
      {"plain", "maps\\forest\\level1.txt", "maps\\forest\\level1.txt", "maps\\forest\\level1.txt"},
      {"empty", "", "", ""},
      {"title and line wipe", "evil\x1b]0;pwned\a\x1b[2K.txt", "evil?]0;pwned??[2K.txt", "evil?]0;pwned??[2K.txt"},
      {"line feed and a fake total", "a\nTotal : 9 files 9 bytes", "a?Total : 9 files 9 bytes",
       "a?Total : 9 files 9 bytes"},
      {"carriage return", "shown\rhidden", "shown?hidden", "shown?hidden"},
      {"every C0 edge and DEL", "\x01\x1f\x20\x7e\x7f", "?? ~?", "?? ~?"},
      {"tab and backspace", "a\tb\bc", "a?b?c", "a?b?c"},
      // In a code page the bytes 0x80 to 0x9F are characters or lead bytes.
      {"C1 positions of a code page", "\x81\x9b\x9f\x80", "\x81\x9b\x9f\x80", "\x81\x9b\x9f\x80"},
      {"CP932 with a 0x5C trail byte", "\x95\x5C\\\x83\x5C.txt", "\x95\x5C\\\x83\x5C.txt", "\x95\x5C\\\x83\x5C.txt"},
      // UTF-8 C1 controls: U+0080, CSI U+009B, U+009F; one '?' each.
      {"C1 controls in UTF-8", "a\xC2\x80" "b\xC2\x9B" "2Jc\xC2\x9F", "a\xC2\x80" "b\xC2\x9B" "2Jc\xC2\x9F", "a?b?2Jc?"},
      // U+00A0 follows the C1 controls; U+00C1 (C3 81) ends in a byte of their
      // range under another lead; C2 7F is no character, and DEL in it is.
      {"characters around the C1 controls", "\xC2\xA0\xC3\xA9\xC3\x81\xC4\x80\xC2\x7F",
       "\xC2\xA0\xC3\xA9\xC3\x81\xC4\x80\xC2?", "\xC2\xA0\xC3\xA9\xC3\x81\xC4\x80\xC2?"},
      {"C2 at the end", "end\xC2", "end\xC2", "end\xC2"},
      {"three-byte characters", "\xE8\xA1\xA8\\\xE2\x82\xAC", "\xE8\xA1\xA8\\\xE2\x82\xAC", "\xE8\xA1\xA8\\\xE2\x82\xAC"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Shown(c.name, false), c.asBytes) << c.what;
    EXPECT_EQ(Shown(c.name, true), c.asUtf8) << c.what;
  }
}

// The longest names fit a buffer of their own size; a smaller one gets
// what fits, always terminated.
TEST(ShowNameOnTerminal, FitsTheBufferGiven) {
  std::string longest(CONVERTED_NAME_SIZE - 1, '\x1b');
  EXPECT_EQ(Shown(longest, false), std::string(CONVERTED_NAME_SIZE - 1, '?'));
  std::string c1s;
  while (c1s.size() + 2 < CONVERTED_NAME_SIZE) c1s += "\xC2\x85";
  EXPECT_EQ(Shown(c1s, true), std::string(c1s.size() / 2, '?'));

  EXPECT_EQ(Shown("abc\x07", false, 4), "abc");
  EXPECT_EQ(Shown("a\x07" "bc", false, 3), "a?");
  EXPECT_EQ(Shown("a\xC2\x9B", true, 3), "a?");
  EXPECT_EQ(Shown("abc", false, 1), "");
}

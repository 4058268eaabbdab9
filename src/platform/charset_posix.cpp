// Linux side of the charset of archived names: iconv, to UTF-8.
#include "platform/charset.h"

#include <cstdlib>
#include <cstring>
#include <iconv.h>

struct NameCharset {
  iconv_t toUtf8;
};

NameCharset* OpenNameCharset(const char* codePage) {
  iconv_t cd = iconv_open("UTF-8", codePage);
  if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
  auto* charset = static_cast<NameCharset*>(std::malloc(sizeof(NameCharset)));
  if (charset == nullptr) {
    iconv_close(cd);
    return nullptr;
  }
  charset->toUtf8 = cd;
  return charset;
}

void CloseNameCharset(NameCharset* charset) {
  if (charset == nullptr) return;
  iconv_close(charset->toUtf8);
  std::free(charset);
}

bool ConvertName(NameCharset* charset, const char* name, char* out, size_t outSize) {
  if (outSize == 0) return false;
  iconv(charset->toUtf8, nullptr, nullptr, nullptr, nullptr);  // each name starts in the initial state
  char* in = const_cast<char*>(name);
  size_t inLeft = std::strlen(name);
  char* next = out;
  size_t outLeft = outSize - 1;
  // A bad sequence (EILSEQ), one cut short at the end (EINVAL) or no room
  // (E2BIG) all fail; so does a stateful code page left outside its
  // initial state.
  if (iconv(charset->toUtf8, &in, &inLeft, &next, &outLeft) == static_cast<size_t>(-1)) return false;
  if (iconv(charset->toUtf8, nullptr, nullptr, &next, &outLeft) == static_cast<size_t>(-1)) return false;
  *next = '\0';
  return std::strlen(out) == static_cast<size_t>(next - out);  // no U+0000 inside
}

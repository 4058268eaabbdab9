// Linux side of the errors' words: the C library's.
#include "platform/errors.h"

#include <cstdio>
#include <cstring>

void DescribeError(int error, char* text, size_t size) {
  if (size == 0) return;
  if (error == REFUSED_LEAVING_LINK) {
    std::snprintf(text, size, "a link on the way leads out of the output folder");
  } else if (error == REFUSED_ARCHIVE_FILE) {
    std::snprintf(text, size, "it is one of the archive's own files");
  } else {
    // The GNU strerror_r, which may return a static text instead of filling text.
    const char* words = strerror_r(error, text, size);
    if (words != text) std::snprintf(text, size, "%s", words);
  }
}

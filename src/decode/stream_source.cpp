/*
 * Copies a range of a stream's bytes, from memory or from its file.
 */
#include "decode/stream_source.h"

#include <cstring>

#include "platform/files.h"

bool ReadStream(const StreamSource& source, uint64_t from, unsigned char* to, size_t length) {
  // Subtracting, not adding, so from + length cannot overflow.
  if (from > source.length || length > source.length - from) return false;
  if (source.inMemory != nullptr) {
    std::memcpy(to, source.inMemory + from, length);
    return true;
  }
  return Succeeded(ReadAllAt(source.file, source.offset + from, to, length));
}

// Where a zlib stream's bytes are, for a decoder that reads them in
// pieces of its own choosing.
#pragma once

#include <cstddef>
#include <cstdint>

// In memory, or in a file from an offset.
struct StreamSource {
  const unsigned char* inMemory;
  int file;
  uint64_t offset;  // of the stream's first byte in the file
  uint64_t length;  // of the stream, its zlib header and Adler-32 included
};

// The stream's bytes [from, from + length). False when they are not all
// the stream's, or can't be read.
bool ReadStream(const StreamSource& source, uint64_t from, unsigned char* to, size_t length);

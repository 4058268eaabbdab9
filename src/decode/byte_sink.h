// Where a decoder's output goes: the item's file, a writer thread's
// pieces, or a test's buffer.
#pragma once

#include <cstddef>
#include <cstdint>

// Takes the stream's bytes in order; false stops the decoding. total is
// every byte taken so far, these included.
struct ByteSink {
  bool (*write)(void* context, const unsigned char* bytes, size_t length, uint64_t total);
  void* context;
};

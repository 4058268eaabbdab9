/*
 * Reads stored items, each a header followed by a zlib stream, from a data file at a position
 * counted in sectors, and unpacks the stream into a buffer sized from the header's unpacked size.
 * Each allocating call sets up its buffer and then hands off to the matching Into call, which
 * fills a buffer the caller already has.
 */
#include "extract/stored_item.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

// unpackedSize + OUTPUT_SLACK and every item size must fit a buffer size.
static_assert(SIZE_MAX > UINT32_MAX);

ItemOutcome ReadStoredItemInto(int dataFile, const DataLocator& locator, unsigned char* item) {
  if (locator.storedLength < STORED_ITEM_HEADER_SIZE) return ItemOutcome::Failed;
  // The sector number is widened to 64 bits before the multiply, so a large sector number gives a
  // large offset instead of wrapping around.
  uint64_t position = uint64_t{locator.sectorPos} * SECTOR_SIZE;
  int64_t got = ReadAt(dataFile, position, item, locator.storedLength);
  // A short read counts as Failed, just as an error does.
  return got == int64_t{locator.storedLength} ? ItemOutcome::Ok : ItemOutcome::Failed;
}

// After NoMemory or the length check *item is nullptr; after a failed read it still points to the
// buffer, which the caller frees.
ItemOutcome ReadStoredItem(int dataFile, const DataLocator& locator, unsigned char** item) {
  *item = nullptr;
  if (locator.storedLength < STORED_ITEM_HEADER_SIZE) return ItemOutcome::Failed;
  *item = static_cast<unsigned char*>(std::malloc(locator.storedLength));
  if (*item == nullptr) return ItemOutcome::NoMemory;
  return ReadStoredItemInto(dataFile, locator, *item);
}

StoredItemHeader ItemHeader(const unsigned char* item) {
  StoredItemHeader header;
  // memcpy copies the header field by field, so the item bytes need no alignment.
  std::memcpy(&header, item, sizeof header);
  return header;
}

ItemOutcome UnpackStoredItem(StreamDecoder* decoder, const unsigned char* item, uint32_t storedLength,
                             unsigned char** output, uint32_t* produced) {
  uint32_t unpackedSize = ItemHeader(item).unpackedSize;
  // calloc: a huge declared size costs nothing until the stream fills it.
  *output = static_cast<unsigned char*>(std::calloc(size_t{unpackedSize} + OUTPUT_SLACK, 1));
  if (*output == nullptr) return ItemOutcome::NoMemory;
  // On Failed the output buffer is still allocated and *output still points to it.
  return UnpackStoredItemInto(decoder, item, storedLength, *output, produced) ? ItemOutcome::Ok : ItemOutcome::Failed;
}

bool UnpackStoredItemInto(StreamDecoder* decoder, const unsigned char* item, uint32_t storedLength,
                          unsigned char* output, uint32_t* produced) {
  // OUTPUT_SLACK beyond capacity leaves the decoder its spare byte when unpackedSize is 0.
  return DecodeZlibStream(decoder, item + STORED_ITEM_HEADER_SIZE, storedLength - STORED_ITEM_HEADER_SIZE, output,
                          ItemHeader(item).unpackedSize, produced);
}

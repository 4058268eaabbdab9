/*
 * Reads stored items from the data file and unpacks them. An item's byte offset is its locator's
 * sector position times SECTOR_SIZE. The header is copied out of the item's first 32 bytes, and
 * the zlib stream after it is decoded with the header's unpackedSize as the output limit.
 */
#include "decode/stored_item.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"

// unpackedSize + OUTPUT_SLACK and every item size must fit a buffer size.
static_assert(SIZE_MAX > UINT32_MAX);

ItemOutcome ReadStoredItemInto(int dataFile, const DataLocator& locator, unsigned char* item) {
  // A length shorter than the header fails before any read, which also keeps the subtraction in
  // UnpackStoredItemInto from wrapping.
  if (locator.storedLength < STORED_ITEM_HEADER_SIZE) return ItemOutcome::Failed;
  // Widened to 64 bits before multiplying, so a large sector position does not overflow.
  uint64_t position = uint64_t{locator.sectorPos} * SECTOR_SIZE;
  return Succeeded(ReadAllAt(dataFile, position, item, locator.storedLength)) ? ItemOutcome::Ok : ItemOutcome::Failed;
}

ItemOutcome ReadStoredHeaderInto(int dataFile, const DataLocator& locator, unsigned char* header) {
  if (locator.storedLength < STORED_ITEM_HEADER_SIZE) return ItemOutcome::Failed;
  uint64_t position = uint64_t{locator.sectorPos} * SECTOR_SIZE;
  const SystemOutcome read = ReadAllAt(dataFile, position, header, STORED_ITEM_HEADER_SIZE);
  return Succeeded(read) ? ItemOutcome::Ok : ItemOutcome::Failed;
}

bool ItemWithinDataFile(const DataLocator& locator, uint64_t dataSize) {
  // At most 2^41 + 2^32: no wrap in 64 bits.
  uint64_t end = uint64_t{locator.sectorPos} * SECTOR_SIZE + locator.storedLength;
  return end <= dataSize;
}

StoredItemHeader ItemHeader(const unsigned char* item) {
  StoredItemHeader header;
  // memcpy works on an item buffer that may not be aligned for StoredItemHeader.
  std::memcpy(&header, item, sizeof header);
  return header;
}

bool UnpackStoredItemInto(StreamDecoder* decoder, const unsigned char* item, uint32_t storedLength,
                          unsigned char* output, uint32_t* produced) {
  // The stream starts right after the header, and a stream that gives more than unpackedSize bytes
  // fails.
  return DecodeZlibStream(decoder, item + STORED_ITEM_HEADER_SIZE, storedLength - STORED_ITEM_HEADER_SIZE, output,
                          ItemHeader(item).unpackedSize, produced);
}

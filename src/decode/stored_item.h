// Stored items in the data file: a 32-byte header with the file's size and
// times, then the file's content as a zlib stream.
#pragma once

#include <cstdint>

#include "decode/stream_decoder.h"
#include "index/index_format.h"
#include "platform/files.h"

struct StoredItemHeader {
  uint32_t unknown0;
  uint32_t unpackedSize;  // output limit; the stream may produce less
  FileTimeStamp creationTime;
  FileTimeStamp lastAccessTime;
  FileTimeStamp lastWriteTime;
};
static_assert(sizeof(StoredItemHeader) == 32);

inline constexpr uint32_t STORED_ITEM_HEADER_SIZE = sizeof(StoredItemHeader);
// Slack after the unpacked bytes in every output buffer.
inline constexpr uint32_t OUTPUT_SLACK = 256;

enum class ItemOutcome : uint8_t {
  Ok,
  Failed,    // this file can't be extracted; the run goes on
  NoMemory,  // no buffer for it; the run stops
};

// Whether the item that locator points at lies wholly inside a data file of
// dataSize bytes. Asked before any memory is taken for the item, so that a
// damaged locator claiming gigabytes costs its own entry, not the run.
bool ItemWithinDataFile(const DataLocator& locator, uint64_t dataSize);

// Reads the stored item that locator points at into item, which holds at
// least storedLength bytes. Failed, with nothing read, when
// storedLength leaves no room for the header or the data file ends before
// the item does.
ItemOutcome ReadStoredItemInto(int dataFile, const DataLocator& locator, unsigned char* item);

// Unpacks an item that ReadStoredItemInto read whole into output, which
// holds unpackedSize + OUTPUT_SLACK bytes. True when the stream decodes
// exactly, within unpackedSize; *produced is then the number of bytes it gave.
bool UnpackStoredItemInto(StreamDecoder* decoder, const unsigned char* item, uint32_t storedLength,
                          unsigned char* output, uint32_t* produced);

StoredItemHeader ItemHeader(const unsigned char* item);

// Reads only the header of the stored item that locator points at, into
// header (STORED_ITEM_HEADER_SIZE bytes), for an item streamed from the
// data file. Failed as ReadStoredItemInto fails.
ItemOutcome ReadStoredHeaderInto(int dataFile, const DataLocator& locator, unsigned char* header);

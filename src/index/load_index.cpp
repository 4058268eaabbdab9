/*
 * Loads an index file into ArchiveTables. It first checks a four-byte mark, then reads each whole
 * fixed-size block after the header as three pieces: entries, names and locators. Every used slot
 * of each piece is appended to the matching table. Entry slots may run across a block boundary, so
 * the bytes left over at the end of one block's entries are moved to the front of the buffer,
 * where the next block's piece completes them. LoadIndex opens and measures the file, then
 * LoadOpenIndex does the reading and prints one error line for each failure.
 */
#include "index/load_index.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"
#include "platform/files.h"

namespace {

// A slot is used when its first four bytes are not all zero, so a record whose first word is 0 is
// never appended.
bool SlotIsUsed(const unsigned char* slot) {
  uint32_t firstWord;
  std::memcpy(&firstWord, slot, sizeof firstWord);
  return firstWord != 0;
}

// Appends the used slots among count slots of Record at bytes.
template <typename Record>
bool AppendUsedSlots(RecordList<Record>& list, const unsigned char* bytes, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const unsigned char* slot = bytes + size_t{i} * sizeof(Record);
    if (!SlotIsUsed(slot)) continue;
    Record record;
    std::memcpy(&record, slot, sizeof record);
    if (!AppendRecord(list, record)) return false;
  }
  return true;
}

struct BlockBuffers {
  // Room for a whole entry piece after the bytes of a slot left incomplete
  // by the previous block (at most 19).
  unsigned char entries[ENTRY_PIECE_SIZE + sizeof(FileEntry)];
  unsigned char names[NAME_TABLE_SIZE];
  unsigned char locators[LOCATOR_TABLE_SIZE];
};

LoadResult ReadBlocks(int fd, uint64_t fileSize, BlockBuffers& buffers, ArchiveTables& tables) {
  uint32_t carry = 0;
  // Only blocks that end within the measured size are read. A trailing partial block is ignored,
  // and a file too short for one block loads nothing and still returns Loaded.
  for (uint64_t start = INDEX_HEADER_SIZE; start + INDEX_BLOCK_SIZE <= fileSize;
       start += INDEX_BLOCK_SIZE) {
    // New entry bytes land after the carry bytes, behind the start of the slot that was left
    // incomplete.
    if (!Succeeded(ReadAllAt(fd, start, buffers.entries + carry, ENTRY_PIECE_SIZE)) ||
        !Succeeded(ReadAllAt(fd, start + NAME_TABLE_OFFSET, buffers.names, NAME_TABLE_SIZE)) ||
        !Succeeded(ReadAllAt(fd, start + LOCATOR_TABLE_OFFSET, buffers.locators, LOCATOR_TABLE_SIZE))) {
      return LoadResult::ReadFailed;
    }
    uint32_t fill = ENTRY_PIECE_SIZE + carry;
    // Whole slots only. The remainder, carry, is always less than sizeof(FileEntry), and that
    // bound is why the buffer has room for the piece plus one entry.
    uint32_t slots = fill / sizeof(FileEntry);
    if (!AppendUsedSlots(tables.entries, buffers.entries, slots) ||
        !AppendUsedSlots(tables.names, buffers.names, NAME_SLOTS_PER_BLOCK) ||
        !AppendUsedSlots(tables.locators, buffers.locators, LOCATOR_SLOTS_PER_BLOCK)) {
      return LoadResult::NoMemory;
    }
    // The slot that runs into the next block's piece starts it.
    carry = fill % sizeof(FileEntry);
    std::memmove(buffers.entries, buffers.entries + (fill - carry), carry);
  }
  return LoadResult::Loaded;
}

}  // namespace

LoadResult LoadOpenIndex(int fd, uint64_t measuredSize, const char* indexPath, ArchiveTables& tables) {
  unsigned char mark[4];
  uint32_t markWord = 0;
  // A failed read leaves markWord at 0, so it is judged by the same mark test as a wrong mark.
  if (Succeeded(ReadAllAt(fd, 0, mark, sizeof mark))) std::memcpy(&markWord, mark, sizeof markWord);
  if (markWord != INDEX_MARK) {
    PrintPathMessage("error : ", indexPath, " isn't VARNO idx file.\n");
    return LoadResult::NotIndexFile;
  }
  auto* buffers = static_cast<BlockBuffers*>(std::malloc(sizeof(BlockBuffers)));
  // The buffers go on the heap and are freed on every path; freeing nullptr does nothing.
  LoadResult result = buffers == nullptr ? LoadResult::NoMemory : ReadBlocks(fd, measuredSize, *buffers, tables);
  std::free(buffers);
  if (result == LoadResult::ReadFailed) PrintPathMessage("error : can't read ", indexPath, ".\n");
  if (result == LoadResult::NoMemory) PrintPathMessage("error : not enough memory to read ", indexPath, ".\n");
  return result;
}

LoadResult LoadIndex(const char* indexPath, ArchiveTables& tables, bool quiet, IndexFile* file) {
  int fd = -1;
  const SystemOutcome opened = OpenFileForReading(indexPath, &fd);
  if (file != nullptr) {
    file->openError = opened.error;
    file->identified = Succeeded(opened) && Succeeded(FileIdentityOf(fd, indexPath, &file->identity));
  }
  if (!Succeeded(opened)) {
    PrintPathMessage("error : cann't open ", indexPath, ".\n");
    return LoadResult::CantOpen;
  }
  if (!quiet) std::printf("Reading archive info...\n");
  uint64_t size = 0;
  // If the size can't be measured it is taken as 0. No block is then read, and the result is
  // Loaded with empty tables.
  if (!Succeeded(FileSizeOf(fd, &size))) size = 0;
  LoadResult result = LoadOpenIndex(fd, size, indexPath, tables);
  CloseFile(fd);
  return result;
}

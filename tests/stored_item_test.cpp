// Reading stored items from the data file through their locators, and
// the check that an item lies within the data file before any memory is
// taken for it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "decode/stored_item.h"
#include "platform/files.h"
#include "test_support.h"

using namespace archive_writer;
using test_support::Bytes;
using test_support::TempDir;

namespace {

// Wraps StoredItem with value-initialized times, so only the unpacked size and the stream vary
// between items.
Bytes Item(uint32_t unpackedSize, const Bytes& stream) { return StoredItem(unpackedSize, {}, stream); }

}  // namespace

class ReadStoredItemTest : public testing::Test {
 protected:
  void TearDown() override {
    // fd_ stays at -1 unless OpenFileForReading succeeded, so a test that never opened the data
    // file closes nothing.
    if (fd_ >= 0) CloseFile(fd_);
  }
  void OpenData(const DataImage& data) {
    std::string path = dir_ / "pack.dat";
    ASSERT_TRUE(WriteBytes(path, data.bytes));
    ASSERT_TRUE(Succeeded(OpenFileForReading(path.c_str(), &fd_)));
  }
  // Reads through a locator; returns the outcome and the item bytes.
  ItemOutcome Read(uint32_t storedLength, uint32_t sectorPos, Bytes* bytes = nullptr) {
    DataLocator locator{1, storedLength, sectorPos, 0};
    // The buffer is sized to the stored length so that the read has room for the whole item. A
    // zero length gives an empty vector.
    Bytes item(storedLength);
    ItemOutcome outcome = ReadStoredItemInto(fd_, locator, item.data());
    // Copies only on Ok, so a failed read leaves the caller's bytes untouched.
    if (outcome == ItemOutcome::Ok && bytes != nullptr) *bytes = item;
    return outcome;
  }
  TempDir dir_;
  int fd_ = -1;
};

// A sector is 512 bytes, so the second item begins at byte 512, after the first item's sector.
TEST_F(ReadStoredItemTest, ReadsAtSectorPositions) {
  DataImage data;
  Bytes first = Item(1, ZlibStream({'1'}));
  Bytes second = Item(1, ZlibStream({'2'}));
  PutItem(data, 0, first);
  PutItem(data, 1, second);
  OpenData(data);
  Bytes got;
  EXPECT_EQ(Read(static_cast<uint32_t>(first.size()), 0, &got), ItemOutcome::Ok);
  EXPECT_EQ(got, first);
  EXPECT_EQ(Read(static_cast<uint32_t>(second.size()), 1, &got), ItemOutcome::Ok);
  EXPECT_EQ(got, second);
}

TEST_F(ReadStoredItemTest, TooShortOrPastTheEndFails) {
  DataImage data;
  Bytes item = Item(1, ZlibStream({'1'}));
  PutItem(data, 0, item);
  OpenData(data);
  uint32_t length = static_cast<uint32_t>(item.size());
  EXPECT_EQ(Read(length, 0), ItemOutcome::Ok);
  // The header takes 32 bytes, so a stored length of 31 fails before anything past it is read.
  EXPECT_EQ(Read(31, 0), ItemOutcome::Failed) << "no room for the header";
  EXPECT_EQ(Read(0, 0), ItemOutcome::Failed);
  EXPECT_EQ(Read(length + 1, 0), ItemOutcome::Failed) << "data file ends inside the item";
  // The data file holds nothing at sector 1, so a length that fits at sector 0 still fails there.
  EXPECT_EQ(Read(length, 1), ItemOutcome::Failed) << "item past the end";
  EXPECT_EQ(Read(length, 0xFFFFFFFF), ItemOutcome::Failed);
}

TEST_F(ReadStoredItemTest, ReachesItemsPastFourGiB) {
  // A sparse data file with one item at sector 8,388,608 (byte 4 GiB),
  // where a 32-bit product would wrap to byte 0.
  std::string path = dir_ / "big.dat";
  Bytes decoy = Item(1, ZlibStream({'0'}));
  Bytes item = Item(1, ZlibStream({'4'}));
  int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(out, 0);
  ASSERT_EQ(pwrite(out, decoy.data(), decoy.size(), 0), static_cast<ssize_t>(decoy.size()));
  // 0x100000000 is 8,388,608 × 512. The decoy sits at byte 0, so a wrapped offset would read the
  // decoy and the comparison with the item would fail.
  ASSERT_EQ(pwrite(out, item.data(), item.size(), 0x100000000), static_cast<ssize_t>(item.size()));
  close(out);
  ASSERT_TRUE(Succeeded(OpenFileForReading(path.c_str(), &fd_)));
  Bytes got;
  EXPECT_EQ(Read(static_cast<uint32_t>(item.size()), 8388608, &got), ItemOutcome::Ok);
  EXPECT_EQ(got, item);
}

TEST(ItemWithinDataFile, EndsAtOrBeforeTheEnd) {
  struct Case {
    const char* what;
    uint32_t storedLength;
    uint32_t sectorPos;
    uint64_t dataSize;
    bool within;
  };
  // Worked case: sector 2 starts at byte 1024, and 100 bytes end at 1124. The last case starts at
  // 2^32 and ends near 2^33, far past a 2^32-byte file.
  const Case cases[] = {
      {"ends exactly at the end", 100, 2, 1124, true},
      {"ends one byte before the end", 100, 2, 1125, true},
      {"one byte past the end", 101, 2, 1124, false},
      {"starts at the end", 32, 3, 1536, false},
      {"empty data file", 32, 0, 0, false},
      {"4 GiB claimed in a small file", 0xFFFFFFF0, 0, 500, false},
      {"4 GiB claimed in a file that holds it", 0xFFFFFFF0, 0, 0xFFFFFFF0, true},
      {"last sector, where a 32-bit product would wrap", 32, 0xFFFFFFFF, 500, false},
      {"last sector of a file that reaches it", 32, 0xFFFFFFFF, uint64_t{0xFFFFFFFF} * 512 + 32, true},
      {"past 4 GiB, where a 32-bit sum would wrap", 0xFFFFFFFF, 8388608, uint64_t{1} << 32, false},
  };
  for (const Case& c : cases) {
    // The label names the failing case, since the loop checks them all in one test.
    EXPECT_EQ(ItemWithinDataFile(DataLocator{1, c.storedLength, c.sectorPos, 0}, c.dataSize), c.within) << c.what;
  }
}

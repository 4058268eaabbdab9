// The block decoder, the block finder and the markers, on streams zlib
// makes, against the content they were made from.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <vector>

#include "decode/block_finder.h"
#include "decode/marker_inflater.h"
#include "decode/stream_decoder.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Half words that repeat at every distance, half noise, so that blocks of
// every type come out and matches reach far back.
Bytes Content(size_t size) {
  Bytes noise = test_support::RandomBytes(size, 21);
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) {
    bool noisy = (i / 40000) % 3 == 2;
    out[i] = noisy ? noise[i] : static_cast<unsigned char>("abcdefgh"[(i * 7 + i / 1000) % 8]);
  }
  return out;
}

// Raw deflate of the content at a level, with a full flush now and then.
Bytes Deflate(const Bytes& content, int level) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, content.size()) + 4096);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const size_t piece = 100000;
  for (size_t at = 0; at < content.size(); at += piece) {
    size_t length = content.size() - at < piece ? content.size() - at : piece;
    z.next_in = const_cast<unsigned char*>(content.data() + at);
    z.avail_in = static_cast<uInt>(length);
    deflate(&z, at + length == content.size() ? Z_FINISH : Z_FULL_FLUSH);
  }
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct Block {
  uint64_t bit;
  unsigned type;  // 0 stored, 1 fixed, 2 dynamic
  bool last;
  size_t outputBefore;
};

// Every block of the stream, decoded in order from its start.
std::vector<Block> BlocksOf(const Bytes& deflate, size_t contentSize) {
  BlockTables* tables = NewBlockTables();
  Bytes output(contentSize + 4096);
  NarrowOutput out{output.data(), 0, output.size() - 1024};
  const BitInput input{deflate.data(), deflate.size()};
  std::vector<Block> blocks;
  uint64_t bit = 0;
  for (;;) {
    unsigned head = (deflate[bit >> 3] | deflate[(bit >> 3) + 1] << 8) >> (bit & 7);
    blocks.push_back(Block{bit, (head >> 1) & 3, (head & 1) != 0, out.used});
    BlockResult result = InflateBlock(tables, input, &bit, out);
    if (result != BlockResult::Decoded) {
      EXPECT_EQ(result, BlockResult::DecodedFinal);
      break;
    }
  }
  FreeBlockTables(tables);
  return blocks;
}

TEST(BlockFinder, FindsEveryTrueStartOfDynamicAndStoredBlocks) {
  const Bytes content = Content(600000);
  for (int level : {1, 6, 9}) {
    const Bytes deflate = Deflate(content, level);
    std::vector<Block> blocks = BlocksOf(deflate, content.size());
    BlockTables* tables = NewBlockTables();
    const BitInput input{deflate.data(), deflate.size()};
    unsigned looked = 0;
    for (const Block& block : blocks) {
      if (block.last || block.type == 1) continue;
      BlockStart start{};
      ASSERT_TRUE(FindBlockStart(tables, input, block.bit, block.bit + 1, &start)) << "level " << level;
      EXPECT_EQ(start.bit, block.bit);
      EXPECT_EQ(start.stored, block.type == 0);
      if (start.stored) {
        EXPECT_EQ(start.lengthField, (block.bit + 3 + 7) / 8 * 8);
      }
      ++looked;
    }
    EXPECT_GT(looked, 5u) << "level " << level;
    FreeBlockTables(tables);
  }
}

// Decoded from a block in the middle, before the bytes it refers back to
// are known, then resolved with them: the content, markers and all.
TEST(MarkerInflater, MarkersResolveToTheBytesBeforeTheBlock) {
  const Bytes content = Content(600000);
  const Bytes deflate = Deflate(content, 6);
  std::vector<Block> blocks = BlocksOf(deflate, content.size());
  BlockTables* tables = NewBlockTables();
  const BitInput input{deflate.data(), deflate.size()};
  unsigned withMarkers = 0;
  for (size_t b = 1; b + 1 < blocks.size(); ++b) {
    const Block& block = blocks[b];
    if (block.outputBefore < WINDOW_SIZE) continue;
    std::vector<uint16_t> wide(WINDOW_SIZE + content.size() + 4096);
    WideOutput out{wide.data(), 0, wide.size() - 1024};
    StartWideOutput(out);
    uint64_t bit = block.bit;
    ASSERT_NE(InflateBlock(tables, input, &bit, out), BlockResult::Invalid);
    size_t count = out.used - WINDOW_SIZE;
    if (HoldsMarker(wide.data(), WINDOW_SIZE, out.used)) ++withMarkers;
    Bytes resolved(count);
    const unsigned char* window = content.data() + block.outputBefore - WINDOW_SIZE;
    ASSERT_TRUE(ResolveMarkers(wide.data() + WINDOW_SIZE, count, window, WINDOW_SIZE, resolved.data()));
    EXPECT_TRUE(std::equal(resolved.begin(), resolved.end(), content.begin() + static_cast<long>(block.outputBefore)))
        << "block " << b;
  }
  EXPECT_GT(withMarkers, 0u);
  FreeBlockTables(tables);
}

// A marker stands for a byte up to exactly 32 KiB back; at the stream's
// start, one before its first byte is a distance too far back.
TEST(MarkerInflater, AMarkerReachesExactlyTheWindowAndNoFurther) {
  Bytes window(WINDOW_SIZE);
  for (size_t i = 0; i < window.size(); ++i) window[i] = static_cast<unsigned char>(i * 31);
  const uint16_t symbols[] = {MARKER_BASE, 'x', static_cast<uint16_t>(MARKER_BASE + WINDOW_SIZE - 1)};
  unsigned char bytes[3];
  ASSERT_TRUE(ResolveMarkers(symbols, 3, window.data(), WINDOW_SIZE, bytes));
  EXPECT_EQ(bytes[0], window[0]);  // 32 KiB back
  EXPECT_EQ(bytes[1], 'x');
  EXPECT_EQ(bytes[2], window[WINDOW_SIZE - 1]);  // the byte just before
  // Only 100 bytes came before: the oldest marker has nothing to stand for.
  EXPECT_FALSE(ResolveMarkers(symbols, 1, window.data() + WINDOW_SIZE - 100, 100, bytes));
  EXPECT_TRUE(ResolveMarkers(symbols + 2, 1, window.data() + WINDOW_SIZE - 100, 100, bytes));
  EXPECT_EQ(bytes[0], window[WINDOW_SIZE - 1]);
}

// Output that runs out of room or input mid-block gives no block at all.
TEST(MarkerInflater, ABlockThatDoesNotFitLeavesNothing) {
  const Bytes content = Content(300000);
  const Bytes deflate = Deflate(content, 6);
  BlockTables* tables = NewBlockTables();
  Bytes output(100000);
  NarrowOutput out{output.data(), 0, 1000};
  uint64_t bit = 0;
  EXPECT_EQ(InflateBlock(tables, BitInput{deflate.data(), deflate.size()}, &bit, out), BlockResult::NeedRoom);
  EXPECT_EQ(bit, 0u);
  EXPECT_EQ(out.used, 0u);
  out.capacity = output.size() - 1024;
  EXPECT_EQ(InflateBlock(tables, BitInput{deflate.data(), 100}, &bit, out), BlockResult::NeedInput);
  EXPECT_EQ(bit, 0u);
  FreeBlockTables(tables);
}

}  // namespace

// The streaming inflater resumed at a block start with its window given
// decodes to the next block starts and stops exactly there; one bit short
// of a block's end, or one past it, is never taken for an end; the last
// block ends the stream where it ends. On streams of every block type,
// with flushes, in pieces of one and several blocks.
TEST(RangeInflater, ResumedAtABlockStartStopsExactlyAtLaterOnes) {
  RangeInflater* inflater = CreateRangeInflater();
  if (inflater == nullptr) GTEST_SKIP() << "this build's inflater is not resumed inside a stream";
  const Bytes content = Content(600000);
  for (int level : {0, 1, 6, 9}) {
    SCOPED_TRACE(level);
    const Bytes deflate = Deflate(content, level);
    const std::vector<Block> blocks = BlocksOf(deflate, content.size());
    const RangeInput input{deflate.data(), 0, deflate.size()};
    Bytes out(content.size() + 1024);
    for (size_t first = 0; first < blocks.size(); ++first) {
      for (size_t span : {size_t{1}, size_t{3}}) {
        const size_t last = first + span;
        const size_t windowLength = blocks[first].outputBefore < WINDOW_SIZE ? blocks[first].outputBefore : WINDOW_SIZE;
        const unsigned char* window = content.data() + blocks[first].outputBefore - windowLength;
        SCOPED_TRACE(first);
        if (last < blocks.size()) {
          const size_t expected = blocks[last].outputBefore - blocks[first].outputBefore;
          size_t produced = 0;
          // The window is the inflater's own once given: its bytes may
          // change after.
          Bytes windowCopy(window, window + windowLength);
          ASSERT_TRUE(BeginRange(inflater, blocks[first].bit, windowCopy.data(), windowLength));
          std::fill(windowCopy.begin(), windowCopy.end(), 0xA5);
          ASSERT_EQ(InflateRangeTo(inflater, input, blocks[last].bit - 1, out.data(), out.size(), &produced),
                    RangeStop::InsideBlock);
          size_t more = 0;
          ASSERT_EQ(InflateRangeTo(inflater, input, blocks[last].bit, out.data() + produced, out.size() - produced,
                                   &more),
                    RangeStop::BlockEnd);
          ASSERT_EQ(produced + more, expected);
          ASSERT_TRUE(std::equal(out.begin(), out.begin() + static_cast<long>(expected),
                                 content.begin() + static_cast<long>(blocks[first].outputBefore)));
          ASSERT_TRUE(BeginRange(inflater, blocks[first].bit, window, windowLength));
          EXPECT_NE(InflateRangeTo(inflater, input, blocks[last].bit + 1, out.data(), out.size(), &produced),
                    RangeStop::BlockEnd);
        } else if (span == 1) {
          size_t produced = 0;
          ASSERT_TRUE(BeginRange(inflater, blocks[first].bit, window, windowLength));
          ASSERT_EQ(InflateRangeTo(inflater, input, deflate.size() * 8, out.data(), out.size(), &produced),
                    RangeStop::StreamEnd);
          EXPECT_EQ(produced, content.size() - blocks[first].outputBefore);
          // The stream's bytes end with its last block's.
          EXPECT_EQ((RangeEnd(inflater) + 7) / 8, deflate.size());
        }
      }
    }
  }
  FreeRangeInflater(inflater);
}

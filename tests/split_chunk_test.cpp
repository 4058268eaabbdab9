// A chunk decoded alone, from a range of a stream zlib makes: where it
// begins must be a true block start, where it ends a true block end, and
// its output, markers resolved, the content between the two.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "decode/block_finder.h"
#include "decode/marker_inflater.h"
#include "decode/split_chunk.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct Compression {
  int level;
  int strategy;
  int flushEvery;  // content bytes between flushes; 0 for none
  int flush;
};

// Raw deflate, as the chunk sees the stream past its zlib header.
Bytes Deflate(const Bytes& content, const Compression& how) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, how.level, Z_DEFLATED, -15, 8, how.strategy), Z_OK);
  Bytes out(deflateBound(&z, content.size()) + content.size() / 8 + 4096);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  size_t at = 0;
  do {
    size_t piece = how.flushEvery > 0 ? static_cast<size_t>(how.flushEvery) : content.size();
    piece = std::min(piece, content.size() - at);
    z.next_in = const_cast<unsigned char*>(content.data() + at);
    z.avail_in = static_cast<uInt>(piece);
    at += piece;
    deflate(&z, at == content.size() ? Z_FINISH : how.flush);
  } while (at < content.size());
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Words that repeat at every distance, with stretches of noise (which a
// compressor stores) where asked.
Bytes Mixed(size_t size, uint32_t seed, bool noisy = true) {
  const Bytes noise = test_support::RandomBytes(size, seed);
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) {
    const bool inNoise = noisy && (i / 30000) % 4 == 3;
    out[i] = inNoise ? noise[i] : static_cast<unsigned char>("level mesh sound "[(i * 5 + i / 700) % 17]);
  }
  return out;
}

// A stream and where each of its blocks begins, with the content before it.
struct Fixture {
  Bytes content;
  Bytes deflate;
  std::vector<uint64_t> starts;     // every block's first bit, then the stream's last
  std::vector<size_t> outputBefore;  // the content before each
};

Fixture Indexed(Bytes content, Bytes deflate) {
  Fixture f{std::move(content), std::move(deflate), {}, {}};
  BlockTables* tables = NewBlockTables();
  Bytes output(f.content.size() + 4096);
  NarrowOutput out{output.data(), 0, output.size() - 1024};
  const BitInput input{f.deflate.data(), f.deflate.size()};
  uint64_t bit = 0;
  BlockResult result;
  do {
    f.starts.push_back(bit);
    f.outputBefore.push_back(out.used);
    result = InflateBlock(tables, input, &bit, out);
  } while (result == BlockResult::Decoded);
  EXPECT_EQ(result, BlockResult::DecodedFinal);
  f.starts.push_back(bit);
  f.outputBefore.push_back(out.used);
  FreeBlockTables(tables);
  return f;
}

Fixture Make(Bytes content, const Compression& how) {
  Bytes deflate = Deflate(content, how);
  return Indexed(std::move(content), std::move(deflate));
}

// The content before a block boundary, or SIZE_MAX where none is.
size_t OutputAt(const Fixture& f, uint64_t bit) {
  auto it = std::find(f.starts.begin(), f.starts.end(), bit);
  return it == f.starts.end() ? SIZE_MAX : f.outputBefore[static_cast<size_t>(it - f.starts.begin())];
}

// The true block a start found stands for: a stored block's header may
// begin a few bits after the start found for it.
uint64_t TrueStart(const Fixture& f, const BlockStart& start) {
  auto it = std::lower_bound(f.starts.begin(), f.starts.end(), start.bit);
  return it != f.starts.end() && *it <= LastEndBefore(start) ? *it : UINT64_MAX;
}

struct Decoded {
  ChunkResult result;
  Bytes output;  // markers resolved with the true window; empty if they can't be
  uint64_t firstBit, endBit;
};

// The chunk's input: its range and CHUNK_OVERRUN past it, or as many
// bytes as given.
Decoded DecodeRange(const Fixture& f, size_t firstByte, size_t rangeBytes, const ChunkCaps& caps,
                    bool cancelled = false, size_t inputBytes = 0) {
  ChunkBuffers buffers{};
  EXPECT_TRUE(HoldChunkBuffers(&buffers, rangeBytes + CHUNK_OVERRUN, caps));
  size_t length = std::min(rangeBytes + CHUNK_OVERRUN, f.deflate.size() - firstByte);
  if (inputBytes != 0) length = std::min(length, inputBytes);
  std::copy_n(f.deflate.begin() + static_cast<long>(firstByte), length, buffers.input);
  const ChunkRange range{BitInput{buffers.input, length}, uint64_t{firstByte} * 8, uint64_t{rangeBytes} * 8};
  std::atomic<bool> cancel{cancelled};
  std::atomic<uint64_t> seen{UINT64_MAX};
  Decoded run{DecodeChunkRange(buffers, range, ChunkSignals{&cancel, &seen}), {}, range.firstBit,
          range.firstBit + range.endBit};
  const ChunkResult& r = run.result;
  if (r.how == ChunkEnd::Decoded) {
    EXPECT_EQ(seen.load(), r.start.bit);
    const size_t before = OutputAt(f, TrueStart(f, r.start));
    if (before != SIZE_MAX) {
      const size_t windowLength = std::min(before, WINDOW_SIZE);
      run.output.resize(r.wideUsed - WINDOW_SIZE);
      if (!ResolveMarkers(buffers.wide.symbols + WINDOW_SIZE, run.output.size(),
                          f.content.data() + before - windowLength, windowLength, run.output.data())) {
        run.output.clear();
      }
      if (r.narrowed) {
        run.output.insert(run.output.end(), buffers.narrow.symbols + WINDOW_SIZE,
                          buffers.narrow.symbols + r.narrowUsed);
        EXPECT_EQ(r.narrowAdler, UpdateAdler32(1, buffers.narrow.symbols + WINDOW_SIZE, r.narrowUsed - WINDOW_SIZE));
      }
    }
  }
  LetGoOfChunkBuffers(&buffers);
  return run;
}

// What a table row expects of a decoded chunk.
enum class Ends : uint8_t { PastItsRange, BeforeItsRange, AtStreamEnd };

constexpr ChunkCaps SMALL_WIDE{size_t{64} << 10, size_t{8} << 20, uint64_t{2} << 20};
constexpr ChunkCaps SMALL_NARROW{size_t{2} << 20, size_t{3} << 20, uint64_t{2} << 20};
constexpr ChunkCaps LITTLE_DROPPED{size_t{2} << 20, size_t{8} << 20, 4096};

TEST(SplitChunk, BeginsAtATrueStartAndEndsAtATrueEnd) {
  const Fixture level6 = Make(Mixed(3 << 20, 7), {6, Z_DEFAULT_STRATEGY, 0, Z_NO_FLUSH});
  const Fixture stored = Make(Mixed(1 << 20, 9), {0, Z_DEFAULT_STRATEGY, 0, Z_NO_FLUSH});
  // 64 MiB of zeros, flushed whole every 256 KiB, in some 64 KB: a few
  // KiB of it unpack past any cap.
  const Fixture zeros = Make(Bytes(64u << 20, 0), {6, Z_DEFAULT_STRATEGY, 262144, Z_FULL_FLUSH});
  // Deflate data inside stored blocks: block headers where no block of
  // the outer stream begins. Decoding from one may well go on to the
  // range's end (the owner then drops the chunk); from the range below,
  // the first candidates fail, and the chunk goes on to a true start.
  Bytes inner = Deflate(Mixed(300000, 5), {6, Z_DEFAULT_STRATEGY, 0, Z_NO_FLUSH});
  Bytes nested;
  while (nested.size() < (1u << 20)) nested.insert(nested.end(), inner.begin(), inner.end());
  const Fixture falseStarts = Make(nested, {0, Z_DEFAULT_STRATEGY, 0, Z_NO_FLUSH});
  struct Case {
    const char* what;
    const Fixture& f;
    size_t firstByte, rangeBytes;
    ChunkCaps caps;
    Ends ends;
    bool firstCandidateFalse;
  } cases[] = {
      {"dynamic blocks, mid-stream", level6, level6.deflate.size() / 3, 200000, CHUNK_CAPS, Ends::PastItsRange, false},
      {"dynamic blocks, the last range", level6, level6.deflate.size() - 50000, 50000, CHUNK_CAPS, Ends::AtStreamEnd,
       false},
      {"stored blocks", stored, 100001, 150000, CHUNK_CAPS, Ends::PastItsRange, false},
      {"headers inside stored blocks", falseStarts, 390000, 150000, CHUNK_CAPS, Ends::PastItsRange, true},
      {"symbols past their cap", level6, level6.deflate.size() / 2, 400000, SMALL_WIDE, Ends::BeforeItsRange, false},
      {"bytes past their cap", zeros, zeros.deflate.size() / 4, 16384, SMALL_NARROW, Ends::BeforeItsRange, false},
      {"bytes past the default cap", zeros, zeros.deflate.size() / 4, 16384, CHUNK_CAPS, Ends::BeforeItsRange, false},
  };
  BlockTables* tables = NewBlockTables();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BlockStart candidate{};
    ASSERT_TRUE(FindBlockStart(tables, BitInput{c.f.deflate.data() + c.firstByte, c.rangeBytes}, 0, c.rangeBytes * 8,
                               &candidate));
    candidate.bit += uint64_t{c.firstByte} * 8;
    candidate.lengthField += uint64_t{c.firstByte} * 8;
    EXPECT_EQ(TrueStart(c.f, candidate) == UINT64_MAX, c.firstCandidateFalse);
    const Decoded run = DecodeRange(c.f, c.firstByte, c.rangeBytes, c.caps);
    const ChunkResult& r = run.result;
    ASSERT_EQ(r.how, ChunkEnd::Decoded);
    // The first true start in the range: false ones were dropped.
    const uint64_t start = TrueStart(c.f, r.start);
    ASSERT_NE(start, UINT64_MAX) << "a false start kept";
    EXPECT_EQ(start, *std::lower_bound(c.f.starts.begin(), c.f.starts.end(), run.firstBit));
    const size_t begin = OutputAt(c.f, start);
    const size_t end = OutputAt(c.f, r.end);
    ASSERT_NE(end, SIZE_MAX) << "no block ends there";
    EXPECT_EQ(r.endsStream, c.ends == Ends::AtStreamEnd);
    if (c.ends == Ends::PastItsRange) {
      EXPECT_GE(r.end, run.endBit);
    } else if (c.ends == Ends::BeforeItsRange) {
      EXPECT_LT(r.end, run.endBit);
    } else {
      EXPECT_EQ(r.end, c.f.starts.back());
    }
    ASSERT_EQ(run.output.size(), end - begin);
    EXPECT_TRUE(std::equal(run.output.begin(), run.output.end(), c.f.content.begin() + static_cast<long>(begin)));
  }
  FreeBlockTables(tables);
}

// A chunk whose input ends exactly where a block does, with no candidate
// start past its range to stop at: it ends there, at the input's end.
// Past the range the stream has fixed-code blocks only (which are never
// candidates), the input is cut at one that ends on a byte.
TEST(SplitChunk, EndsWhereItsInputEndsAtABlockEnd) {
  // Noise longer than a window just before the fixed-code blocks: there
  // the chunk's window holds no marker, and it goes on in bytes.
  Bytes first = Mixed(900000, 13);
  const Bytes noise = test_support::RandomBytes(100000, 14), tail = Mixed(50000, 15);
  first.insert(first.end(), noise.begin(), noise.end());
  first.insert(first.end(), tail.begin(), tail.end());
  const Bytes second = Mixed(1 << 20, 13, false);
  z_stream z{};
  ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes stream(deflateBound(&z, first.size() + second.size()) + 65536);
  z.next_out = stream.data();
  z.avail_out = static_cast<uInt>(stream.size());
  z.next_in = const_cast<unsigned char*>(first.data());
  z.avail_in = static_cast<uInt>(first.size());
  ASSERT_EQ(deflate(&z, Z_NO_FLUSH), Z_OK);
  ASSERT_EQ(deflateParams(&z, 6, Z_FIXED), Z_OK);
  for (size_t at = 0; at < second.size(); at += 4096) {
    z.next_in = const_cast<unsigned char*>(second.data() + at);
    z.avail_in = 4096;
    deflate(&z, at + 4096 == second.size() ? Z_FINISH : Z_BLOCK);
  }
  stream.resize(z.total_out);
  deflateEnd(&z);
  Bytes content = first;
  content.insert(content.end(), second.begin(), second.end());
  const Fixture f = Indexed(std::move(content), std::move(stream));

  // The range: 150 KB before the fixed-code blocks, 2 KB into them; the
  // input: to the first byte-aligned block end 1 KB past that.
  size_t block = 0;
  while (f.outputBefore[block] < first.size()) ++block;
  const size_t firstByte = static_cast<size_t>(f.starts[block] / 8) - 150000;
  const size_t rangeBytes = 152000;
  while (f.starts[block] % 8 != 0 || f.starts[block] < (firstByte + rangeBytes + 1000) * 8) ++block;
  const uint64_t inputEnd = f.starts[block];
  const size_t inputBytes = static_cast<size_t>(inputEnd / 8) - firstByte;
  ASSERT_LT(inputBytes, rangeBytes + CHUNK_OVERRUN);
  BlockTables* tables = NewBlockTables();
  BlockStart candidate{};
  EXPECT_FALSE(FindBlockStart(tables, BitInput{f.deflate.data() + firstByte, inputBytes}, rangeBytes * 8,
                              inputBytes * 8, &candidate));
  FreeBlockTables(tables);

  const Decoded run = DecodeRange(f, firstByte, rangeBytes, CHUNK_CAPS, false, inputBytes);
  const ChunkResult& r = run.result;
  ASSERT_EQ(r.how, ChunkEnd::Decoded);
  EXPECT_TRUE(r.narrowed);
  EXPECT_GE(r.end, run.endBit);
  // Our decoder stops at the first block end past the range; the range
  // inflater, given no candidate, goes on to the input's end.
  RangeInflater* range = CreateRangeInflater();
  if (range != nullptr) {
    EXPECT_EQ(r.end, inputEnd);
  }
  FreeRangeInflater(range);
  const size_t begin = OutputAt(f, TrueStart(f, r.start)), end = OutputAt(f, r.end);
  ASSERT_NE(begin, SIZE_MAX);
  ASSERT_NE(end, SIZE_MAX);
  ASSERT_EQ(run.output.size(), end - begin);
  EXPECT_TRUE(std::equal(run.output.begin(), run.output.end(), f.content.begin() + static_cast<long>(begin)));
}

// Where no start holds, the chunk says so, and the owner decodes the
// range itself.
TEST(SplitChunk, FindsNoStartWhereNoneHolds) {
  const Fixture fixed = Make(Mixed(1 << 20, 3, false), {6, Z_FIXED, 0, Z_NO_FLUSH});
  // Blocks of a few dozen bytes, a flush's empty stored block broken
  // late in the range: every start before it decodes on to it and fails.
  Fixture small = Make(Mixed(1 << 20, 11), {6, Z_DEFAULT_STRATEGY, 64, Z_SYNC_FLUSH});
  const unsigned char flushMark[] = {0x00, 0x00, 0xFF, 0xFF};
  auto broken = std::search(small.deflate.begin() + 295000, small.deflate.end(), flushMark, flushMark + 4);
  ASSERT_NE(broken, small.deflate.end());
  broken[3] ^= 1;
  struct Case {
    const char* what;
    const Fixture& f;
    size_t firstByte, rangeBytes;
    ChunkCaps caps;
    bool cancelled;
    ChunkEnd how;
  } cases[] = {
      {"fixed codes only", fixed, 100000, 200000, CHUNK_CAPS, false, ChunkEnd::NoStart},
      {"broken after many small blocks", small, 285000, 15000, LITTLE_DROPPED, false, ChunkEnd::GaveUp},
      {"cancelled", small, 285000, 15000, CHUNK_CAPS, true, ChunkEnd::Cancelled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DecodeRange(c.f, c.firstByte, c.rangeBytes, c.caps, c.cancelled).result.how, c.how);
  }
}

}  // namespace

// One stream decoded in chunks by several threads gives zlib's bytes, or
// is left to the streaming inflater; never other bytes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "decode/block_finder.h"
#include "decode/chunk_board.h"
#include "decode/marker_inflater.h"
#include "decode/split_inflate.h"
#include "platform/threads.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Text-like bytes that compress well, with stretches of random ones.
Bytes MixedContent(size_t size, unsigned seed) {
  Bytes random = test_support::RandomBytes(size, seed);
  const char* words[] = {"texture ", "sound ", "level ", "mesh ", "0123 ", "\n", "the ", "archive "};
  Bytes out;
  out.reserve(size);
  size_t at = 0;
  while (out.size() < size) {
    unsigned pick = random[at++ % size];
    if (pick < 8) {
      // A stretch of noise, stored or coded as literals.
      size_t length = 200 + random[(at * 7) % size] * 40;
      for (size_t i = 0; i < length && out.size() < size; ++i) out.push_back(random[(at + i * 13) % size]);
    } else {
      const char* word = words[pick % 8];
      while (*word != '\0' && out.size() < size) out.push_back(static_cast<unsigned char>(*word++));
    }
  }
  return out;
}

struct Compression {
  int level;
  int strategy;
  int windowBits;
  int flushEvery;  // bytes; 0 for none
  int flush;
};

Bytes Compress(const Bytes& content, const Compression& how) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, how.level, Z_DEFLATED, how.windowBits, 8, how.strategy), Z_OK);
  Bytes out(deflateBound(&stream, content.size()) + content.size() / 8 + 1024);
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  size_t at = 0;
  for (;;) {
    size_t piece = how.flushEvery > 0 ? static_cast<size_t>(how.flushEvery) : content.size();
    if (piece > content.size() - at) piece = content.size() - at;
    stream.next_in = const_cast<unsigned char*>(content.data() + at);
    stream.avail_in = static_cast<uInt>(piece);
    at += piece;
    int flush = at == content.size() ? Z_FINISH : how.flush;
    int result = deflate(&stream, flush);
    if (flush == Z_FINISH) {
      EXPECT_EQ(result, Z_STREAM_END);
      break;
    }
  }
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

struct Decoded {
  SplitOutcome outcome;
  Bytes bytes;
};

bool Collect(void* context, const unsigned char* bytes, size_t length, uint64_t total) {
  auto& out = *static_cast<Bytes*>(context);
  out.insert(out.end(), bytes, bytes + length);
  EXPECT_EQ(out.size(), total);
  return true;
}

// A board with helper threads serving it, as idle workers do.
struct Helpers {
  ChunkBoard board;
  std::vector<WorkerThread*> threads;
  explicit Helpers(unsigned count) {
    EXPECT_TRUE(InitChunkBoard(&board));
    for (unsigned i = 0; i < count; ++i) {
      threads.push_back(StartWorkerThread([](void* arg) { ServeChunkBoard(static_cast<ChunkBoard*>(arg)); }, &board));
    }
  }
  ~Helpers() {
    CloseChunkBoard(&board);
    for (WorkerThread* thread : threads) JoinWorkerThread(thread);
    DestroyChunkBoard(&board);
  }
};

Decoded Split(Helpers& helpers, const Bytes& stream, uint64_t capacity, uint64_t chunkBytes, unsigned ahead = 4,
              SplitStats* stats = nullptr, bool waitForHelpers = false) {
  StreamSource source{stream.data(), -1, 0, stream.size()};
  Decoded decoded{SplitOutcome::Declined, {}};
  uint64_t produced = 0;
  decoded.outcome = InflateSplit(&helpers.board, source, capacity, ByteSink{Collect, &decoded.bytes}, &produced,
                                 SplitTuning{chunkBytes, ahead, stats, waitForHelpers});
  if (decoded.outcome == SplitOutcome::Decoded) {
    EXPECT_EQ(produced, decoded.bytes.size());
  }
  return decoded;
}

// zlib's inflate, as the streaming decoder of the zlib build runs it.
bool Inflate(const Bytes& stream, uint64_t capacity, Bytes* out) {
  z_stream z{};
  inflateInit(&z);
  out->assign(capacity + 1, 0);
  z.next_in = const_cast<unsigned char*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out->data();
  z.avail_out = static_cast<uInt>(out->size());
  int result = inflate(&z, Z_FINISH);
  out->resize(z.total_out);
  inflateEnd(&z);
  return result == Z_STREAM_END && out->size() <= capacity;
}

// Every kind of stream zlib makes, cut into chunks small enough that each
// holds several block starts, stored blocks and boundaries inside matches.
TEST(InflateSplit, GivesZlibsBytesForEveryKindOfStream) {
  Helpers helpers(3);
  const Bytes content = MixedContent(3 << 20, 7);
  const Compression cases[] = {
      {6, Z_DEFAULT_STRATEGY, 15, 0, Z_NO_FLUSH}, {1, Z_DEFAULT_STRATEGY, 15, 0, Z_NO_FLUSH},
      {9, Z_DEFAULT_STRATEGY, 15, 0, Z_NO_FLUSH}, {0, Z_DEFAULT_STRATEGY, 15, 0, Z_NO_FLUSH},
      {6, Z_FILTERED, 15, 0, Z_NO_FLUSH},         {6, Z_HUFFMAN_ONLY, 15, 0, Z_NO_FLUSH},
      {6, Z_RLE, 15, 0, Z_NO_FLUSH},              {6, Z_FIXED, 15, 0, Z_NO_FLUSH},
      {6, Z_DEFAULT_STRATEGY, 9, 0, Z_NO_FLUSH},  {6, Z_DEFAULT_STRATEGY, 12, 0, Z_NO_FLUSH},
      {6, Z_DEFAULT_STRATEGY, 15, 50000, Z_SYNC_FLUSH}, {6, Z_DEFAULT_STRATEGY, 15, 70000, Z_FULL_FLUSH},
      {3, Z_DEFAULT_STRATEGY, 15, 9000, Z_SYNC_FLUSH},
  };
  for (const Compression& how : cases) {
    const Bytes stream = Compress(content, how);
    for (uint64_t chunkBytes : {uint64_t{20000}, uint64_t{131072}, uint64_t{1} << 20}) {
      SplitStats stats{};
      // Every other round the owner leaves each chunk to a helper, so
      // that chunks are taken whatever the timing.
      const bool waitForHelpers = chunkBytes != 131072;
      Decoded decoded = Split(helpers, stream, content.size(), chunkBytes, 4, &stats, waitForHelpers);
      std::string what = "level " + std::to_string(how.level) + " strategy " + std::to_string(how.strategy) +
                         " window " + std::to_string(how.windowBits) + " flush every " +
                         std::to_string(how.flushEvery) + " chunk " + std::to_string(chunkBytes);
      EXPECT_EQ(decoded.outcome, SplitOutcome::Decoded) << what;
      EXPECT_TRUE(decoded.bytes == content) << what;
      // Chunks of dynamic or stored blocks are found and taken.
      if (waitForHelpers && how.strategy != Z_FIXED && stream.size() > 4 * chunkBytes) {
        EXPECT_GT(stats.chunksTaken, 0u) << what;
      }
    }
  }
}

// Without helpers the owner decodes every chunk itself, to the same bytes.
TEST(InflateSplit, TheOwnerAloneGivesTheSameBytes) {
  Helpers none(0);
  const Bytes content = MixedContent(1 << 20, 3);
  const Bytes stream = Compress(content, {6, Z_DEFAULT_STRATEGY, 15, 0, Z_NO_FLUSH});
  Decoded decoded = Split(none, stream, content.size(), 65536);
  EXPECT_EQ(decoded.outcome, SplitOutcome::Decoded);
  EXPECT_TRUE(decoded.bytes == content);
}

// Broken or overlong streams are never finished here: their outcome is
// the streaming inflater's.
TEST(InflateSplit, LeavesEveryBrokenStreamToTheStreamingInflater) {
  Helpers helpers(2);
  const Bytes content = MixedContent(1 << 20, 11);
  const Bytes good = Compress(content, {6, Z_DEFAULT_STRATEGY, 15, 0, Z_NO_FLUSH});
  struct Case {
    const char* what;
    Bytes stream;
    uint64_t capacity;
  };
  std::vector<Case> cases;
  cases.push_back({"one byte short of its output", good, content.size() - 1});
  Bytes cut(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  cases.push_back({"cut halfway", cut, content.size()});
  Bytes noTrailer(good.begin(), good.end() - 4);
  cases.push_back({"no Adler-32", noTrailer, content.size()});
  Bytes badAdler = good;
  badAdler.back() ^= 1;
  cases.push_back({"wrong Adler-32", badAdler, content.size()});
  Bytes badHeader = good;
  badHeader[0] = 0x88;  // CINFO 8
  cases.push_back({"window of 64 KiB", badHeader, content.size()});
  // Cut right after a full flush's empty stored block: every block there
  // ended, but the last one never comes.
  const Bytes flushed = Compress(content, {6, Z_DEFAULT_STRATEGY, 15, 100000, Z_FULL_FLUSH});
  const unsigned char flushMark[] = {0x00, 0x00, 0xFF, 0xFF};
  auto mark = std::search(flushed.begin() + static_cast<long>(flushed.size() / 2), flushed.end(), flushMark,
                          flushMark + 4);
  ASSERT_NE(mark, flushed.end());
  cases.push_back({"cut at a block's end", Bytes(flushed.begin(), mark + 4), content.size()});
  for (size_t at : {good.size() / 3, good.size() / 2, good.size() * 3 / 4}) {
    Bytes flipped = good;
    flipped[at] ^= 0x10;
    cases.push_back({"a bit flipped", flipped, content.size()});
  }
  for (const Case& c : cases) {
    Bytes reference;
    bool zlibDecodes = Inflate(c.stream, c.capacity, &reference);
    Decoded decoded = Split(helpers, c.stream, c.capacity, 40000);
    if (decoded.outcome == SplitOutcome::Decoded) {
      EXPECT_TRUE(zlibDecodes) << c.what;
      EXPECT_TRUE(decoded.bytes == reference) << c.what;
    }
    if (!zlibDecodes) {
      EXPECT_EQ(decoded.outcome, SplitOutcome::Declined) << c.what;
    }
  }
  // Blocks of a few dozen bytes, one broken late in a chunk taken by a
  // helper (a flush's empty stored block whose length check fails):
  // every start before the break decodes on to it and fails there, so the
  // chunk gives up once its dropped starts cost more than their bound.
  Bytes small = Compress(content, {6, Z_DEFAULT_STRATEGY, 15, 64, Z_SYNC_FLUSH});
  auto broken = std::search(small.begin() + static_cast<long>(small.size() * 3 / 4), small.end(), flushMark,
                            flushMark + 4);
  ASSERT_NE(broken, small.end());
  broken[3] ^= 1;
  EXPECT_EQ(Split(helpers, small, content.size(), small.size() / 2, 4, nullptr, true).outcome, SplitOutcome::Declined);
}

}  // namespace

namespace {

// Deflate data stored inside stored blocks holds block headers where no
// block of the outer stream starts: chunks that begin there are dropped,
// and the bytes are still the stream's.
TEST(InflateSplit, FalseStartsInsideStoredBlocksAreDropped) {
  Helpers helpers(2);
  const Bytes inner = Compress(MixedContent(400000, 5), {6, Z_DEFAULT_STRATEGY, 15, 0, Z_NO_FLUSH});
  Bytes content;
  while (content.size() < (2u << 20)) content.insert(content.end(), inner.begin(), inner.end());
  const Bytes stream = Compress(content, {0, Z_DEFAULT_STRATEGY, 15, 0, Z_NO_FLUSH});
  SplitStats stats{};
  Decoded decoded = Split(helpers, stream, content.size(), 50000, 4, &stats, true);
  EXPECT_EQ(decoded.outcome, SplitOutcome::Decoded);
  EXPECT_TRUE(decoded.bytes == content);
  EXPECT_GT(stats.chunksDropped, 0u);
  // Whether a chunk that found a true start is also taken depends on how
  // far the owner got meanwhile: under ThreadSanitizer, at times none is.
}

// 64 MiB of zeros, flushed whole every 256 KiB (so that each block's
// window is its own), is a stream of some 64 KB: a chunk of 16 KiB of it
// would unpack past its cap, so it stops at a block's end, is taken
// there, and the owner goes on.
TEST(InflateSplit, AChunkStopsAtItsCap) {
  Helpers helpers(2);
  const Bytes content(64u << 20, 0);
  const Bytes stream = Compress(content, {6, Z_DEFAULT_STRATEGY, 15, 262144, Z_FULL_FLUSH});
  SplitStats stats{};
  Decoded decoded = Split(helpers, stream, content.size(), 16384, 4, &stats, true);
  EXPECT_EQ(decoded.outcome, SplitOutcome::Decoded);
  EXPECT_TRUE(decoded.bytes == content);
  EXPECT_GT(stats.chunksTaken, 0u);
  EXPECT_GT(stats.ownBytes, 0u);
}

// A budget that records what the split takes from it.
struct Budget {
  uint64_t limit;
  uint64_t held = 0;
  uint64_t peak = 0;
  std::vector<uint64_t> takes;
};

bool TakeFromBudget(void* context, uint64_t bytes) {
  auto& budget = *static_cast<Budget*>(context);
  if (bytes > budget.limit - budget.held) return false;
  budget.held += bytes;
  budget.peak = std::max(budget.peak, budget.held);
  budget.takes.push_back(bytes);
  return true;
}

void ReturnToBudget(void* context, uint64_t bytes) {
  auto& budget = *static_cast<Budget*>(context);
  EXPECT_LE(bytes, budget.held);
  budget.held -= bytes;
}

// The owner's buffers and each chunk's come from the run's budget: with
// less room, fewer chunks are in flight (none: the owner alone; not even
// the owner's: the streaming inflater's), the bytes the same, and all of
// it given back.
TEST(InflateSplit, TakesItsMemoryFromTheBudget) {
  Helpers helpers(2);
  const Bytes content = MixedContent(1 << 20, 5);
  const Bytes stream = Compress(content, {6, Z_DEFAULT_STRATEGY, 15, 0, Z_NO_FLUSH});
  auto splitWithin = [&](Budget& budget, SplitStats* stats) {
    helpers.board.memory = SplitMemory{TakeFromBudget, ReturnToBudget, &budget};
    Decoded decoded = Split(helpers, stream, content.size(), 65536, 4, stats, true);
    helpers.board.memory = SplitMemory{nullptr, nullptr, nullptr};
    EXPECT_EQ(budget.held, 0u);
    EXPECT_LE(budget.peak, budget.limit);
    return decoded;
  };
  Budget unlimited{UINT64_MAX, 0, 0, {}};
  SplitStats stats{};
  ASSERT_EQ(splitWithin(unlimited, &stats).outcome, SplitOutcome::Decoded);
  ASSERT_EQ(unlimited.takes.size(), 5u);  // the owner's, then four chunks'
  const uint64_t owner = unlimited.takes[0], chunk = unlimited.takes[1];

  struct Case {
    uint64_t limit;
    SplitOutcome outcome;
    size_t chunks;
  } cases[] = {
      {owner - 1, SplitOutcome::Declined, 0},
      {owner + chunk - 1, SplitOutcome::Decoded, 0},
      {owner + 2 * chunk, SplitOutcome::Decoded, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    Budget budget{c.limit, 0, 0, {}};
    stats = SplitStats{};
    Decoded decoded = splitWithin(budget, &stats);
    EXPECT_EQ(decoded.outcome, c.outcome);
    if (c.outcome == SplitOutcome::Decoded) {
      EXPECT_TRUE(decoded.bytes == content);
      EXPECT_EQ(budget.takes.size(), 1 + c.chunks);
      EXPECT_EQ(stats.chunksTaken > 0, c.chunks > 0);
    }
  }
}

}  // namespace

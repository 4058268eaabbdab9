// Every stored item decodes to one outcome and the same bytes whichever
// way it goes (whole, streamed from memory or from the data file), the
// decoders' known differences on invalid deflate data, and the buffers
// each way takes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "deflate_writer.h"
#include "decode/item_decoding.h"
#include "decode/piece_ring.h"
#include "decode/stored_item.h"
#include "platform/files.h"
#include "platform/threads.h"
#include "test_support.h"

using namespace archive_writer;
using test_support::Bytes;
using test_support::DeflateStream;
using test_support::TempDir;

namespace {

struct Unpacked {
  ItemOutcome outcome;
  Bytes bytes;  // the produced bytes on success
  DataFault fault = DataFault::None;  // why not, on failure
};

// Unpacks a stored item held in memory into a buffer of its declared size
// and the slack, as the run does after reading it. calloc: a huge declared
// size costs nothing until the stream fills it.
Unpacked Unpack(const Bytes& item) {
  StreamDecoder* decoder = CreateStreamDecoder();
  size_t capacity = size_t{ItemHeader(item.data()).unpackedSize} + OUTPUT_SLACK;
  auto* output = static_cast<unsigned char*>(std::calloc(capacity, 1));
  uint32_t produced = 0;
  Unpacked result{ItemOutcome::NoMemory, {}};
  if (output != nullptr) {
    bool ok = UnpackStoredItemInto(decoder, item.data(), static_cast<uint32_t>(item.size()), output, &produced);
    result.outcome = ok ? ItemOutcome::Ok : ItemOutcome::Failed;
    if (ok) result.bytes.assign(output, output + produced);
    if (!ok) {
      // Why, as the run asks it of an item decoded whole that failed.
      StreamInflater* inflater = CreateStreamInflater();
      HeldBytes held{ItemDecoding::Whole, ItemHeader(item.data()),
                     DataLocator{1, static_cast<uint32_t>(item.size()), 0, 0}, const_cast<unsigned char*>(item.data()),
                     output, 0};
      result.fault = DiagnoseWholeItem(inflater, held);
      FreeStreamInflater(inflater);
    }
  }
  std::free(output);
  FreeStreamDecoder(decoder);
  return result;
}

Bytes Item(uint32_t unpackedSize, const Bytes& stream) { return StoredItem(unpackedSize, {}, stream); }

struct Collected {
  Bytes bytes;
  size_t stopAfter;  // the sink says stop once it holds this many bytes
};

bool Collect(void* context, const unsigned char* piece, size_t length, uint64_t total) {
  auto& collected = *static_cast<Collected*>(context);
  collected.bytes.insert(collected.bytes.end(), piece, piece + length);
  EXPECT_EQ(total, collected.bytes.size());
  EXPECT_LE(length, STREAM_PIECE_SIZE);
  return collected.bytes.size() < collected.stopAfter;
}

// Streams a stored item as the run does a large one: read whole (from
// memory), or from a data file a piece at a time, its output handed on in
// pieces of a fixed size.
Unpacked Stream(const Bytes& item, ItemDecoding decoding, size_t stopAfter = SIZE_MAX) {
  TempDir dir;
  const std::string path = dir / "pack.dat";
  EXPECT_TRUE(WriteBytes(path, item));
  int dataFile = -1;
  EXPECT_TRUE(Succeeded(OpenFileForReading(path.c_str(), &dataFile)));
  StreamInflater* inflater = CreateStreamInflater();
  Bytes input(decoding == ItemDecoding::FromFile ? STREAM_PIECE_SIZE : item.size());
  Bytes output(STREAM_PIECE_SIZE);
  HeldBytes held{decoding, ItemHeader(item.data()), DataLocator{1, static_cast<uint32_t>(item.size()), 0, 0},
                 input.data(), output.data(), 0};
  Unpacked result{ItemOutcome::Failed, {}};
  if (ReadItemFor(decoding, dataFile, held.locator, input.data()) == ItemOutcome::Ok) {
    Collected collected{{}, stopAfter};
    uint32_t produced = 0;
    DataFault fault = DataFault::None;
    const ItemSink sink{ByteSink{Collect, &collected}, [](void*) { return false; }};
    const StreamEnd end = StreamItem(inflater, nullptr, nullptr, dataFile, held, sink, &produced, &fault);
    // Only a sink that said stop fails it as a write.
    EXPECT_EQ(end == StreamEnd::SinkFailed, collected.bytes.size() >= stopAfter);
    if (end == StreamEnd::Failed) result.fault = fault;
    if (end == StreamEnd::Decoded) {
      EXPECT_EQ(produced, collected.bytes.size());
      result = Unpacked{ItemOutcome::Ok, collected.bytes};
    }
  }
  FreeStreamInflater(inflater);
  CloseFile(dataFile);
  return result;
}

// The stream's deflate data and Adler-32 behind another two-byte header.
Bytes WithHeader(Bytes stream, uint8_t cmf, uint8_t flg) {
  stream[0] = cmf;
  stream[1] = flg;
  return stream;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

// Every stream decodes to the same outcome and bytes whichever way it is
// decoded: whole in one call, or streamed from memory or from the data
// file, and a stream that fails gives the same reason every way. Large
// content spans several input and output pieces.
TEST(UnpackStoredItem, OutcomesOfStreamsAndLimits) {
  const Bytes content = test_support::ToBytes(std::string(3000, 'a') + "varnox stored item content");
  const uint32_t n = static_cast<uint32_t>(content.size());
  const Bytes zlib = ZlibStream(content);
  Bytes wrongCheck = zlib;
  wrongCheck.back() ^= 0x01;
  const Bytes truncated(zlib.begin(), zlib.end() - 5);
  const Bytes oneByte = ZlibStream({'Z'});
  const Bytes twoBytes = ZlibStream({'Z', 'Z'});
  Bytes large = test_support::RandomBytes(1200000, 11);
  for (uint8_t& byte : large) byte &= 0x3f;  // stored in about 900 KB: four input pieces
  const uint32_t l = static_cast<uint32_t>(large.size());
  const Bytes largeZlib = ZlibStream(large);
  Bytes largeWrongCheck = largeZlib;
  largeWrongCheck.back() ^= 0x80;
  const Bytes largeCutHalfway(largeZlib.begin(), largeZlib.begin() + static_cast<std::ptrdiff_t>(largeZlib.size() / 2));
  const Bytes largeCutInTrailer(largeZlib.begin(), largeZlib.end() - 2);

  struct Case {
    const char* what;
    uint32_t unpackedSize;
    Bytes stream;
    ItemOutcome outcome;
    Bytes produced;
    DataFault fault;  // why it failed, as its reason says
  };
  const Case cases[] = {
      {"fewer bytes than declared", n + 100, zlib, ItemOutcome::Ok, content, DataFault::None},
      {"exactly the declared size", n, zlib, ItemOutcome::Ok, content, DataFault::None},
      {"one byte more than declared", n - 1, zlib, ItemOutcome::Failed, {}, DataFault::TooLong},
      {"empty content, size 0", 0, ZlibStream({}), ItemOutcome::Ok, {}, DataFault::None},
      {"empty content, size 10", 10, ZlibStream({}), ItemOutcome::Ok, {}, DataFault::None},
      {"size 0, one-byte stream", 0, oneByte, ItemOutcome::Failed, {}, DataFault::TooLong},
      {"size 0, two-byte stream", 0, twoBytes, ItemOutcome::Failed, {}, DataFault::TooLong},
      {"size 1, one-byte stream", 1, oneByte, ItemOutcome::Ok, {'Z'}, DataFault::None},
      {"trailing bytes after the check value", n, Concat(zlib, Bytes(77, 0xEE)), ItemOutcome::Ok, content, DataFault::None},
      {"wrong Adler-32", n, wrongCheck, ItemOutcome::Failed, {}, DataFault::BadChecksum},
      {"truncated stream", n, truncated, ItemOutcome::Failed, {}, DataFault::CutShort},
      {"no stream at all", n, {}, ItemOutcome::Failed, {}, DataFault::CutShort},
      {"raw deflate", n, DeflateStream(content, -15), ItemOutcome::Failed, {}, DataFault::NotZlib},
      {"gzip member", n, DeflateStream(content, 31), ItemOutcome::Failed, {}, DataFault::NotZlib},
      {"preset dictionary", n, DeflateStream(content, 15, "varnox"), ItemOutcome::Failed, {}, DataFault::NotZlib},
      {"garbage", n, Bytes(64, 0x5A), ItemOutcome::Failed, {}, DataFault::NotZlib},
      {"one byte of stream", n, Bytes{0x78}, ItemOutcome::Failed, {}, DataFault::CutShort},
      // zlib refuses a window of 64 KiB (CINFO 8), and a header whose
      // check bits are wrong.
      {"window size 8", n, WithHeader(zlib, 0x88, 0x1c), ItemOutcome::Failed, {}, DataFault::NotZlib},
      {"header check", n, WithHeader(zlib, 0x78, 0x9d), ItemOutcome::Failed, {}, DataFault::NotZlib},
      {"large, exactly the declared size", l, largeZlib, ItemOutcome::Ok, large, DataFault::None},
      {"large, fewer bytes than declared", 0xFFFFFF00, largeZlib, ItemOutcome::Ok, large, DataFault::None},
      {"large, one byte more than declared", l - 1, largeZlib, ItemOutcome::Failed, {}, DataFault::TooLong},
      {"large, a piece's worth more than declared", l - 300000, largeZlib, ItemOutcome::Failed, {}, DataFault::TooLong},
      {"large, wrong Adler-32", l, largeWrongCheck, ItemOutcome::Failed, {}, DataFault::BadChecksum},
      {"large, cut halfway", l, largeCutHalfway, ItemOutcome::Failed, {}, DataFault::CutShort},
      {"large, cut in the Adler-32", l, largeCutInTrailer, ItemOutcome::Failed, {}, DataFault::CutShort},
      {"large, trailing bytes", l, Concat(largeZlib, Bytes(300000, 0x11)), ItemOutcome::Ok, large, DataFault::None},
  };
  for (const Case& c : cases) {
    const Bytes item = Item(c.unpackedSize, c.stream);
    const struct {
      const char* how;
      Unpacked result;
    } ways[] = {{"whole", Unpack(item)},
                {"streamed from memory", Stream(item, ItemDecoding::FromMemory)},
                {"streamed from the data file", Stream(item, ItemDecoding::FromFile)}};
    for (const auto& way : ways) {
      EXPECT_EQ(way.result.outcome, c.outcome) << c.what << ", " << way.how;
      EXPECT_EQ(way.result.bytes, c.produced) << c.what << ", " << way.how;
      EXPECT_EQ(way.result.fault, c.fault) << c.what << ", " << way.how;
    }
  }
}

// Deflate data that breaks a rule of the format, with an Adler-32 that
// matches what it decodes to: zlib refuses all of it, libdeflate (items
// decoded whole) and ISA-L (items streamed) each let some kinds through,
// and never the same ones. DEVELOPERS.md lists these. With zlib for both ways,
// all are refused.
TEST(DecoderDifferences, InvalidDeflateDataThatADecoderAccepts) {
  using namespace deflate_writer;
  const bool libdeflate = std::string(StreamDecoderName()) == "libdeflate";
  const bool isal = std::string(StreamInflaterName()) == "isa-l";
  // A complete code-length code: symbols 0, 1, 2 and 18, two bits each.
  std::vector<int> lengthCode(19, 0);
  lengthCode[0] = lengthCode[1] = lengthCode[2] = lengthCode[18] = 2;
  std::vector<int> incompleteLengthCode = lengthCode;
  incompleteLengthCode[2] = 0;
  // Code lengths of 'a' (97), the end of block (256) and maybe the first
  // length code (257), every other symbol absent.
  auto literalLengths = [](int a, int end, std::vector<std::pair<int, int>> more) {
    std::vector<std::pair<int, int>> symbols = {{18, 97 - 11}, {a, 0}, {18, 127}, {18, 158 - 138 - 11}, {end, 0}};
    symbols.insert(symbols.end(), more.begin(), more.end());
    return symbols;
  };
  // 'a', then a match of 3 bytes at distance 1 (distance code `distance`
  // of `bits` bits), then the end: "aaaa". Codes: 257 "0", 'a' "10",
  // end "11".
  auto aMatchEnd = [](BitWriter& w, uint32_t distance, int bits) {
    PutCode(w, 2, 2);
    PutCode(w, 0, 1);
    PutCode(w, distance, bits);
    PutCode(w, 3, 2);
  };
  struct Case {
    const char* what;
    Bytes deflate;
    Bytes content;
    bool byLibdeflate;
    bool byIsal;
  };
  std::vector<Case> cases;
  BitWriter w;
  PutDynamicHeader(w, 258, 1, lengthCode, literalLengths(2, 2, {{1, 0}, {1, 0}}));
  aMatchEnd(w, 0, 1);
  cases.push_back({"valid: one distance code", w.bytes, Bytes(4, 'a'), true, true});
  w = {};
  PutDynamicHeader(w, 258, 1, lengthCode, literalLengths(2, 2, {{1, 0}, {1, 0}}));
  aMatchEnd(w, 1, 1);
  cases.push_back({"the unused codeword of a one-symbol distance code", w.bytes, Bytes(4, 'a'), true, false});
  w = {};
  PutBits(w, 1, 1);
  PutBits(w, 1, 2);
  PutFixedSymbol(w, 'a');
  PutFixedSymbol(w, 286);
  PutCode(w, 0, 5);
  PutFixedSymbol(w, 256);
  cases.push_back({"literal/length symbol 286", w.bytes, Bytes(259, 'a'), true, false});
  w = {};
  PutDynamicHeader(w, 257, 31, lengthCode, literalLengths(1, 1, {{18, 20}, {1, 0}}));
  PutCode(w, 0, 1);
  PutCode(w, 1, 1);
  cases.push_back({"31 distance codes declared", w.bytes, Bytes(1, 'a'), true, false});
  w = {};
  PutDynamicHeader(w, 257, 1, lengthCode, literalLengths(1, 1, {{18, 20}}));
  PutCode(w, 0, 1);
  PutCode(w, 1, 1);
  cases.push_back({"a code-length repeat past the end", w.bytes, Bytes(1, 'a'), true, false});
  w = {};
  PutDynamicHeader(w, 257, 1, lengthCode, literalLengths(2, 2, {{1, 0}}));
  PutCode(w, 0, 2);
  PutCode(w, 1, 2);
  cases.push_back({"an incomplete literal/length code", w.bytes, Bytes(1, 'a'), false, true});
  w = {};
  PutDynamicHeader(w, 258, 2, lengthCode, literalLengths(2, 2, {{1, 0}, {2, 0}, {2, 0}}));
  aMatchEnd(w, 0, 2);
  cases.push_back({"an incomplete distance code", w.bytes, Bytes(4, 'a'), false, true});
  w = {};
  PutDynamicHeader(w, 257, 1, incompleteLengthCode, literalLengths(1, 1, {{1, 0}}));
  PutCode(w, 0, 1);
  PutCode(w, 1, 1);
  cases.push_back({"an incomplete code-length code", w.bytes, Bytes(1, 'a'), false, true});
  for (const Case& c : cases) {
    const Bytes item = Item(static_cast<uint32_t>(c.content.size()), ZlibAround(c.deflate, c.content));
    const Unpacked whole = Unpack(item), streamed = Stream(item, ItemDecoding::FromMemory);
    const bool valid = c.byLibdeflate && c.byIsal;
    EXPECT_EQ(whole.outcome == ItemOutcome::Ok, libdeflate ? c.byLibdeflate : valid) << c.what << ", whole";
    EXPECT_EQ(streamed.outcome == ItemOutcome::Ok, isal ? c.byIsal : valid) << c.what << ", streamed";
    if (whole.outcome == ItemOutcome::Ok) {
      EXPECT_EQ(whole.bytes, c.content) << c.what;
    }
    if (streamed.outcome == ItemOutcome::Ok) {
      EXPECT_EQ(streamed.bytes, c.content) << c.what;
    }
  }
}

// A sink that says stop (a write failed) fails the item at once, whatever
// the stream would have given.
TEST(StreamItem, StopsWhenThePiecesCannotBeWritten) {
  Bytes content = test_support::RandomBytes(1000000, 5);
  const Bytes item = Item(static_cast<uint32_t>(content.size()), ZlibStream(content));
  for (ItemDecoding decoding : {ItemDecoding::FromMemory, ItemDecoding::FromFile}) {
    EXPECT_EQ(Stream(item, decoding, 1).outcome, ItemOutcome::Failed);
    EXPECT_EQ(Stream(item, decoding, STREAM_PIECE_SIZE * 2).outcome, ItemOutcome::Failed);
  }
}

// Whatever an item's stored length and declared size, the buffers it
// takes hold what they must (the item read whole where it is, its output
// where it is decoded whole) and stay within a few MiB: an item never
// takes memory in proportion to its size.
TEST(ItemDecoding, BuffersHoldTheItemAndStayWithinAFewMiB) {
  const uint32_t storedLengths[] = {STORED_ITEM_HEADER_SIZE, 1000, STREAMED_ABOVE, STREAMED_ABOVE + 1, 0xFFFFFFFF};
  const uint32_t unpackedSizes[] = {0, 1000, STREAMED_ABOVE, STREAMED_ABOVE + 1, 0xFFFFFFFF};
  for (uint32_t storedLength : storedLengths) {
    for (uint32_t unpackedSize : unpackedSizes) {
      const DataLocator locator{1, storedLength, 0, 0};
      const StoredItemHeader header{0, unpackedSize, {}, {}, {}};
      ItemDecoding decoding = DecodingBeforeReading(locator);
      if (decoding == ItemDecoding::Whole) decoding = DecodingOnceRead(header);
      const size_t input = InputBufferSize(decoding, locator), output = OutputBufferSize(decoding, header);
      if (decoding != ItemDecoding::FromFile) {
        EXPECT_GE(input, storedLength) << storedLength;
      }
      if (decoding == ItemDecoding::Whole) {
        EXPECT_GE(output, size_t{unpackedSize} + OUTPUT_SLACK) << unpackedSize;
      }
      EXPECT_LE(input + output, 2 * size_t{STREAMED_ABOVE} + OUTPUT_SLACK) << storedLength << " " << unpackedSize;
    }
  }
}

TEST(UnpackStoredItem, LargestDeclaredSizeDoesNotWrap) {
  // 0xFFFFFFFF + 256 must not wrap to a 255-byte buffer.
  Bytes content = test_support::RandomBytes(5000, 3);
  Unpacked result = Unpack(Item(0xFFFFFFFF, ZlibStream(content)));
  EXPECT_EQ(result.outcome, ItemOutcome::Ok);
  EXPECT_EQ(result.bytes, content);
}

TEST(UnpackStoredItem, HeaderWordZeroMayHoldAnything) {
  Bytes content = {'o', 'k'};
  Unpacked result = Unpack(StoredItem(2, {}, ZlibStream(content), 0xFFFFFFFF));
  EXPECT_EQ(result.outcome, ItemOutcome::Ok);
  EXPECT_EQ(result.bytes, content);
}

namespace {

// A memory budget that counts what is taken from it, or refuses all.
struct CountingBudget {
  bool grants;
  uint64_t held;
  uint64_t peak;
};

bool TakeCounted(void* context, uint64_t bytes) {
  auto& budget = *static_cast<CountingBudget*>(context);
  if (!budget.grants) return false;
  budget.held += bytes;
  if (budget.held > budget.peak) budget.peak = budget.held;
  return true;
}

void GiveBackCounted(void* context, uint64_t bytes) { static_cast<CountingBudget*>(context)->held -= bytes; }

bool Append(void* context, const unsigned char* piece, size_t length, uint64_t) {
  auto& bytes = *static_cast<Bytes*>(context);
  bytes.insert(bytes.end(), piece, piece + length);
  return true;
}

}  // namespace

// A streamed item's writer thread takes its pieces from the run's budget,
// and gives them back; where the budget has no room, the decoding thread
// writes them itself. The bytes are the item's either way.
TEST(StreamItem, TheWriterRingComesFromTheBudget) {
  if (ProcessorCount() < 2) GTEST_SKIP() << "on one processor the decoding thread writes its own pieces";
  Bytes content = test_support::RandomBytes(3 << 20, 21);
  for (uint8_t& byte : content) byte &= 0x3f;
  const Bytes item = Item(static_cast<uint32_t>(content.size()), ZlibStream(content));
  StreamInflater* inflater = CreateStreamInflater();
  Bytes output(STREAM_PIECE_SIZE);
  for (bool grants : {true, false}) {
    CountingBudget budget{grants, 0, 0};
    const SplitMemory memory{TakeCounted, GiveBackCounted, &budget};
    HeldBytes held{ItemDecoding::FromMemory, ItemHeader(item.data()),
                   DataLocator{1, static_cast<uint32_t>(item.size()), 0, 0}, const_cast<unsigned char*>(item.data()),
                   output.data(), 0};
    Bytes written;
    uint32_t produced = 0;
    DataFault fault = DataFault::None;
    const ItemSink sink{ByteSink{Append, &written}, [](void*) { return false; }};
    EXPECT_EQ(StreamItem(inflater, nullptr, &memory, -1, held, sink, &produced, &fault), StreamEnd::Decoded);
    EXPECT_EQ(written, content) << "grants " << grants;
    EXPECT_EQ(budget.peak, grants ? uint64_t{RING_PIECES} * RING_PIECE_SIZE : 0) << "grants " << grants;
    EXPECT_EQ(budget.held, 0u) << "everything taken is given back";
  }
  FreeStreamInflater(inflater);
}

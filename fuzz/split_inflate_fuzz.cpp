// One stream split among threads against zlib's inflate. The input picks
// how a stream is made (zlib's level, strategy, window size, flushes, the
// content: runs, words and noise) and how it is decoded (chunk size down
// to a few KiB, helpers, chunks ahead), and may break the stream (a byte
// flipped, cut short, a smaller declared size), or be the stream itself.
// Whatever zlib makes must decode to its content. Whatever the split
// decoder finishes, the streaming inflater (ISA-L, which decodes big items
// in one piece) finishes with the same bytes, and so does zlib unless it
// refuses a stream the streaming inflater takes (the leniencies DEVELOPERS.md
// lists: the split decodes with ISA-L once a chunk's window is known, so
// it takes them where ISA-L does); whatever the streaming inflater
// refuses, the split decoder leaves to it.
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "decode/chunk_board.h"
#include "decode/split_inflate.h"
#include "decode/stream_decoder.h"
#include "fuzz_support.h"
#include "platform/threads.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The fuzzer's choices, read from the front of its input.
struct Choices {
  const uint8_t* data;
  size_t size;
  uint8_t Next() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  uint32_t Next32() {
    uint32_t value = Next();
    value |= uint32_t{Next()} << 8;
    value |= uint32_t{Next()} << 16;
    return value | uint32_t{Next()} << 24;
  }
};

// Runs, repeated words and noise, from a seed.
Bytes MakeContent(Choices& choices) {
  size_t size = choices.Next32() % (512u << 10) + 1;
  uint32_t state = choices.Next32() | 1;
  unsigned noiseShare = choices.Next() % 5;  // in quarters... 0 to 4
  Bytes out;
  out.reserve(size);
  static const char* const WORDS[] = {"texture", "sound", "level", "mesh", " ", "\n", "0123", "data"};
  while (out.size() < size) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    unsigned kind = state % 8;
    size_t length = 1 + (state >> 8) % 4000;
    if (kind < noiseShare) {
      for (size_t i = 0; i < length && out.size() < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        out.push_back(static_cast<unsigned char>(state));
      }
    } else if (kind == 7) {
      out.insert(out.end(), length < size - out.size() ? length : size - out.size(), static_cast<unsigned char>(state >> 24));
    } else {
      const char* word = WORDS[(state >> 4) % 8];
      while (*word != '\0' && out.size() < size) out.push_back(static_cast<unsigned char>(*word++));
    }
  }
  return out;
}

bool Compress(const Bytes& content, Choices& choices, Bytes* stream) {
  static const int STRATEGIES[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  int level = choices.Next() % 10;
  int strategy = STRATEGIES[choices.Next() % 5];
  int windowBits = 9 + choices.Next() % 7;
  int memLevel = 1 + choices.Next() % 9;
  uint8_t flushing = choices.Next();
  int flush = flushing % 3 == 0 ? Z_NO_FLUSH : flushing % 3 == 1 ? Z_SYNC_FLUSH : Z_FULL_FLUSH;
  size_t every = (size_t{flushing} + 1) * 1500;
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, windowBits, memLevel, strategy) != Z_OK) return false;
  stream->resize(deflateBound(&z, content.size()) + content.size() / 16 + 4096);
  z.next_out = stream->data();
  z.avail_out = static_cast<uInt>(stream->size());
  size_t at = 0;
  int result = Z_OK;
  do {
    size_t piece = flush == Z_NO_FLUSH ? content.size() - at : every < content.size() - at ? every : content.size() - at;
    z.next_in = const_cast<unsigned char*>(content.data() + at);
    z.avail_in = static_cast<uInt>(piece);
    at += piece;
    result = deflate(&z, at == content.size() ? Z_FINISH : flush);
  } while (at < content.size());
  stream->resize(z.total_out);
  deflateEnd(&z);
  return result == Z_STREAM_END;
}

// zlib's outcome: the whole stream within capacity, its Adler-32 checked.
bool Referee(const Bytes& stream, uint64_t capacity, Bytes* out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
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

// The streaming inflater, in one piece, as a big item is decoded unsplit.
bool Streamed(const Bytes& stream, uint64_t capacity, Bytes* out) {
  StreamInflater* inflater = CreateStreamInflater();
  if (inflater == nullptr) return false;
  out->assign(capacity + 1, 0);
  InflateSpan span{stream.data(), stream.size(), out->data(), out->size()};
  BeginInflating(inflater);
  InflateStep step = InflateStep::Going;
  while (step == InflateStep::Going) {
    const size_t inBefore = span.inLength, roomBefore = span.outRoom;
    step = InflateSome(inflater, span);
    if (step == InflateStep::Going && span.inLength == inBefore && span.outRoom == roomBefore) break;
  }
  FreeStreamInflater(inflater);
  out->resize(out->size() - span.outRoom);
  return step == InflateStep::Finished && out->size() <= capacity;
}

bool Collect(void* context, const unsigned char* bytes, size_t length, uint64_t) {
  auto& out = *static_cast<Bytes*>(context);
  out.insert(out.end(), bytes, bytes + length);
  return true;
}

void Serve(void* board) { ServeChunkBoard(static_cast<ChunkBoard*>(board)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Choices choices{data, size};
  const uint8_t mode = choices.Next();
  Bytes content, stream;
  bool made = false;
  if (mode % 8 == 7) {
    stream.assign(choices.data, choices.data + choices.size);  // the input is the stream
    choices.size = 0;
  } else {
    content = MakeContent(choices);
    made = Compress(content, choices, &stream);
    if (!made) return 0;
  }
  uint64_t capacity = made ? content.size() : 1u << 20;
  bool broken = false;
  const uint8_t breaking = choices.Next();
  if (made && breaking % 4 == 1 && !stream.empty()) {
    stream[choices.Next32() % stream.size()] ^= static_cast<unsigned char>(1u << (breaking >> 5));
    broken = true;
  } else if (made && breaking % 4 == 2) {
    stream.resize(choices.Next32() % (stream.size() + 1));
    broken = true;
  } else if (made && breaking % 4 == 3 && capacity > 0) {
    capacity -= 1 + choices.Next32() % capacity;
    broken = true;
  }
  const uint64_t chunkBytes = 4096 + choices.Next32() % (256u << 10);
  const unsigned helpers = choices.Next() % 4;
  const unsigned ahead = 1 + choices.Next() % MAX_CHUNKS_AHEAD;

  ChunkBoard board;
  if (!InitChunkBoard(&board)) return 0;
  std::vector<WorkerThread*> threads;
  for (unsigned i = 0; i < helpers; ++i) {
    WorkerThread* thread = StartWorkerThread(Serve, &board);
    if (thread != nullptr) threads.push_back(thread);
  }
  StreamSource source{stream.data(), -1, 0, stream.size()};
  Bytes split;
  uint64_t produced = 0;
  SplitOutcome outcome = InflateSplit(&board, source, capacity, ByteSink{Collect, &split}, &produced,
                                      SplitTuning{chunkBytes, ahead, nullptr});
  CloseChunkBoard(&board);
  for (WorkerThread* thread : threads) JoinWorkerThread(thread);
  DestroyChunkBoard(&board);

  Bytes reference;
  const bool zlibDecodes = Referee(stream, capacity, &reference);
  if (outcome == SplitOutcome::SinkFailed) fuzz::Fail("the sink never fails here");
  if (outcome == SplitOutcome::Decoded) {
    Bytes streamed;
    if (!Streamed(stream, capacity, &streamed)) fuzz::Fail("split decoded a stream the streaming inflater refuses");
    if (split != streamed || produced != split.size()) fuzz::Fail("split gave other bytes than the streaming inflater");
    if (zlibDecodes && split != reference) fuzz::Fail("split gave other bytes than zlib");
  }
  if (made && !broken && outcome != SplitOutcome::Decoded) fuzz::Fail("split left a stream zlib made");
  if (made && !broken && reference != content) fuzz::Fail("zlib's own stream did not round-trip");
  return 0;
}

#include "decode/item_decoding.h"

#include <cstdlib>

#include "decode/piece_ring.h"
#include "platform/files.h"
#include "platform/threads.h"

ItemDecoding DecodingBeforeReading(const DataLocator& locator) {
  return locator.storedLength > STREAMED_ABOVE ? ItemDecoding::FromFile : ItemDecoding::Whole;
}

ItemDecoding DecodingOnceRead(const StoredItemHeader& header) {
  return header.unpackedSize > STREAMED_ABOVE ? ItemDecoding::FromMemory : ItemDecoding::Whole;
}

size_t InputBufferSize(ItemDecoding decoding, const DataLocator& locator) {
  return decoding == ItemDecoding::FromFile ? STREAM_PIECE_SIZE : locator.storedLength;
}

size_t OutputBufferSize(ItemDecoding decoding, const StoredItemHeader& header) {
  return decoding == ItemDecoding::Whole ? size_t{header.unpackedSize} + OUTPUT_SLACK : STREAM_PIECE_SIZE;
}

bool CreateItemDecoders(ItemDecoders* decoders) {
  decoders->whole = CreateStreamDecoder();
  decoders->streaming = CreateStreamInflater();
  if (decoders->whole != nullptr && decoders->streaming != nullptr) return true;
  FreeItemDecoders(decoders);
  return false;
}

void FreeItemDecoders(ItemDecoders* decoders) {
  FreeStreamDecoder(decoders->whole);
  FreeStreamInflater(decoders->streaming);
  *decoders = ItemDecoders{};
}

ItemOutcome ReadItemFor(ItemDecoding decoding, int dataFile, const DataLocator& locator, unsigned char* input) {
  return decoding == ItemDecoding::FromFile ? ReadStoredHeaderInto(dataFile, locator, input)
                                            : ReadStoredItemInto(dataFile, locator, input);
}

bool DecodeWholeItem(StreamDecoder* decoder, HeldBytes& item) {
  return UnpackStoredItemInto(decoder, item.input, item.locator.storedLength, item.output, &item.produced);
}

namespace {

// The stored stream of a streamed item, in memory or read from the data
// file a piece at a time at increasing positions.
struct StoredStream {
  int dataFile;
  uint64_t position;  // of the next piece to read (FromFile)
  uint64_t left;      // stream bytes not yet given out
  const unsigned char* inMemory;
  unsigned char* piece;
};

// The next span of the stored stream; false when the data file ends (or
// fails) before the stream does.
bool NextInput(StoredStream& stream, InflateSpan& span) {
  if (stream.inMemory != nullptr) {
    span.in = stream.inMemory;
    span.inLength = static_cast<size_t>(stream.left);
    stream.left = 0;
    return true;
  }
  size_t want = stream.left < STREAM_PIECE_SIZE ? static_cast<size_t>(stream.left) : STREAM_PIECE_SIZE;
  if (!Succeeded(ReadAllAt(stream.dataFile, stream.position, stream.piece, want))) return false;
  stream.position += want;
  stream.left -= want;
  span.in = stream.piece;
  span.inLength = want;
  return true;
}

// The streaming inflater, from the stream's first byte.
StreamEnd InflateInPieces(StreamInflater* inflater, PieceRing* ring, int dataFile, const HeldBytes& item,
                          ByteSink sink, uint32_t* produced, DataFault* fault) {
  const uint64_t streamLength = item.locator.storedLength - STORED_ITEM_HEADER_SIZE;
  StoredStream stream{dataFile, uint64_t{item.locator.sectorPos} * SECTOR_SIZE + STORED_ITEM_HEADER_SIZE,
                      streamLength, nullptr, item.input};
  if (item.decoding == ItemDecoding::FromMemory) stream.inMemory = item.input + STORED_ITEM_HEADER_SIZE;
  const uint64_t capacity = item.header.unpackedSize;
  const size_t pieceSize = ring != nullptr ? RING_PIECE_SIZE : STREAM_PIECE_SIZE;
  uint64_t total = 0;
  unsigned char* piece = nullptr;
  size_t pieceUsed = 0;
  InflateSpan span{nullptr, 0, nullptr, 0};
  BeginInflating(inflater);
  *fault = DataFault::Unreadable;
  if (!NextInput(stream, span)) return StreamEnd::Failed;
  for (;;) {
    if (piece == nullptr) {
      piece = ring != nullptr ? EmptyPiece(ring) : item.output;
      if (piece == nullptr) return StreamEnd::SinkFailed;  // the writer failed
      pieceUsed = 0;
    }
    // Room for one byte more than the header declares: a stream that fills
    // it is longer than its item, which fails as it would decoded whole.
    uint64_t room = capacity - total + 1;
    span.out = piece + pieceUsed;
    span.outRoom = room < pieceSize - pieceUsed ? static_cast<size_t>(room) : pieceSize - pieceUsed;
    const size_t inBefore = span.inLength, outRoom = span.outRoom;
    InflateStep step = InflateSome(inflater, span);
    const size_t length = outRoom - span.outRoom;
    total += length;
    pieceUsed += length;
    if (step == InflateStep::Failed || total > capacity) {
      *fault = step == InflateStep::Failed ? InflateFault(inflater) : DataFault::TooLong;
      return StreamEnd::Failed;
    }
    if (step == InflateStep::Finished || pieceUsed == pieceSize) {
      if (ring != nullptr) {
        FillPiece(ring, pieceUsed, total);
      } else if (pieceUsed > 0 && !sink.write(sink.context, piece, pieceUsed, total)) {
        return StreamEnd::SinkFailed;
      }
      piece = nullptr;
    }
    if (step == InflateStep::Finished) {
      *produced = static_cast<uint32_t>(total);
      return StreamEnd::Decoded;
    }
    // Stopped for room: more output may be waiting inside the inflater.
    if (span.outRoom == 0) continue;
    if (span.inLength == 0) {
      // The stream wants more than the item holds: cut short.
      if (stream.left == 0) {
        *fault = DataFault::CutShort;
        return StreamEnd::Failed;
      }
      if (!NextInput(stream, span)) return StreamEnd::Failed;  // Unreadable
    } else if (length == 0 && span.inLength == inBefore) {
      *fault = DataFault::Corrupt;
      return StreamEnd::Failed;  // neither input taken nor output given, with room for both
    }
  }
}

// The end-to-end tests split every item read in pieces, in chunks of
// this many bytes, whatever the machine's processors:
// VARNOX_TEST_SPLIT_CHUNK=BYTES. 0 when unset, and always in a build
// without test hooks, which reads no such variable.
#ifdef VARNOX_TEST_HOOKS
uint64_t TestChunkBytes() {
  static const uint64_t bytes = [] {
    const char* text = std::getenv("VARNOX_TEST_SPLIT_CHUNK");
    return text != nullptr ? std::strtoull(text, nullptr, 10) : 0;
  }();
  return bytes;
}
#else
constexpr uint64_t TestChunkBytes() { return 0; }
#endif

bool DiscardPiece(void*, const unsigned char*, size_t, uint64_t) { return true; }

}  // namespace

DataFault DiagnoseWholeItem(StreamInflater* inflater, const HeldBytes& item) {
  HeldBytes again = item;
  again.decoding = ItemDecoding::FromMemory;
  uint32_t produced = 0;
  DataFault fault = DataFault::None;
  StreamEnd end = InflateInPieces(inflater, nullptr, -1, again, ByteSink{DiscardPiece, nullptr}, &produced, &fault);
  // Where the two decoders disagree, the whole decoder's verdict stands.
  return end == StreamEnd::Failed && fault != DataFault::None ? fault : DataFault::Corrupt;
}

StreamEnd StreamItem(StreamInflater* inflater, ChunkBoard* board, const SplitMemory* writerMemory, int dataFile,
                     const HeldBytes& item, const ItemSink& sink, uint32_t* produced, DataFault* fault) {
  *fault = DataFault::None;
  const uint64_t streamLength = item.locator.storedLength - STORED_ITEM_HEADER_SIZE;
  // Split, a stream takes about 1.75x the streaming inflater's work
  // (bench/RESULTS.md): splitting pays where at least SPLIT_DECODERS
  // threads can decode at once.
  const unsigned processors = ProcessorCount();
  unsigned decoders = board != nullptr ? board->helpers.load(std::memory_order_relaxed) + 1 : 1;
  const unsigned ahead = decoders;
  if (decoders > processors) decoders = processors;
  const uint64_t testChunk = TestChunkBytes();
  const bool worthSplitting = testChunk != 0 || (streamLength > SPLIT_ABOVE && decoders >= SPLIT_DECODERS);
  if (board != nullptr && item.decoding == ItemDecoding::FromFile && worthSplitting) {
    StreamSource source{nullptr, dataFile, uint64_t{item.locator.sectorPos} * SECTOR_SIZE + STORED_ITEM_HEADER_SIZE,
                        streamLength};
    uint64_t split = 0;
    SplitOutcome outcome = InflateSplit(board, source, item.header.unpackedSize, sink.bytes, &split,
                                        SplitTuning{testChunk, ahead, nullptr});
    if (outcome == SplitOutcome::Decoded) {
      *produced = static_cast<uint32_t>(split);
      return StreamEnd::Decoded;
    }
    if (outcome == SplitOutcome::SinkFailed) return StreamEnd::SinkFailed;
    // Left to the streaming inflater, whose outcome is the item's.
    if (!sink.restart(sink.bytes.context)) return StreamEnd::SinkFailed;
  }
  // On one processor the writer could only take turns with the decoder,
  // and the hand-overs cost more than they give.
  // The ring's pieces count against the run's memory like any buffer, so
  // that many streamed items at once stay within it.
  const uint64_t ringBytes = uint64_t{RING_PIECES} * RING_PIECE_SIZE;
  const bool ringTaken =
      writerMemory != nullptr && processors > 1 && writerMemory->take(writerMemory->context, ringBytes);
  PieceRing* ring = ringTaken ? StartPieceRing(sink.bytes) : nullptr;
  StreamEnd end = InflateInPieces(inflater, ring, dataFile, item, sink.bytes, produced, fault);
  // A write that failed (a full disk) told its sink why.
  if (ring != nullptr && !StopPieceRing(ring)) end = StreamEnd::SinkFailed;
  if (ringTaken) writerMemory->giveBack(writerMemory->context, ringBytes);
  return end;
}

// How a stored item becomes its file's bytes: decoded whole, in one call
// into a buffer of its full size, or streamed, piece by piece through a
// small buffer that is written out as it fills. The one place that
// decides which.
//
// Small items are decoded whole by the fast one-call decoder into buffers
// reused from item to item. Large ones are streamed, so that memory never
// grows with the largest item: an item stored in more than
// STREAMED_ABOVE bytes is read in pieces as well; one stored in fewer
// that unpacks to more is read whole (it is small) and its output
// streamed. Either way a streamed item's file is written while it decodes,
// so it goes to a temporary file that takes the final name only once the
// whole stream decoded with its Adler-32 (extract_archive.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "decode/chunk_board.h"
#include "decode/split_inflate.h"
#include "decode/stored_item.h"
#include "decode/stream_decoder.h"
#include "index/index_format.h"

// Measured: above this, streaming with ISA-L beats decoding whole with
// libdeflate into a fresh buffer; below it the one-call decoder and a
// reused buffer win (bench/RESULTS.md).
inline constexpr uint32_t STREAMED_ABOVE = uint32_t{4} << 20;
// What a streamed item reads and decodes at a time.
inline constexpr size_t STREAM_PIECE_SIZE = size_t{256} << 10;

enum class ItemDecoding : uint8_t {
  Whole,       // read whole, decoded in one call
  FromMemory,  // read whole, streamed out
  FromFile,    // read and streamed in pieces
};

// Before the item is read, from its stored length alone: FromFile, or
// Whole until its header is known.
ItemDecoding DecodingBeforeReading(const DataLocator& locator);
// Once an item is read whole: Whole, or FromMemory when it unpacks to more
// than STREAMED_ABOVE.
ItemDecoding DecodingOnceRead(const StoredItemHeader& header);
// The buffers the item holds while it is decoded and written.
size_t InputBufferSize(ItemDecoding decoding, const DataLocator& locator);
size_t OutputBufferSize(ItemDecoding decoding, const StoredItemHeader& header);

// One thread's decoders, for a whole run.
struct ItemDecoders {
  StreamDecoder* whole;
  StreamInflater* streaming;
};
// False, with nothing held, when memory ran out.
bool CreateItemDecoders(ItemDecoders* decoders);
void FreeItemDecoders(ItemDecoders* decoders);

// Reads the item into the input buffer as its decoding says: the whole
// item, or (FromFile) its header alone.
ItemOutcome ReadItemFor(ItemDecoding decoding, int dataFile, const DataLocator& locator, unsigned char* input);

// An item read, on its way to its file's bytes.
struct HeldBytes {
  ItemDecoding decoding;
  StoredItemHeader header;
  DataLocator locator;
  unsigned char* input;   // the item as ReadItemFor left it
  unsigned char* output;  // OutputBufferSize bytes
  uint32_t produced;      // Whole, once decoded: the bytes in output
};

// Decodes a Whole item into its output buffer. True when it decoded
// exactly; streamed items decode as they are written (StreamItem).
bool DecodeWholeItem(StreamDecoder* decoder, HeldBytes& item);
// Why a Whole item did not decode: its stream decoded once more by the
// streaming inflater, into its output buffer, which says why it stopped.
// Only asked for an item that failed, so the common path pays nothing.
DataFault DiagnoseWholeItem(StreamInflater* inflater, const HeldBytes& item);

// Where a streamed item's bytes go: to its file, piece by piece in
// order, through `bytes`; restart empties the file, for an item decoded
// again from its first byte. Either returns false to stop the item.
struct ItemSink {
  ByteSink bytes;
  bool (*restart)(void* context);
};

// How a streamed item ended.
enum class StreamEnd : uint8_t {
  Decoded,     // the whole stream, within unpackedSize, its Adler-32 checked
  Failed,      // the stream failed, or the data file ended inside it
  SinkFailed,  // the sink said stop: it knows why
};

// Decodes a streamed item, handing its bytes to the sink in order, with
// the outcomes of decoding it whole: Decoded when the whole stream decoded
// within unpackedSize with its Adler-32 (bytes after it are ignored);
// *produced is then the bytes it gave. Otherwise whatever the sink got is
// not the item; where the stream Failed, *fault says why.
//
// A stream stored in more than SPLIT_ABOVE bytes is decoded with the help
// of the threads that serve the board, where there is one (board may be
// nullptr); the bytes are the same either way. Others are decoded by the streaming
// inflater, on this thread, while another thread writes them, on more
// than one processor, where `writerMemory` is given: the writer's pieces
// are taken from that budget, without waiting. Where they or the thread
// can't be had, or writerMemory is nullptr, this thread writes too.
StreamEnd StreamItem(StreamInflater* inflater, ChunkBoard* board, const SplitMemory* writerMemory, int dataFile,
                     const HeldBytes& item, const ItemSink& sink, uint32_t* produced, DataFault* fault);

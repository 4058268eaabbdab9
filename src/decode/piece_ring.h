// Writing a streamed item's output on a thread of its own, so that the
// thread decoding it never waits for the file system: a few pieces go
// round between the two, filled by the decoder, written by the writer, in
// order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decode/byte_sink.h"

inline constexpr size_t RING_PIECE_SIZE = size_t{1} << 20;
inline constexpr unsigned RING_PIECES = 4;

struct PieceRing;

// nullptr when its thread or memory can't be had: the decoder then writes
// itself, with the same result.
PieceRing* StartPieceRing(ByteSink sink);
// A piece of RING_PIECE_SIZE bytes to fill, once the writer is done with
// it; nullptr once a write failed.
unsigned char* EmptyPiece(PieceRing* ring);
// Hands the piece EmptyPiece gave to the writer, with `length` bytes in
// it; total is every byte handed so far.
void FillPiece(PieceRing* ring, size_t length, uint64_t total);
// Copies bytes into pieces, handing each on once full (a sink's write, for
// a decoder whose output is not in the ring's pieces). False once a write
// failed.
bool PutIntoRing(void* ring, const unsigned char* bytes, size_t length, uint64_t total);
// Waits for every piece handed to be written (a piece PutIntoRing began
// is handed first) and ends the writer. True when every write succeeded;
// a write that failed told its sink why, and the ring carries no error of
// its own across threads.
bool StopPieceRing(PieceRing* ring);

// A deflate (RFC 1951) decoder of our own, one block per call, for
// decoding one stream in pieces on several threads. Plain code: bytes in,
// symbols out, no system calls.
//
// It decodes into one of two kinds of output:
// - Narrow: bytes, after a history that holds the stream's last output
//   (up to 32 KiB), as any inflater does.
// - Wide: 16-bit symbols, for a piece of the stream whose 32 KiB before it
//   are not known yet. The output starts with WINDOW_SIZE markers, one per
//   byte of that unknown window (MARKER_BASE + its index, oldest first); a
//   back-reference into it copies the markers, which are replaced once the
//   window is known (ResolveMarkers).
//
// It accepts strictly less than the streaming inflaters it stands beside:
// every code must be complete (but a distance code of one 1-bit symbol),
// the end-of-block symbol must have a code, no declared count, symbol or
// length outside what the format allows is taken, and a distance reaching
// before the output's start fails. A stream it accepts decodes to the same
// bytes everywhere; one it refuses is left to the streaming inflater,
// whose outcome then stands.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t WINDOW_SIZE = size_t{32} << 10;
inline constexpr uint16_t MARKER_BASE = 256;
// The most output one symbol gives: a block's decode needs this much room
// at least to make progress.
inline constexpr size_t LONGEST_MATCH = 258;

// Stream bytes held in memory: bit 0 is the lowest bit of bytes[0].
struct BitInput {
  const unsigned char* bytes;
  size_t size;
};

template <typename Symbol>
struct SymbolOutput {
  Symbol* symbols;
  size_t used;      // symbols[0, used): history, then what was decoded
  size_t capacity;  // symbols the buffer holds
};
using NarrowOutput = SymbolOutput<unsigned char>;
using WideOutput = SymbolOutput<uint16_t>;

enum class BlockResult : uint8_t {
  Decoded,       // a block that is not the last
  DecodedFinal,  // the stream's last block
  Invalid,       // not deflate as accepted here
  NeedInput,     // the block runs past the input held
  NeedRoom,      // the block's output runs past the capacity
};

// What InflateBlock builds for each block's codes; kept by the caller so
// that no block allocates (about 87 KiB: huffman_tables.h).
struct BlockTables;
BlockTables* NewBlockTables();
void FreeBlockTables(BlockTables* tables);
// What one BlockTables takes, for the budgets of those who hold one.
uint64_t BlockTablesFootprint();

// Decodes the block that starts at input bit *bit, appending to out. On
// Decoded and DecodedFinal, *bit is the bit after the block and out.used
// counts its output; otherwise both are as they were (the output room past
// `used` may have been written).
BlockResult InflateBlock(BlockTables* tables, const BitInput& input, uint64_t* bit, NarrowOutput& out);
BlockResult InflateBlock(BlockTables* tables, const BitInput& input, uint64_t* bit, WideOutput& out);

// Whether a non-final dynamic block's header at bit holds codes this
// decoder takes.
bool DynamicHeaderAt(BlockTables* tables, const BitInput& input, uint64_t bit);

// Wide output begins with its markers: WINDOW_SIZE of them, then nothing.
void StartWideOutput(WideOutput& out);

// Whether any of symbols[from, to) is a marker.
bool HoldsMarker(const uint16_t* symbols, size_t from, size_t to);

// Replaces symbols by bytes: a marker by the window byte it stands for.
// window holds the windowLength bytes before the symbols' piece of the
// stream (fewer than WINDOW_SIZE only at the stream's start). False when a
// marker stands for a byte before the stream's start: a distance too far
// back.
bool ResolveMarkers(const uint16_t* symbols, size_t count, const unsigned char* window, size_t windowLength,
                    unsigned char* bytes);

// resume_ways ZLIB_STREAM_FILE [EVERY]
//
// Whether ISA-L's inflate can take over a piece of one stream from a block
// start whose 32 KiB window is known, and stop exactly at a later block's
// start, and how fast it decodes such a piece against our block decoder.
// That is what a split decoder would need to decode a chunk at ISA-L's
// speed once its window holds no markers any more.
//
// The stream is decoded once by our block decoder, block by block, for the
// reference output and each block's start (bit and output offset). Then,
// for every EVERY-th block start (default 50), a piece of about 2 MiB of
// input, from that start to a later block's start:
//   - ISA-L, raw deflate, its window set by isal_inflate_set_dict, started
//     at the block's bit (the bits before it in its byte dropped), given
//     the input up to the end bit's byte and then the end byte's bits below
//     the end bit: it must give the reference bytes and stand at a new
//     block header with no bit left over;
//   - the same with the end one bit short, and one bit past a block start:
//     it must not say it stands at a block's end there;
//   - the time of each way for the piece's output.
// Prints the pieces checked, any that failed, and the throughput of both.
// RESUME_WAYS_DEBUG=1 prints ISA-L's state where each piece stopped.
#include <isa-l.h>
#include <isa-l/igzip_lib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decode/marker_inflater.h"

namespace {

using Clock = std::chrono::steady_clock;

struct BlockStart {
  uint64_t bit;
  uint64_t offset;  // output bytes before it
};

std::vector<unsigned char> ReadFile(const char* path) {
  std::vector<unsigned char> bytes;
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return bytes;
  unsigned char buffer[1 << 16];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
  std::fclose(file);
  return bytes;
}

// Where ISA-L stopped: its output, and whether it stands exactly at a new
// block's header with every bit given taken.
struct Resumed {
  bool ok;
  size_t produced;
  bool atBlockStart;
};

// ISA-L from the block at bit `from` to bit `to`, the window before it
// given as its dictionary.
Resumed ResumeWithIsal(const std::vector<unsigned char>& stream, uint64_t from, uint64_t to,
                       const unsigned char* window, size_t windowLength, unsigned char* out, size_t room) {
  inflate_state state;
  isal_inflate_init(&state);
  state.crc_flag = ISAL_DEFLATE;
  if (windowLength > 0 && isal_inflate_set_dict(&state, const_cast<unsigned char*>(window),
                                                static_cast<uint32_t>(windowLength)) != COMP_OK) {
    return {false, 0, false};
  }
  const uint64_t firstByte = from / 8;
  const unsigned skip = static_cast<unsigned>(from % 8);
  const unsigned char* next = stream.data() + firstByte;
  if (to / 8 == firstByte) {
    // The whole piece within one byte (an empty block, say).
    const unsigned bits = static_cast<unsigned>(to - from);
    state.read_in = (stream[firstByte] >> skip) & ((1u << bits) - 1);
    state.read_in_length = static_cast<int32_t>(bits);
    state.next_out = out;
    state.avail_out = static_cast<uint32_t>(room);
    if (isal_inflate(&state) != ISAL_DECOMP_OK) return {false, 0, false};
    return {true, room - state.avail_out,
            (state.block_state == ISAL_BLOCK_NEW_HDR || state.block_state == ISAL_BLOCK_HDR ||
             state.block_state == ISAL_BLOCK_INPUT_DONE || state.block_state == ISAL_BLOCK_FINISH) &&
                state.read_in_length == 0 && state.tmp_in_size == 0};
  }
  if (skip != 0) {
    state.read_in = stream[firstByte] >> skip;
    state.read_in_length = static_cast<int32_t>(8 - skip);
    ++next;
  }
  const unsigned char* end = stream.data() + to / 8;
  state.next_in = const_cast<unsigned char*>(next);
  state.avail_in = end > next ? static_cast<uint32_t>(end - next) : 0;
  state.next_out = out;
  state.avail_out = static_cast<uint32_t>(room);
  int result = isal_inflate(&state);
  if (result != ISAL_DECOMP_OK || state.avail_in != 0 || state.tmp_in_size != 0) return {false, 0, false};
  // The end byte's bits below the end bit, after those ISA-L holds.
  const unsigned tail = static_cast<unsigned>(to % 8);
  if (tail != 0) {
    if (state.read_in_length + static_cast<int32_t>(tail) > 64) return {false, 0, false};
    state.read_in |= static_cast<uint64_t>(stream[to / 8] & ((1u << tail) - 1)) << state.read_in_length;
    state.read_in_length += static_cast<int32_t>(tail);
    result = isal_inflate(&state);
    if (result != ISAL_DECOMP_OK) return {false, 0, false};
  }
  const size_t produced = room - state.avail_out;
  if (std::getenv("RESUME_WAYS_DEBUG") != nullptr) {
    std::printf("  state %d read_in_length %d tmp_in %d tmp_out %d/%d bfinal %u\n", static_cast<int>(state.block_state),
                state.read_in_length, state.tmp_in_size, state.tmp_out_valid, state.tmp_out_processed, state.bfinal);
  }
  // Out of input right after a block's end, ISA-L stands at the next
  // header, begun (ISAL_BLOCK_HDR) with nothing of it read; after the
  // last block, at the stream's end.
  const bool atBlockStart =
      (state.block_state == ISAL_BLOCK_NEW_HDR || state.block_state == ISAL_BLOCK_HDR ||
       state.block_state == ISAL_BLOCK_INPUT_DONE || state.block_state == ISAL_BLOCK_FINISH) &&
      state.read_in_length == 0 && state.tmp_in_size == 0 && state.tmp_out_valid == state.tmp_out_processed;
  return {true, produced, atBlockStart};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: resume_ways ZLIB_STREAM_FILE [EVERY]\n");
    return 2;
  }
  const unsigned every = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 50;
  std::vector<unsigned char> stream = ReadFile(argv[1]);
  if (stream.size() < 6) {
    std::fprintf(stderr, "resume_ways: can't read %s\n", argv[1]);
    return 1;
  }
  // Reference: our decoder, block by block, after the two header bytes.
  BlockTables* tables = NewBlockTables();
  NarrowOutput reference{nullptr, 0, 0};
  reference.capacity = size_t{1} << 20;
  reference.symbols = static_cast<unsigned char*>(std::malloc(reference.capacity + 4096));
  std::vector<BlockStart> starts;
  const BitInput input{stream.data(), stream.size() - 4};
  uint64_t bit = 16;
  for (;;) {
    starts.push_back({bit, reference.used});
    BlockResult result = InflateBlock(tables, input, &bit, reference);
    if (result == BlockResult::NeedRoom) {
      reference.capacity *= 2;
      reference.symbols = static_cast<unsigned char*>(std::realloc(reference.symbols, reference.capacity + 4096));
      starts.pop_back();
      continue;
    }
    if (result == BlockResult::DecodedFinal) break;
    if (result != BlockResult::Decoded) {
      std::fprintf(stderr, "resume_ways: our decoder refused the stream\n");
      return 1;
    }
  }
  starts.push_back({bit, reference.used});  // the end
  std::printf("stream %zu bytes, %zu blocks, output %zu bytes\n", stream.size(), starts.size() - 1, reference.used);

  std::vector<unsigned char> out(size_t{64} << 20);
  size_t checked = 0, failed = 0, shortSaidEnd = 0, pastSaidEnd = 0;
  double isalNs = 0, oursNs = 0;
  uint64_t isalBytes = 0;
  for (size_t first = 1; first + 1 < starts.size(); first += every) {
    // The piece: from this block's start to the first block start at
    // least 2 MiB of input later (or the last block's start).
    size_t last = first + 1;
    while (last + 1 < starts.size() - 1 && starts[last].bit - starts[first].bit < (uint64_t{2} << 23)) ++last;
    const BlockStart& from = starts[first];
    const BlockStart& to = starts[last];
    const size_t expected = to.offset - from.offset;
    if (expected > out.size()) continue;
    const size_t windowLength = from.offset < WINDOW_SIZE ? from.offset : WINDOW_SIZE;
    const unsigned char* window = reference.symbols + from.offset - windowLength;
    auto begin = Clock::now();
    Resumed resumed = ResumeWithIsal(stream, from.bit, to.bit, window, windowLength, out.data(), out.size());
    isalNs += std::chrono::duration<double, std::nano>(Clock::now() - begin).count();
    ++checked;
    if (!resumed.ok || resumed.produced != expected || !resumed.atBlockStart ||
        std::memcmp(out.data(), reference.symbols + from.offset, expected) != 0) {
      ++failed;
      if (failed <= 5) {
        std::printf("piece from bit %llu to %llu: ok %d produced %zu of %zu, at a block start %d\n",
                    static_cast<unsigned long long>(from.bit), static_cast<unsigned long long>(to.bit),
                    resumed.ok, resumed.produced, expected, resumed.atBlockStart);
      }
      continue;
    }
    isalBytes += expected;
    // One bit short of the end, and (where the piece holds more than one
    // block) one bit past its first block's end: no block ends there.
    Resumed shortOne = ResumeWithIsal(stream, from.bit, to.bit - 1, window, windowLength, out.data(), out.size());
    if (shortOne.ok && shortOne.atBlockStart) ++shortSaidEnd;
    if (last > first + 1) {
      Resumed past = ResumeWithIsal(stream, from.bit, starts[first + 1].bit + 1, window, windowLength, out.data(),
                                    out.size());
      if (past.ok && past.atBlockStart) ++pastSaidEnd;
    }
    // Our decoder over the same blocks, its window before it.
    NarrowOutput ours{out.data(), windowLength, out.size() - 4096};
    std::memcpy(out.data(), window, windowLength);
    uint64_t at = from.bit;
    begin = Clock::now();
    for (size_t block = first; block < last; ++block) InflateBlock(tables, input, &at, ours);
    oursNs += std::chrono::duration<double, std::nano>(Clock::now() - begin).count();
    if (at != to.bit || ours.used - windowLength != expected) ++failed;
  }
  std::printf("pieces checked %zu, failed %zu; said a block ends one bit short %zu, one bit past %zu\n", checked,
              failed, shortSaidEnd, pastSaidEnd);
  if (isalBytes > 0) {
    std::printf("ISA-L resumed: %.0f MB/s; our decoder: %.0f MB/s; ours / ISA-L time %.2fx\n",
                isalBytes / isalNs * 1e3, isalBytes / oursNs * 1e3, oursNs / isalNs);
  }
  FreeBlockTables(tables);
  std::free(reference.symbols);
  return failed == 0 && shortSaidEnd == 0 && pastSaidEnd == 0 ? 0 : 1;
}

// decode_ways CONTENT_FILE [ROUNDS]
//
// Where large items should stream: times the two ways an item can become
// its file, on items of 256 KiB to 32 MiB cut from CONTENT_FILE (real
// files, compressed with zlib level 6), each written to a file on
// /dev/shm:
//   whole-reused  libdeflate in one call into a buffer kept from the last
//                 item of that size (as the run's buffer pool does), then
//                 one write
//   whole-fresh   the same into a buffer allocated for the item (what an
//                 item larger than any before it gets: its pages are
//                 zeroed by the kernel as they are first touched)
//   streamed      the streaming inflater, 256 KiB pieces, each written
// Rounds are interleaved. Prints the median ms of each way per size and
// the ratios streamed / whole-reused and streamed / whole-fresh.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "decode/item_decoding.h"
#include "platform/files.h"
#include "platform/memory.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Sink {
  int fd;
};

bool WritePiece(void* context, const unsigned char* piece, size_t length, uint64_t) {
  return Succeeded(WriteAll(static_cast<Sink*>(context)->fd, piece, length));
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: decode_ways CONTENT_FILE [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
  std::FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr) return 1;
  const size_t largest = size_t{32} << 20;
  archive_writer::Bytes content(largest);
  content.resize(std::fread(content.data(), 1, largest, in));
  std::fclose(in);
  if (content.size() < largest) {
    std::fprintf(stderr, "decode_ways: %s holds less than 32 MiB\n", argv[1]);
    return 1;
  }
  ItemDecoders decoders{};
  if (!CreateItemDecoders(&decoders)) return 1;
  const std::string out = "/dev/shm/decode_ways.out";
  std::printf("| item MiB | whole-reused ms | whole-fresh ms | streamed ms | streamed / reused | streamed / fresh |\n");
  std::printf("|---:|---:|---:|---:|---:|---:|\n");
  for (size_t size = size_t{256} << 10; size <= largest; size *= 2) {
    // A different part of the content for each size.
    const size_t from = (size * 7) % (content.size() - size + 1);
    archive_writer::Bytes part(content.begin() + static_cast<std::ptrdiff_t>(from),
                               content.begin() + static_cast<std::ptrdiff_t>(from + size));
    archive_writer::Bytes item = archive_writer::StoredItem(static_cast<uint32_t>(size), {},
                                                            archive_writer::ZlibStream(part));
    HeldBytes held{};
    held.header = ItemHeader(item.data());
    held.locator = DataLocator{1, static_cast<uint32_t>(item.size()), 0, 0};
    held.input = item.data();
    std::vector<unsigned char> reused(size + OUTPUT_SLACK), piece(STREAM_PIECE_SIZE);
    std::vector<double> times[3];
    for (int round = 0; round < rounds; ++round) {
      for (int way = 0; way < 3; ++way) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        auto start = Clock::now();
        bool ok = false;
        if (way == 2) {
          held.decoding = ItemDecoding::FromMemory;
          held.output = piece.data();
          Sink sink{fd};
          uint32_t produced = 0;
          DataFault fault = DataFault::None;
          const ItemSink pieces{ByteSink{WritePiece, &sink}, [](void*) { return false; }};
          ok = StreamItem(decoders.streaming, nullptr, nullptr, -1, held, pieces, &produced, &fault) == StreamEnd::Decoded;
        } else {
          held.decoding = ItemDecoding::Whole;
          void* fresh = way == 1 ? AllocateBuffer(size + OUTPUT_SLACK) : nullptr;
          held.output = way == 1 ? static_cast<unsigned char*>(fresh) : reused.data();
          ok = DecodeWholeItem(decoders.whole, held) && Succeeded(WriteAll(fd, held.output, held.produced));
          if (fresh != nullptr) FreeBuffer(fresh, size + OUTPUT_SLACK);
        }
        close(fd);
        times[way].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!ok) {
          std::fprintf(stderr, "decode_ways: way %d failed at %zu bytes\n", way, size);
          return 1;
        }
      }
    }
    double reusedMs = Median(times[0]), freshMs = Median(times[1]), streamedMs = Median(times[2]);
    std::printf("| %.2f | %.2f | %.2f | %.2f | %.2fx | %.2fx |\n", static_cast<double>(size) / 1048576, reusedMs,
                freshMs, streamedMs, streamedMs / reusedMs, streamedMs / freshMs);
  }
  unlink(out.c_str());
  FreeItemDecoders(&decoders);
  return 0;
}

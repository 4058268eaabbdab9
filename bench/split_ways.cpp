// split_ways ZLIB_STREAM_FILE [ROUNDS] [HELPERS...]
//
// How one big stream decodes, output thrown away (no writes), rounds
// interleaved:
//   streaming   the streaming inflater alone (ISA-L, or zlib's inflate)
//   split-N     the stream cut into chunks, decoded by N helper threads
//               and the owner (split-0: the owner alone)
// For each way: median wall ms, median CPU ms of the whole process, and
// for split-N the chunks taken and dropped, the bytes the owner decoded
// itself, the owner's busy time (its own blocks, resolving and handing on:
// the part no helper can take), the sum and the longest of the chunk
// decodes. From those, the modelled time on C cores, writes left out:
// max(work / C, span), the span being the owner's taking of chunks, its
// own blocks of chunk 0 and the longest chunk. The blocks of other
// chunks it decoded itself (no helper had taken them yet: on two cores
// most) are left out of the span, as on C cores helpers would have taken
// them; "owner's own MB" says how much that was.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "decode/chunk_board.h"
#include "decode/split_inflate.h"
#include "decode/stream_decoder.h"
#include "platform/memory.h"
#include "platform/threads.h"

namespace {

using Clock = std::chrono::steady_clock;

double CpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

bool Discard(void*, const unsigned char*, size_t, uint64_t) { return true; }

bool Streaming(const std::vector<unsigned char>& stream, uint64_t* produced) {
  StreamInflater* inflater = CreateStreamInflater();
  std::vector<unsigned char> out(size_t{1} << 20);
  InflateSpan span{stream.data(), stream.size(), nullptr, 0};
  BeginInflating(inflater);
  *produced = 0;
  InflateStep step;
  do {
    span.out = out.data();
    span.outRoom = out.size();
    step = InflateSome(inflater, span);
    *produced += out.size() - span.outRoom;
  } while (step == InflateStep::Going);
  FreeStreamInflater(inflater);
  return step == InflateStep::Finished;
}

struct Helpers {
  ChunkBoard board;
  std::vector<WorkerThread*> threads;
};

void Serve(void* arg) { ServeChunkBoard(static_cast<ChunkBoard*>(arg)); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: split_ways ZLIB_STREAM_FILE [ROUNDS] [HELPERS...]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  std::vector<unsigned> helperCounts;
  for (int i = 3; i < argc; ++i) helperCounts.push_back(static_cast<unsigned>(std::atoi(argv[i])));
  if (helperCounts.empty()) helperCounts = {0, 1, 2};
  std::FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr) return 1;
  std::vector<unsigned char> stream;
  unsigned char piece[1 << 16];
  size_t got;
  while ((got = std::fread(piece, 1, sizeof piece, in)) > 0) stream.insert(stream.end(), piece, piece + got);
  std::fclose(in);
  ShareHeapBetweenThreads();

  const size_t ways = 1 + helperCounts.size();
  std::vector<std::vector<double>> wall(ways), cpu(ways);
  std::vector<SplitStats> last(ways);
  uint64_t expected = 0;
  for (int round = 0; round < rounds; ++round) {
    for (size_t k = 0; k < ways; ++k) {
      size_t way = (k + static_cast<size_t>(round)) % ways;
      double cpuBefore = CpuMs();
      auto start = Clock::now();
      uint64_t produced = 0;
      bool ok;
      if (way == 0) {
        ok = Streaming(stream, &produced);
        expected = produced;
      } else {
        Helpers helpers;
        InitChunkBoard(&helpers.board);
        for (unsigned i = 0; i < helperCounts[way - 1]; ++i) {
          helpers.threads.push_back(StartWorkerThread(Serve, &helpers.board));
        }
        StreamSource source{stream.data(), -1, 0, stream.size()};
        SplitStats stats{};
        ok = InflateSplit(&helpers.board, source, UINT32_MAX, ByteSink{Discard, nullptr}, &produced,
                          SplitTuning{0, helperCounts[way - 1] + 1, &stats}) == SplitOutcome::Decoded;
        last[way] = stats;
        CloseChunkBoard(&helpers.board);
        for (WorkerThread* thread : helpers.threads) JoinWorkerThread(thread);
        DestroyChunkBoard(&helpers.board);
      }
      wall[way].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      cpu[way].push_back(CpuMs() - cpuBefore);
      if (!ok || (expected != 0 && produced != expected)) {
        std::fprintf(stderr, "split_ways: way %zu failed\n", way);
        return 1;
      }
    }
  }
  std::printf("| way | wall ms | CPU ms | taken | dropped | owner's own MB | owner busy ms | chunks sum ms | longest chunk ms | span ms | model 8 cores ms | model 16 cores ms |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  std::printf("| streaming | %.0f | %.0f | | | | | | | | | |\n", Median(wall[0]), Median(cpu[0]));
  for (size_t way = 1; way < ways; ++way) {
    const SplitStats& s = last[way];
    double work = Median(cpu[way]);
    double serial = (s.ownerBusyNs - s.ownBlocksNs + s.firstChunkNs + s.longestChunkNs) / 1e6;
    std::printf("| split-%u | %.0f | %.0f | %llu | %llu | %.0f | %.0f | %.0f | %.0f | %.0f | %.0f | %.0f |\n",
                helperCounts[way - 1], Median(wall[way]), work, static_cast<unsigned long long>(s.chunksTaken),
                static_cast<unsigned long long>(s.chunksDropped), s.ownBytes / 1e6, s.ownerBusyNs / 1e6,
                s.chunkNs / 1e6, s.longestChunkNs / 1e6, serial, std::max(work / 8, serial), std::max(work / 16, serial));
  }
  return 0;
}

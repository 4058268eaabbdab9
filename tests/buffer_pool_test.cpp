// The pool of decoding buffers: what it keeps, what it frees, and that the
// memory it holds is always what it says.
#include <gtest/gtest.h>

#include "extract/buffer_pool.h"

namespace {

constexpr size_t MiB = size_t{1} << 20;

// Owns a pool for one test; the destructor releases the buffers still kept, so each test must give
// back what it allocated before it ends.
struct Pool {
  BufferPool pool;
  explicit Pool(uint64_t budget) : pool(NewBufferPool(budget)) {}
  ~Pool() { ReleaseAllKeptBuffers(pool); }
  Buffer Allocate(size_t size) {
    Buffer buffer{};
    EXPECT_TRUE(AllocatePoolBuffer(pool, size, &buffer));
    EXPECT_GE(buffer.capacity, size);
    // Writing the last requested byte shows the whole requested size is backed by memory.
    buffer.bytes[size - 1] = 1;  // the whole size is usable
    return buffer;
  }
};

}  // namespace

TEST(BufferPool, CapacitiesArePowersOfTwoThenHugePageSteps) {
  struct Case {
    size_t size, capacity;
  };
  // Below 2 MiB a size rounds up to a power of two, at least 4096; above it, to a multiple of 2
  // MiB: 34 MiB + 256 gives 36 MiB, not 64 MiB.
  const Case cases[] = {{0, 4096},          {1, 4096},          {4096, 4096},        {4097, 8192},
                        {MiB, MiB},         {MiB + 1, 2 * MiB}, {2 * MiB, 2 * MiB},  {34 * MiB + 256, 36 * MiB},
                        {size_t{0xFFFFFFFF} + 256, size_t{4096} * MiB + 2 * MiB}};
  for (const Case& c : cases) EXPECT_EQ(PoolCapacityFor(c.size), c.capacity) << c.size;
}

TEST(BufferPool, GivenBackBuffersServeTheirSizeAndTheNextOneUp) {
  Pool p(64 * MiB);
  // 10000 rounds up to 16384, the capacity held counts below.
  Buffer small = p.Allocate(10000);  // 16 KiB
  Buffer large = p.Allocate(10 * MiB);
  GiveBackBuffer(p.pool, small);
  GiveBackBuffer(p.pool, large);
  // held counts capacities: 16384 plus 10 MiB, which is already a multiple of 2 MiB.
  EXPECT_EQ(p.pool.held, 16384 + 10 * MiB) << "both kept";

  Buffer taken{};
  EXPECT_FALSE(TakeKeptBuffer(p.pool, 3000, &taken)) << "16 KiB is two classes above 4 KiB";
  EXPECT_FALSE(TakeKeptBuffer(p.pool, 4 * MiB, &taken)) << "10 MiB for 4 MiB is too wasteful";
  EXPECT_TRUE(TakeKeptBuffer(p.pool, 5000, &taken)) << "one class up serves";
  EXPECT_EQ(taken.bytes, small.bytes);
  Buffer big{};
  EXPECT_TRUE(TakeKeptBuffer(p.pool, 9 * MiB, &big));
  EXPECT_EQ(big.bytes, large.bytes);
  EXPECT_EQ(p.pool.held, 16384 + 10 * MiB) << "taking a kept buffer costs nothing new";
  GiveBackBuffer(p.pool, taken);
  GiveBackBuffer(p.pool, big);
}

TEST(BufferPool, ReleasesLargestFirstAndOnlyAsFarAsNeeded) {
  Pool p(32 * MiB);
  Buffer a = p.Allocate(4 * MiB), b = p.Allocate(16 * MiB), c = p.Allocate(MiB);
  for (Buffer buffer : {a, b, c}) GiveBackBuffer(p.pool, buffer);
  // 4 + 16 + 1 = 21 MiB kept.
  EXPECT_EQ(p.pool.held, 21 * MiB);
  // 21 + 12 = 33 MiB exceeds the 32 MiB budget; freeing the 16 MiB buffer alone leaves 5 + 12 =
  // 17, so the others stay.
  EXPECT_FALSE(FitsBudget(p.pool, 12 * MiB));
  ReleaseKeptBuffers(p.pool, 12 * MiB);
  EXPECT_EQ(p.pool.held, 5 * MiB) << "the 16 MiB one goes, the others stay";
  EXPECT_TRUE(FitsBudget(p.pool, 12 * MiB));
  Buffer kept{};
  EXPECT_TRUE(TakeKeptBuffer(p.pool, 3 * MiB, &kept));
  GiveBackBuffer(p.pool, kept);
  ReleaseAllKeptBuffers(p.pool);
  EXPECT_EQ(p.pool.held, 0u);
}

// Over the budget (an item admitted beyond it) a buffer given back is
// freed, not kept, until the pool is within its budget again.
TEST(BufferPool, OverTheBudgetBuffersGoBackToTheSystem) {
  Pool p(8 * MiB);
  // 6 + 20 = 26 MiB held against a budget of 8.
  Buffer within = p.Allocate(6 * MiB), beyond = p.Allocate(20 * MiB);
  EXPECT_EQ(p.pool.held, 26 * MiB);
  GiveBackBuffer(p.pool, beyond);
  // 26 MiB is over 8, so the 20 MiB buffer is freed rather than kept.
  EXPECT_EQ(p.pool.held, 6 * MiB);
  GiveBackBuffer(p.pool, within);
  EXPECT_EQ(p.pool.held, 6 * MiB) << "within the budget again: kept";
}

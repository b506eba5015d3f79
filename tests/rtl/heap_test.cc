// The near heap: exhaustion, first fit, coalescing, bad pointers.
#include "rtl/heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/host/sim.h"
#include "tests/rtl/program_runner.h"

namespace {

class HeapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HeapStart();
    initial_available = HeapAvailable();
  }
  uint32_t initial_available = 0;
};

TEST_F(HeapTest, ExhaustionGivesNullAndEverythingComesBack) {
  ASSERT_GT(initial_available, 4000u);
  EXPECT_EQ(HeapLargest(), initial_available);
  std::vector<uint8_t*> blocks;
  for (;;) {
    uint8_t* p = static_cast<uint8_t*>(HeapAlloc(100));
    if (!p) break;
    // Each block gets its own pattern; overlapping blocks would mix them.
    std::memset(p, int(blocks.size() & 0xFF), 100);
    blocks.push_back(p);
    ASSERT_LT(blocks.size(), 1000u);
  }
  // 100 bytes round up to 104 plus an 8-byte header.
  EXPECT_EQ(blocks.size(), (initial_available + 8) / 112);
  EXPECT_LT(HeapLargest(), 100u);
  EXPECT_EQ(HeapAlloc(100), nullptr);
  for (size_t i = 0; i < blocks.size(); ++i) {
    for (int k = 0; k < 100; ++k) ASSERT_EQ(blocks[i][k], uint8_t(i & 0xFF));
  }
  // Free every other block first, then the rest: the heap must end as one block again.
  for (size_t i = 0; i < blocks.size(); i += 2) HeapFree(blocks[i]);
  EXPECT_LT(HeapLargest(), 200u);
  for (size_t i = 1; i < blocks.size(); i += 2) HeapFree(blocks[i]);
  EXPECT_EQ(HeapAvailable(), initial_available);
  EXPECT_EQ(HeapLargest(), initial_available);
}

TEST_F(HeapTest, RequestsThatCannotBeMetGiveNull) {
  EXPECT_EQ(HeapAlloc(0), nullptr);
  EXPECT_EQ(HeapAlloc(initial_available + 1), nullptr);
  EXPECT_EQ(HeapAlloc(size_t(1) << 31), nullptr);
  void* all = HeapAlloc(initial_available);
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(HeapAvailable(), 0u);
  EXPECT_EQ(HeapAlloc(1), nullptr);
  HeapFree(all);
  EXPECT_EQ(HeapAvailable(), initial_available);
}

TEST_F(HeapTest, BlocksAreAlignedForAnyObject) {
  for (size_t size : {1, 3, 8, 13, 64, 255}) {
    void* p = HeapAlloc(size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u) << size;
  }
}

// Three neighbouring blocks freed in every order merge into one, whichever neighbour (before,
// after, both) each free finds already free.
TEST_F(HeapTest, NeighboursMergeInEveryFreeingOrder) {
  std::array<int, 3> order = {0, 1, 2};
  do {
    HeapStart();
    uint8_t* b[3];
    for (auto& p : b) p = static_cast<uint8_t*>(HeapAlloc(40));
    void* guard = HeapAlloc(40);  // keeps the three apart from the free rest
    ASSERT_NE(guard, nullptr);
    for (int i : order) HeapFree(b[i]);
    // 3 blocks of 48 bytes in all, one header kept: 136 bytes in one piece, at the first block.
    void* merged = HeapAlloc(136);
    EXPECT_EQ(merged, b[0]) << order[0] << order[1] << order[2];
    HeapFree(merged);
    HeapFree(guard);
    EXPECT_EQ(HeapLargest(), initial_available);
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(HeapTest, FirstFitReusesTheLowestHoleThatIsBigEnough) {
  void* a = HeapAlloc(64);
  void* small_hole = HeapAlloc(16);
  void* b = HeapAlloc(64);
  void* big_hole = HeapAlloc(128);
  void* c = HeapAlloc(64);
  HeapFree(small_hole);
  HeapFree(big_hole);
  EXPECT_EQ(HeapAlloc(100), big_hole);  // too big for the first hole
  EXPECT_EQ(HeapAlloc(8), small_hole);
  (void)a;
  (void)b;
  (void)c;
}

struct BadFree {
  const char* what;
  void (*act)();
};

class HeapBadPointerTest : public ::testing::TestWithParam<BadFree> {};

TEST_P(HeapBadPointerTest, IsRunTimeError204) {
  SimRunResult r = RunProgram([] {
    GetParam().act();
    return 0;
  });
  EXPECT_EQ(r.exit_code, 204);
  EXPECT_EQ(SimDosOutput().rfind("Runtime error 204 at ", 0), 0u) << SimDosOutput();
}

int not_on_heap;

INSTANTIATE_TEST_SUITE_P(Cases, HeapBadPointerTest,
                         ::testing::Values(BadFree{"double free",
                                                   [] {
                                                     void* p = HeapAlloc(32);
                                                     HeapFree(p);
                                                     HeapFree(p);
                                                   }},
                                           BadFree{"not from the heap",
                                                   [] { HeapFree(&not_on_heap); }},
                                           BadFree{"inside a block",
                                                   [] {
                                                     uint8_t* p =
                                                         static_cast<uint8_t*>(HeapAlloc(64));
                                                     std::memset(p, 0, 64);
                                                     HeapFree(p + 16);
                                                   }}),
                         [](const ::testing::TestParamInfo<BadFree>& info) {
                           std::string n = info.param.what;
                           std::replace(n.begin(), n.end(), ' ', '_');
                           return n;
                         });

}  // namespace

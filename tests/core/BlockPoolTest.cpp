#include "core/BlockPool.h"

#include <gtest/gtest.h>

#include <cstring>

namespace torvix {
namespace {

TEST(BlockPool, NeverStoredSlotsReadAsZeroTiles) {
  BlockPool pool;
  ASSERT_TRUE(pool.IsUsable());
  // First, last and a slot in the middle of a chunk: none of them has been touched.
  for (uint32_t slot : {0u, 12345u, BlockPool::kBlockCount - 1}) {
    const uint32_t* tile = pool.ReadBlock(slot);
    for (uint32_t i = 0; i < BlockPool::kBlockPixels; ++i) ASSERT_EQ(tile[i], 0u) << slot;
  }
}

TEST(BlockPool, StoredTilesReadBackAndStayApart) {
  BlockPool pool;
  const uint32_t slots[] = {0, 63, 64, 199935, BlockPool::kBlockCount - 1};
  for (uint32_t slot : slots) {
    uint32_t* block = pool.WriteBlock(slot);
    ASSERT_NE(block, nullptr) << slot;
    for (uint32_t i = 0; i < BlockPool::kBlockPixels; ++i) block[i] = slot * 1000 + i;
  }
  for (uint32_t slot : slots) {
    const uint32_t* tile = pool.ReadBlock(slot);
    for (uint32_t i = 0; i < BlockPool::kBlockPixels; ++i) ASSERT_EQ(tile[i], slot * 1000 + i) << slot;
  }
  // A neighbour inside a committed chunk is still zero.
  EXPECT_EQ(pool.ReadBlock(1)[0], 0u);
  EXPECT_EQ(pool.ReadBlock(65)[255], 0u);
}

TEST(BlockPool, SlotsPastTheEndAreRefused) {
  BlockPool pool;
  EXPECT_EQ(pool.WriteBlock(BlockPool::kBlockCount), nullptr);
  EXPECT_EQ(pool.ReadBlock(BlockPool::kBlockCount)[0], 0u);
}

}  // namespace
}  // namespace torvix

/*
 * Exercises TileCacheIndex as two tables of hash slots: inserts go to a working table, lookups
 * answer from the committed one, and Commit publishes the working state. RollBack returns to the
 * last commit and Clear empties both. A hash's slot is its remainder by 200000, so 123456789 lands
 * in slot 56789.
 */
#include "codec/TileCacheIndex.h"

#include <gtest/gtest.h>

namespace torvix {
namespace {

TEST(TileCacheIndexTest, InsertIsSeenOnlyAfterCommit) {
  TileCacheIndex index;
  index.Insert(123456789);
  EXPECT_FALSE(index.Lookup(123456789));
  EXPECT_EQ(index.WorkingEntry(123456789 % 200000), 123456789u);
  index.Commit();
  EXPECT_TRUE(index.Lookup(123456789));
  EXPECT_EQ(index.CommittedEntry(123456789 % 200000), 123456789u);
}

TEST(TileCacheIndexTest, RollBackRestoresTheCommittedContents) {
  TileCacheIndex index;
  const uint32_t first = 5;
  const uint32_t sameSlot = 5 + TileCacheIndex::kSlotCount;  // replaces `first` in slot 5
  index.Insert(first);
  index.Commit();
  index.Insert(sameSlot);
  index.Insert(77);
  index.RollBack();
  EXPECT_EQ(index.WorkingEntry(5), first);
  EXPECT_EQ(index.WorkingEntry(77), 0u);
  EXPECT_TRUE(index.Lookup(first));
  // After a roll back the next frame's commit must not resurrect the dropped entries.
  index.Insert(99);
  index.Commit();
  EXPECT_FALSE(index.Lookup(sameSlot));
  EXPECT_FALSE(index.Lookup(77));
  EXPECT_TRUE(index.Lookup(99));
  // Shares slot 5 with `first`, so this time the commit evicts it.
  index.Insert(sameSlot);
  index.Commit();
  EXPECT_TRUE(index.Lookup(sameSlot));
  EXPECT_FALSE(index.Lookup(first));
}

TEST(TileCacheIndexTest, ClearEmptiesBothTables) {
  TileCacheIndex index;
  index.Insert(42);
  index.Commit();
  index.Insert(43);
  index.Clear();
  EXPECT_FALSE(index.Lookup(42));
  EXPECT_EQ(index.WorkingEntry(43), 0u);
  index.Commit();
  EXPECT_FALSE(index.Lookup(43));
}

TEST(TileCacheIndexTest, EmptySlotIsNoHitForHashZero) {
  TileCacheIndex index;
  EXPECT_FALSE(index.Lookup(0));
  // An empty slot reads 0, so a stored hash 0 looks the same and must stay a miss.
  index.Insert(0);
  index.Commit();
  EXPECT_FALSE(index.Lookup(0));
}

}  // namespace
}  // namespace torvix

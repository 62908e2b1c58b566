/*
 * Keeps two tables of tile hashes equal everywhere except at the slots listed in touched_, so
 * ending a frame either way costs only as much as its insertions.
 */
#include "codec/TileCacheIndex.h"

#include <algorithm>

namespace torvix {

TileCacheIndex::TileCacheIndex() : committed_(kSlotCount, 0), working_(kSlotCount, 0) {}

void TileCacheIndex::Insert(uint32_t hash) {
  const uint32_t slot = SlotOf(hash);
  if (working_[slot] == hash) return;
  working_[slot] = hash;
  // Two hashes sharing a slot, such as 5 and 200005, list it twice; that does no harm, since only
  // the final entry is copied.
  touched_.push_back(slot);
}

void TileCacheIndex::Insert(const uint32_t* hashes, size_t count) {
  constexpr size_t kAhead = 8;
  for (size_t i = 0; i < count; ++i) {
    if (i + kAhead < count) __builtin_prefetch(&working_[SlotOf(hashes[i + kAhead])]);
    Insert(hashes[i]);
  }
}

void TileCacheIndex::Commit() {
  for (uint32_t slot : touched_) committed_[slot] = working_[slot];
  touched_.clear();
}

void TileCacheIndex::RollBack() {
  for (uint32_t slot : touched_) working_[slot] = committed_[slot];
  touched_.clear();
}

void TileCacheIndex::Clear() {
  std::fill(committed_.begin(), committed_.end(), 0u);
  std::fill(working_.begin(), working_.end(), 0u);
  touched_.clear();
}

}  // namespace torvix

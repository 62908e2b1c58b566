// The host's half of the tile cache: the 32-bit hash of each of the 200000 tile slots the
// viewer keeps. A hash h lives in slot h mod 200000; an all-zero entry is empty.
//
// Contract:
// - Two tables: the committed one answers Lookup; the working one takes Insert for the
//   frame being coded. After a frame was produced the session calls Commit (the working
//   contents become the committed ones); after a call that produced nothing, RollBack (the
//   working table returns to the committed contents). Clear empties both (new stream
//   parameters: cached tiles depend on the quantisation).
// - Lookups see only the committed table, so a tile inserted while a frame is coded is
//   never referenced by that same frame.
// - Owned by the host-side session and shared by all encoders of that session; used by one
//   thread at a time (the session's stream thread, under its capture lock). Lookup is
//   const and may run on several threads at once while nobody inserts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace torvix {

class TileCacheIndex {
 public:
  static constexpr uint32_t kSlotCount = 200000;

  TileCacheIndex();

  static uint32_t SlotOf(uint32_t hash) { return hash % kSlotCount; }

  // True when the committed slot of `hash` holds it. An empty slot is never a hit, not even
  // for a tile whose hash is 0: the viewer has no such tile in its cache.
  bool Lookup(uint32_t hash) const {
    return hash != 0 && committed_[SlotOf(hash)] == hash;
  }
  // Asks for the committed slot of `hash`, so that a Lookup of it shortly after does not wait
  // for memory; the slots of a frame's tiles lie all over the 800 KB table.
  void PrefetchLookup(uint32_t hash) const { __builtin_prefetch(&committed_[SlotOf(hash)]); }
  void Insert(uint32_t hash);
  // Insert of each of `count` hashes in order, with the slots asked for a few hashes ahead.
  void Insert(const uint32_t* hashes, size_t count);
  void Commit();
  void RollBack();
  void Clear();

  uint32_t CommittedEntry(uint32_t slot) const { return committed_[slot]; }
  uint32_t WorkingEntry(uint32_t slot) const { return working_[slot]; }

 private:
  std::vector<uint32_t> committed_;
  std::vector<uint32_t> working_;
  // Slots written since the last Commit, RollBack or Clear: both tables equal everywhere
  // else, so Commit and RollBack copy only these instead of 800 KB per frame.
  std::vector<uint32_t> touched_;
};

}  // namespace torvix

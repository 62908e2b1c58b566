// The tile encoder's motion search: finds up to eight offsets at which changed tiles equal
// the previous frame (a dragged window, a scrolled page), so those tiles travel as copies.
//
// Contract:
// - InitSearchOffsets builds the two process-wide offset tables once (idempotent, safe from
//   any thread); the process shells call it at start, the accessors build them on first use.
// - SimpleRandom is the generator of the random candidates (values 0 to 32767). It is an
//   explicit object because the Windows C runtime keeps rand()'s state per thread. The
//   process-wide one (ProcessRandom) is seeded once by the process shell at start; tests
//   pass their own. Used by one thread at a time (the encoding thread).
// - The search runs in three parts so that the encoder can spread the block searches over
//   its workers: PlanMotionSearch (serial: chooses the candidates and draws the random
//   picks without touching the caller's generator), RunPlannedSearch for every planned
//   search (independent; any thread, any order), FinishMotionSearch (serial: replays the
//   candidate loop over the results, returns the offsets and leaves the generator exactly
//   where the one-by-one loop would have left it). SelectMotionOffsets does all three on
//   the calling thread; the results are identical.
// - Everything reads the frames only.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "codec/VideoEncoderPixels.h"

namespace torvix {

struct SearchOffset {
  int32_t dx = 0;
  int32_t dy = 0;
  bool operator==(const SearchOffset&) const = default;
};

inline constexpr size_t kRingOffsetCount = 7921;  // rings 0 to 44
inline constexpr size_t kAxisOffsetCount = 1600;  // distances 0 to 399, four directions
inline constexpr size_t kMaxOffsets = 8;
inline constexpr int32_t kMaxSearches = 16;
inline constexpr size_t kNearCandidates = 5;
inline constexpr int32_t kMinDeviation = 21;  // a candidate's deviation must exceed this

void InitSearchOffsets();
// Ring by ring for r = 0 to 44; within a ring dx from -r to r (outer), dy from -r to r
// (inner), the pairs with |dx| = r or |dy| = r.
const std::vector<SearchOffset>& RingSearchOffsets();
// For c = 0 to 399: (c, 0), (0, c), (-c, 0), (0, -c).
const std::vector<SearchOffset>& AxisSearchOffsets();

class SimpleRandom {
 public:
  explicit SimpleRandom(uint32_t seed = 1) : state_(seed) {}
  // The next value, 0 to 32767.
  int32_t Next() {
    state_ = state_ * 214013u + 2531011u;
    return static_cast<int32_t>((state_ >> 16) & 0x7FFF);
  }
  uint32_t State() const { return state_; }
  void SetState(uint32_t state) { state_ = state; }

 private:
  uint32_t state_;
};

// The generator of the process; SeedProcessRandom is called once at process start.
SimpleRandom& ProcessRandom();
void SeedProcessRandom(uint32_t seed);

// True when `rect` and `rect` shifted by `offset` both lie within the frame and every row of
// `rect` in the current frame equals the shifted row in the previous frame (an empty
// rectangle matches). The pixel (`firstColumn`, `firstRow`) (relative to the rectangle's
// top left), then its row, are compared first: a pixel known to carry detail rejects most
// offsets at once; the answer does not depend on them.
bool BlockMatchesAt(const FramePair& frames, const TileRect& rect, SearchOffset offset, int32_t firstRow = 0,
                    int32_t firstColumn = 0);

// The first ring offset (each shifted by `predicted` when given), then the first axis offset
// (unshifted), at which BlockMatchesAt holds; nothing when none does.
std::optional<SearchOffset> FindMatchingBlock(const FramePair& frames, const TileRect& rect,
                                              const std::optional<SearchOffset>& predicted,
                                              int32_t firstRow = 0, int32_t firstColumn = 0);

// Sum over R, G and B and over the 256 pixels of a full tile of |256 x value - channel sum|:
// the tile's deviation (the mean over the channels of the mean absolute difference from the
// channel mean) times 3 x 65536, as an exact integer.
uint64_t ScaledTileDeviation(const FramePair& frames, const TileRect& rect);
inline constexpr uint64_t kDeviationScale = 3u * 65536u;
inline double TileDeviation(const FramePair& frames, const TileRect& rect) {
  return static_cast<double>(ScaledTileDeviation(frames, rect)) / kDeviationScale;
}

// One tile of the new list, in list order.
struct MotionTile {
  TileRect rect;
  int32_t detailRow = 0;     // a pixel of the tile to compare first (see BlockMatchesAt)
  int32_t detailColumn = 0;
};

// The changed box, all edges inclusive.
struct ChangedBox {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

struct MotionSearchPlan {
  struct Search {
    TileRect rect;
    int32_t detailRow;
    int32_t detailColumn;
  };
  struct Pick {
    int32_t search;  // index into searches, or -1 when the picked tile did not qualify
    uint32_t randomStateBefore;
  };
  std::vector<Search> searches;
  size_t nearSearches = 0;  // searches[0, nearSearches) come from the near candidates
  std::vector<Pick> picks;  // the random picks in the order they were drawn
  uint32_t randomStateAfter = 0;
  size_t target = 0;  // the smaller of 8 and the number of new tiles
  bool empty() const { return searches.empty(); }
};

// Chooses the candidates: the five tiles nearest to the cursor (ties in list order), then
// random picks from the rest (value modulo the remaining count) until 16 qualifying tiles
// would have been searched or none is left. A tile qualifies when it lies inside the box
// without touching its last column or row and its deviation exceeds 21.
void PlanMotionSearch(const FramePair& frames, const std::vector<MotionTile>& newTiles, const ChangedBox& box,
                      int32_t cursorX, int32_t cursorY, uint32_t randomState, MotionSearchPlan& plan);

std::optional<SearchOffset> RunPlannedSearch(const FramePair& frames, const MotionSearchPlan& plan, size_t search,
                                             const std::optional<SearchOffset>& predicted);

// Replays the candidate loop (stop at the target number of distinct offsets or after 16
// searches), returns the distinct offsets in the order found and sets `random` to the state
// after the last pick the loop really draws.
std::vector<SearchOffset> FinishMotionSearch(const MotionSearchPlan& plan,
                                             const std::vector<std::optional<SearchOffset>>& results,
                                             SimpleRandom& random);

// The whole search on the calling thread.
std::vector<SearchOffset> SelectMotionOffsets(const FramePair& frames, const std::vector<MotionTile>& newTiles,
                                              const ChangedBox& box, int32_t cursorX, int32_t cursorY,
                                              const std::optional<SearchOffset>& predicted, SimpleRandom& random);

}  // namespace torvix

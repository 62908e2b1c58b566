#include "codec/VideoEncoder.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <type_traits>

#include "codec/FrameLists.h"
#include "codec/PacketBuffer.h"
#include "codec/TileHash.h"
#include "core/Log.h"

namespace torvix {

namespace {

constexpr int32_t kMaxScreenSide = 32767;  // box fields are 16 bits, offsets signed 16 bits
constexpr size_t kInlineCodeTiles = 8;     // new tiles that the calling thread codes alone
constexpr size_t kCodeLookAhead = 2;       // how far ahead in the new list the code step prefetches
constexpr size_t kPackGrain = 16;          // new tiles per packed chunk
constexpr size_t kCopyGrain = 8;           // spans of changed tiles per batch when keeping the previous frame

// A share of a parallel loop: threads claim batches of items with one atomic increment, so
// a frame costs a handful of pool tasks however many tiles changed.
template <typename Body>
struct ParallelJob {
  std::atomic<size_t> next{0};
  size_t batches = 0;
  size_t count = 0;
  size_t grain = 1;
  Body* body = nullptr;

  void Run(int32_t thread) {
    for (;;) {
      const size_t batch = next.fetch_add(1, std::memory_order_relaxed);
      if (batch >= batches) return;
      const size_t end = std::min(count, (batch + 1) * grain);
      for (size_t i = batch * grain; i < end; ++i) (*body)(thread, i);
    }
  }

  static uintptr_t Task(int32_t worker, void*, uintptr_t argument) {
    reinterpret_cast<ParallelJob*>(argument)->Run(worker);
    return 0;
  }
};

// One screen row of a span scan. Spans are [first, end) of items (tiles) lying side by side,
// each 16 pixels wide but the last one of the screen. `compare(first, end)` compares the row's
// pixels from item `first` to the right edge of item end - 1 and gives {equal pixels, pixels};
// an item that holds a difference leaves its span, which splits around it, and `differs(item,
// x)` is told its first differing pixel. The spans left go to `next`; returns their count.
struct SpanCompare {
  int32_t equal;
  int32_t length;
};
template <typename Compare, typename Differs>
int32_t SplitSpansAtDifferences(const int32_t (*spans)[2], int32_t count, int32_t (*next)[2], Compare&& compare,
                                Differs&& differs) {
  int32_t nextCount = 0;
  for (int32_t s = 0; s < count; ++s) {
    int32_t item = spans[s][0];
    const int32_t end = spans[s][1];
    while (item < end) {
      const SpanCompare c = compare(item, end);
      if (c.equal == c.length) {
        next[nextCount][0] = item;
        next[nextCount][1] = end;
        ++nextCount;
        break;
      }
      const int32_t different = item + c.equal / kTileSize;
      if (different > item) {
        next[nextCount][0] = item;
        next[nextCount][1] = different;
        ++nextCount;
      }
      differs(different, c.equal % kTileSize);
      item = different + 1;
    }
  }
  return nextCount;
}

}  // namespace

template <typename Body, typename First>
void VideoEncoder::ParallelFor(size_t count, size_t grain, Body&& body, First&& first) {
  const size_t batches = (count + grain - 1) / grain;
  if (batches <= 1) {
    first();
    for (size_t i = 0; i < count; ++i) body(workers_, i);
    return;
  }
  // The calling thread takes a share itself, so one batch fewer needs a helper.
  const size_t helpers = std::min(static_cast<size_t>(workers_), batches - 1);
  using Job = ParallelJob<std::remove_reference_t<Body>>;
  Job job;
  job.batches = batches;
  job.count = count;
  job.grain = grain;
  job.body = &body;
  for (size_t h = 0; h < helpers; ++h) pool_->Enqueue(&Job::Task, reinterpret_cast<uintptr_t>(&job));
  first();
  job.Run(workers_);
  pool_->WaitAll();
}

std::unique_ptr<VideoEncoder> VideoEncoder::Create(const ScreenInfo& screen, int32_t rowPitch, TileCacheIndex& cache,
                                                   const EncodingParams& params, const Options& options) {
  if (!params.LevelsValid()) {
    TLOG(kLogError, "Encoding levels refused: luma %u, chroma %u", params.lumaLevels, params.chromaLevels);
    return nullptr;
  }
  if (screen.width < 1 || screen.height < 1 || screen.width > kMaxScreenSide || screen.height > kMaxScreenSide ||
      rowPitch % 4 != 0 || rowPitch / 4 < screen.width) {
    TLOG(kLogError, "Screen refused by the encoder: %dx%d, row pitch %d", screen.width, screen.height, rowPitch);
    return nullptr;
  }
  SimpleRandom& random = options.random != nullptr ? *options.random : ProcessRandom();
  const int32_t workers = std::max<int32_t>(1, options.workerCount > 0 ? options.workerCount
                                                                        : ThreadPool::DefaultWorkerCount());
  std::unique_ptr<VideoEncoder> encoder;
  try {
    encoder.reset(new VideoEncoder(screen, rowPitch, cache, params, random));
    encoder->Allocate(workers);
  } catch (const std::exception& e) {
    TLOG(kLogError, "Encoder buffers could not be allocated: %s", e.what());
    return nullptr;
  }
  // Workers last: a pool that cannot start leaves nothing half-running behind.
  encoder->pool_ = ThreadPool::Create(workers);
  if (!encoder->pool_) return nullptr;
  encoder->pool_->SetContext(encoder.get());
  encoder->workers_ = workers;
  encoder->vectors_ = options.vectors == VectorWidth::k256 && Avx2Available() ? VectorWidth::k256 : VectorWidth::k128;
  return encoder;
}

VideoEncoder::VideoEncoder(const ScreenInfo& screen, int32_t rowPitch, TileCacheIndex& cache,
                           const EncodingParams& params, SimpleRandom& random)
    : screen_(screen),
      width_(screen.width),
      height_(screen.height),
      stride_(rowPitch / 4),
      tilesAcross_((screen.width + kTileSize - 1) / kTileSize),
      tilesDown_((screen.height + kTileSize - 1) / kTileSize),
      cache_(cache),
      random_(random),
      quantiser_(params.lumaLevels, params.chromaLevels, params.chromaSubsampling),
      coder_(kCodecSymbolCount) {}

void VideoEncoder::Allocate(int32_t workers) {
  const auto tileCount = static_cast<size_t>(tilesAcross_) * static_cast<size_t>(tilesDown_);
  // The previous frame starts on a 64-byte boundary, so that with a row pitch of a multiple of
  // 16 bytes (every common width) its tile rows are aligned and the row compare reads them
  // with aligned loads.
  previousStorage_.assign(static_cast<size_t>(height_) * static_cast<size_t>(stride_) + 16, 0);
  const auto address = reinterpret_cast<uintptr_t>(previousStorage_.data());
  previous_ = previousStorage_.data() + ((64 - address % 64) % 64) / 4;
  tiles_.assign(tileCount, TileState{});
  tileColumns_.resize(tileCount);
  tileRows_.resize(tileCount);
  for (size_t tile = 0; tile < tileCount; ++tile) {
    tileColumns_[tile] = static_cast<uint16_t>(tile % static_cast<size_t>(tilesAcross_));
    tileRows_[tile] = static_cast<uint16_t>(tile / static_cast<size_t>(tilesAcross_));
  }
  changed_.reserve(tileCount);
  copySpans_.reserve(tileCount);
  newTiles_.reserve(tileCount);
  movedWith_.reserve(tileCount);
  newRowStarts_.reserve(static_cast<size_t>(tilesDown_) + 1);
  codedPositions_.reserve(tileCount);
  symbols_.resize(tileCount);
  motionTiles_.reserve(tileCount);
  map_.reserve(tileCount);
  header_.newTileHashes.reserve(tileCount);
  header_.cachedTileSlots.reserve(tileCount);
  frameHistogram_.assign(kCodecSymbolCount, 0);
  tileSymbols_.clear();
  for (uint32_t s = 0; s < kTileSymbolLimit; ++s) tileSymbols_.push_back(s);
  tileSymbols_.push_back(kEndSymbol);
  // One histogram and one stream arena per thread that codes: the workers and the caller.
  const auto threads = static_cast<size_t>(workers) + 1;
  histograms_.assign(threads, std::vector<uint32_t>(kCodecSymbolCount, 0));
  arenas_.assign(threads, std::vector<uint8_t>());
  arenaUsed_.assign(threads, 0);
}

VideoEncoder::~VideoEncoder() {
  if (pool_) pool_->Shutdown();
}

TileRect VideoEncoder::TileRectOf(uint32_t tile) const {
  const int32_t x0 = ColumnOf(tile) * kTileSize;
  const int32_t y0 = RowOf(tile) * kTileSize;
  return {x0, y0, x0 + std::min(kTileSize, width_ - x0), y0 + std::min(kTileSize, height_ - y0)};
}

FramePair VideoEncoder::Frames() const { return {current_, previous_, width_, height_, stride_, vectors_}; }

void VideoEncoder::DetectTileRow(int32_t, int32_t row) {
  const int32_t y0 = row * kTileSize;
  const int32_t y1 = std::min(y0 + kTileSize, height_);
  TileState* states = &tiles_[static_cast<size_t>(row) * static_cast<size_t>(tilesAcross_)];
  for (int32_t col = areaCol0_; col <= areaCol1_; ++col) {
    states[col].changed = refreshEveryTile_ ? 1 : 0;
    states[col].detailRow = 0;
    states[col].detailColumn = 0;
  }
  // Row by row across the tile row, so both frames are read front to back. Each pixel row is
  // compared in spans of tiles not yet known to differ: an unchanged row is one wide compare,
  // and a tile leaves its span at its first difference, so that no tile is compared further
  // once it differs. Spans are [first column, end column); they only ever split.
  constexpr int32_t kMaxSpans = (kMaxScreenSide / kTileSize + 2) / 2 + 1;
  int32_t spans[2][kMaxSpans][2];
  int32_t spanCount = 0;
  if (!refreshEveryTile_) {
    spans[0][0][0] = areaCol0_;
    spans[0][0][1] = areaCol1_ + 1;
    spanCount = 1;
  }
  int32_t current = 0;
  for (int32_t y = y0; y < y1 && spanCount > 0; ++y) {
    const uint32_t* cur = current_ + static_cast<ptrdiff_t>(y) * stride_;
    const uint32_t* prev = previous_ + static_cast<ptrdiff_t>(y) * stride_;
    spanCount = SplitSpansAtDifferences(
        spans[current], spanCount, spans[current ^ 1],
        [&](int32_t col, int32_t endCol) {
          const int32_t x = col * kTileSize;
          const int32_t length = std::min(endCol * kTileSize, width_) - x;
          return SpanCompare{FirstDifference(cur + x, prev + x, length, vectors_), length};
        },
        [&](int32_t col, int32_t column) {
          states[col].changed = 1;
          states[col].detailRow = static_cast<uint8_t>(y - y0);
          states[col].detailColumn = static_cast<uint8_t>(column);
        });
    current ^= 1;
  }
  // Hash and look up the changed tiles while their rows are still in the cache. A tile of
  // the last column or row is never a cache hit (the viewer never caches those, they can be
  // clipped), and since it lies on the edge of any changed box that holds it, it is a border
  // tile whose hash goes nowhere: it is not hashed at all.
  if (row == tilesDown_ - 1) {
    for (int32_t col = areaCol0_; col <= areaCol1_; ++col) states[col].hit = 0;
    return;
  }
  int32_t hashed[kMaxScreenSide / kTileSize + 1];
  uint32_t hashes[kMaxScreenSide / kTileSize + 1];
  size_t count = 0;
  for (int32_t col = areaCol0_; col <= areaCol1_; ++col) {
    states[col].hit = 0;
    if (states[col].changed != 0 && col != tilesAcross_ - 1) hashed[count++] = col;
  }
  TileRowHashes(current_ + static_cast<ptrdiff_t>(y0) * stride_, stride_, y1 - y0, hashed, count, hashes, vectors_);
  for (size_t i = 0; i < count; ++i) cache_.PrefetchLookup(hashes[i]);
  for (size_t i = 0; i < count; ++i) {
    TileState& state = states[hashed[i]];
    state.hash = hashes[i];
    state.hit = cache_.Lookup(state.hash) ? 1 : 0;
  }
}

// Which new tiles of one tile row (new-list positions [begin, end)) moved with the frame's
// first offset, the one most tiles of a scroll or a dragged window move with. Both frames are
// read as the change scan reads them, screen row by screen row across runs of neighbouring
// tiles, so that the processor streams the rows in: tile by tile, each of sixteen rows a
// screen row apart would wait for memory. A tile is marked exactly when BlockMatchesAt finds it
// at that offset (inside the frame once shifted, equal at its detail pixel and in every row).
// The changed box holds every changed tile whole, so a tile's rectangle needs no clipping.
void VideoEncoder::MarkMovedWithFirstOffset(size_t begin, size_t end) {
  const SearchOffset offset = offsets_.front();
  const TileRect first = TileRectOf(newTiles_[begin]);
  if (int64_t{first.y0} + offset.dy < 0 || int64_t{first.y1} + offset.dy > height_) return;
  const FramePair frames = Frames();
  constexpr int32_t kMaxRow = kMaxScreenSide / kTileSize + 1;
  uint32_t candidates[kMaxRow];
  int32_t count = 0;
  // The detail pixels are far apart (a full change has thousands): they are asked for a few
  // tiles ahead.
  struct Detail {
    const uint32_t* current;
    const uint32_t* previous;  // null when the shifted tile leaves the frame
  };
  auto detailOf = [&](size_t position) {
    const uint32_t tile = newTiles_[position];
    const TileRect rect = TileRectOf(tile);
    if (int64_t{rect.x0} + offset.dx < 0 || int64_t{rect.x1} + offset.dx > width_) return Detail{nullptr, nullptr};
    const TileState& state = tiles_[tile];
    const int32_t row = state.detailRow < rect.Height() ? state.detailRow : 0;
    const int32_t column = state.detailColumn < rect.Width() ? state.detailColumn : 0;
    return Detail{frames.CurrentRow(rect.x0 + column, rect.y0 + row),
                  frames.PreviousRow(rect.x0 + offset.dx + column, rect.y0 + offset.dy + row)};
  };
  constexpr size_t kDetailLookAhead = 8;
  for (size_t position = begin; position < end; ++position) {
    if (position + kDetailLookAhead < end) {
      const Detail ahead = detailOf(position + kDetailLookAhead);
      if (ahead.previous != nullptr) {
        __builtin_prefetch(ahead.current);
        __builtin_prefetch(ahead.previous);
      }
    }
    const Detail detail = detailOf(position);
    if (detail.previous != nullptr && *detail.current == *detail.previous) {
      candidates[count++] = static_cast<uint32_t>(position);
    }
  }
  if (count == 0) return;
  // Runs [first, end) of candidates side by side, split as the change scan splits its spans.
  constexpr int32_t kMaxRuns = kMaxRow / 2 + 1;
  int32_t runs[2][kMaxRuns][2];
  int32_t runCount = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (i == 0 || ColumnOf(newTiles_[candidates[i]]) != ColumnOf(newTiles_[candidates[i - 1]]) + 1) {
      runs[0][runCount][0] = i;
      ++runCount;
    }
    runs[0][runCount - 1][1] = i + 1;
  }
  int32_t current = 0;
  for (int32_t y = first.y0; y < first.y1 && runCount > 0; ++y) {
    const uint32_t* cur = current_ + static_cast<ptrdiff_t>(y) * stride_;
    const uint32_t* prev = previous_ + static_cast<ptrdiff_t>(y + offset.dy) * stride_;
    runCount = SplitSpansAtDifferences(
        runs[current], runCount, runs[current ^ 1],
        [&](int32_t i, int32_t runEnd) {
          const int32_t x = ColumnOf(newTiles_[candidates[i]]) * kTileSize;
          const int32_t length = TileRectOf(newTiles_[candidates[runEnd - 1]]).x1 - x;
          return SpanCompare{FirstDifference(cur + x, prev + x + offset.dx, length, vectors_), length};
        },
        [](int32_t, int32_t) {});
    current ^= 1;
  }
  for (int32_t r = 0; r < runCount; ++r) {
    for (int32_t i = runs[current][r][0]; i < runs[current][r][1]; ++i) movedWith_[candidates[i]] = 0;
  }
}

void VideoEncoder::CodeNewRow(int32_t thread, size_t begin, size_t end) {
  if (!offsets_.empty()) MarkMovedWithFirstOffset(begin, end);
  const FramePair frames = Frames();
  for (size_t position = begin; position < end; ++position) {
    if (movedWith_[position] >= 0) continue;
    // The frame was read long before, by the change scan, and has left this core's cache: ask
    // for the rows of a tile a few places ahead, so that they arrive while this one is coded.
    const size_t ahead = position + kCodeLookAhead;
    if (ahead < end && movedWith_[ahead] < 0) {
      const TileRect rect = TileRectOf(newTiles_[ahead]);
      const uint32_t* at = current_ + static_cast<ptrdiff_t>(rect.y0) * stride_ + rect.x0;
      for (int32_t y = rect.y0; y < rect.y1; ++y, at += stride_) __builtin_prefetch(at);
    }
    const uint32_t tile = newTiles_[position];
    TileRect rect = TileRectOf(tile);
    rect.x0 = std::max(rect.x0, box_.left);
    rect.y0 = std::max(rect.y0, box_.top);
    rect.x1 = std::min(rect.x1, box_.right + 1);
    rect.y1 = std::min(rect.y1, box_.bottom + 1);
    const TileState& state = tiles_[tile];
    // The first offset was tried by MarkMovedWithFirstOffset.
    bool moved = false;
    for (size_t k = 1; k < offsets_.size() && !moved; ++k) {
      if (BlockMatchesAt(frames, rect, offsets_[k], state.detailRow, state.detailColumn)) {
        movedWith_[position] = static_cast<int8_t>(k);
        moved = true;
      }
    }
    if (moved) continue;
    EncodeTileSymbols(current_, stride_, width_, height_, rect, quantiser_, symbols_[position],
                      histograms_[static_cast<size_t>(thread)].data());
  }
}

void VideoEncoder::PackChunk(int32_t thread, size_t chunk) {
  const size_t begin = chunk * kPackGrain;
  const size_t end = std::min(codedPositions_.size(), begin + kPackGrain);
  std::vector<uint8_t>& arena = arenas_[static_cast<size_t>(thread)];
  size_t& used = arenaUsed_[static_cast<size_t>(thread)];
  const size_t need = used + (end - begin) * kMaxTileStreamBytes;
  if (arena.size() < need) arena.resize(std::max(need, arena.size() * 2));
  const size_t start = used;
  const HuffmanCode* codes = coder_.CodeTable();
  for (size_t i = begin; i < end; ++i) used += PackTileSymbols(symbols_[codedPositions_[i]], codes, arena.data() + used);
  chunks_[chunk] = PackedChunk{thread, start, used - start};
}

void VideoEncoder::WriteHeader() {
  header_.screenIndex = screen_.index;
  header_.left = static_cast<uint32_t>(box_.left);
  header_.top = static_cast<uint32_t>(box_.top);
  header_.right = static_cast<uint32_t>(box_.right);
  header_.bottom = static_cast<uint32_t>(box_.bottom);
  header_.offsets.clear();
  for (const SearchOffset& o : offsets_) {
    header_.offsets.push_back(MotionOffset{static_cast<int16_t>(o.dx), static_cast<int16_t>(o.dy)});
  }
  header_.mapEntries = static_cast<uint32_t>(map_.size());
  header_.mapBits = EncodeNibbleRuns(map_.data(), map_.size(), header_.mapBytes);
  // The last code built travels in every frame, also in one without new tiles.
  header_.SetCoder(coderBuilt_ ? &coder_ : nullptr);
  headerBytes_.resize(header_.GetSize());
  PacketBuffer out = PacketBuffer::Wrap(headerBytes_.data(), headerBytes_.size());
  header_.Serialize(out);
}

EncodeResult VideoEncoder::EncodeFrame(const FrameView& frame, const PixelRect& area,
                                       const std::optional<SearchOffset>& predicted, int32_t cursorX,
                                       int32_t cursorY, uint32_t& elapsedMs) {
  const auto start = std::chrono::steady_clock::now();
  auto done = [&](EncodeResult result) {
    elapsedMs = static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    return result;
  };
  if (frame.pixels == nullptr || frame.width != width_ || frame.height != height_ || frame.rowPitch != stride_ * 4) {
    current_ = nullptr;
    return done(EncodeResult{EncodeStatus::kWrongFrame, nullptr});
  }
  current_ = frame.pixels;
  lastCounts_ = TileCounts{};
  lastSteps_ = StepTimes{};
  auto stepStart = std::chrono::steady_clock::now();
  auto step = [&stepStart](double& into) {
    const auto now = std::chrono::steady_clock::now();
    into = std::chrono::duration<double, std::micro>(now - stepStart).count();
    stepStart = now;
  };
  changed_.clear();

  // Changed tiles: every tile that overlaps the examined area, compared in full.
  const int32_t left = std::max(area.left, 0);
  const int32_t top = std::max(area.top, 0);
  const int32_t right = std::min(area.right, width_);
  const int32_t bottom = std::min(area.bottom, height_);
  examinedWholeScreen_ = left == 0 && top == 0 && right == width_ && bottom == height_;
  if (left >= right || top >= bottom) return done(EncodeResult{});
  areaCol0_ = left / kTileSize;
  areaCol1_ = (right - 1) / kTileSize;
  const int32_t row0 = top / kTileSize;
  const int32_t row1 = (bottom - 1) / kTileSize;
  ParallelFor(static_cast<size_t>(row1 - row0 + 1), 1,
              [this, row0](int32_t thread, size_t i) { DetectTileRow(thread, row0 + static_cast<int32_t>(i)); });
  step(lastSteps_.detect);

  box_ = ChangedBox{width_ + 1, height_ + 1, -1, -1};
  for (int32_t row = row0; row <= row1; ++row) {
    for (int32_t col = areaCol0_; col <= areaCol1_; ++col) {
      const auto tile = static_cast<uint32_t>(row * tilesAcross_ + col);
      if (tiles_[tile].changed == 0) continue;
      changed_.push_back(tile);
      const TileRect r = TileRectOf(tile);
      box_.left = std::min(box_.left, r.x0);
      box_.top = std::min(box_.top, r.y0);
      box_.right = std::max(box_.right, r.x1 - 1);
      box_.bottom = std::max(box_.bottom, r.y1 - 1);
    }
  }
  if (changed_.empty()) return done(EncodeResult{});

  // Box tiles and the classification into cached and new tiles.
  boxCol0_ = box_.left / kTileSize;
  boxRow0_ = box_.top / kTileSize;
  boxCols_ = box_.right / kTileSize - boxCol0_ + 1;
  boxRows_ = box_.bottom / kTileSize - boxRow0_ + 1;
  map_.assign(static_cast<size_t>(boxCols_) * static_cast<size_t>(boxRows_), 0);
  auto mapEntry = [this](uint32_t tile) -> uint8_t& {
    const int32_t col = ColumnOf(tile);
    const int32_t row = RowOf(tile);
    return map_[static_cast<size_t>(row - boxRow0_) * static_cast<size_t>(boxCols_) +
                static_cast<size_t>(col - boxCol0_)];
  };
  header_.cachedTileSlots.clear();
  newTiles_.clear();
  for (uint32_t tile : changed_) {
    if (tiles_[tile].hit != 0) {
      header_.cachedTileSlots.push_back(TileCacheIndex::SlotOf(tiles_[tile].hash));
      mapEntry(tile) = 2;
    } else {
      newTiles_.push_back(tile);
    }
  }
  lastCounts_.cachedTiles = static_cast<uint32_t>(header_.cachedTileSlots.size());
  step(lastSteps_.classify);

  // Motion offsets: the planned searches are independent, so they run on all threads.
  offsets_.clear();
  if (!newTiles_.empty() && !refreshEveryTile_) {
    motionTiles_.clear();
    for (uint32_t tile : newTiles_) {
      motionTiles_.push_back({TileRectOf(tile), tiles_[tile].detailRow, tiles_[tile].detailColumn});
    }
    PlanMotionSearch(Frames(), motionTiles_, box_, cursorX, cursorY, random_.State(), plan_);
    searchResults_.assign(plan_.searches.size(), std::nullopt);
    const FramePair frames = Frames();
    ParallelFor(plan_.searches.size(), 1, [&](int32_t, size_t i) {
      searchResults_[i] = RunPlannedSearch(frames, plan_, i, predicted);
    });
    offsets_ = FinishMotionSearch(plan_, searchResults_, random_);
  }
  step(lastSteps_.motion);

  // Moved tiles, and the symbols of the others, in one pass over the new list.
  for (auto& histogram : histograms_) {
    std::fill(histogram.begin(), histogram.begin() + kTileSymbolLimit, 0u);
    histogram[kEndSymbol] = 0;
  }
  movedWith_.assign(newTiles_.size(), -1);
  newRowStarts_.clear();
  for (size_t i = 0; i < newTiles_.size(); ++i) {
    if (i == 0 || RowOf(newTiles_[i]) != RowOf(newTiles_[i - 1])) newRowStarts_.push_back(static_cast<uint32_t>(i));
  }
  newRowStarts_.push_back(static_cast<uint32_t>(newTiles_.size()));
  const size_t newRows = newRowStarts_.size() - 1;
  auto codeRow = [this](int32_t thread, size_t r) { CodeNewRow(thread, newRowStarts_[r], newRowStarts_[r + 1]); };
  if (newTiles_.size() <= kInlineCodeTiles) {
    // A few new tiles (typing) are coded on the calling thread: waking a worker costs more.
    for (size_t r = 0; r < newRows; ++r) codeRow(workers_, r);
  } else {
    ParallelFor(newRows, 1, codeRow);
  }
  step(lastSteps_.code);

  codedPositions_.clear();
  header_.newTileHashes.clear();
  for (size_t i = 0; i < newTiles_.size(); ++i) {
    const uint32_t tile = newTiles_[i];
    if (movedWith_[i] >= 0) {
      mapEntry(tile) = static_cast<uint8_t>(3 + movedWith_[i]);
      continue;
    }
    mapEntry(tile) = 1;
    codedPositions_.push_back(static_cast<uint32_t>(i));
    const int32_t col = ColumnOf(tile);
    const int32_t row = RowOf(tile);
    const bool border = col == boxCol0_ || col == boxCol0_ + boxCols_ - 1 || row == boxRow0_ ||
                        row == boxRow0_ + boxRows_ - 1;
    if (!border) header_.newTileHashes.push_back(tiles_[tile].hash);
  }
  lastCounts_.newTiles = static_cast<uint32_t>(codedPositions_.size());
  lastCounts_.movedTiles = static_cast<uint32_t>(newTiles_.size() - codedPositions_.size());

  if (!codedPositions_.empty()) {
    cache_.Insert(header_.newTileHashes.data(), header_.newTileHashes.size());
    std::fill(frameHistogram_.begin(), frameHistogram_.begin() + kTileSymbolLimit, 0u);
    frameHistogram_[kEndSymbol] = 0;
    for (const auto& histogram : histograms_) {
      for (uint32_t s = 0; s < kTileSymbolLimit; ++s) frameHistogram_[s] += histogram[s];
      frameHistogram_[kEndSymbol] += histogram[kEndSymbol];
    }
    coder_.Build(frameHistogram_.data(), tileSymbols_);
    coderBuilt_ = true;
  }
  step(lastSteps_.build);

  // Tile streams on all threads while the calling thread first writes the header.
  std::fill(arenaUsed_.begin(), arenaUsed_.end(), size_t{0});
  chunks_.assign((codedPositions_.size() + kPackGrain - 1) / kPackGrain, PackedChunk{});
  ParallelFor(chunks_.size(), 1, [this](int32_t thread, size_t chunk) { PackChunk(thread, chunk); },
              [this] { WriteHeader(); });
  step(lastSteps_.pack);

  size_t total = headerBytes_.size();
  for (const PackedChunk& chunk : chunks_) total += chunk.size;
  auto coded = std::make_unique<EncodedFrame>();
  coded->bytes.resize(total);
  uint8_t* out = coded->bytes.data();
  std::memcpy(out, headerBytes_.data(), headerBytes_.size());
  out += headerBytes_.size();
  for (const PackedChunk& chunk : chunks_) {
    std::memcpy(out, arenas_[static_cast<size_t>(chunk.thread)].data() + chunk.offset, chunk.size);
    out += chunk.size;
  }
  step(lastSteps_.assemble);
  refreshEveryTile_ = false;
  return done(EncodeResult{EncodeStatus::kFrame, std::move(coded)});
}

void VideoEncoder::CopyCurrentToPrevious() {
  if (current_ == nullptr) return;
  if (!examinedWholeScreen_) {
    // Tiles outside the examined area were not compared: take every row.
    for (int32_t y = 0; y < height_; ++y) {
      std::memcpy(previous_ + static_cast<ptrdiff_t>(y) * stride_, current_ + static_cast<ptrdiff_t>(y) * stride_,
                  static_cast<size_t>(width_) * 4);
    }
    return;
  }
  // Only the changed tiles differ from the previous frame. Neighbouring changed tiles of a
  // tile row (changed_ is in index order) are copied as one span per pixel row.
  copySpans_.clear();
  for (size_t i = 0; i < changed_.size();) {
    size_t end = i + 1;
    while (end < changed_.size() && changed_[end] == changed_[end - 1] + 1 &&
           ColumnOf(changed_[end]) != 0) {
      ++end;
    }
    copySpans_.push_back({changed_[i], static_cast<uint32_t>(end - i)});
    i = end;
  }
  ParallelFor(copySpans_.size(), kCopyGrain, [this](int32_t, size_t i) {
    const TileRect first = TileRectOf(copySpans_[i].firstTile);
    const TileRect last = TileRectOf(copySpans_[i].firstTile + copySpans_[i].tiles - 1);
    const auto bytes = static_cast<size_t>(last.x1 - first.x0) * 4;
    for (int32_t y = first.y0; y < first.y1; ++y) {
      const ptrdiff_t at = static_cast<ptrdiff_t>(y) * stride_ + first.x0;
      std::memcpy(previous_ + at, current_ + at, bytes);
    }
  });
}

}  // namespace torvix

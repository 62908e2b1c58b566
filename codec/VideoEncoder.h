// The tile encoder: turns captured frames of one screen into coded frames of the screen
// codec (header and tile streams as VideoEncoderFrameHeader describes them).
//
// Each frame is compared with the previous one in 16 x 16 tiles; only changed tiles are
// sent, each in the cheapest of three forms: moved (a copy of the previous frame at one of up
// to eight offsets found by the motion search), cached (a copy of a tile sent earlier, found
// by its XXH32 hash in the TileCacheIndex), or new (quantised YCbCr samples, coded as
// differences with run escapes and one Huffman code per frame).
//
// Contract:
// - Create refuses (null) levels outside 1 to 127 (level 0 would divide by zero in the
//   quantiser), a screen outside 1 to 32767 pixels per side (the frame header's fields), a
//   row pitch that is not a whole number of pixels of at least the width, and worker
//   threads that cannot be started. The session creates one encoder per stream.
// - EncodeFrame and CopyCurrentToPrevious run on one thread (the session's stream thread,
//   under its capture lock); the encoder uses its worker pool and the calling thread inside
//   each call and nothing runs between calls.
// - The pixels passed to EncodeFrame are the capturer's buffer (32-bit pixels, blue in the
//   lowest byte, then green, red, alpha); the encoder reads them during the call and again in
//   CopyCurrentToPrevious, so the buffer must not change in between.
// - After each call the caller commits (a frame was produced) or rolls back (none was) the
//   tile cache index, and after a produced frame calls CopyCurrentToPrevious: the encoder
//   reads the previous pixels but never updates them itself. The previous pixels start all
//   zero, so the first frame codes every tile that is not all zero, unless RefreshEveryTile
//   asked for every tile.
// - The TileCacheIndex and the generator of the motion search belong to the caller and
//   outlive the encoder.
// - Output depends only on the frames, the parameters, the cache index and the generator's
//   state: any worker count gives the same bytes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "codec/EncodingParams.h"
#include "codec/HuffmanCoder.h"
#include "codec/MotionSearch.h"
#include "codec/ThreadPool.h"
#include "codec/TileCacheIndex.h"
#include "codec/VectorSupport.h"
#include "codec/VideoEncoderFrameHeader.h"
#include "codec/VideoEncoderTiles.h"
#include "core/PixelRect.h"
#include "core/ScreenInfo.h"

namespace torvix {

// One coded frame as the session queues it: the bytes (header, then the tile streams), and
// how many of them were already sent as frame slices.
struct EncodedFrame {
  std::vector<uint8_t> bytes;
  size_t sent = 0;
  size_t Size() const { return bytes.size(); }
};

// A captured frame: `rowPitch` bytes from one row to the next.
struct FrameView {
  const uint32_t* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t rowPitch = 0;
};

enum class EncodeStatus : uint8_t {
  kFrame,       // a frame was produced
  kNoChange,    // no tile changed: nothing to send
  kWrongFrame,  // width, height or row pitch differ from the encoder's: recreate the encoder
};

struct EncodeResult {
  EncodeStatus status = EncodeStatus::kNoChange;
  std::unique_ptr<EncodedFrame> frame;  // only with kFrame
};

class VideoEncoder {
 public:
  struct Options {
    int32_t workerCount = 0;          // 0: ThreadPool::DefaultWorkerCount()
    SimpleRandom* random = nullptr;   // null: the process's generator
    // The widest kernels the encoder may use (it never uses more than Avx2Available() allows).
    VectorWidth vectors = WidestVectors();
  };

  static std::unique_ptr<VideoEncoder> Create(const ScreenInfo& screen, int32_t rowPitch, TileCacheIndex& cache,
                                              const EncodingParams& params, const Options& options);
  static std::unique_ptr<VideoEncoder> Create(const ScreenInfo& screen, int32_t rowPitch, TileCacheIndex& cache,
                                              const EncodingParams& params) {
    return Create(screen, rowPitch, cache, params, Options{});
  }

  ~VideoEncoder();
  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;

  // Codes the changes of `frame` within `area` (the host passes the whole screen).
  // `predicted` is the motion the window tracker or the mouse suggests (dx, dy: where the
  // content was in the previous frame relative to now); `cursorX/Y` the pointer in screen
  // pixels. `elapsedMs` receives the milliseconds from entry to return in every case.
  EncodeResult EncodeFrame(const FrameView& frame, const PixelRect& area, const std::optional<SearchOffset>& predicted,
                           int32_t cursorX, int32_t cursorY, uint32_t& elapsedMs);

  // Makes the pixels of the last EncodeFrame the previous frame (after a produced frame).
  void CopyCurrentToPrevious();

  // The next produced frame codes every tile of the examined area afresh: each counts as
  // changed and none is sent as moved, because the viewer's picture is not known to equal the
  // previous pixels (a new stream on a screen the viewer still shows, or frames the viewer
  // never received). Cached tiles are still used: the cache index says what the viewer holds.
  void RefreshEveryTile() { refreshEveryTile_ = true; }

  int32_t WorkerCount() const { return workers_; }
  VectorWidth Vectors() const { return vectors_; }
  const ScreenInfo& Screen() const { return screen_; }

  // The kind of every changed tile of the last produced frame, for diagnostics and the
  // benchmark: counts of new, cached and moved tiles.
  struct TileCounts {
    uint32_t newTiles = 0;
    uint32_t cachedTiles = 0;
    uint32_t movedTiles = 0;
  };
  TileCounts LastTileCounts() const { return lastCounts_; }

  // Where the time of the last call went, in microseconds per step (the benchmark prints it).
  struct StepTimes {
    double detect = 0;    // change detection, hashing and cache look-ups
    double classify = 0;  // changed box, cached and new lists
    double motion = 0;    // candidate search
    double code = 0;      // moved-tile tests and symbol coding
    double build = 0;     // cache inserts, histograms, Huffman code
    double pack = 0;      // tile streams and header
    double assemble = 0;  // the returned frame
  };
  StepTimes LastStepTimes() const { return lastSteps_; }

 private:
  struct TileState {
    uint32_t hash;  // only for tiles that can be cache hits (not in the last column or row)
    uint8_t changed;
    uint8_t detailRow;     // first row that differed from the previous frame
    uint8_t detailColumn;  // its first differing pixel, relative to the tile
    uint8_t hit;
  };
  struct CopySpan {
    uint32_t firstTile;
    uint32_t tiles;  // neighbours in one tile row
  };
  struct PackedChunk {
    int32_t thread;
    size_t offset;
    size_t size;
  };

  VideoEncoder(const ScreenInfo& screen, int32_t rowPitch, TileCacheIndex& cache, const EncodingParams& params,
               SimpleRandom& random);
  void Allocate(int32_t workers);  // may throw std::bad_alloc; Create catches it

  TileRect TileRectOf(uint32_t tile) const;
  // A tile's column and row, from tables: a division per tile shows in a frame of 8000 tiles.
  int32_t ColumnOf(uint32_t tile) const { return tileColumns_[tile]; }
  int32_t RowOf(uint32_t tile) const { return tileRows_[tile]; }
  FramePair Frames() const;
  void DetectTileRow(int32_t thread, int32_t tileRow);
  void MarkMovedWithFirstOffset(size_t begin, size_t end);
  // Moved tiles, and the symbols of the others, of one tile row: new-list positions [begin, end).
  void CodeNewRow(int32_t thread, size_t begin, size_t end);
  void PackChunk(int32_t thread, size_t chunk);
  void WriteHeader();

  // Runs body(thread, item) for every item in [0, count) on the workers and the calling
  // thread (thread index WorkerCount()); `first` runs on the calling thread before it joins.
  template <typename Body, typename First>
  void ParallelFor(size_t count, size_t grain, Body&& body, First&& first);
  template <typename Body>
  void ParallelFor(size_t count, size_t grain, Body&& body) {
    ParallelFor(count, grain, static_cast<Body&&>(body), [] {});
  }

  const ScreenInfo screen_;
  const int32_t width_;
  const int32_t height_;
  const int32_t stride_;
  const int32_t tilesAcross_;
  const int32_t tilesDown_;
  TileCacheIndex& cache_;
  SimpleRandom& random_;
  const TileQuantiser quantiser_;
  int32_t workers_ = 1;
  VectorWidth vectors_ = VectorWidth::k128;
  std::unique_ptr<ThreadPool> pool_;

  std::vector<uint32_t> previousStorage_;
  uint32_t* previous_ = nullptr;  // within previousStorage_, 64-byte aligned
  const uint32_t* current_ = nullptr;
  bool examinedWholeScreen_ = false;
  bool refreshEveryTile_ = false;

  // Per tile and per frame, all allocated once.
  std::vector<TileState> tiles_;
  std::vector<uint16_t> tileColumns_;
  std::vector<uint16_t> tileRows_;
  std::vector<uint32_t> changed_;
  std::vector<CopySpan> copySpans_;
  std::vector<uint32_t> newTiles_;
  std::vector<int8_t> movedWith_;  // per new-list position: offset index, or -1
  std::vector<uint32_t> newRowStarts_;  // new-list positions where a tile row starts, then the end
  std::vector<uint32_t> codedPositions_;  // new-list positions coded as new tiles
  std::vector<TileSymbols> symbols_;  // per new-list position
  std::vector<MotionTile> motionTiles_;
  MotionSearchPlan plan_;
  std::vector<std::optional<SearchOffset>> searchResults_;
  std::vector<SearchOffset> offsets_;
  ChangedBox box_{};
  int32_t areaCol0_ = 0, areaCol1_ = 0;  // tile columns of the examined area
  int32_t boxCol0_ = 0, boxRow0_ = 0, boxCols_ = 0, boxRows_ = 0;

  std::vector<std::vector<uint32_t>> histograms_;  // per thread, kCodecSymbolCount each
  std::vector<uint32_t> frameHistogram_;
  std::vector<uint32_t> tileSymbols_;  // every symbol a tile stream can hold, ascending
  HuffmanCoder coder_;
  bool coderBuilt_ = false;

  std::vector<std::vector<uint8_t>> arenas_;  // per thread: packed tile streams
  std::vector<size_t> arenaUsed_;
  std::vector<PackedChunk> chunks_;
  VideoEncoderFrameHeader header_;
  std::vector<uint8_t> map_;
  std::vector<uint8_t> headerBytes_;
  TileCounts lastCounts_;
  StepTimes lastSteps_;
};

}  // namespace torvix

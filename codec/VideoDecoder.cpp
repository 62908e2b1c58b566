/*
 * Turns the bytes of one screen frame at a time into pixels on top of the previous picture. The
 * caller hands over bytes with AppendInput in pieces, then calls DecodeFrame, which uses them up
 * whether or not the frame is good. Header, tile map, list lengths and move sources are checked
 * before a pixel changes; then new tiles are decoded, blocks copied from the old picture or the
 * tile cache, and new tiles stored for later frames. Between frames current_ and previous_ hold
 * the same picture, so a refused frame can be undone.
 */
#include "codec/VideoDecoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "codec/FrameLists.h"
#include "core/Log.h"

namespace torvix {

namespace {

bool ScreenSizeValid(const ScreenInfo& screen) {
  return screen.width >= 1 && screen.height >= 1 && screen.width <= kMaxDecodedScreenSide &&
         screen.height <= kMaxDecodedScreenSide;
}

// Partly covered tiles count in full: 1920x1080 gives 120 x 68 = 8160. An invalid size gives 0,
// because header_ is built from this before the constructor body checks the screen.
uint32_t TileCount(const ScreenInfo& screen) {
  if (!ScreenSizeValid(screen)) return 0;
  return static_cast<uint32_t>((screen.width + 15) / 16) * static_cast<uint32_t>((screen.height + 15) / 16);
}

}  // namespace

VideoDecoder::VideoDecoder(const ScreenInfo& screen, const EncodingParams& params, BlockPool& tileCache)
    : params_(params), tileCache_(tileCache), header_(TileCount(screen)), colours_(params) {
  if (!ScreenSizeValid(screen) || !params.LevelsValid()) {
    TLOG(kLogWarning, "Screen decoder for %dx%d with levels %d/%d refused", screen.width, screen.height,
         params.lumaLevels, params.chromaLevels);
    return;
  }
  width_ = screen.width;
  height_ = screen.height;
  tilesAcross_ = static_cast<uint32_t>((width_ + 15) / 16);
  const uint64_t tiles = TileCount(screen);
  const uint64_t pixels = uint64_t(width_) * uint64_t(height_);
  // The frame buffer of the stream (pixels plus 4 per tile, 4 bytes each), with room for the
  // largest code table on top, since a frame of noisy content carries both.
  const uint64_t capacity = (pixels + 4 * tiles) * 4 + uint64_t{kHuffmanEntrySize} * kCodecSymbolCount;
  try {
    current_.assign(static_cast<size_t>(pixels), 0);
    previous_.assign(static_cast<size_t>(pixels), 0);
    input_.assign(static_cast<size_t>(capacity) + TileStreamReader::kReadSlack, 0);
    map_.reserve(static_cast<size_t>(tiles));
    visited_.reserve(static_cast<size_t>(tiles));
    blocks_.reserve(static_cast<size_t>(tiles));
  } catch (const std::bad_alloc&) {
    TLOG(kLogError, "Screen decoder for %dx%d: out of memory", width_, height_);
    current_ = {};
    previous_ = {};
    input_ = {};
    width_ = height_ = 0;
    return;
  }
  inputCapacity_ = static_cast<size_t>(capacity);
  usable_ = true;
}

bool VideoDecoder::AppendInput(const uint8_t* data, size_t length) {
  // The subtraction cannot wrap, because inputLength_ stays at or below inputCapacity_. One piece
  // too many spoils the whole frame: later pieces are refused too until DecodeFrame clears the
  // flag.
  if (inputOverflow_ || length > inputCapacity_ - inputLength_) {
    inputOverflow_ = true;
    return false;
  }
  if (length != 0) std::memcpy(input_.data() + inputLength_, data, length);
  inputLength_ += length;
  return true;
}

bool VideoDecoder::DecodeFrame() {
  changed_.clear();
  const size_t length = inputLength_;
  const bool ok = usable_ && !inputOverflow_ && DecodeCollected();
  if (!ok) {
    changed_.clear();
    // A broken or hostile peer may send nothing but bad frames: the log keeps the 1st, 2nd,
    // 4th, 8th ... of them, each with the count so far, instead of one line per frame.
    ++refusedFrames_;
    // A power of two shares no bit with the number below it: 4 & 3 is 0 and logs, 6 & 5 is 4 and
    // does not.
    if ((refusedFrames_ & (refusedFrames_ - 1)) == 0) {
      TLOG(kLogWarning, "Screen frame of %u bytes refused (%llu so far)", static_cast<unsigned>(length),
           static_cast<unsigned long long>(refusedFrames_));
    }
  }
  inputLength_ = 0;
  inputOverflow_ = false;
  return ok;
}

bool VideoDecoder::DecodeCollected() {
  PacketBuffer in = PacketBuffer::View(input_.data(), inputLength_);
  if (!header_.Deserialize(in)) return false;
  if (header_.right >= static_cast<uint32_t>(width_) || header_.bottom >= static_cast<uint32_t>(height_)) return false;
  boxLeft_ = static_cast<int32_t>(header_.left);
  boxTop_ = static_cast<int32_t>(header_.top);
  boxRight_ = static_cast<int32_t>(header_.right);
  boxBottom_ = static_cast<int32_t>(header_.bottom);
  firstColumn_ = header_.left / 16;
  firstRow_ = header_.top / 16;
  boxWidth_ = header_.BoxWidthTiles();
  boxHeight_ = header_.BoxHeightTiles();
  if (!DecodeNibbleRuns(header_.mapBytes.data(), header_.mapBytes.size(), header_.mapBits, header_.mapEntries,
                        map_) ||
      !CheckMapAndBlocks()) {
    return false;
  }
  reader_.SetData(input_.data(), inputLength_, in.Position());
  // This is the last step that can fail. A tile whose ReadTile fails has not touched current_ yet,
  // so newRects_ covers all that needs undoing.
  if (!DecodeNewTiles()) {
    // The tiles decoded so far go back to the last picture.
    for (const ChangedRect& r : newRects_) CopyRect({r.x0, r.y0, r.x1, r.y1}, previous_.data(), current_.data(), 0, 0);
    return false;
  }
  // Moves read previous_, so it may be brought up to date only after this call.
  ApplyCopies();
  // Stored only after ApplyCopies has read the cache: a new tile may fall into a slot that a
  // cached tile of this same frame still needs.
  StoreNewTiles();
  // Only the changed rectangles differ between the pictures.
  for (const ChangedRect& r : changed_) CopyRect({r.x0, r.y0, r.x1, r.y1}, current_.data(), previous_.data(), 0, 0);
  return true;
}

// In the map 0 draws nothing, 1 is a new tile, 2 a cached one and 3 + i a move by offsets[i]; with
// two offsets, 5 and above are refused.
bool VideoDecoder::CheckMapAndBlocks() {
  const uint32_t moveLimit = 3 + static_cast<uint32_t>(header_.offsets.size());
  uint32_t newTiles = 0, storedTiles = 0, cachedTiles = 0;
  for (uint32_t row = 0; row < boxHeight_; ++row) {
    const bool borderRow = row == 0 || row + 1 == boxHeight_;
    for (uint32_t col = 0; col < boxWidth_; ++col) {
      const uint8_t type = map_[size_t{row} * boxWidth_ + col];
      if (type == 1) {
        ++newTiles;
        // Tiles on the edge of the box are drawn but not stored, so a box of 5 x 4 tiles stores at
        // most 3 x 2 = 6. StoreNewTiles must walk the same tiles, as it takes one hash for each.
        if (!borderRow && col != 0 && col + 1 != boxWidth_) ++storedTiles;
      } else if (type == 2) {
        ++cachedTiles;
      } else if (type >= moveLimit) {
        return false;  // an offset the header does not carry, or a value no coder writes
      }
    }
  }
  if (storedTiles != header_.newTileHashes.size() || cachedTiles != header_.cachedTileSlots.size()) return false;
  newTiles_ = newTiles;
  if (newTiles > 0 && (header_.Coder() == nullptr || !reader_.SetCode(*header_.Coder()))) return false;

  ExpandBlockMap(map_.data(), boxWidth_, boxHeight_, firstColumn_, firstRow_, tilesAcross_, blocks_, visited_);
  for (const DecodedBlock& block : blocks_) {
    if (block.type < 3) continue;
    const BlockRect rect = ClipBlockToBox(block, boxLeft_, boxTop_, boxRight_, boxBottom_);
    const MotionOffset offset = header_.offsets[block.type - 3];
    // CopyRect does not clip, so the whole source must lie inside the picture. The right edge is
    // exclusive: with width_ 100, a block ending at 96 allows dx 4 but not 5.
    if (rect.x0 + offset.dx < 0 || rect.y0 + offset.dy < 0 || rect.x1 + offset.dx > width_ ||
        rect.y1 + offset.dy > height_) {
      return false;
    }
  }
  return true;
}

bool VideoDecoder::DecodeNewTiles() {
  // Cleared even when the frame has no new tiles, as ApplyCopies would otherwise report those of
  // an earlier frame as changed.
  newRects_.clear();
  if (newTiles_ == 0) return true;
  for (const DecodedBlock& block : blocks_) {
    if (block.type != 1) continue;
    const BlockRect rect = ClipBlockToBox(block, boxLeft_, boxTop_, boxRight_, boxBottom_);
    const auto w = static_cast<uint32_t>(rect.x1 - rect.x0);
    const auto h = static_cast<uint32_t>(rect.y1 - rect.y0);
    // Subsampled chroma has one value per 4x4 cell, with cut cells counted in full: a 10x16 tile
    // needs 3 x 4 = 12 values instead of 160.
    const uint32_t chroma = params_.chromaSubsampling ? ((w + 3) / 4) * ((h + 3) / 4) : w * h;
    if (!reader_.ReadTile(w * h, chroma, params_, lumaLevels_, cbLevels_, crLevels_)) return false;
    DecodeTilePixels(rect);
    newRects_.push_back({ChangeKind::kNewTile, rect.x0, rect.y0, rect.x1, rect.y1});
  }
  return true;
}

void VideoDecoder::DecodeTilePixels(const BlockRect& rect) {
  const auto w = static_cast<uint32_t>(rect.x1 - rect.x0);
  const auto h = static_cast<uint32_t>(rect.y1 - rect.y0);
  const uint32_t cellsAcross = (w + 3) / 4;
  for (uint32_t y = 0; y < h; ++y) {
    uint32_t* out = current_.data() + size_t(rect.y0 + int32_t(y)) * size_t(width_) + size_t(rect.x0);
    const uint8_t* luma = lumaLevels_ + y * w;
    if (params_.chromaSubsampling) {
      // In a tile 10 pixels wide, pixel (5, 9) takes its chroma from cell row 2, column 1: index 2
      // x 3 + 1 = 7.
      const uint8_t* cb = cbLevels_ + (y / 4) * cellsAcross;
      const uint8_t* cr = crLevels_ + (y / 4) * cellsAcross;
      for (uint32_t x = 0; x < w; ++x) out[x] = colours_.Pixel(luma[x], cb[x / 4], cr[x / 4]);
    } else {
      const uint8_t* cb = cbLevels_ + y * w;
      const uint8_t* cr = crLevels_ + y * w;
      for (uint32_t x = 0; x < w; ++x) out[x] = colours_.Pixel(luma[x], cb[x], cr[x]);
    }
  }
}

void VideoDecoder::ApplyCopies() {
  size_t nextSlot = 0;
  for (const DecodedBlock& block : blocks_) {
    if (block.type == 2) {
      // A tile of the last column or row may reach past the picture: copy only its inside.
      const BlockRect rect{block.x0, block.y0, std::min(block.x0 + 16, width_), std::min(block.y0 + 16, height_)};
      const uint32_t* tile = tileCache_.ReadBlock(header_.cachedTileSlots[nextSlot++]);
      const size_t rowBytes = size_t(rect.x1 - rect.x0) * sizeof(uint32_t);
      for (int32_t y = rect.y0; y < rect.y1; ++y) {
        std::memcpy(current_.data() + size_t(y) * size_t(width_) + size_t(rect.x0), tile + (y - rect.y0) * 16,
                    rowBytes);
      }
      changed_.push_back({ChangeKind::kCachedTile, rect.x0, rect.y0, rect.x1, rect.y1});
    } else if (block.type >= 3) {
      const BlockRect rect = ClipBlockToBox(block, boxLeft_, boxTop_, boxRight_, boxBottom_);
      const MotionOffset offset = header_.offsets[block.type - 3];
      // Reading the previous picture gives the old pixels even where another block of this frame
      // has already overwritten the source in current_.
      CopyRect(rect, previous_.data(), current_.data(), offset.dx, offset.dy);
      changed_.push_back({ChangeKind::kMovedBlock, rect.x0, rect.y0, rect.x1, rect.y1});
    }
  }
  changed_.insert(changed_.end(), newRects_.begin(), newRects_.end());
}

void VideoDecoder::StoreNewTiles() {
  // Tiles inside the box border are whole tiles inside the picture.
  size_t nextHash = 0;
  for (uint32_t row = 1; row + 1 < boxHeight_; ++row) {
    for (uint32_t col = 1; col + 1 < boxWidth_; ++col) {
      if (map_[size_t{row} * boxWidth_ + col] != 1) continue;
      // The slot follows from the hash as in TileCacheIndex::SlotOf. The hash is used up even when
      // no block is returned, so later tiles keep their own.
      uint32_t* block = tileCache_.WriteBlock(header_.newTileHashes[nextHash++] % kTileCacheSlots);
      if (block == nullptr) continue;
      const uint32_t* from = current_.data() + size_t(16 * (firstRow_ + row)) * size_t(width_) + 16 * (firstColumn_ + col);
      for (uint32_t y = 0; y < 16; ++y) std::memcpy(block + y * 16, from + size_t(y) * size_t(width_), 16 * sizeof(uint32_t));
    }
  }
}

// dx and dy lead from the target to the source. Nothing is bounds-checked here, and the two
// pictures must be different buffers because memcpy does not allow overlap.
void VideoDecoder::CopyRect(const BlockRect& rect, const uint32_t* from, uint32_t* to, int32_t dx, int32_t dy) {
  const size_t rowBytes = size_t(rect.x1 - rect.x0) * sizeof(uint32_t);
  for (int32_t y = rect.y0; y < rect.y1; ++y) {
    std::memcpy(to + size_t(y) * size_t(width_) + size_t(rect.x0),
                from + size_t(y + dy) * size_t(width_) + size_t(rect.x0 + dx), rowBytes);
  }
}

}  // namespace torvix

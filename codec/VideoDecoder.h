// The viewer's tile decoder: turns the coded frames of one screen stream into a picture of
// the partner's screen, updated in place, and names the rectangles each frame changed.
//
// Contract:
// - Built by the viewer session for every stream announcement (screen and parameters), with
//   the session's tile cache, which outlives it. Everything is allocated at construction;
//   IsUsable() is false when the screen or the parameters are out of range or memory ran out,
//   and such a decoder refuses every frame.
// - Per frame, on the session's packet thread: AppendInput for each slice, then DecodeFrame
//   on the last one. DecodeFrame always empties the input.
// - The frame comes from the partner and is untrusted. A frame that is inconsistent in any
//   way (header, map, lists, moves reaching outside the picture, tile streams) is refused
//   whole: the picture stays as it was, the changed list is empty, nothing is written
//   outside the buffers, and the next frame decodes normally.
// - Picture() and ChangedRects() stay valid until the next DecodeFrame; the caller copies
//   them to the window under its own lock. The decoder has no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/DecodedFrame.h"
#include "codec/EncodingParams.h"
#include "codec/VideoDecoderTiles.h"
#include "codec/VideoEncoderFrameHeader.h"
#include "core/BlockPool.h"
#include "core/ScreenInfo.h"

namespace torvix {

class VideoDecoder {
 public:
  VideoDecoder(const ScreenInfo& screen, const EncodingParams& params, BlockPool& tileCache);
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  bool IsUsable() const { return usable_; }

  // Appends one slice of the current frame; false when the frame outgrows the input buffer,
  // which makes the coming DecodeFrame refuse it.
  bool AppendInput(const uint8_t* data, size_t length);
  size_t InputLength() const { return inputLength_; }
  size_t InputCapacity() const { return inputCapacity_; }

  // Decodes the collected frame; true when it was applied.
  bool DecodeFrame();

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  const uint32_t* Picture() const { return current_.data(); }
  const std::vector<ChangedRect>& ChangedRects() const { return changed_; }

 private:
  bool DecodeCollected();
  bool CheckMapAndBlocks();
  bool DecodeNewTiles();
  void DecodeTilePixels(const BlockRect& rect);
  void ApplyCopies();
  void StoreNewTiles();
  void CopyRect(const BlockRect& rect, const uint32_t* from, uint32_t* to, int32_t dx, int32_t dy);

  EncodingParams params_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  uint32_t tilesAcross_ = 0;
  BlockPool& tileCache_;
  bool usable_ = false;

  std::vector<uint32_t> current_;
  std::vector<uint32_t> previous_;  // always the last decoded picture
  std::vector<uint8_t> input_;     // capacity plus TileStreamReader::kReadSlack
  size_t inputCapacity_ = 0;
  size_t inputLength_ = 0;
  bool inputOverflow_ = false;

  // Per frame.
  VideoEncoderFrameHeader header_;
  int32_t boxLeft_ = 0, boxTop_ = 0, boxRight_ = 0, boxBottom_ = 0;  // inclusive
  uint32_t firstColumn_ = 0, firstRow_ = 0, boxWidth_ = 0, boxHeight_ = 0;
  std::vector<uint8_t> map_;
  std::vector<uint8_t> visited_;
  std::vector<DecodedBlock> blocks_;
  uint32_t newTiles_ = 0;
  std::vector<ChangedRect> newRects_;
  std::vector<ChangedRect> changed_;
  uint64_t refusedFrames_ = 0;

  // Per tile, reused.
  TileColourTables colours_;
  TileStreamReader reader_;
  uint8_t lumaLevels_[256];
  uint8_t cbLevels_[256];
  uint8_t crLevels_[256];
};

}  // namespace torvix

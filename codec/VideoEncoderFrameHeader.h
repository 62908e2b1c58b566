#pragma once
// The header in front of the tile streams of one coded screen frame (big-endian):
//   screen index u8, box left u16, top u16, right-left u16, bottom-top u16,
//   Huffman table size T u32 + T bytes of 7-byte entries,
//   offset count N u8 (0 to 8) + N x (dx i16, dy i16),
//   new-tile hash list (u32 list), cached-tile slot list (u32 list),
//   map entries u32 (box-width x box-height), map bits u32, map bytes M u32 + M bytes.
// The header has no type byte; a frame travels as the payload of frame slices.
//
// Encoding side: fill the fields, point SetCoder at the stream's HuffmanCoder (not owned; it
// must outlive Serialize; no coder or an empty one writes T = 0), code the map with
// EncodeNibbleRuns into mapBytes/mapBits, then GetSize and Serialize.
//
// Decoding side: Deserialize checks everything it can without the screen: a box whose
// coordinates stay within 16 bits, a prefix-code table, N <= 8, lists no longer than the box
// has tiles (and not above the limit given at construction), slots below kTileCacheSlots,
// map entries = box-width x box-height, map bits within the map bytes. The decoder still
// checks the box against its screen and the map entries (DecodeNibbleRuns) against the
// lists. After a successful Deserialize, Coder() is the decoding coder built from the table
// (owned by the header, null when T = 0).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "codec/HuffmanCoder.h"
#include "codec/PacketBuffer.h"

namespace torvix {

inline constexpr uint32_t kTileCacheSlots = 200000;
inline constexpr size_t kMaxMotionOffsets = 8;
// Box tiles of the largest box the 16-bit coordinates allow.
inline constexpr uint32_t kMaxFrameTiles = 4096u * 4096u;

struct MotionOffset {
  int16_t dx = 0;
  int16_t dy = 0;
  bool operator==(const MotionOffset&) const = default;
};

class VideoEncoderFrameHeader final : public ISerializable {
 public:
  // `maxTiles` bounds the box a received header may announce (the viewer passes its screen's
  // tile count), and with it every list and the map.
  explicit VideoEncoderFrameHeader(uint32_t maxTiles = kMaxFrameTiles) : maxTiles_(maxTiles) {}

  uint8_t screenIndex = 0;
  // The changed box in pixels, all inclusive; right >= left, bottom >= top.
  uint32_t left = 0;
  uint32_t top = 0;
  uint32_t right = 0;
  uint32_t bottom = 0;
  std::vector<MotionOffset> offsets;  // only the first kMaxMotionOffsets are written
  std::vector<uint32_t> newTileHashes;
  std::vector<uint32_t> cachedTileSlots;
  uint32_t mapEntries = 0;
  uint32_t mapBits = 0;
  std::vector<uint8_t> mapBytes;

  uint32_t BoxWidthTiles() const { return right / 16 - left / 16 + 1; }
  uint32_t BoxHeightTiles() const { return bottom / 16 - top / 16 + 1; }

  void SetCoder(const HuffmanCoder* coder) { coder_ = coder; }
  const HuffmanCoder* Coder() const { return coder_; }
  // Hands the decoding coder to the caller (Coder() stays valid only while it lives).
  std::unique_ptr<HuffmanCoder> TakeDecodingCoder() { return std::move(decodingCoder_); }

  void Serialize(PacketBuffer& out) const override;
  bool Deserialize(PacketBuffer& in) override;
  size_t GetSize() const override;

 private:
  uint32_t maxTiles_;
  const HuffmanCoder* coder_ = nullptr;
  std::unique_ptr<HuffmanCoder> decodingCoder_;
};

}  // namespace torvix

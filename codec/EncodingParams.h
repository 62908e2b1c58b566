#pragma once
// The parameters of one screen stream, as the viewer asks for them and the host confirms
// them: 4 bytes on the wire, luma levels, chroma levels, chroma subsampling, VP8 mode.
// A value record; copy freely.
#include <cstdint>

#include "codec/PacketBuffer.h"

namespace torvix {

struct EncodingParams final : ISerializable {
  uint8_t lumaLevels = 16;
  uint8_t chromaLevels = 16;
  bool chromaSubsampling = true;
  bool vp8Mode = false;

  EncodingParams() = default;
  EncodingParams(uint8_t luma, uint8_t chroma, bool subsampling, bool vp8)
      : lumaLevels(luma), chromaLevels(chroma), chromaSubsampling(subsampling), vp8Mode(vp8) {}

  static constexpr size_t kWireSize = 4;
  void Serialize(PacketBuffer& out) const override;
  bool Deserialize(PacketBuffer& in) override;
  size_t GetSize() const override { return kWireSize; }

  // Levels the tile codec can code: 1 to 127 each, so that every sample symbol (0 to 2m)
  // and the run escape (2m + 1) stay below 256. A stream asked for with other levels is
  // refused by its receiver.
  bool LevelsValid() const {
    return lumaLevels >= 1 && lumaLevels <= 127 && chromaLevels >= 1 && chromaLevels <= 127;
  }

  bool operator==(const EncodingParams& other) const {
    return lumaLevels == other.lumaLevels && chromaLevels == other.chromaLevels &&
           chromaSubsampling == other.chromaSubsampling && vp8Mode == other.vp8Mode;
  }
};

}  // namespace torvix

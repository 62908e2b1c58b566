/*
 * Writes and reads the header of a coded frame: screen index, changed box, optional Huffman table,
 * motion offsets, two tile lists and a bit map. GetSize, Serialize and Deserialize follow one
 * field order and must change together. Serialize takes its table from coder_, while Deserialize
 * builds one in decodingCoder_ and returns false at the first field that fails.
 */
#include "codec/VideoEncoderFrameHeader.h"

#include <algorithm>

#include "codec/FrameLists.h"

namespace torvix {

// The 34 is 1 + 8 for screen and box, 4 for the table length, 1 for the offset count, 8 for the
// list counts and 12 for the map fields.
size_t VideoEncoderFrameHeader::GetSize() const {
  const size_t table = coder_ ? coder_->TableSize() : 0;
  // The fixed fields include the two list counts, which U32ListSize counts again.
  return 34 + table + 4 * std::min(offsets.size(), kMaxMotionOffsets) + (U32ListSize(newTileHashes) - 4) +
         (U32ListSize(cachedTileSlots) - 4) + mapBytes.size();
}

void VideoEncoderFrameHeader::Serialize(PacketBuffer& out) const {
  out.WriteU8(screenIndex);
  out.WriteU16(static_cast<uint16_t>(left));
  out.WriteU16(static_cast<uint16_t>(top));
  out.WriteU16(static_cast<uint16_t>(right - left));
  out.WriteU16(static_cast<uint16_t>(bottom - top));
  const size_t table = coder_ ? coder_->TableSize() : 0;
  out.WriteU32(static_cast<uint32_t>(table));
  if (table > 0) coder_->WriteTable(out);
  const size_t offsetCount = std::min(offsets.size(), kMaxMotionOffsets);
  out.WriteU8(static_cast<uint8_t>(offsetCount));
  for (size_t i = 0; i < offsetCount; ++i) {
    // Negative offsets travel as two's complement: -3 is written as 65533, and the int16_t cast in
    // Deserialize restores it.
    out.WriteU16(static_cast<uint16_t>(offsets[i].dx));
    out.WriteU16(static_cast<uint16_t>(offsets[i].dy));
  }
  WriteU32List(out, newTileHashes);
  WriteU32List(out, cachedTileSlots);
  out.WriteU32(mapEntries);
  out.WriteU32(mapBits);
  out.WriteU32(static_cast<uint32_t>(mapBytes.size()));
  out.WriteBytes(mapBytes.data(), mapBytes.size());
}

bool VideoEncoderFrameHeader::Deserialize(PacketBuffer& in) {
  // Cleared first and set only on success, so a failed read leaves coder_ null even though other
  // fields may already be overwritten.
  coder_ = nullptr;
  decodingCoder_.reset();
  uint16_t x = 0, y = 0, width = 0, height = 0;
  if (!in.ReadU8(screenIndex) || !in.ReadU16(x) || !in.ReadU16(y) || !in.ReadU16(width) ||
      !in.ReadU16(height)) {
    return false;
  }
  left = x;
  top = y;
  right = uint32_t{x} + width;
  bottom = uint32_t{y} + height;
  // The sums are formed in 32 bits, so 65535 + 1 is refused instead of wrapping to 0.
  if (right > 0xFFFF || bottom > 0xFFFF) return false;
  const uint64_t boxTiles = uint64_t{BoxWidthTiles()} * BoxHeightTiles();
  if (boxTiles > maxTiles_) return false;

  uint32_t tableBytes = 0;
  if (!in.ReadU32(tableBytes)) return false;
  if (tableBytes > 0) {
    auto coder = std::make_unique<HuffmanCoder>();
    if (!coder->ReadTable(in, tableBytes)) return false;
    decodingCoder_ = std::move(coder);
  }

  uint8_t offsetCount = 0;
  if (!in.ReadU8(offsetCount) || offsetCount > kMaxMotionOffsets) return false;
  offsets.resize(offsetCount);
  for (MotionOffset& offset : offsets) {
    uint16_t dx = 0, dy = 0;
    if (!in.ReadU16(dx) || !in.ReadU16(dy)) return false;
    offset = {static_cast<int16_t>(dx), static_cast<int16_t>(dy)};
  }

  const auto listLimit = static_cast<uint32_t>(boxTiles);
  if (!ReadU32List(in, newTileHashes, listLimit) || !ReadU32List(in, cachedTileSlots, listLimit)) {
    return false;
  }
  for (uint32_t slot : cachedTileSlots) {
    if (slot >= kTileCacheSlots) return false;
  }

  uint32_t byteCount = 0;
  if (!in.ReadU32(mapEntries) || !in.ReadU32(mapBits) || !in.ReadU32(byteCount)) return false;
  // The product is 64-bit because byteCount * 8 would overflow 32 bits from 536870912 bytes; 3
  // bytes allow at most 24 bits.
  if (mapEntries != boxTiles || uint64_t{mapBits} > uint64_t{byteCount} * 8) return false;
  if (!in.ReadBytes(mapBytes, byteCount)) return false;
  // Borrowed from decodingCoder_ until the next Deserialize; null when the table length was 0.
  coder_ = decodingCoder_.get();
  return true;
}

}  // namespace torvix

/*
 * Fits and crops pictures by arithmetic alone and reads a PNG's size from its header without
 * decoding the image. Zero bitmap dimensions give an empty result instead of a division by zero.
 * CheckPartnerPicture adds its byte and side limits around ReadPngDimensions.
 */
#include "ui/PictureGeometry.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace torvix {

FittedPicture FitPicture(uint32_t bw, uint32_t bh, int32_t cw, int32_t ch) {
  if (bw == 0 || bh == 0) return {};
  // The tighter axis decides: 200 x 100 in a 100 x 100 box scales by 0.5 to 100 x 50, placed at y
  // 25.
  const float scale = std::min(static_cast<float>(ch) / static_cast<float>(bh), static_cast<float>(cw) / static_cast<float>(bw));
  const float w = scale * static_cast<float>(bw);
  const float h = scale * static_cast<float>(bh);
  return {static_cast<float>(cw) / 2 - w / 2, static_cast<float>(ch) / 2 - h / 2, w, h};
}

SquareCut CentreSquare(uint32_t width, uint32_t height) {
  const uint32_t side = std::min(width, height);
  // The side is the smaller dimension, so neither unsigned subtraction can wrap.
  return {(width - side) / 2, (height - side) / 2, side};
}

std::optional<uint32_t> Bitmap32Bytes(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return std::nullopt;
  const uint64_t row = uint64_t{width} * 4;
  const uint64_t total = row * height;
  // The row test also protects the total: a row within 32 bits times a 32-bit height cannot
  // overflow 64 bits, while a larger row could wrap it.
  if (row > std::numeric_limits<uint32_t>::max() || total > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(total);
}

namespace {
// Widening each byte before the shift keeps a high first byte out of int's sign bit.
uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
}  // namespace

std::optional<ImageDimensions> ReadPngDimensions(const uint8_t* bytes, size_t length) {
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // Signature, then the IHDR chunk: length 13, type, width, height.
  if (bytes == nullptr || length < 8 + 8 + 13) return std::nullopt;
  if (!std::equal(std::begin(kSignature), std::end(kSignature), bytes)) return std::nullopt;
  if (BigEndian32(bytes + 8) != 13) return std::nullopt;
  if (bytes[12] != 'I' || bytes[13] != 'H' || bytes[14] != 'D' || bytes[15] != 'R') return std::nullopt;
  const uint32_t width = BigEndian32(bytes + 16);
  const uint32_t height = BigEndian32(bytes + 20);
  if (width == 0 || height == 0) return std::nullopt;
  return ImageDimensions{width, height};
}

std::optional<ImageDimensions> CheckPartnerPicture(const uint8_t* bytes, size_t length) {
  if (length > kPartnerPictureMaxBytes) return std::nullopt;
  const std::optional<ImageDimensions> size = ReadPngDimensions(bytes, length);
  if (!size || size->width > kPartnerPictureMaxSide || size->height > kPartnerPictureMaxSide) return std::nullopt;
  return size;
}

}  // namespace torvix

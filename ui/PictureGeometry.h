// Sizes and rectangles of pictures: fitting a bitmap into a box, the square cut of a profile
// picture, the checked byte size of a 32-bit bitmap, and the PNG header of a partner's
// picture. Pure functions on untrusted sizes (all arithmetic in 64 bits); any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace torvix {

// A bitmap of bw x bh drawn as large as fits into a box of cw x ch, centred.
struct FittedPicture {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
};
FittedPicture FitPicture(uint32_t bitmapWidth, uint32_t bitmapHeight, int32_t boxWidth, int32_t boxHeight);

// The centred square of a w x h image, the part a profile picture keeps.
struct SquareCut {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t side = 0;
};
SquareCut CentreSquare(uint32_t width, uint32_t height);

inline constexpr uint32_t kProfilePictureSide = 128;

// Bytes of a top-down 32-bit bitmap of w x h: none for an empty image or when the row
// (w x 4) or the image does not fit in 32 bits.
std::optional<uint32_t> Bitmap32Bytes(uint32_t width, uint32_t height);

struct ImageDimensions {
  uint32_t width = 0;
  uint32_t height = 0;
};
// Width and height from a PNG file's signature and leading IHDR chunk; none when the bytes
// do not start like a PNG file.
std::optional<ImageDimensions> ReadPngDimensions(const uint8_t* bytes, size_t length);

// What a partner may send as picture: a PNG file of at most 100,000 bytes and 1024 x 1024
// pixels (the program itself sends 128 x 128).
inline constexpr size_t kPartnerPictureMaxBytes = 100000;
inline constexpr uint32_t kPartnerPictureMaxSide = 1024;
std::optional<ImageDimensions> CheckPartnerPicture(const uint8_t* bytes, size_t length);

}  // namespace torvix

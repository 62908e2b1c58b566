#include "platform/win/CursorImageReader.h"

#include <algorithm>
#include <vector>

#include "core/win/WinHandle.h"

namespace torvix {

namespace {

constexpr uint32_t kOpaqueBlack = 0xFF000000;
constexpr uint32_t kOpaqueWhite = 0xFFFFFFFF;
constexpr uint32_t kAlphaMask = 0xFF000000;

struct Bitmap32 {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint32_t> pixels;
};

// The whole bitmap as top-down 32-bit pixels; false when it cannot be read.
bool ReadBitmap(HDC dc, HBITMAP bitmap, Bitmap32& out) {
  BITMAP info{};
  if (GetObjectW(bitmap, sizeof(info), &info) == 0 || info.bmWidth <= 0 || info.bmHeight <= 0) return false;
  out.width = info.bmWidth;
  out.height = info.bmHeight;
  out.pixels.assign(size_t(out.width) * size_t(out.height), 0);
  BITMAPINFO bmi{};
  bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bmi.bmiHeader.biWidth = out.width;
  bmi.bmiHeader.biHeight = -out.height;
  bmi.bmiHeader.biPlanes = 1;
  bmi.bmiHeader.biBitCount = 32;
  bmi.bmiHeader.biCompression = BI_RGB;
  return GetDIBits(dc, bitmap, 0, static_cast<UINT>(out.height), out.pixels.data(), &bmi, DIB_RGB_COLORS) ==
         out.height;
}

// A colour cursor: the colour bitmap combined with its mask.
bool ConvertColour(HDC dc, HBITMAP colourBitmap, HBITMAP maskBitmap, CursorImage& image) {
  Bitmap32 colour;
  Bitmap32 mask;
  if (!ReadBitmap(dc, colourBitmap, colour) || !ReadBitmap(dc, maskBitmap, mask)) return false;
  if (mask.width != colour.width || mask.height < colour.height) return false;
  const size_t count = colour.pixels.size();
  const auto maskBegin = mask.pixels.begin();
  const auto maskEnd = maskBegin + static_cast<std::ptrdiff_t>(count);
  const bool maskAllZero = std::all_of(maskBegin, maskEnd, [](uint32_t m) { return m == 0; });
  const bool maskAllSet = std::all_of(maskBegin, maskEnd, [](uint32_t m) { return m != 0; });
  image.pixels.resize(count);
  for (size_t i = 0; i < count; ++i) {
    uint32_t pixel = colour.pixels[i] ^ mask.pixels[i];
    // A cursor with a mask of its own but no alpha in its colours: opaque where the mask
    // keeps the colour. An all-zero mask means the colours carry their own alpha.
    if (!maskAllZero && mask.pixels[i] == 0 && (pixel & kAlphaMask) == 0) pixel |= kAlphaMask;
    if (maskAllSet && pixel == 0) pixel = kOpaqueBlack;
    image.pixels[i] = pixel;
  }
  image.width = colour.width;
  image.height = colour.height;
  return true;
}

// A monochrome cursor: AND mask over XOR mask in one bitmap of twice the height.
bool ConvertMonochrome(HDC dc, HBITMAP maskBitmap, CursorImage& image) {
  Bitmap32 mask;
  if (!ReadBitmap(dc, maskBitmap, mask) || mask.height < 2) return false;
  const int32_t height = mask.height / 2;
  const size_t count = size_t(mask.width) * size_t(height);
  image.pixels.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const bool andBit = mask.pixels[i] != 0;
    const bool xorBit = mask.pixels[i + count] != 0;
    if (andBit) {
      // Transparent, or inverting the screen, which a picture cannot do: drawn black.
      image.pixels[i] = xorBit ? kOpaqueBlack : 0;
    } else {
      image.pixels[i] = xorBit ? kOpaqueWhite : kOpaqueBlack;
    }
  }
  image.width = mask.width;
  image.height = height;
  image.monochrome = true;
  return true;
}

}  // namespace

CursorImage ReadCursorImage(HCURSOR cursor, HDC dc) {
  CursorImage image;
  if (cursor == nullptr || dc == nullptr) return image;
  ICONINFOEXW info{};
  info.cbSize = sizeof(info);
  if (!GetIconInfoExW(cursor, &info)) return image;
  // Both bitmaps are copies made for this call.
  UniqueGdiObject mask(info.hbmMask);
  UniqueGdiObject colour(info.hbmColor);
  if (!mask) return image;
  const bool converted = colour ? ConvertColour(dc, static_cast<HBITMAP>(colour.Get()),
                                                static_cast<HBITMAP>(mask.Get()), image)
                                : ConvertMonochrome(dc, static_cast<HBITMAP>(mask.Get()), image);
  if (!converted) return CursorImage{};
  image.hotX = static_cast<int32_t>(info.xHotspot);
  image.hotY = static_cast<int32_t>(info.yHotspot);
  image.valid = true;
  return image;
}

}  // namespace torvix

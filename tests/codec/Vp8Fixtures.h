// The VP8 test streams that tests/codec/make_vp8_fixture.py writes into the tests folder at
// build time, and what a decoder must make of them.
//
// "vp8-quadrants.ivf": two 64 x 48 pictures of four flat quadrants.
// "vp8-camera.ivf": five 320 x 240 pictures (coloured quadrants under a diagonal gradient),
// with "vp8-camera.i420", the pictures as the reference decoder gives them; ExpectedPicture
// turns one into 32-bit pixels with a conversion of its own, so a test compares a decoder's
// output with them byte for byte.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace torvix::test {

inline constexpr int kCameraWidth = 320;
inline constexpr int kCameraHeight = 240;
inline constexpr int kCameraPictures = 5;

// The coded pictures of an IVF file, in order; empty when the file is missing or not IVF.
inline std::vector<std::string> ReadIvfFrames(const std::string& name) {
  const std::string file = ReadFileBytes(TestBinDir() + "/" + name);
  std::vector<std::string> frames;
  if (file.size() < 32 || file.compare(0, 4, "DKIF") != 0) return frames;
  size_t pos = 32;
  while (pos + 12 <= file.size()) {
    const auto* b = reinterpret_cast<const uint8_t*>(file.data() + pos);
    const size_t size = b[0] | (b[1] << 8) | (b[2] << 16) | (size_t{b[3]} << 24);
    pos += 12;
    if (size > file.size() - pos) break;
    frames.push_back(file.substr(pos, size));
    pos += size;
  }
  return frames;
}

// BT.601 studio range to 0xAARRGGBB, in 8.8 fixed point with rounding, chroma shared by
// each 2 x 2 block.
inline uint32_t ReferencePixel(int y, int u, int v) {
  const int c = 298 * (y - 16) + 128;
  const auto channel = [](int value) { return uint32_t(std::clamp(value >> 8, 0, 255)); };
  const uint32_t r = channel(c + 409 * (v - 128));
  const uint32_t g = channel(c - 100 * (u - 128) - 208 * (v - 128));
  const uint32_t b = channel(c + 516 * (u - 128));
  return 0xFF000000u | r << 16 | g << 8 | b;
}

// Picture `index` of "vp8-camera.i420" as 320 x 240 pixels; empty when the file is short.
inline std::vector<uint32_t> ExpectedCameraPicture(int index) {
  static const std::string file = ReadFileBytes(TestBinDir() + "/vp8-camera.i420");
  const size_t lumaBytes = size_t(kCameraWidth) * kCameraHeight;
  const size_t pictureBytes = lumaBytes * 3 / 2;
  if (file.size() < pictureBytes * size_t(index + 1)) return {};
  const auto* y = reinterpret_cast<const uint8_t*>(file.data()) + pictureBytes * size_t(index);
  const uint8_t* u = y + lumaBytes;
  const uint8_t* v = u + lumaBytes / 4;
  std::vector<uint32_t> pixels(lumaBytes);
  for (int row = 0; row < kCameraHeight; ++row) {
    for (int col = 0; col < kCameraWidth; ++col) {
      const size_t chroma = size_t(row / 2) * (kCameraWidth / 2) + size_t(col / 2);
      pixels[size_t(row) * kCameraWidth + size_t(col)] = ReferencePixel(y[size_t(row) * kCameraWidth + col], u[chroma], v[chroma]);
    }
  }
  return pixels;
}

}  // namespace torvix::test

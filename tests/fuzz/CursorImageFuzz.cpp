// Received cursor pictures: arbitrary sizes, bit counts, level counts and codes go through
// the viewer's cursor decoding; what decodes must be palette colours or transparent. The same
// bytes, read as pixels, must survive the host's coding and the decoding unchanged up to the
// palette.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/CursorImageCoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const torvix::ColorCube cube(8);
  static const torvix::CursorCodingParams params;
  FuzzedDataProvider in(data, size);
  const int levels = in.ConsumeBool() ? 8 : in.ConsumeIntegralInRange(-1, 20);
  const torvix::ColorCube announced(levels);
  const torvix::ColorCube& used = levels == 8 ? cube : announced;
  const int width = in.ConsumeIntegralInRange(-2, 260);
  const int height = in.ConsumeIntegralInRange(-2, 260);
  const int32_t bits = in.ConsumeBool() ? in.ConsumeIntegral<int32_t>() : in.ConsumeIntegralInRange<int32_t>(0, 4096);
  const std::vector<uint8_t> coded = in.ConsumeRemainingBytes<uint8_t>();

  std::vector<uint32_t> pixels;
  if (torvix::DecodeIndexRuns(coded.data(), coded.size(), bits, width, height, used, params, pixels)) {
    if (pixels.size() != size_t(width) * size_t(height)) std::abort();
    for (uint32_t p : pixels) {
      if (p != 0 && (p >> 24) != 0xFF) std::abort();
    }
  } else if (!pixels.empty()) {
    std::abort();
  }

  // The bytes as a picture of whole pixels, four bytes each.
  const size_t count = std::min<size_t>(coded.size() / 4, 64 * 64);
  if (count == 0) return 0;
  std::vector<uint32_t> picture(count);
  for (size_t i = 0; i < count; ++i) {
    picture[i] = uint32_t(coded[4 * i]) << 24 | uint32_t(coded[4 * i + 1]) << 16 | uint32_t(coded[4 * i + 2]) << 8 |
                 coded[4 * i + 3];
  }
  const int w = count >= 64 ? 64 : int(count);
  const int h = int(count / size_t(w));
  static std::vector<uint8_t> out(torvix::kCursorCodeBufferSize);
  uint32_t codedBits = 0;
  const size_t n = torvix::EncodeIndexRuns(picture.data(), w, h, cube, out.data(), out.size(), params, codedBits);
  if (n == 0 || !torvix::DecodeIndexRuns(out.data(), n, int32_t(codedBits), w, h, cube, params, pixels)) std::abort();
  for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
    const uint32_t p = picture[i];
    const uint32_t want = (p >> 24) >= 128 ? cube.Palette()[cube.IndexOf(uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p))] : 0;
    if (pixels[i] != want) std::abort();
  }
  return 0;
}

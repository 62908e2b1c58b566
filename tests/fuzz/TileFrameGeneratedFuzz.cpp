// Coded screen frames built from the fuzzer's bytes by a generator that keeps the header
// consistent (box inside the screen, lists matching the map, moves inside the picture, tile
// streams of in-range levels), so the fuzzer spends its time in the map, block and tile
// stream paths instead of in the header checks. Some inputs then damage one byte of the
// coded frame. A frame built without damage must be accepted; a refused one must leave the
// picture as it was.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/VideoDecoder.h"
#include "tests/codec/TileFrameBuilder.h"

namespace {

using torvix::EncodingParams;
using torvix::MotionOffset;

struct Stream {
  EncodingParams params;
  int width, height;
};

const Stream kStreams[] = {
    {{16, 16, true, false}, 70, 53},
    {{32, 8, false, false}, 41, 38},
    {{1, 127, true, false}, 22, 16},
};

torvix::BlockPool& Pool() {
  static torvix::BlockPool pool;
  return pool;
}

torvix::VideoDecoder& Decoder(size_t i) {
  static torvix::VideoDecoder decoders[] = {
      {torvix::ScreenInfo{0, 0, 0, kStreams[0].width, kStreams[0].height}, kStreams[0].params, Pool()},
      {torvix::ScreenInfo{0, 0, 0, kStreams[1].width, kStreams[1].height}, kStreams[1].params, Pool()},
      {torvix::ScreenInfo{0, 0, 0, kStreams[2].width, kStreams[2].height}, kStreams[2].params, Pool()},
  };
  return decoders[i];
}

std::vector<int> Levels(FuzzedDataProvider& in, size_t count, int maxLevel) {
  std::vector<int> levels;
  int level = in.ConsumeIntegralInRange(0, maxLevel);
  while (levels.size() < count) {
    // Runs of a level or of a constant step, so that escapes of both kinds occur.
    const size_t run = std::min(count - levels.size(), size_t(in.ConsumeIntegralInRange(1, 40)));
    const int step = in.ConsumeBool() ? 0 : in.ConsumeIntegralInRange(-2, 2);
    for (size_t i = 0; i < run; ++i) {
      level = std::clamp(level + step, 0, maxLevel);
      levels.push_back(level);
    }
  }
  return levels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const size_t which = in.ConsumeIntegralInRange<size_t>(0, 2);
  const Stream& stream = kStreams[which];
  torvix::VideoDecoder& decoder = Decoder(which);
  const int m = std::max(stream.params.lumaLevels, stream.params.chromaLevels);

  torvix::test::TileFrame f;
  f.left = in.ConsumeIntegralInRange<uint16_t>(0, uint16_t(stream.width - 1));
  f.top = in.ConsumeIntegralInRange<uint16_t>(0, uint16_t(stream.height - 1));
  f.right = in.ConsumeIntegralInRange<uint16_t>(f.left, uint16_t(stream.width - 1));
  f.bottom = in.ConsumeIntegralInRange<uint16_t>(f.top, uint16_t(stream.height - 1));
  // Offsets that keep the whole box inside the picture, so every move is valid.
  const size_t offsetCount = in.ConsumeIntegralInRange<size_t>(0, 8);
  for (size_t i = 0; i < offsetCount; ++i) {
    f.offsets.push_back({int16_t(in.ConsumeIntegralInRange<int>(-f.left, stream.width - 1 - f.right)),
                         int16_t(in.ConsumeIntegralInRange<int>(-f.top, stream.height - 1 - f.bottom))});
  }
  const int firstCol = f.left / 16, lastCol = f.right / 16, firstRow = f.top / 16, lastRow = f.bottom / 16;
  const int boxWidth = lastCol - firstCol + 1, boxHeight = lastRow - firstRow + 1;
  for (int row = 0; row < boxHeight; ++row) {
    for (int col = 0; col < boxWidth; ++col) {
      uint8_t type = in.ConsumeIntegralInRange<uint8_t>(0, uint8_t(2 + offsetCount));
      if (type == 2 && in.ConsumeBool()) type = 0;  // keep cached tiles from crowding out new ones
      f.map.push_back(type);
      const bool border = row == 0 || col == 0 || row == boxHeight - 1 || col == boxWidth - 1;
      if (type == 1 && !border) f.hashes.push_back(in.ConsumeIntegral<uint32_t>());
      if (type == 2) f.slots.push_back(in.ConsumeIntegralInRange<uint32_t>(0, 199999));
      if (type != 1) continue;
      const int x0 = std::max(16 * (firstCol + col), int(f.left)), x1 = std::min(16 * (firstCol + col + 1), f.right + 1);
      const int y0 = std::max(16 * (firstRow + row), int(f.top)), y1 = std::min(16 * (firstRow + row + 1), f.bottom + 1);
      const size_t w = size_t(x1 - x0), h = size_t(y1 - y0);
      const size_t chroma = stream.params.chromaSubsampling ? ((w + 3) / 4) * ((h + 3) / 4) : w * h;
      f.tiles.push_back(torvix::test::TileForLevels(Levels(in, w * h, stream.params.lumaLevels),
                                                    Levels(in, chroma, stream.params.chromaLevels),
                                                    Levels(in, chroma, stream.params.chromaLevels), m));
    }
  }
  std::vector<uint8_t> frame = f.Encode();
  const bool damaged = in.ConsumeBool() && !frame.empty();
  if (damaged) frame[in.ConsumeIntegralInRange<size_t>(0, frame.size() - 1)] ^= uint8_t(1 + in.ConsumeIntegral<uint8_t>() % 255);

  const size_t pixels = size_t(decoder.Width()) * size_t(decoder.Height());
  const std::vector<uint32_t> before(decoder.Picture(), decoder.Picture() + pixels);
  decoder.AppendInput(frame.data(), frame.size());
  const bool accepted = decoder.DecodeFrame();
  if (!damaged && !accepted) std::abort();
  if (!accepted && (std::memcmp(before.data(), decoder.Picture(), pixels * 4) != 0 || !decoder.ChangedRects().empty())) {
    std::abort();
  }
  return 0;
}

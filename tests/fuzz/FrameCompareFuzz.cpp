// The tile encoder's fast change detection and coding against the plain encoder
// (tests/codec/PlainEncoder.h) on random pictures with random changes: pixels flipped
// anywhere (in the alpha byte too), blocks filled flat or with noise, blocks moved within
// the picture (so the motion search finds offsets), earlier pictures shown again (cache
// hits), refreshes and partly examined screens. Each input is one short stream from a fresh
// encoder, with the SSE2 kernels or the AVX2 ones (where the processor has them); any byte of
// difference aborts. The row compare itself is also checked against a
// plain loop.
//
// fuzz runs: 500 (each input builds two encoders; the default count would take many minutes)
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "codec/VideoEncoder.h"
#include "codec/VideoEncoderPixels.h"
#include "tests/codec/PlainEncoder.h"

namespace {

using torvix::EncodingParams;
using torvix::FrameView;
using torvix::PixelRect;
using torvix::SearchOffset;

const EncodingParams kParams[] = {
    {16, 16, true, false},
    {32, 8, false, false},
    {1, 127, true, false},
};

struct Picture {
  int32_t width, height, stride;
  std::vector<uint32_t> pixels;
  uint32_t& At(int32_t x, int32_t y) { return pixels[size_t(y) * size_t(stride) + size_t(x)]; }
};

void Change(FuzzedDataProvider& in, Picture& p, const std::vector<Picture>& shown) {
  const int changes = in.ConsumeIntegralInRange(0, 6);
  for (int c = 0; c < changes; ++c) {
    const int32_t x0 = in.ConsumeIntegralInRange(0, p.width - 1), y0 = in.ConsumeIntegralInRange(0, p.height - 1);
    const int32_t x1 = in.ConsumeIntegralInRange(x0 + 1, p.width), y1 = in.ConsumeIntegralInRange(y0 + 1, p.height);
    switch (in.ConsumeIntegralInRange(0, 4)) {
      case 0:  // one pixel, one bit
        p.At(x0, y0) ^= 1u << in.ConsumeIntegralInRange(0, 31);
        break;
      case 1: {  // flat
        const uint32_t colour = in.ConsumeIntegral<uint32_t>();
        for (int32_t y = y0; y < y1; ++y)
          for (int32_t x = x0; x < x1; ++x) p.At(x, y) = colour;
        break;
      }
      case 2: {  // a few colours, like text
        const uint32_t a = in.ConsumeIntegral<uint32_t>(), b = in.ConsumeIntegral<uint32_t>();
        const uint32_t pattern = in.ConsumeIntegral<uint32_t>() | 1u;
        for (int32_t y = y0; y < y1; ++y)
          for (int32_t x = x0; x < x1; ++x) p.At(x, y) = (pattern >> ((x * 7 + y * 3) % 32)) & 1 ? a : b;
        break;
      }
      case 3: {  // the block moved by an offset
        const int32_t dx = in.ConsumeIntegralInRange(-50, 50), dy = in.ConsumeIntegralInRange(-50, 50);
        const Picture before = p;
        for (int32_t y = y0; y < y1; ++y)
          for (int32_t x = x0; x < x1; ++x) {
            if (x + dx >= 0 && y + dy >= 0 && x + dx < p.width && y + dy < p.height) {
              p.At(x + dx, y + dy) = before.pixels[size_t(y) * size_t(p.stride) + size_t(x)];
            }
          }
        break;
      }
      default:  // an earlier picture again
        if (!shown.empty()) p.pixels = shown[in.ConsumeIntegralInRange<size_t>(0, shown.size() - 1)].pixels;
        break;
    }
  }
}

void CheckFirstDifference(FuzzedDataProvider& in) {
  std::vector<uint32_t> a(in.ConsumeIntegralInRange(0, 70)), b;
  for (auto& v : a) v = in.ConsumeIntegral<uint8_t>() < 200 ? 0xFF336699u : in.ConsumeIntegral<uint32_t>();
  b = a;
  for (int i = in.ConsumeIntegralInRange(0, 3); i > 0 && !a.empty(); --i) {
    b[in.ConsumeIntegralInRange<size_t>(0, b.size() - 1)] ^= 1u << in.ConsumeIntegralInRange(0, 31);
  }
  int32_t plain = 0;
  while (plain < int32_t(a.size()) && a[size_t(plain)] == b[size_t(plain)]) ++plain;
  if (torvix::FirstDifference(a.data(), b.data(), int32_t(a.size())) != plain) std::abort();
  if (torvix::Avx2Available() &&
      torvix::FirstDifference(a.data(), b.data(), int32_t(a.size()), torvix::VectorWidth::k256) != plain) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  CheckFirstDifference(in);
  Picture p;
  p.width = in.ConsumeIntegralInRange(1, 70);
  p.height = in.ConsumeIntegralInRange(1, 50);
  p.stride = p.width + in.ConsumeIntegralInRange(0, 3);
  p.pixels.assign(size_t(p.stride) * size_t(p.height), in.ConsumeIntegral<uint32_t>());
  const EncodingParams params = kParams[in.ConsumeIntegralInRange<size_t>(0, std::size(kParams) - 1)];
  const uint32_t seed = in.ConsumeIntegral<uint32_t>();

  torvix::ScreenInfo screen;
  screen.width = p.width;
  screen.height = p.height;
  // The caches outlive the inputs (they are large); cleared, each input starts afresh.
  static torvix::TileCacheIndex cache, plainCache;
  cache.Clear();
  plainCache.Clear();
  torvix::SimpleRandom random(seed);
  const auto vectors = in.ConsumeBool() ? torvix::VectorWidth::k256 : torvix::VectorWidth::k128;
  auto encoder = torvix::VideoEncoder::Create(screen, p.stride * 4, cache, params,
                                              torvix::VideoEncoder::Options{1, &random, vectors});
  if (!encoder) std::abort();
  torvix::test::PlainEncoder plain(p.width, p.height, 0, params, seed);
  plain.UseCache(plainCache);

  std::vector<Picture> shown;
  for (int frame = 0; frame < 3 && in.remaining_bytes() > 0; ++frame) {
    Change(in, p, shown);
    std::optional<SearchOffset> predicted;
    if (in.ConsumeBool()) predicted = SearchOffset{in.ConsumeIntegralInRange(-60, 60), in.ConsumeIntegralInRange(-60, 60)};
    PixelRect area{0, 0, p.width, p.height};
    if (in.ConsumeIntegralInRange(0, 7) == 0) {
      area.left = in.ConsumeIntegralInRange(0, p.width - 1);
      area.top = in.ConsumeIntegralInRange(0, p.height - 1);
      area.right = in.ConsumeIntegralInRange(area.left + 1, p.width);
      area.bottom = in.ConsumeIntegralInRange(area.top + 1, p.height);
    }
    if (in.ConsumeIntegralInRange(0, 7) == 0) {
      encoder->RefreshEveryTile();
      plain.RefreshEveryTile();
    }
    const int32_t cx = in.ConsumeIntegralInRange(0, p.width), cy = in.ConsumeIntegralInRange(0, p.height);
    const FrameView view{p.pixels.data(), p.width, p.height, p.stride * 4};
    uint32_t elapsed = 0;
    torvix::EncodeResult got = encoder->EncodeFrame(view, area, predicted, cx, cy, elapsed);
    const std::optional<std::vector<uint8_t>> want = plain.Encode(view, area, predicted, cx, cy);
    if ((got.status == torvix::EncodeStatus::kFrame) != want.has_value()) std::abort();
    if (!want) {
      cache.RollBack();
      plainCache.RollBack();
      continue;
    }
    if (got.frame->bytes != *want) std::abort();
    cache.Commit();
    plainCache.Commit();
    encoder->CopyCurrentToPrevious();
    plain.Keep();
    shown.push_back(p);
  }
  if (random.State() != plain.Random().State()) std::abort();
  return 0;
}

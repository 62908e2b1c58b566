// The tile encoder and the tile decoder together, on small screens with the kinds of change a
// desktop shows. Without chroma subsampling every pixel is reconstructed from its own levels,
// so the decoded picture must equal the quantised source everywhere. With subsampling a
// cell's chroma is an average over neighbouring pixels, so new tiles are compared with a
// reconstruction from the encoder's own quantised samples, and moved tiles with the picture
// they were moved from.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "codec/VideoDecoder.h"
#include "codec/VideoEncoder.h"
#include "codec/VideoEncoderTiles.h"
#include "tests/codec/ReferencePixel.h"

namespace torvix {
namespace {

constexpr int kWidth = 200, kHeight = 136;  // a clipped last tile column and row

using Frame = std::vector<uint32_t>;

using test::ReferencePixel;

struct Step {
  Frame frame;
  std::optional<SearchOffset> predicted;
};

// Noise keeps every tile distinct (no accidental moves) and detailed (motion candidates).
void Noise(Frame& f, int x0, int y0, int x1, int y1, uint32_t seed) {
  std::mt19937 random(seed);
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) f[size_t(y) * kWidth + x] = 0xFF000000u | (random() & 0xFFFFFF);
  }
}

Frame Desktop() {
  Frame f(size_t(kWidth) * kHeight, 0xFF3A6EA5);
  Noise(f, 20, 10, 150, 110, 1);
  return f;
}

std::vector<Step> Typing() {
  std::vector<Step> steps{{Desktop(), {}}};
  for (int i = 0; i < 8; ++i) {
    Frame f = steps.back().frame;
    Noise(f, 24 + 9 * i, 40, 31 + 9 * i, 52, 100 + i);  // one glyph
    steps.push_back({f, {}});
  }
  return steps;
}

std::vector<Step> Drag() {
  std::vector<Step> steps;
  for (int i = 0; i < 3; ++i) {
    Frame f(size_t(kWidth) * kHeight, 0xFF3A6EA5);
    Noise(f, 10 + 37 * i, 20, 90 + 37 * i, 100, 7);  // the same window, 37 pixels further right
    steps.push_back({f, i == 0 ? std::nullopt : std::optional<SearchOffset>(SearchOffset{-37, 0})});
  }
  return steps;
}

std::vector<Step> Scroll() {
  Frame page(size_t(kWidth) * 400, 0);
  std::mt19937 random(5);
  for (uint32_t& p : page) p = 0xFF000000u | (random() & 0xFFFFFF);
  std::vector<Step> steps;
  for (int i = 0; i < 4; ++i) {
    Frame f(page.begin() + ptrdiff_t(kWidth) * 40 * i, page.begin() + ptrdiff_t(kWidth) * (40 * i + kHeight));
    steps.push_back({f, {}});
  }
  return steps;
}

std::vector<Step> CacheHits() {
  const Frame a = Desktop();
  Frame b = a;
  Noise(b, 48, 32, 128, 96, 9);
  return {{a, {}}, {b, {}}, {a, {}}, {b, {}}};
}

struct Totals {
  uint32_t fresh = 0, cached = 0, moved = 0;
};

void RoundTrip(const std::vector<Step>& steps, const EncodingParams& params, const char* scene, Totals& totals) {
  InitSearchOffsets();
  TileCacheIndex cacheIndex;
  SimpleRandom random(11);
  const ScreenInfo screen{0, 0, 0, kWidth, kHeight};
  auto encoder = VideoEncoder::Create(screen, kWidth * 4, cacheIndex, params, VideoEncoder::Options{2, &random});
  BlockPool pool;
  VideoDecoder decoder(screen, params, pool);
  const TileQuantiser quantiser(params.lumaLevels, params.chromaLevels, params.chromaSubsampling);
  ASSERT_TRUE(encoder && decoder.IsUsable());
  for (size_t i = 0; i < steps.size(); ++i) {
    const Frame& frame = steps[i].frame;
    uint32_t elapsed = 0;
    EncodeResult result = encoder->EncodeFrame(FrameView{frame.data(), kWidth, kHeight, kWidth * 4},
                                               PixelRect{0, 0, kWidth, kHeight}, steps[i].predicted, 100, 60, elapsed);
    if (result.status != EncodeStatus::kFrame) {
      cacheIndex.RollBack();
      continue;
    }
    cacheIndex.Commit();
    encoder->CopyCurrentToPrevious();
    const auto counts = encoder->LastTileCounts();
    totals.fresh += counts.newTiles, totals.cached += counts.cachedTiles, totals.moved += counts.movedTiles;

    const std::vector<uint32_t> before(decoder.Picture(), decoder.Picture() + kWidth * kHeight);
    const std::vector<uint8_t>& bytes = result.frame->bytes;
    for (size_t pos = 0; pos < bytes.size(); pos += 16000) {
      decoder.AppendInput(bytes.data() + pos, std::min<size_t>(16000, bytes.size() - pos));
    }
    EXPECT_TRUE(decoder.DecodeFrame()) << scene << " frame " << i;
    const uint32_t* out = decoder.Picture();

    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const uint32_t px = frame[size_t(y) * kWidth + x];
        uint8_t cb = 0, cr = 0;
        quantiser.ChromaLevels((px >> 16) & 255, (px >> 8) & 255, px & 255, cb, cr);
        if (!params.chromaSubsampling) {
          ASSERT_EQ(out[y * kWidth + x], ReferencePixel(quantiser.LumaLevel(px), cb, cr, params))
              << scene << " frame " << i << " at " << x << "," << y;
        }
      }
    }
    if (!params.chromaSubsampling) continue;
    for (const ChangedRect& r : decoder.ChangedRects()) {
      for (int y = r.y0; y < r.y1; ++y) {
        for (int x = r.x0; x < r.x1; ++x) {
          const uint32_t got = out[y * kWidth + x];
          if (r.kind == ChangeKind::kNewTile) {
            const int cellX = r.x0 + (x - r.x0) / 4 * 4, cellY = r.y0 + (y - r.y0) / 4 * 4;
            int32_t rgb[3];
            CellColour(frame.data(), kWidth, kWidth, kHeight, cellX, cellY, rgb);
            uint8_t cb = 0, cr = 0;
            quantiser.ChromaLevels(rgb[0], rgb[1], rgb[2], cb, cr);
            ASSERT_EQ(got, ReferencePixel(quantiser.LumaLevel(frame[size_t(y) * kWidth + x]), cb, cr, params))
                << scene << " frame " << i << " new tile at " << x << "," << y;
          }
        }
      }
    }
    // Moved blocks show the last picture at their offset: compare the moved pixels with it.
    for (const ChangedRect& r : decoder.ChangedRects()) {
      if (r.kind != ChangeKind::kMovedBlock) continue;
      bool found = false;
      for (int dy = -kHeight + 1; dy < kHeight && !found; ++dy) {
        for (int dx = -kWidth + 1; dx < kWidth && !found; ++dx) {
          if (r.x0 + dx < 0 || r.y0 + dy < 0 || r.x1 + dx > kWidth || r.y1 + dy > kHeight) continue;
          bool same = true;
          for (int y = r.y0; y < r.y1 && same; ++y) {
            same = std::equal(out + y * kWidth + r.x0, out + y * kWidth + r.x1, before.begin() + (y + dy) * kWidth + r.x0 + dx);
          }
          found = same;
        }
      }
      EXPECT_TRUE(found) << scene << " frame " << i << " moved block at " << r.x0 << "," << r.y0;
    }
  }
}

TEST(DecoderRoundTrip, DecodedPicturesFollowTheEncodedScreen) {
  const struct { const char* name; std::vector<Step> (*make)(); } scenes[] = {
      {"typing", Typing}, {"drag", Drag}, {"scroll", Scroll}, {"cache hits", CacheHits}};
  for (const EncodingParams& params : {EncodingParams{16, 16, false, false}, EncodingParams{16, 16, true, false},
                                       EncodingParams{32, 8, false, false}}) {
    for (const auto& scene : scenes) {
      Totals t;
      RoundTrip(scene.make(), params, scene.name, t);
      // Each scene must reach the kind of tile it is about.
      const std::string name = scene.name;
      EXPECT_GT(t.fresh, 0u) << name;
      EXPECT_TRUE((name != "drag" && name != "scroll") || t.moved > 0) << name;
      EXPECT_TRUE(name != "cache hits" || t.cached > 0) << name;
    }
  }
}

}  // namespace
}  // namespace torvix

// The encoder's fast paths (wide row compares that leave a tile at its first difference,
// hashes read from the frame, the one-pixel test before each search offset, the Huffman
// code from the symbols that can occur, the 64-bit packer, the previous frame kept by spans)
// against the plain encoder of PlainEncoder.h, byte for byte, frame after frame, with one and
// with three workers, with the SSE2 kernels and with the AVX2 ones where the processor has them.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "codec/VideoEncoder.h"
#include "tests/codec/PlainEncoder.h"

namespace torvix {
namespace {

uint32_t Rgb(int r, int g, int b) { return 0xFF000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b); }

struct Picture {
  int32_t width = 0, height = 0, stride = 0;
  std::vector<uint32_t> pixels;

  Picture(int32_t w, int32_t h, uint32_t fill, int32_t pad = 0)
      : width(w), height(h), stride(w + pad), pixels(size_t(w + pad) * size_t(h), fill) {}
  uint32_t& At(int32_t x, int32_t y) { return pixels[size_t(y) * size_t(stride) + size_t(x)]; }
  uint32_t Get(int32_t x, int32_t y) const { return pixels[size_t(y) * size_t(stride) + size_t(x)]; }
  FrameView View() const { return {pixels.data(), width, height, stride * 4}; }
  void Fill(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour) {
    for (int32_t y = std::max(y0, 0); y < std::min(y1, height); ++y)
      for (int32_t x = std::max(x0, 0); x < std::min(x1, width); ++x) At(x, y) = colour;
  }
  // Dark strokes on light ground, like text.
  void Text(int32_t x0, int32_t y0, int32_t x1, int32_t y1, std::mt19937& random) {
    for (int32_t y = std::max(y0, 0); y < std::min(y1, height); ++y)
      for (int32_t x = std::max(x0, 0); x < std::min(x1, width); ++x)
        At(x, y) = random() % 4 == 0 ? Rgb(20, 20, 20 + int(random() % 8)) : Rgb(250, 250, 250);
  }
  void Noise(int32_t x0, int32_t y0, int32_t x1, int32_t y1, std::mt19937& random) {
    for (int32_t y = std::max(y0, 0); y < std::min(y1, height); ++y)
      for (int32_t x = std::max(x0, 0); x < std::min(x1, width); ++x) At(x, y) = 0xFF000000u | (random() & 0xFFFFFFu);
  }
  // The block at (x0, y0, x1, y1) of `from` drawn `dx`, `dy` further.
  void CopyFrom(const Picture& from, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t dx, int32_t dy) {
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = x0; x < x1; ++x) {
        if (x + dx >= 0 && y + dy >= 0 && x + dx < width && y + dy < height) At(x + dx, y + dy) = from.Get(x, y);
      }
  }
};

struct Step {
  Picture picture;
  std::optional<SearchOffset> predicted;
  std::optional<PixelRect> area;  // the whole screen when not given
  bool refresh = false;
};

struct Case {
  std::string name;
  std::vector<Step> (*steps)();
};

// A desktop: a background, a text window and a task bar; the start of most cases.
Picture Desktop(int32_t w, int32_t h, int32_t pad = 0) {
  std::mt19937 random(w * 31 + h);
  Picture p(w, h, Rgb(0, 90, 160), pad);
  p.Fill(0, h - 20, w, h, Rgb(30, 30, 30));
  p.Fill(30, 20, w - 40, h - 40, Rgb(250, 250, 250));
  p.Text(40, 36, w - 50, h - 50, random);
  return p;
}

std::vector<Step> LastPixelOfATile() {
  std::vector<Step> steps{{Desktop(160, 96), {}, {}, false}};
  for (const auto& [x, y] : {std::pair{47, 47}, {15, 15}, {159, 31}, {63, 95}}) {
    Picture p = steps.back().picture;
    p.At(x, y) ^= 0x00010000u;
    steps.push_back({p, {}, {}, false});
  }
  return steps;
}

std::vector<Step> LastScreenRow() {
  // 100 rows: the last tile row is 4 pixels high.
  std::vector<Step> steps{{Desktop(128, 100), {}, {}, false}};
  for (int32_t x : {0, 64, 127}) {
    Picture p = steps.back().picture;
    p.At(x, 99) ^= 0x00000101u;
    steps.push_back({p, {}, {}, false});
  }
  Picture p = steps.back().picture;
  p.Fill(0, 96, 128, 100, Rgb(200, 10, 10));  // the whole last row, the tiles above unchanged
  steps.push_back({p, {}, {}, false});
  return steps;
}

std::vector<Step> WidthNoMultipleOfSixteen() {
  // 107 pixels: the last tile column is 11 wide, and compares end inside a 16-pixel step;
  // a padded row pitch puts other pixels right behind the screen's last column.
  std::vector<Step> steps{{Desktop(107, 70, 5), {}, {}, false}};
  std::mt19937 random(9);
  for (int32_t x : {106, 96, 95, 100}) {
    Picture p = steps.back().picture;
    p.At(x, int32_t(random() % 70)) ^= 0x00FF0000u;
    for (int32_t y = 0; y < 70; ++y) p.At(107 + int32_t(random() % 5), y) = random();  // outside the screen
    steps.push_back({p, {}, {}, false});
  }
  Picture p = steps.back().picture;
  p.Text(60, 10, 107, 60, random);
  steps.push_back({p, {}, {}, false});
  return steps;
}

std::vector<Step> OnePixelPerTile() {
  std::vector<Step> steps{{Desktop(200, 120, 1), {}, {}, false}};  // rows of 201 pixels: unaligned
  for (int round = 0; round < 3; ++round) {
    Picture p = steps.back().picture;
    for (int32_t ty = 0; ty * 16 < p.height; ++ty)
      for (int32_t tx = 0; tx * 16 < p.width; ++tx) {
        const int32_t at = (tx * 7 + ty * 3 + round * 5) % 256;
        const int32_t x = std::min(tx * 16 + at % 16, p.width - 1), y = std::min(ty * 16 + at / 16, p.height - 1);
        p.At(x, y) += 0x00010203u;
      }
    steps.push_back({p, {}, {}, false});
  }
  return steps;
}

std::vector<Step> CachedTiles() {
  std::mt19937 random(4);
  Picture first = Desktop(160, 112);
  Picture second = first;
  second.Noise(48, 32, 96, 64, random);
  std::vector<Step> steps{{first, {}, {}, false}, {second, {}, {}, false}};
  Picture back = second;  // tile (3,2) takes the picture of tile (4,2), sent as new before
  back.CopyFrom(second, 64, 32, 80, 48, -16, 0);
  steps.push_back({back, {}, {}, false});
  steps.push_back({first, {}, {}, false});  // the picture of two frames ago: cached tiles
  steps.push_back({second, {}, {}, false});
  Picture same = second;
  steps.push_back({same, {}, {}, true});  // a refresh codes every tile, cached ones as hits
  return steps;
}

std::vector<Step> Drag() {
  Picture background(320, 192, Rgb(0, 90, 160));
  std::mt19937 random(5);
  Picture before = background;
  before.Text(40, 32, 200, 160, random);
  std::vector<Step> steps{{before, {}, {}, false}};
  Picture after = background;
  after.CopyFrom(before, 40, 32, 200, 160, 21, 9);
  steps.push_back({after, SearchOffset{-21, -9}, {}, false});
  Picture again = background;
  again.CopyFrom(after, 61, 41, 221, 169, 30, -5);  // no prediction: found in the rings
  steps.push_back({again, {}, {}, false});
  return steps;
}

std::vector<Step> MovedPaneWithFlaws() {
  // A pane moved as a whole, with single pixels changed in some of its tiles: in the middle of
  // a row of moved tiles, in a tile's last pixel, and in the screen's narrow last tile column
  // (203 pixels: 11 wide), which the pane reaches. Then the pane moves left, so that the tiles
  // at the right edge would have to come from beyond the screen.
  std::mt19937 random(8);
  Picture before(203, 120, Rgb(30, 30, 30));
  before.Text(0, 8, 203, 112, random);
  std::vector<Step> steps{{before, {}, {}, false}};
  Picture down(203, 120, Rgb(30, 30, 30));
  down.CopyFrom(before, 0, 8, 203, 112, 0, 5);
  for (const auto& [x, y] : {std::pair{47, 31}, {63, 47}, {100, 60}, {202, 79}, {192, 95}}) down.At(x, y) ^= 0x00010101u;
  steps.push_back({down, SearchOffset{0, -5}, {}, false});
  Picture left(203, 120, Rgb(30, 30, 30));
  left.CopyFrom(down, 0, 0, 203, 120, -7, 0);
  steps.push_back({left, SearchOffset{7, 0}, {}, false});
  return steps;
}

std::vector<Step> Scroll() {
  std::mt19937 random(6);
  Picture page(200, 1000, Rgb(255, 255, 255));
  page.Text(10, 0, 190, 1000, random);
  auto view = [&](int32_t offset) {
    Picture p(240, 400, Rgb(60, 60, 60));
    p.CopyFrom(page, 0, offset, 200, offset + 360, 20, 20 - offset);
    return p;
  };
  return {{view(0), {}, {}, false}, {view(48), {}, {}, false}, {view(198), {}, {}, false}, {view(37), {}, {}, false}};
}

std::vector<Step> FlatChanges() {
  std::vector<Step> steps{{Desktop(176, 128), {}, {}, false}};
  Picture p = steps.back().picture;
  p.Fill(20, 20, 150, 100, Rgb(10, 200, 10));
  steps.push_back({p, {}, {}, false});
  p.Fill(0, 0, 176, 128, Rgb(10, 200, 11));
  steps.push_back({p, {}, {}, false});
  return steps;
}

std::vector<Step> Noise() {
  std::mt19937 random(7);
  std::vector<Step> steps{{Desktop(144, 96), {}, {}, false}};
  for (int round = 0; round < 3; ++round) {
    Picture p = steps.back().picture;
    for (int blocks = 0; blocks < 6; ++blocks) {
      const int32_t x = int32_t(random() % 144), y = int32_t(random() % 96);
      p.Noise(x, y, x + 1 + int32_t(random() % 40), y + 1 + int32_t(random() % 30), random);
    }
    steps.push_back({p, {}, {}, false});
  }
  Picture p = steps.back().picture;
  p.Noise(0, 0, 144, 96, random);
  steps.push_back({p, {}, PixelRect{20, 10, 100, 70}, false});  // only part of the screen examined
  return steps;
}

const Case kCases[] = {
    {"last pixel of a tile", LastPixelOfATile},
    {"last screen row", LastScreenRow},
    {"width no multiple of 16", WidthNoMultipleOfSixteen},
    {"one pixel per tile", OnePixelPerTile},
    {"cached tiles", CachedTiles},
    {"drag", Drag},
    {"moved pane with flaws", MovedPaneWithFlaws},
    {"scroll", Scroll},
    {"flat changes", FlatChanges},
    {"noise", Noise},
};

TEST(VideoEncoderPlainTest, EveryFrameEqualsThePlainEncodersBytes) {
  const EncodingParams params[] = {{16, 16, true, false}, {32, 8, false, false}};
  std::vector<std::pair<int32_t, VectorWidth>> runs{{1, VectorWidth::k128}, {3, VectorWidth::k128}};
  if (Avx2Available()) runs.insert(runs.end(), {{1, VectorWidth::k256}, {3, VectorWidth::k256}});
  for (const Case& c : kCases) {
    const std::vector<Step> steps = c.steps();
    for (const EncodingParams& p : params) {
      for (const auto& [workers, vectors] : runs) {
        SCOPED_TRACE(testing::Message() << c.name << ", " << workers << " workers, levels " << int(p.lumaLevels) << "/"
                                        << int(p.chromaLevels) << (p.chromaSubsampling ? " subsampled" : "")
                                        << (vectors == VectorWidth::k256 ? ", AVX2" : ""));
        const Picture& first = steps.front().picture;
        ScreenInfo screen;
        screen.index = 2;
        screen.width = first.width;
        screen.height = first.height;
        TileCacheIndex cache, plainCache;
        SimpleRandom random(99);
        auto encoder = VideoEncoder::Create(screen, first.stride * 4, cache, p, VideoEncoder::Options{workers, &random, vectors});
        ASSERT_NE(encoder, nullptr);
        test::PlainEncoder plain(first.width, first.height, 2, p, 99);
        plain.UseCache(plainCache);
        size_t produced = 0;
        for (size_t i = 0; i < steps.size(); ++i) {
          const Step& s = steps[i];
          const PixelRect area = s.area.value_or(PixelRect{0, 0, first.width, first.height});
          if (s.refresh) {
            encoder->RefreshEveryTile();
            plain.RefreshEveryTile();
          }
          const int32_t cx = first.width / 2, cy = first.height / 3;
          uint32_t elapsed = 0;
          EncodeResult got = encoder->EncodeFrame(s.picture.View(), area, s.predicted, cx, cy, elapsed);
          const std::optional<std::vector<uint8_t>> want = plain.Encode(s.picture.View(), area, s.predicted, cx, cy);
          ASSERT_EQ(got.status == EncodeStatus::kFrame, want.has_value()) << "frame " << i;
          if (!want) {
            cache.RollBack();
            plainCache.RollBack();
            continue;
          }
          ++produced;
          ASSERT_EQ(got.frame->bytes, *want) << "frame " << i;
          cache.Commit();
          plainCache.Commit();
          encoder->CopyCurrentToPrevious();
          plain.Keep();
        }
        EXPECT_EQ(produced, steps.size()) << "every step changes something";
        EXPECT_EQ(random.State(), plain.Random().State());
      }
    }
  }
}

}  // namespace
}  // namespace torvix

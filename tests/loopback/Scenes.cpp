/*
 * Draws desktop pictures in memory from seeded random generators and hands them out as frames.
 * Streams keep a page, a window or a position between calls, and each Next advances that state and
 * writes a complete picture. Collect runs such a stream for a fixed number of frames to make a
 * Scene, while the scenes without a stream fill their frames directly. Frames can also come from a
 * folder of PPM files, which is read completely into a Scene that a stream then repeats.
 */
#include "tests/loopback/Scenes.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

namespace torvix::scenes {

void Picture::Fill(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour) {
  // The right and bottom edges are exclusive. After clipping, a box whose right edge is not beyond
  // its left one gives a count of 0 and paints nothing.
  x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, width), y1 = std::min(y1, height);
  for (int32_t y = y0; y < y1; ++y) std::fill(&At(x0, y), &At(x0, y) + std::max(0, x1 - x0), colour);
}

namespace {

// A fixed bitmap font of 96 glyphs, 7 x 11 pixels in an 8 x 16 cell.
class Font {
 public:
  Font() {
    std::mt19937 random(1234);
    for (auto& glyph : glyphs_) {
      // The mask keeps bits 1 to 6, so columns 0 and 7 stay blank and neighbouring glyphs do not
      // touch. The fixed seed gives the same shapes on each run.
      for (auto& row : glyph) row = static_cast<uint8_t>(random() & 0x7E);
    }
  }
  void Draw(Picture& p, int32_t x, int32_t y, int32_t glyph, uint32_t colour) const {
    for (int32_t r = 0; r < 11; ++r) {
      const uint8_t bits = glyphs_[size_t(glyph) % 96][size_t(r)];
      for (int32_t c = 0; c < 8; ++c) {
        // The lowest bit is the leftmost pixel, and the 11 rows start 3 pixels down in the
        // 16-pixel cell. Clipping is per pixel, so a glyph may hang over an edge.
        const int32_t px = x + c, py = y + 3 + r;
        if ((bits >> c) & 1 && px >= 0 && py >= 0 && px < p.width && py < p.height) p.At(px, py) = colour;
      }
    }
  }

 private:
  uint8_t glyphs_[96][11];
};

const Font& TheFont() {
  static const Font font;
  return font;
}

}  // namespace

// Lines of words in the box, as a text editor or a web page shows them.
void DrawText(Picture& p, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t seed, uint32_t colour) {
  // One generator picks line ends, word lengths and glyphs, so the same seed and box give the same
  // text. An extra draw anywhere would change all the text after it.
  std::mt19937 random(seed);
  // Lines are 18 pixels apart but need only 16 to fit: a box from 76 to 94 holds exactly one line.
  for (int32_t y = y0; y + 16 <= y1; y += 18) {
    int32_t x = x0;
    // Gives a ragged right margin. In a narrow box the line can come out blank: for an icon label
    // from 16 to 96, a draw of 65 puts the end at 23, short of the 24 that one glyph needs.
    const int32_t end = x1 - 8 - static_cast<int32_t>(random() % 200);
    while (x + 8 <= end) {
      const int32_t word = 2 + static_cast<int32_t>(random() % 9);
      for (int32_t i = 0; i < word && x + 8 <= end; ++i, x += 8) {
        TheFont().Draw(p, x, y, static_cast<int32_t>(random() % 96), colour);
      }
      x += 8;
    }
  }
}

void DrawWindow(Picture& p, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t seed) {
  // Painted from back to front: a box one pixel larger on each side leaves a grey border, then
  // come the 30-pixel title bar and the white body. Title and body text use different seeds.
  p.Fill(x - 1, y - 1, x + w + 1, y + h + 1, Rgb(120, 120, 120));
  p.Fill(x, y, x + w, y + 30, Rgb(32, 96, 192));
  DrawText(p, x + 8, y + 7, x + w / 2, y + 27, seed, Rgb(255, 255, 255));
  p.Fill(x, y + 30, x + w, y + h, Rgb(255, 255, 255));
  DrawText(p, x + 12, y + 40, x + w - 12, y + h - 8, seed + 1, Rgb(20, 20, 20));
}

Picture Desktop(uint32_t seed, int32_t windows) {
  std::mt19937 random(seed);
  Picture p(1920, 1080, Rgb(0, 70 + seed % 50, 140));
  for (int32_t i = 0; i < 12; ++i) {  // icons
    // Rgb does not mask its arguments, so each must stay within 255; here blue ends at 40 + 15 *
    // 11 = 205.
    p.Fill(24, 24 + 90 * i, 72, 72 + 90 * i, Rgb(200, 170, 40 + 15 * uint32_t(i)));
    DrawText(p, 16, 76 + 90 * i, 96, 94 + 90 * i, seed + uint32_t(i), Rgb(255, 255, 255));
  }
  for (int32_t i = 0; i < windows; ++i) {
    const int32_t w = 500 + static_cast<int32_t>(random() % 900), h = 300 + static_cast<int32_t>(random() % 600);
    // Windows may reach past the right and bottom edges, since Fill and the glyph drawing clip.
    // Later windows cover earlier ones.
    DrawWindow(p, 120 + static_cast<int32_t>(random() % 1200), static_cast<int32_t>(random() % 500), w, h,
               seed * 31 + uint32_t(i));
  }
  // Drawn after the windows so that none of them covers it.
  p.Fill(0, 1040, 1920, 1080, Rgb(30, 30, 36));  // task bar
  DrawText(p, 60, 1052, 900, 1070, seed + 99, Rgb(230, 230, 230));
  return p;
}
namespace {

// Frame i of a walk of `span` steps out and back: 0, 1, ..., span, span - 1, ..., 0, 1, ...
int32_t PingPong(int32_t i, int32_t span) {
  // Also keeps the modulo below from dividing by zero. With a span of 120, frame 120 gives 120,
  // frame 121 gives 119 and frame 240 is back at 0.
  if (span <= 0) return 0;
  const int32_t period = 2 * span;
  const int32_t at = i % period;
  return at <= span ? at : period - at;
}

// Adds one character cell per frame to a page that it keeps, so successive frames differ in a
// single glyph, or not at all after a space, until the page is cleared.
class TypingStream final : public SceneStream {
 public:
  TypingStream() : page_(Desktop(9, 0)), random_(5) {
    DrawWindow(page_, 200, 100, 1400, 860, 77);
    // Wipes the body text that DrawWindow has just written, leaving the title bar above y = 130.
    page_.Fill(200, 130, 1600, 960, Rgb(255, 255, 255));
  }
  const std::string& Name() const override { return name_; }
  void Next(Picture& out, std::optional<SearchOffset>& predicted) override {
    if (random_() % 6 == 0) {
      x_ += 8;  // a space
    } else {
      TheFont().Draw(page_, x_, y_, static_cast<int32_t>(random_() % 96), Rgb(20, 20, 20));
      x_ += 8;
    }
    if (x_ > 1560) x_ = 216, y_ += 18;
    // Lines start at 140 and step by 18, so the 45th, at 932, still fits and the move to 950
    // clears the page. This happens before the copy to `out`, so that frame already shows the
    // empty page.
    if (y_ + 18 > 960) {  // the page is full: a fresh one
      page_.Fill(200, 130, 1600, 960, Rgb(255, 255, 255));
      y_ = 140;
    }
    out = page_;
    predicted.reset();
  }

 private:
  std::string name_ = "typing";
  Picture page_;
  std::mt19937 random_;
  int32_t x_ = 216, y_ = 140;
};

class DragStream final : public SceneStream {
 public:
  // The window picture is filled with 0, but DrawWindow at (1, 1) with 898 x 638 puts its border
  // on the outermost pixels, so none of that filling remains.
  explicit DragStream(int32_t span) : span_(span), background_(Desktop(10, 0)), window_(900, 640, 0) {
    DrawWindow(window_, 1, 1, 898, 638, 55);
  }
  const std::string& Name() const override { return name_; }
  // The window moves 9 right and 4 down per frame; the window tracker reports the motion.
  void Next(Picture& out, std::optional<SearchOffset>& predicted) override {
    const int32_t step = PingPong(frame_, span_);
    // Copying the whole background restores what the window covered in the frame before.
    out = background_;
    // The position never goes below (300, 150), so the copy needs to clip only at the right and
    // bottom.
    const int32_t wx = 300 + 9 * step, wy = 150 + 4 * step;
    for (int32_t y = 0; y < window_.height; ++y)
      for (int32_t x = 0; x < window_.width; ++x)
        if (wx + x < out.width && wy + y < out.height) out.At(wx + x, wy + y) = window_.Get(x, y);
    if (frame_ == 0) {
      predicted.reset();
    } else {
      // The offset points from the window's present place back to its place in the previous frame:
      // after a move of 9 right and 4 down it is (-9, -4), and on the way back it is (9, 4). The
      // first frame has no predecessor and so no prediction.
      const int32_t sign = step > last_ ? 1 : -1;
      predicted = SearchOffset{-9 * sign, -4 * sign};
    }
    last_ = step;
    ++frame_;
  }

 private:
  std::string name_ = "drag";
  int32_t span_;
  Picture background_;
  Picture window_;
  int32_t frame_ = 0;
  int32_t last_ = 0;
};

class ScrollStream final : public SceneStream {
 public:
  // A long page scrolled by 48 pixels per frame inside a browser-like window.
  explicit ScrollStream(int32_t span)
      : span_(span), page_(1800, 930 + 48 * (span + 1), Rgb(255, 255, 255)), frame_(Desktop(11, 0)) {
    // The page is 930 + 48 * (span + 1) rows high, so the 930-row view fits even at the largest
    // offset. For a span of 120 that is 6738 rows, of which the last one read is 5760 + 929 =
    // 6689.
    DrawText(page_, 40, 10, 1760, page_.height, 4242, Rgb(20, 20, 20));
    for (int32_t b = 0; b < page_.height / 600; ++b) {
      page_.Fill(1300, 600 * b + 60, 1700, 600 * b + 360, Rgb(200, 80, 60));
    }
    DrawWindow(frame_, 60, 40, 1800, 980, 66);
  }
  const std::string& Name() const override { return name_; }
  void Next(Picture& out, std::optional<SearchOffset>& predicted) override {
    const int32_t offset = 48 * PingPong(i_++, span_);
    // Only the view inside the window is rewritten; the title bar and desktop in frame_ stay from
    // the constructor. The page is exactly as wide as the view, so a whole row of 1800 four-byte
    // pixels is copied at once.
    for (int32_t y = 0; y < 930; ++y)
      std::memcpy(&frame_.At(60, 80 + y), &page_.pixels[size_t(y + offset) * size_t(page_.width)], 1800 * 4);
    out = frame_;
    predicted.reset();
  }

 private:
  std::string name_ = "scroll";
  int32_t span_;
  Picture page_;
  Picture frame_;
  int32_t i_ = 0;
};

class FolderStream final : public SceneStream {
 public:
  // The scene must hold at least one frame, because Next indexes it and takes a modulo by its
  // size. FolderScene returns no scene with fewer than two.
  explicit FolderStream(Scene scene) : scene_(std::move(scene)) {}
  const std::string& Name() const override { return scene_.name; }
  void Next(Picture& out, std::optional<SearchOffset>& predicted) override {
    out = scene_.frames[next_];
    predicted.reset();
    next_ = (next_ + 1) % scene_.frames.size();
  }

 private:
  Scene scene_;
  size_t next_ = 0;
};

Scene Collect(SceneStream& stream, int32_t frames) {
  Scene s{stream.Name(), {}, {}};
  // The bound is inclusive, giving `frames` + 1 pictures. A prediction is stored for each one,
  // even an empty one, so both vectors share their indices.
  for (int32_t i = 0; i <= frames; ++i) {
    Picture p;
    std::optional<SearchOffset> predicted;
    stream.Next(p, predicted);
    s.frames.push_back(std::move(p));
    s.predicted.push_back(predicted);
  }
  return s;
}

}  // namespace

std::unique_ptr<SceneStream> MakeSceneStream(const std::string& name, int32_t turnAfter) {
  // Typing has no direction to turn, so it ignores `turnAfter`.
  if (name == "typing") return std::make_unique<TypingStream>();
  if (name == "drag") return std::make_unique<DragStream>(turnAfter);
  if (name == "scroll") return std::make_unique<ScrollStream>(turnAfter);
  return nullptr;
}

std::unique_ptr<SceneStream> MakeFolderStream(const std::filesystem::path& folder) {
  std::optional<Scene> scene = FolderScene(folder);
  if (!scene) return nullptr;
  return std::make_unique<FolderStream>(std::move(*scene));
}

Scene FullChangeScene(int32_t frames) {
  Scene s{"full_change", {}, {}};
  // Each frame has its own seed, which changes the wallpaper tint, icon labels and windows
  // together. `predicted` stays empty here, so it cannot be indexed by frame.
  for (int32_t i = 0; i <= frames; ++i) s.frames.push_back(Desktop(100 + uint32_t(i), 4));
  return s;
}

Scene UnchangedScene(int32_t frames) {
  Scene s{"unchanged", {}, {}};
  const Picture p = Desktop(7, 3);
  for (int32_t i = 0; i <= frames; ++i) s.frames.push_back(p);
  return s;
}

Scene SmallChangeScene(int32_t frames) {
  // A 64 x 64 animation (16 tiles) on an otherwise still desktop.
  Scene s{"small_change", {}, {}};
  Picture p = Desktop(8, 3);
  for (int32_t i = 0; i <= frames; ++i) {
    // Refilling the box removes the previous frame's text. The colour repeats every 20 frames, but
    // the text seed goes on counting.
    p.Fill(1800, 960, 1864, 1024, Rgb(40 + 7 * uint32_t(i % 20), 40, 90));
    DrawText(p, 1802, 962, 1862, 1022, 500 + uint32_t(i), Rgb(255, 255, 0));
    s.frames.push_back(p);
  }
  return s;
}

Scene TypingScene(int32_t frames) {
  TypingStream stream;
  Scene s = Collect(stream, frames);
  // A typing stream never predicts a motion, so the list of empty entries is dropped.
  s.predicted.clear();
  return s;
}

Scene DragScene(int32_t frames) {
  // With the span equal to `frames`, the last frame is the farthest point and the window never
  // turns round within the scene.
  DragStream stream(frames);
  return Collect(stream, frames);
}

Scene ScrollScene(int32_t frames) {
  ScrollStream stream(frames);
  Scene s = Collect(stream, frames);
  s.predicted.clear();
  return s;
}

Scene WorstMotionScene(int32_t frames) {
  // A white page whose changed tiles differ only in their last rows: every candidate offset
  // in white areas matches fifteen rows before it fails.
  Scene s{"worst_motion", {}, {}};
  std::mt19937 random(77);
  for (int32_t i = 0; i <= frames; ++i) {
    Picture p(1920, 1080, Rgb(255, 255, 255));
    // 1080 / 16 is 67, so the last 8 rows stay white. The generator runs on from frame to frame,
    // so the black pixels, about one in three of each marked row, fall differently every time.
    for (int32_t ty = 0; ty < 1080 / 16; ++ty)
      for (int32_t x = 0; x < 1920; ++x)
        if (random() % 3 == 0) p.At(x, ty * 16 + 15) = Rgb(0, 0, 0);
    s.frames.push_back(std::move(p));
  }
  return s;
}

namespace {

// Glyphs of 9 x 12 pixels with smoothed edges: the coverage of each pixel of the bitmap
// font's glyph, blurred, as text rendering with grey levels gives it.
class SmoothFont {
 public:
  static constexpr int32_t kWidth = 9;
  static constexpr int32_t kHeight = 16;
  // Precomputes the coverage for all glyphs, so drawing needs only a lookup and a mix. The bitmap
  // sits 3 rows down in the cell, and the blur spreads it by one pixel on each side. Column 8
  // stays blank and separates neighbours.
  SmoothFont() {
    std::mt19937 random(4321);
    for (auto& glyph : coverage_) {
      uint8_t bits[11];
      for (auto& row : bits) row = static_cast<uint8_t>(random() & 0x7E);
      for (int32_t r = 0; r < kHeight; ++r) {
        for (int32_t c = 0; c < kWidth; ++c) {
          int32_t sum = 0;
          for (int32_t dy = -1; dy <= 1; ++dy) {
            for (int32_t dx = -1; dx <= 1; ++dx) {
              const int32_t br = r - 3 + dy, bc = c + dx;
              if (br < 0 || br >= 11 || bc < 0 || bc >= 8) continue;
              if ((bits[br] >> bc) & 1) sum += (dx == 0 && dy == 0) ? 4 : (dx == 0 || dy == 0) ? 2 : 1;
            }
          }
          // The weights add up to 16 but are divided by 8, so strokes come out strong. A lone
          // bitmap pixel gives 4 * 255 / 8 = 127 at its centre, 63 beside it and 31 at the
          // corners, while a fully surrounded one is cut to 255.
          glyph[size_t(r)][size_t(c)] = static_cast<uint8_t>(std::min(255, sum * 255 / 8));
        }
      }
    }
  }
  void Draw(Picture& p, int32_t x, int32_t y, int32_t glyph, uint32_t colour) const {
    const auto& g = coverage_[size_t(glyph) % 96];
    for (int32_t r = 0; r < kHeight; ++r) {
      for (int32_t c = 0; c < kWidth; ++c) {
        const int32_t px = x + c, py = y + r;
        const uint32_t a = g[size_t(r)][size_t(c)];
        if (a == 0 || px < 0 || py < 0 || px >= p.width || py >= p.height) continue;
        uint32_t& d = p.At(px, py);
        uint32_t out = 0xFF000000u;
        for (int32_t k = 0; k < 24; k += 8) {
          const uint32_t bg = (d >> k) & 0xFF, fg = (colour >> k) & 0xFF;
          // Mixes with the pixel already there: black over white at a coverage of 127 gives 128.
          // Drawing on the same place twice therefore darkens the edges, so callers clear an area
          // before rewriting it.
          out |= ((bg * (255 - a) + fg * a) / 255) << k;
        }
        d = out;
      }
    }
  }

 private:
  uint8_t coverage_[96][kHeight][kWidth];
};

const SmoothFont& TheSmoothFont() {
  static const SmoothFont font;
  return font;
}

void DrawSmoothText(Picture& p, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t lineHeight, uint32_t seed,
                    uint32_t colour) {
  std::mt19937 random(seed);
  for (int32_t y = y0; y + SmoothFont::kHeight <= y1; y += lineHeight) {
    int32_t x = x0;
    // As in DrawText, the random margin can leave a line of a narrow box blank.
    const int32_t end = x1 - static_cast<int32_t>(random() % 300);
    while (x + SmoothFont::kWidth <= end) {
      const int32_t word = 2 + static_cast<int32_t>(random() % 9);
      for (int32_t i = 0; i < word && x + SmoothFont::kWidth <= end; ++i, x += SmoothFont::kWidth) {
        TheSmoothFont().Draw(p, x, y, static_cast<int32_t>(random() % 96), colour);
      }
      x += SmoothFont::kWidth;
    }
  }
}

// Returns `a` at t = 0 and `b` at t = `of`. The channels are signed because `b` may be the darker
// one: from 40 to 20 at 16 of 32 gives 30. `t` must stay between 0 and `of`, or a channel could
// spill into its neighbour.
uint32_t Blend(uint32_t a, uint32_t b, int32_t t, int32_t of) {
  uint32_t out = 0xFF000000u;
  for (int32_t k = 0; k < 24; k += 8) {
    const int32_t ca = (a >> k) & 0xFF, cb = (b >> k) & 0xFF;
    out |= uint32_t(ca + (cb - ca) * t / of) << k;
  }
  return out;
}

// A wallpaper of a vertical gradient with a soft diagonal band, a task bar with its clock.
Picture GradientDesktop(uint32_t seed) {
  Picture p(1920, 1080, 0);
  for (int32_t y = 0; y < 1080; ++y) {
    for (int32_t x = 0; x < 1920; ++x) {
      // A triangle wave between 0 and 350 that repeats every 700 pixels across and shifts with
      // each row, which makes the band diagonal. The blend step reaches at most 539 + 87 = 626 of
      // 627, within the range of Blend.
      const int32_t band = std::abs((x + y * 2) % 700 - 350);
      p.At(x, y) = Blend(Rgb(20, 60 + seed % 40, 120), Rgb(90, 150, 210), y / 2 + band / 4, 1080 / 2 + 350 / 4);
    }
  }
  for (int32_t i = 0; i < 10; ++i) {
    p.Fill(28, 28 + 96 * i, 76, 76 + 96 * i, Rgb(220, 180, 60 + 12 * uint32_t(i)));
    DrawSmoothText(p, 18, 80 + 96 * i, 100, 100 + 96 * i, 20, seed + uint32_t(i), Rgb(255, 255, 255));
  }
  p.Fill(0, 1040, 1920, 1080, Rgb(32, 32, 40));
  DrawSmoothText(p, 70, 1052, 800, 1072, 20, seed + 50, Rgb(235, 235, 235));
  return p;
}

// A window with a title gradient, a smoothed-text body and an 8-pixel shadow to its right
// and bottom (drawn over whatever is below it).
void DrawShadowedWindow(Picture& p, const Picture& window, int32_t wx, int32_t wy) {
  // Each layer adds one column on the right and one row at the bottom, one pixel further out than
  // the last. The black share falls from 8/30 beside the window to 1/30 at the outside. The shadow
  // mixes with what is in `p`, so each frame must start from a fresh background or it would grow
  // darker.
  for (int32_t s = 1; s <= 8; ++s) {
    for (int32_t y = wy + s; y < wy + window.height + s; ++y) {
      for (int32_t x = wx + s; x < wx + window.width + s; ++x) {
        if (x < 0 || y < 0 || x >= p.width || y >= p.height) continue;
        if (x < wx + window.width + s - 1 && y < wy + window.height + s - 1) continue;  // only the rim of this layer
        p.At(x, y) = Blend(p.At(x, y), Rgb(0, 0, 0), 9 - s, 30);
      }
    }
  }
  for (int32_t y = 0; y < window.height; ++y) {
    for (int32_t x = 0; x < window.width; ++x) {
      const int32_t px = wx + x, py = wy + y;
      if (px >= 0 && py >= 0 && px < p.width && py < p.height) p.At(px, py) = window.Get(x, y);
    }
  }
}

Picture EditorWindow(int32_t w, int32_t h, uint32_t seed) {
  Picture win(w, h, Rgb(252, 252, 250));
  for (int32_t y = 0; y < 32; ++y) win.Fill(0, y, w, y + 1, Blend(Rgb(40, 110, 200), Rgb(20, 70, 150), y, 32));
  DrawSmoothText(win, 12, 8, w / 2, 28, 20, seed, Rgb(255, 255, 255));
  // Body text has to start right of this 44-pixel strip and end above the status line; the streams
  // that add text begin at x = 56.
  win.Fill(0, 32, 44, h, Rgb(236, 236, 240));  // line-number gutter
  win.Fill(0, h - 24, w, h, Rgb(0, 120, 200));  // status line
  return win;
}

class RecordedTypingStream final : public SceneStream {
 public:
  RecordedTypingStream() : desktop_(GradientDesktop(21)), editor_(EditorWindow(1440, 880, 91)), random_(17) {
    DrawSmoothText(editor_, 56, 44, 1380, 420, 19, 808, Rgb(30, 30, 30));  // the text so far
  }
  const std::string& Name() const override { return name_; }
  void Next(Picture& out, std::optional<SearchOffset>& predicted) override {
    const int32_t keys = 1 + static_cast<int32_t>(random_() % 3);
    // Must come before the keys are handled: x_ and y_ still mark where the last caret was drawn.
    EraseCaret();
    for (int32_t k = 0; k < keys; ++k) {
      if (random_() % 6 != 0) {
        TheSmoothFont().Draw(editor_, x_, y_, static_cast<int32_t>(random_() % 96), Rgb(30, 30, 30));
      }
      x_ += SmoothFont::kWidth;
      if (x_ > 1360) x_ = 56, y_ += 19;
      // Clears only the part below the text written by the constructor, and spares the gutter and
      // the status line. Lines run from 424 in steps of 19, so the 22nd, at 823, is the last one
      // used.
      if (y_ + 19 > 880 - 30) {
        editor_.Fill(44, 420, 1440, 880 - 24, Rgb(252, 252, 250));
        y_ = 424;
      }
    }
    // The caret blinks about twice a second at 30 frames per second; the status line counts.
    if ((frame_ / 8) % 2 == 0) editor_.Fill(x_, y_, x_ + 2, y_ + 17, Rgb(0, 0, 0));
    // The counter area is repainted first because smoothed text would otherwise mix with the
    // previous frame's.
    editor_.Fill(1200, 880 - 24, 1440, 880, Rgb(0, 120, 200));
    DrawSmoothText(editor_, 1210, 880 - 20, 1430, 880, 20, 9000 + uint32_t(frame_), Rgb(255, 255, 255));
    out = desktop_;
    DrawShadowedWindow(out, editor_, 220, 80);
    predicted.reset();
    ++frame_;
  }

 private:
  void EraseCaret() { editor_.Fill(x_, y_, x_ + 2, y_ + 17, Rgb(252, 252, 250)); }

  std::string name_ = "rec_typing";
  Picture desktop_;
  Picture editor_;
  std::mt19937 random_;
  int32_t x_ = 56, y_ = 424;
  int32_t frame_ = 0;
};

class RecordedDragStream final : public SceneStream {
 public:
  RecordedDragStream() : desktop_(GradientDesktop(33)), window_(EditorWindow(860, 620, 57)), random_(23) {
    DrawSmoothText(window_, 56, 44, 820, 590, 19, 4040, Rgb(30, 30, 30));
  }
  const std::string& Name() const override { return name_; }
  // Uneven steps as a hand drags: 3 to 24 pixels across, -6 to 9 down, turning at the edges.
  void Next(Picture& out, std::optional<SearchOffset>& predicted) override {
    if (frame_ > 0) {
      x_ += dirX_ * (3 + static_cast<int32_t>(random_() % 22));
      y_ += static_cast<int32_t>(random_() % 16) - 6;
      // Clamping along with the turn puts the window back on the limit, so the next step leads
      // inward and does not turn it again. At x = 1020 the 860-pixel window and its shadow still
      // end on the screen.
      if (x_ > 1920 - 900 || x_ < 100) dirX_ = -dirX_, x_ = std::clamp(x_, 100, 1920 - 900);
      // At y = 400 the window ends at 1020 and its shadow at 1028, above the task bar at 1040.
      y_ = std::clamp(y_, 20, 1040 - 640);
    }
    out = desktop_;
    DrawShadowedWindow(out, window_, x_, y_);
    predicted.reset();
    ++frame_;
  }

 private:
  std::string name_ = "rec_drag";
  Picture desktop_;
  Picture window_;
  std::mt19937 random_;
  int32_t x_ = 240, y_ = 160, dirX_ = 1;
  int32_t frame_ = 0;
};

class RecordedScrollStream final : public SceneStream {
 public:
  static constexpr int32_t kRow = 22;
  static constexpr int32_t kViewTop = 120, kViewHeight = 800, kViewLeft = 180, kViewWidth = 1500;
  // The list is 16 pixels narrower than the view to leave room for the scroll bar. All 700 rows
  // are drawn once here, and Next only copies from them.
  RecordedScrollStream() : desktop_(GradientDesktop(45)), list_(kViewWidth - 16, kRow * 700, 0), random_(29) {
    for (int32_t r = 0; r < 700; ++r) {
      const int32_t y = r * kRow;
      list_.Fill(0, y, list_.width, y + kRow, r % 2 ? Rgb(255, 255, 255) : Rgb(245, 247, 250));
      list_.Fill(8, y + 3, 24, y + 19, Rgb(230, 180, 40 + 20 * uint32_t(r % 5)));  // icon
      DrawSmoothText(list_, 32, y + 3, 700, y + kRow, kRow, 600 + uint32_t(r), Rgb(25, 25, 25));
      DrawSmoothText(list_, 900, y + 3, 1100, y + kRow, kRow, 90000 + uint32_t(r), Rgb(90, 90, 90));
    }
  }
  const std::string& Name() const override { return name_; }
  void Next(Picture& out, std::optional<SearchOffset>& predicted) override {
    if (frame_ > 0) {
      // Mostly wheel notches of three rows, sometimes the smooth steps in between.
      const uint32_t kind = random_() % 4;
      position_ += kind == 0 ? 8 + static_cast<int32_t>(random_() % 40) : 3 * kRow;
      // Past the end the list jumps back to the top, so that frame changes the whole view. It also
      // keeps the row copy below inside list_.
      if (position_ + kViewHeight > list_.height) position_ = 0;
    }
    out = desktop_;
    Picture window = EditorWindow(kViewWidth + 40, kViewHeight + 80, 71);
    DrawShadowedWindow(out, window, kViewLeft - 20, kViewTop - 40);
    for (int32_t y = 0; y < kViewHeight; ++y) {
      std::memcpy(&out.At(kViewLeft, kViewTop + y), &list_.pixels[size_t(position_ + y) * size_t(list_.width)],
                  size_t(list_.width) * 4);
    }
    // The scroll bar: its thumb follows the position.
    out.Fill(kViewLeft + kViewWidth - 16, kViewTop, kViewLeft + kViewWidth, kViewTop + kViewHeight, Rgb(235, 235, 235));
    // Maps positions 0 to 14600 onto the 740 pixels the 60-pixel thumb can travel: position 7300
    // puts it at 120 + 370 = 490, and the last position makes it end exactly at the bottom of the
    // view.
    const int32_t thumb = kViewTop + position_ * (kViewHeight - 60) / (list_.height - kViewHeight);
    out.Fill(kViewLeft + kViewWidth - 13, thumb, kViewLeft + kViewWidth - 3, thumb + 60, Rgb(160, 160, 160));
    predicted.reset();
    ++frame_;
  }

 private:
  std::string name_ = "rec_scroll";
  Picture desktop_;
  Picture list_;
  std::mt19937 random_;
  int32_t position_ = 0;
  int32_t frame_ = 0;
};

}  // namespace

// Unlike TypingScene, this keeps `predicted` with one empty entry per frame, as do the two scenes
// below.
Scene RecordedTypingScene(int32_t frames) {
  RecordedTypingStream stream;
  return Collect(stream, frames);
}

Scene RecordedDragScene(int32_t frames) {
  RecordedDragStream stream;
  return Collect(stream, frames);
}

Scene RecordedScrollScene(int32_t frames) {
  RecordedScrollStream stream;
  return Collect(stream, frames);
}

// Binary PPM (P6, maxval 255).
bool ReadPpm(const std::filesystem::path& path, Picture& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // Skips leading white space and # comments, then consumes exactly one white-space character
  // after the word. After the maxval the stream therefore stands on the first pixel byte. At the
  // end of the file it returns what it has, possibly nothing.
  auto token = [&in]() {
    std::string t;
    int c;
    while ((c = in.get()) != EOF) {
      if (c == '#') {
        while ((c = in.get()) != EOF && c != '\n') {
        }
        continue;
      }
      if (std::isspace(c)) {
        if (!t.empty()) break;
        continue;
      }
      t.push_back(static_cast<char>(c));
    }
    return t;
  };
  if (token() != "P6") return false;
  const long w = std::strtol(token().c_str(), nullptr, 10);
  const long h = std::strtol(token().c_str(), nullptr, 10);
  const long maxval = std::strtol(token().c_str(), nullptr, 10);
  // A missing or non-numeric field became 0 in strtol and is refused here, before the sizes are
  // used for an allocation.
  if (w < 1 || h < 1 || w > 32767 || h > 32767 || maxval != 255) return false;
  std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
  // A file with too few pixel bytes fails here, and `out` is still unchanged because it is
  // assigned only afterwards.
  if (!in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()))) return false;
  out = Picture(static_cast<int32_t>(w), static_cast<int32_t>(h), 0);
  for (size_t i = 0; i < out.pixels.size(); ++i) out.pixels[i] = Rgb(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
  return true;
}

std::string FolderSceneName(const std::filesystem::path& folder) {
  const std::filesystem::path normal = std::filesystem::absolute(folder).lexically_normal();
  std::string name = normal.filename().string();
  // For "clips/run1/" the last part is empty, so the name comes from the parent path, "run1".
  if (name.empty()) name = normal.parent_path().filename().string();  // "folder/" has an empty last part
  return name;
}

std::optional<Scene> FolderScene(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.is_regular_file() && entry.path().extension() == ".ppm") files.push_back(entry.path());
  }
  // If the folder cannot be opened, the iterator starts at its end and the loop above does
  // nothing, so the error is looked at here.
  if (error) {
    std::fprintf(stderr, "cannot read %s: %s\n", folder.string().c_str(), error.message().c_str());
    return std::nullopt;
  }
  // Directory order is unspecified. The sort compares text, so "10.ppm" comes before "2.ppm"
  // unless the numbers are padded with zeros.
  std::sort(files.begin(), files.end());
  Scene s{FolderSceneName(folder), {}, {}};
  for (const auto& file : files) {
    Picture p;
    if (!ReadPpm(file, p)) {
      std::fprintf(stderr, "skipping %s: not a binary PPM with maxval 255\n", file.string().c_str());
      continue;
    }
    // The first readable file sets the size, which keeps the promise of SceneStream that all
    // frames are equally large.
    if (!s.frames.empty() && (p.width != s.frames[0].width || p.height != s.frames[0].height)) {
      std::fprintf(stderr, "skipping %s: size differs from the first frame\n", file.string().c_str());
      continue;
    }
    s.frames.push_back(std::move(p));
  }
  // Counted after the skips, so a folder with many files can still fail here.
  if (s.frames.size() < 2) {
    std::fprintf(stderr, "%s: needs at least two frames\n", folder.string().c_str());
    return std::nullopt;
  }
  return s;
}

}  // namespace torvix::scenes

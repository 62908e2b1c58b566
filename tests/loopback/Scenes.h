// Synthetic desktops for the codec benchmark and the session loopback: 1920 x 1080 scenes
// the program draws (a full-screen change, an unchanged screen, a small change, typing, a
// window drag, a scroll, the motion search's worst case) and folders of binary PPM frames.
//
// Two forms of the same drawings: a Scene holds a fixed number of frames (the codec
// benchmark codes them all), a SceneStream draws one frame after another for as long as it
// is asked (the loopback captures from it in real time). The first frames of a stream are
// those of the scene of the same name; typing, drag and scroll turn round at their end
// instead of running off the screen.
//
// Everything here is single-threaded and deterministic (fixed seeds).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codec/MotionSearch.h"

namespace torvix::scenes {

struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint32_t> pixels;  // blue in the lowest byte, then green, red, alpha

  Picture() = default;
  Picture(int32_t w, int32_t h, uint32_t fill) : width(w), height(h), pixels(size_t(w) * size_t(h), fill) {}
  uint32_t& At(int32_t x, int32_t y) { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
  uint32_t Get(int32_t x, int32_t y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
  void Fill(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour);
};

struct Scene {
  std::string name;
  std::vector<Picture> frames;
  std::vector<std::optional<SearchOffset>> predicted;  // per frame, what a window tracker says
};

inline uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return 0xFF000000u | (r << 16) | (g << 8) | b; }

// Lines of words in the box, as a text editor or a web page shows them.
void DrawText(Picture& p, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t seed, uint32_t colour);
void DrawWindow(Picture& p, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t seed);
Picture Desktop(uint32_t seed, int32_t windows);

// One frame after another.
class SceneStream {
 public:
  virtual ~SceneStream() = default;
  virtual const std::string& Name() const = 0;
  // Draws the next frame into `out` (same size every time); `predicted` is what a window
  // tracker would report for it.
  virtual void Next(Picture& out, std::optional<SearchOffset>& predicted) = 0;
};

// "typing", "drag" or "scroll" (null for another name). `turnAfter` frames go one way before
// drag and scroll turn round (scroll draws a page that long).
std::unique_ptr<SceneStream> MakeSceneStream(const std::string& name, int32_t turnAfter = 120);
// The frames of a folder of binary PPM files, in file-name order, over and over.
std::unique_ptr<SceneStream> MakeFolderStream(const std::filesystem::path& folder);

// `frames` + 1 frames each (the first one primes a coder).
Scene FullChangeScene(int32_t frames);
Scene UnchangedScene(int32_t frames);
Scene SmallChangeScene(int32_t frames);
Scene TypingScene(int32_t frames);
Scene DragScene(int32_t frames);
Scene ScrollScene(int32_t frames);
Scene WorstMotionScene(int32_t frames);
// Scenes drawn like screen recordings of desktop work rather than like tile-aligned
// drawings: smoothed text of 9-pixel glyphs, gradients and window shadows, a blinking caret
// and a status line; no window tracker. rec_typing: an editor typed into, one to three
// characters per frame. rec_drag: a window dragged by uneven steps over a gradient
// wallpaper. rec_scroll: a list of 22-pixel rows scrolled by uneven amounts (wheel notches
// of three rows, and smooth steps between), its scroll bar following.
Scene RecordedTypingScene(int32_t frames);
Scene RecordedDragScene(int32_t frames);
Scene RecordedScrollScene(int32_t frames);

// Binary PPM (P6, maxval 255).
bool ReadPpm(const std::filesystem::path& path, Picture& out);
// The name FolderScene gives the scene of `folder`: the folder's own name.
std::string FolderSceneName(const std::filesystem::path& folder);
// A scene named after the folder, of its PPM frames in file-name order (at least two).
std::optional<Scene> FolderScene(const std::filesystem::path& folder);

}  // namespace torvix::scenes

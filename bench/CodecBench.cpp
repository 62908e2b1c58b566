// Screen codec benchmark: the tile encoder beside libvpx's VP8 encoder in realtime mode, on
// the same frames in the same run.
//
//   CodecBench [--frames N] [--quiet] [--scene NAME] [--codec tile|vp8] [FOLDER...]
//
// Scenes: synthetic 1920 x 1080 desktops the program draws (a full-screen change, an
// unchanged screen, a small change, typing, a window drag, a scroll, and the motion
// search's worst case), then every FOLDER of binary PPM (P6) frames, read in file-name order;
// a folder is a scene named after the folder. The first frame of a scene only primes both
// encoders (the tile encoder's previous frame, VP8's key frame) and is not counted.
//
// Output: one line per frame (scene, codec, threads, frame, ms, bytes, and for the tile
// codec the new/cached/moved tile counts), a total per run, and at the end, for scripts,
// one line per scene, codec and thread count:
//   scene=<name> codec=<tile|vp8|tile-decode|vp8-decode> threads=<n> frames=<count> ms_per_frame=<median> bytes_per_frame=<mean>
// The tile encoder is timed from the call to the result; its calling thread helps its
// workers. VP8 is timed around vpx_codec_encode and the packet loop; the BGRA to I420
// conversion happens before its clock starts. The frames of the one-worker tile run and the
// one-thread VP8 run are then decoded (codec=tile-decode, codec=vp8-decode, one thread),
// each timed around its decode call.
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "codec/MotionSearch.h"
#include "codec/TileCacheIndex.h"
#include "codec/VideoDecoder.h"
#include "codec/VideoEncoder.h"
#include "codec/Vp8DecoderContext.h"

namespace torvix::bench {
namespace {

using Clock = std::chrono::steady_clock;

struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint32_t> pixels;  // blue in the lowest byte, then green, red, alpha

  Picture() = default;
  Picture(int32_t w, int32_t h, uint32_t fill) : width(w), height(h), pixels(size_t(w) * size_t(h), fill) {}
  uint32_t& At(int32_t x, int32_t y) { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
  uint32_t Get(int32_t x, int32_t y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
  void Fill(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour) {
    x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, width), y1 = std::min(y1, height);
    for (int32_t y = y0; y < y1; ++y) std::fill(&At(x0, y), &At(x0, y) + std::max(0, x1 - x0), colour);
  }
};

struct Scene {
  std::string name;
  std::vector<Picture> frames;
  std::vector<std::optional<SearchOffset>> predicted;  // per frame, what a window tracker says
};

uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return 0xFF000000u | (r << 16) | (g << 8) | b; }

// A fixed bitmap font of 96 glyphs, 7 x 11 pixels in an 8 x 16 cell.
class Font {
 public:
  Font() {
    std::mt19937 random(1234);
    for (auto& glyph : glyphs_) {
      for (auto& row : glyph) row = static_cast<uint8_t>(random() & 0x7E);
    }
  }
  void Draw(Picture& p, int32_t x, int32_t y, int32_t glyph, uint32_t colour) const {
    for (int32_t r = 0; r < 11; ++r) {
      const uint8_t bits = glyphs_[size_t(glyph) % 96][size_t(r)];
      for (int32_t c = 0; c < 8; ++c) {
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

// Lines of words in the box, as a text editor or a web page shows them.
void DrawText(Picture& p, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t seed, uint32_t colour) {
  std::mt19937 random(seed);
  for (int32_t y = y0; y + 16 <= y1; y += 18) {
    int32_t x = x0;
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
    p.Fill(24, 24 + 90 * i, 72, 72 + 90 * i, Rgb(200, 170, 40 + 15 * uint32_t(i)));
    DrawText(p, 16, 76 + 90 * i, 96, 94 + 90 * i, seed + uint32_t(i), Rgb(255, 255, 255));
  }
  for (int32_t i = 0; i < windows; ++i) {
    const int32_t w = 500 + static_cast<int32_t>(random() % 900), h = 300 + static_cast<int32_t>(random() % 600);
    DrawWindow(p, 120 + static_cast<int32_t>(random() % 1200), static_cast<int32_t>(random() % 500), w, h,
               seed * 31 + uint32_t(i));
  }
  p.Fill(0, 1040, 1920, 1080, Rgb(30, 30, 36));  // task bar
  DrawText(p, 60, 1052, 900, 1070, seed + 99, Rgb(230, 230, 230));
  return p;
}

Scene FullChangeScene(int32_t frames) {
  Scene s{"full_change", {}, {}};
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
    p.Fill(1800, 960, 1864, 1024, Rgb(40 + 7 * uint32_t(i % 20), 40, 90));
    DrawText(p, 1802, 962, 1862, 1022, 500 + uint32_t(i), Rgb(255, 255, 0));
    s.frames.push_back(p);
  }
  return s;
}

Scene TypingScene(int32_t frames) {
  Scene s{"typing", {}, {}};
  Picture p = Desktop(9, 0);
  DrawWindow(p, 200, 100, 1400, 860, 77);
  p.Fill(200, 130, 1600, 960, Rgb(255, 255, 255));
  std::mt19937 random(5);
  int32_t x = 216, y = 140;
  for (int32_t i = 0; i <= frames; ++i) {
    if (random() % 6 == 0) {
      x += 8;  // a space
    } else {
      TheFont().Draw(p, x, y, static_cast<int32_t>(random() % 96), Rgb(20, 20, 20));
      x += 8;
    }
    if (x > 1560) x = 216, y += 18;
    s.frames.push_back(p);
  }
  return s;
}

Scene DragScene(int32_t frames) {
  // A window dragged 9 right and 4 down per frame; the window tracker reports the motion.
  Scene s{"drag", {}, {}};
  const Picture background = Desktop(10, 0);
  Picture window(900, 640, 0);
  DrawWindow(window, 1, 1, 898, 638, 55);
  for (int32_t i = 0; i <= frames; ++i) {
    Picture p = background;
    const int32_t wx = 300 + 9 * i, wy = 150 + 4 * i;
    for (int32_t y = 0; y < window.height; ++y)
      for (int32_t x = 0; x < window.width; ++x)
        if (wx + x < p.width && wy + y < p.height) p.At(wx + x, wy + y) = window.Get(x, y);
    s.frames.push_back(std::move(p));
    s.predicted.push_back(i == 0 ? std::nullopt : std::optional<SearchOffset>{{-9, -4}});
  }
  return s;
}

Scene ScrollScene(int32_t frames) {
  // A long page scrolled by 48 pixels per frame inside a browser-like window.
  Scene s{"scroll", {}, {}};
  Picture page(1800, 930 + 48 * (frames + 1), Rgb(255, 255, 255));
  DrawText(page, 40, 10, 1760, page.height, 4242, Rgb(20, 20, 20));
  for (int32_t b = 0; b < page.height / 600; ++b) page.Fill(1300, 600 * b + 60, 1700, 600 * b + 360, Rgb(200, 80, 60));
  Picture frame = Desktop(11, 0);
  DrawWindow(frame, 60, 40, 1800, 980, 66);
  for (int32_t i = 0; i <= frames; ++i) {
    for (int32_t y = 0; y < 930; ++y)
      std::memcpy(&frame.At(60, 80 + y), &page.pixels[size_t(y + 48 * i) * size_t(page.width)], 1800 * 4);
    s.frames.push_back(frame);
  }
  return s;
}

Scene WorstMotionScene(int32_t frames) {
  // A white page whose changed tiles differ only in their last rows: every candidate offset
  // in white areas matches fifteen rows before it fails.
  Scene s{"worst_motion", {}, {}};
  std::mt19937 random(77);
  for (int32_t i = 0; i <= frames; ++i) {
    Picture p(1920, 1080, Rgb(255, 255, 255));
    for (int32_t ty = 0; ty < 1080 / 16; ++ty)
      for (int32_t x = 0; x < 1920; ++x)
        if (random() % 3 == 0) p.At(x, ty * 16 + 15) = Rgb(0, 0, 0);
    s.frames.push_back(std::move(p));
  }
  return s;
}

// Binary PPM (P6, maxval 255).
bool ReadPpm(const std::filesystem::path& path, Picture& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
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
  if (w < 1 || h < 1 || w > 32767 || h > 32767 || maxval != 255) return false;
  std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
  if (!in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()))) return false;
  out = Picture(static_cast<int32_t>(w), static_cast<int32_t>(h), 0);
  for (size_t i = 0; i < out.pixels.size(); ++i) out.pixels[i] = Rgb(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
  return true;
}

std::optional<Scene> FolderScene(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.is_regular_file() && entry.path().extension() == ".ppm") files.push_back(entry.path());
  }
  if (error) {
    std::fprintf(stderr, "cannot read %s: %s\n", folder.string().c_str(), error.message().c_str());
    return std::nullopt;
  }
  std::sort(files.begin(), files.end());
  Scene s{std::filesystem::absolute(folder).lexically_normal().filename().string(), {}, {}};
  if (s.name.empty()) s.name = std::filesystem::absolute(folder).lexically_normal().parent_path().filename().string();
  for (const auto& file : files) {
    Picture p;
    if (!ReadPpm(file, p)) {
      std::fprintf(stderr, "skipping %s: not a binary PPM with maxval 255\n", file.string().c_str());
      continue;
    }
    if (!s.frames.empty() && (p.width != s.frames[0].width || p.height != s.frames[0].height)) {
      std::fprintf(stderr, "skipping %s: size differs from the first frame\n", file.string().c_str());
      continue;
    }
    s.frames.push_back(std::move(p));
  }
  if (s.frames.size() < 2) {
    std::fprintf(stderr, "%s: needs at least two frames\n", folder.string().c_str());
    return std::nullopt;
  }
  return s;
}

struct FrameResult {
  VideoEncoder::StepTimes steps;
  double ms = 0;
  size_t bytes = 0;
  uint32_t newTiles = 0, cachedTiles = 0, movedTiles = 0;
};

struct Run {
  std::string scene;
  std::string codec;
  int32_t threads = 0;
  std::vector<FrameResult> frames;  // the counted frames (the priming frame excluded)
  std::vector<std::vector<uint8_t>> coded;  // what a decoder benchmark can replay

  double MedianMs() const {
    std::vector<double> ms;
    for (const auto& f : frames) ms.push_back(f.ms);
    if (ms.empty()) return 0;
    std::sort(ms.begin(), ms.end());
    return ms.size() % 2 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
  }
  double MeanMs() const {
    double sum = 0;
    for (const auto& f : frames) sum += f.ms;
    return frames.empty() ? 0 : sum / double(frames.size());
  }
  double MaxMs() const {
    double m = 0;
    for (const auto& f : frames) m = std::max(m, f.ms);
    return m;
  }
  double MeanBytes() const {
    double sum = 0;
    for (const auto& f : frames) sum += double(f.bytes);
    return frames.empty() ? 0 : sum / double(frames.size());
  }
};

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

Run RunTileEncoder(const Scene& scene, int32_t workers, bool keepCoded) {
  Run run{scene.name, "tile", workers, {}, {}};
  TileCacheIndex cache;
  SimpleRandom random(20240601);
  ScreenInfo screen;
  screen.width = scene.frames[0].width;
  screen.height = scene.frames[0].height;
  auto encoder = VideoEncoder::Create(screen, screen.width * 4, cache, EncodingParams{16, 16, true, false},
                                      VideoEncoder::Options{workers, &random});
  if (!encoder) {
    std::fprintf(stderr, "tile encoder could not be created for %s\n", scene.name.c_str());
    return run;
  }
  for (size_t i = 0; i < scene.frames.size(); ++i) {
    const Picture& p = scene.frames[i];
    const FrameView view{p.pixels.data(), p.width, p.height, p.width * 4};
    const std::optional<SearchOffset> predicted = i < scene.predicted.size() ? scene.predicted[i] : std::nullopt;
    uint32_t elapsed = 0;
    const auto start = Clock::now();
    EncodeResult result = encoder->EncodeFrame(view, PixelRect{0, 0, p.width, p.height}, predicted, p.width / 2,
                                               p.height / 2, elapsed);
    const double ms = MsSince(start);
    FrameResult f;
    f.ms = ms;
    if (result.status == EncodeStatus::kFrame) {
      f.bytes = result.frame->Size();
      const auto counts = encoder->LastTileCounts();
      f.newTiles = counts.newTiles, f.cachedTiles = counts.cachedTiles, f.movedTiles = counts.movedTiles;
      f.steps = encoder->LastStepTimes();
      cache.Commit();
      encoder->CopyCurrentToPrevious();
      if (keepCoded) run.coded.push_back(std::move(result.frame->bytes));
    } else {
      cache.RollBack();
      if (keepCoded) run.coded.emplace_back();
    }
    if (i > 0) run.frames.push_back(f);
  }
  return run;
}

// BT.601 studio range with 2 x 2 chroma averages; done for all frames before timing.
void ToI420(const Picture& p, vpx_image_t& image) {
  for (int32_t y = 0; y < p.height; ++y) {
    uint8_t* row = image.planes[VPX_PLANE_Y] + ptrdiff_t(y) * image.stride[VPX_PLANE_Y];
    for (int32_t x = 0; x < p.width; ++x) {
      const uint32_t px = p.Get(x, y);
      const int32_t r = (px >> 16) & 0xFF, g = (px >> 8) & 0xFF, b = px & 0xFF;
      row[x] = static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
    }
  }
  for (int32_t y = 0; y < (p.height + 1) / 2; ++y) {
    uint8_t* u = image.planes[VPX_PLANE_U] + ptrdiff_t(y) * image.stride[VPX_PLANE_U];
    uint8_t* v = image.planes[VPX_PLANE_V] + ptrdiff_t(y) * image.stride[VPX_PLANE_V];
    for (int32_t x = 0; x < (p.width + 1) / 2; ++x) {
      int32_t r = 0, g = 0, b = 0, n = 0;
      for (int32_t dy = 0; dy < 2; ++dy)
        for (int32_t dx = 0; dx < 2; ++dx) {
          const int32_t sx = 2 * x + dx, sy = 2 * y + dy;
          if (sx >= p.width || sy >= p.height) continue;
          const uint32_t px = p.Get(sx, sy);
          r += (px >> 16) & 0xFF, g += (px >> 8) & 0xFF, b += px & 0xFF, ++n;
        }
      r /= n, g /= n, b /= n;
      u[x] = static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
      v[x] = static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
    }
  }
}

Run RunVp8(const Scene& scene, int32_t threads, bool keepCoded) {
  Run run{scene.name, "vp8", threads, {}, {}};
  const int32_t width = scene.frames[0].width, height = scene.frames[0].height;
  std::vector<vpx_image_t> images(scene.frames.size());
  for (size_t i = 0; i < scene.frames.size(); ++i) {
    if (!vpx_img_alloc(&images[i], VPX_IMG_FMT_I420, unsigned(width), unsigned(height), 16)) {
      std::fprintf(stderr, "vpx_img_alloc failed\n");
      for (size_t k = 0; k < i; ++k) vpx_img_free(&images[k]);
      return run;
    }
    ToI420(scene.frames[i], images[i]);
  }
  vpx_codec_enc_cfg_t cfg;
  vpx_codec_ctx_t codec;
  bool ok = vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0) == VPX_CODEC_OK;
  if (ok) {
    cfg.g_w = unsigned(width);
    cfg.g_h = unsigned(height);
    cfg.g_threads = unsigned(threads);
    cfg.g_timebase = {1, 1000};
    cfg.rc_end_usage = VPX_CBR;
    cfg.rc_target_bitrate = 4000;
    cfg.g_lag_in_frames = 0;
    cfg.g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT;
    cfg.g_pass = VPX_RC_ONE_PASS;
    ok = vpx_codec_enc_init(&codec, vpx_codec_vp8_cx(), &cfg, 0) == VPX_CODEC_OK;
  }
  if (ok) {
    vpx_codec_control(&codec, VP8E_SET_CPUUSED, 16);
    vpx_codec_control(&codec, VP8E_SET_TOKEN_PARTITIONS, static_cast<int>(VP8_ONE_TOKENPARTITION));
    for (size_t i = 0; i < scene.frames.size(); ++i) {
      FrameResult f;
      std::vector<uint8_t> bytes;
      const auto start = Clock::now();
      if (vpx_codec_encode(&codec, &images[i], vpx_codec_pts_t(i) * 33, 33, 0, VPX_DL_REALTIME) != VPX_CODEC_OK) {
        std::fprintf(stderr, "vp8 encode failed: %s\n", vpx_codec_error(&codec));
        break;
      }
      vpx_codec_iter_t iter = nullptr;
      while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&codec, &iter)) {
        if (packet->kind != VPX_CODEC_CX_FRAME_PKT) continue;
        f.bytes += packet->data.frame.sz;
        if (keepCoded) {
          const auto* data = static_cast<const uint8_t*>(packet->data.frame.buf);
          bytes.insert(bytes.end(), data, data + packet->data.frame.sz);
        }
      }
      f.ms = MsSince(start);
      if (keepCoded) run.coded.push_back(std::move(bytes));
      if (i > 0) run.frames.push_back(f);
    }
    vpx_codec_destroy(&codec);
  } else {
    std::fprintf(stderr, "vp8 encoder could not be set up\n");
  }
  for (auto& image : images) vpx_img_free(&image);
  return run;
}

// Decoding of the frames a tile encoder run kept: the viewer's decoder on the same scene,
// timed around DecodeFrame (the slices are appended before the clock starts, as they arrive
// one by one in a session). A frame the encoder did not produce costs nothing.
Run RunTileDecoder(const Scene& scene, const Run& encoded) {
  Run run{scene.name, "tile-decode", 1, {}, {}};
  BlockPool pool;
  // A session's pool is resident after its first minutes; touching it here keeps the
  // system's first-touch page faults out of the decode times.
  for (uint32_t slot = 0; slot < BlockPool::kBlockCount; ++slot) pool.WriteBlock(slot)[0] = 0;
  ScreenInfo screen;
  screen.width = scene.frames[0].width;
  screen.height = scene.frames[0].height;
  VideoDecoder decoder(screen, EncodingParams{16, 16, true, false}, pool);
  for (size_t i = 0; i < encoded.coded.size(); ++i) {
    const std::vector<uint8_t>& bytes = encoded.coded[i];
    FrameResult f;
    f.bytes = bytes.size();
    if (!bytes.empty()) {
      for (size_t pos = 0; pos < bytes.size(); pos += 16000) {
        decoder.AppendInput(bytes.data() + pos, std::min<size_t>(16000, bytes.size() - pos));
      }
      const auto start = Clock::now();
      if (!decoder.DecodeFrame()) std::fprintf(stderr, "tile decode failed: %s frame %zu\n", scene.name.c_str(), i);
      f.ms = MsSince(start);
    }
    if (i > 0) run.frames.push_back(f);
  }
  return run;
}

// libvpx's VP8 decoder on the frames a VP8 run kept, with the conversion to 32-bit pixels
// the viewer needs, through the program's VP8 context.
Run RunVp8Decoder(const Scene& scene, const Run& encoded) {
  Run run{scene.name, "vp8-decode", 1, {}, {}};
  Vp8DecoderContext context;
  if (!context.Init("VP80", scene.frames[0].width, scene.frames[0].height, 1, 1000000)) {
    std::fprintf(stderr, "vp8 decoder could not be set up\n");
    return run;
  }
  for (size_t i = 0; i < encoded.coded.size(); ++i) {
    const std::vector<uint8_t>& bytes = encoded.coded[i];
    FrameResult f;
    f.bytes = bytes.size();
    context.Append(bytes.data(), bytes.size());
    const auto start = Clock::now();
    if (!context.DecodeCollected()) std::fprintf(stderr, "vp8 decode failed: %s frame %zu\n", scene.name.c_str(), i);
    f.ms = MsSince(start);
    if (i > 0) run.frames.push_back(f);
  }
  return run;
}

void PrintRun(const Run& run, bool perFrame) {
  uint64_t fresh = 0, cached = 0, moved = 0;
  for (size_t i = 0; i < run.frames.size(); ++i) {
    const FrameResult& f = run.frames[i];
    fresh += f.newTiles, cached += f.cachedTiles, moved += f.movedTiles;
    if (!perFrame) continue;
    if (run.codec == "tile") {
      std::printf("  %-14s %-4s threads=%d frame=%3zu ms=%7.3f bytes=%8zu new=%u cached=%u moved=%u\n",
                  run.scene.c_str(), run.codec.c_str(), run.threads, i + 1, f.ms, f.bytes, f.newTiles, f.cachedTiles,
                  f.movedTiles);
    } else {
      std::printf("  %-14s %-4s threads=%d frame=%3zu ms=%7.3f bytes=%8zu\n", run.scene.c_str(), run.codec.c_str(),
                  run.threads, i + 1, f.ms, f.bytes);
    }
  }
  std::printf("total %-14s %-4s threads=%d frames=%zu median_ms=%.3f mean_ms=%.3f max_ms=%.3f mean_bytes=%.0f",
              run.scene.c_str(), run.codec.c_str(), run.threads, run.frames.size(), run.MedianMs(), run.MeanMs(),
              run.MaxMs(), run.MeanBytes());
  if (run.codec == "tile") {
    std::printf(" new=%llu cached=%llu moved=%llu", static_cast<unsigned long long>(fresh),
                static_cast<unsigned long long>(cached), static_cast<unsigned long long>(moved));
    VideoEncoder::StepTimes mean;
    for (const FrameResult& f : run.frames) {
      mean.detect += f.steps.detect, mean.classify += f.steps.classify, mean.motion += f.steps.motion;
      mean.code += f.steps.code, mean.build += f.steps.build, mean.pack += f.steps.pack;
      mean.assemble += f.steps.assemble;
    }
    const double n = run.frames.empty() ? 1.0 : double(run.frames.size());
    std::printf(" steps_us detect=%.0f classify=%.0f motion=%.0f code=%.0f build=%.0f pack=%.0f assemble=%.0f",
                mean.detect / n, mean.classify / n, mean.motion / n, mean.code / n, mean.build / n, mean.pack / n,
                mean.assemble / n);
  }
  std::printf("\n");
}

int Main(int argc, char** argv) {
  int32_t frames = 30;
  bool perFrame = true;
  std::string onlyScene, onlyCodec;
  std::vector<std::string> folders;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--frames" && i + 1 < argc) {
      frames = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--quiet") {
      perFrame = false;
    } else if (arg == "--scene" && i + 1 < argc) {
      onlyScene = argv[++i];
    } else if (arg == "--codec" && i + 1 < argc) {
      onlyCodec = argv[++i];
    } else if (arg == "--help" || arg == "-h") {
      std::printf("usage: %s [--frames N] [--quiet] [--scene NAME] [--codec tile|vp8] [FOLDER_OF_PPM_FRAMES...]\n",
                  argv[0]);
      return 0;
    } else {
      folders.push_back(arg);
    }
  }
  InitSearchOffsets();

  std::vector<Scene (*)(int32_t)> synthetic = {FullChangeScene, UnchangedScene, SmallChangeScene, TypingScene,
                                               DragScene,       ScrollScene,    WorstMotionScene};
  std::vector<Run> runs;
  auto benchmark = [&](const Scene& scene) {
    if (!onlyScene.empty() && scene.name != onlyScene) return;
    std::printf("scene %s: %zu frames of %dx%d\n", scene.name.c_str(), scene.frames.size() - 1, scene.frames[0].width,
                scene.frames[0].height);
    const size_t first = runs.size();
    if (onlyCodec.empty() || onlyCodec == "tile" || onlyCodec == "tile-decode") {
      for (int32_t workers : {1, 2, 4}) runs.push_back(RunTileEncoder(scene, workers, workers == 1));
      Run decoded = RunTileDecoder(scene, runs[first]);
      runs[first].coded.clear();
      runs.push_back(std::move(decoded));
    }
    if (onlyCodec.empty() || onlyCodec == "vp8" || onlyCodec == "vp8-decode") {
      const size_t vp8 = runs.size();
      for (int32_t threads : {1, 4}) runs.push_back(RunVp8(scene, threads, threads == 1));
      Run decoded = RunVp8Decoder(scene, runs[vp8]);
      runs[vp8].coded.clear();
      runs.push_back(std::move(decoded));
    }
    for (size_t i = first; i < runs.size(); ++i) PrintRun(runs[i], perFrame);
    std::fflush(stdout);
  };
  for (auto make : synthetic) benchmark(make(frames));
  for (const std::string& folder : folders) {
    if (auto scene = FolderScene(folder)) benchmark(*scene);
  }
  for (const Run& run : runs) {
    std::printf("scene=%s codec=%s threads=%d frames=%zu ms_per_frame=%.3f bytes_per_frame=%.0f\n", run.scene.c_str(),
                run.codec.c_str(), run.threads, run.frames.size(), run.MedianMs(), run.MeanBytes());
  }
  return 0;
}

}  // namespace
}  // namespace torvix::bench

int main(int argc, char** argv) { return torvix::bench::Main(argc, argv); }

// Screen codec benchmark: the tile encoder beside libvpx's VP8 encoder in realtime mode, on
// the same frames in the same run.
//
//   CodecBench [--frames N] [--repeat N] [--quiet] [--scene NAME[,NAME...]] [--workers N[,N...]]
//              [--codec tile|vp8] [FOLDER...]
//
// Scenes: synthetic 1920 x 1080 desktops the program draws (a full-screen change, an
// unchanged screen, a small change, typing, a window drag, a scroll, and the motion
// search's worst case, and three drawn like recordings of desktop work: rec_typing, rec_drag,
// rec_scroll, see tests/loopback/Scenes.h), then every FOLDER of binary PPM (P6) frames, read in file-name order;
// a folder is a scene named after the folder. --scene keeps only the scenes named (synthetic
// or folder names; the others are neither drawn nor read). The first frame of a scene only
// primes both encoders (the tile encoder's previous frame, VP8's key frame) and is not
// counted.
//
// Output: one line per frame (scene, codec, threads, frame, ms, bytes, and for the tile
// codec the new/cached/moved tile counts), a total per run, and at the end, for scripts,
// one line per scene, codec and thread count:
//   scene=<name> codec=<tile|vp8|tile-decode|vp8-decode> threads=<n> frames=<count> ms_per_frame=<median> ms_mean=<mean> bytes_per_frame=<mean> [ms_keep=<mean> digest=<hex>]
// The tile encoder is timed from the call to the result; its calling thread helps its
// workers (--workers lists the worker counts, default 1, 2, 4). Keeping the frame as the
// previous one (CopyCurrentToPrevious, which the session calls after each produced frame)
// is timed apart as ms_keep. digest is the XXH64 of the coded frames' XXH64s in order:
// two builds that code alike print the same digest.
// --repeat N codes a scene N times with a fresh encoder each time and takes each frame's
// median over the N codings, so that a short recording with few changes gives steady
// figures without a long run (the tile encoder only; VP8 and the decoders run once).
// Instruction counts (README): callgrind restricted to the encoder's calls and its pool tasks,
// once with --frames 1 and once with --frames 11; the difference over 10 is a frame's cost.
// VP8 is timed around vpx_codec_encode and the packet loop; the BGRA to I420 conversion
// happens before its clock starts. The frames of the first tile run and the one-thread VP8
// run are then decoded (codec=tile-decode, codec=vp8-decode, one thread), each timed around
// its decode call.
// The last line is the floor for a frame in which little changed, measured in the same run:
//   compare_floor ms_median=<median> ms_best=<best>
// the time memcmp takes over two equal 1920 x 1080 frames in separate buffers, on the calling
// thread.
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>
#include <xxhash.h>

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
#include <sstream>
#include <string>
#include <vector>

#include "codec/MotionSearch.h"
#include "codec/TileCacheIndex.h"
#include "codec/VideoDecoder.h"
#include "codec/VideoEncoder.h"
#include "codec/Vp8DecoderContext.h"
#include "tests/loopback/Scenes.h"

namespace torvix::bench {
namespace {

using Clock = std::chrono::steady_clock;

using scenes::FolderScene;
using scenes::Picture;
using scenes::Rgb;
using scenes::Scene;


struct FrameResult {
  VideoEncoder::StepTimes steps;
  double ms = 0;
  double keepMs = 0;  // CopyCurrentToPrevious after a produced frame
  size_t bytes = 0;
  uint32_t newTiles = 0, cachedTiles = 0, movedTiles = 0;
};

struct Run {
  std::string scene;
  std::string codec;
  int32_t threads = 0;
  std::vector<FrameResult> frames;  // the counted frames (the priming frame excluded)
  std::vector<std::vector<uint8_t>> coded;  // what a decoder benchmark can replay
  uint64_t digest = 0;  // tile encoder: XXH64 of all coded bytes in order

  double MedianMs() const;
  double MeanMs() const {
    double sum = 0;
    for (const auto& f : frames) sum += f.ms;
    return frames.empty() ? 0 : sum / double(frames.size());
  }
  double MeanKeepMs() const {
    double sum = 0;
    for (const auto& f : frames) sum += f.keepMs;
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

double Median(std::vector<double> values);

double Run::MedianMs() const {
  std::vector<double> ms;
  for (const auto& f : frames) ms.push_back(f.ms);
  return Median(std::move(ms));
}

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Run CodeTileScene(const Scene& scene, int32_t workers, bool keepCoded) {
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
  std::vector<uint64_t> frameDigests;  // one per frame, so that the frame boundaries count too
  for (size_t i = 0; i < scene.frames.size(); ++i) {
    const Picture& p = scene.frames[i];
    const FrameView view{p.pixels.data(), p.width, p.height, p.width * 4};
    const std::optional<SearchOffset> predicted = i < scene.predicted.size() ? scene.predicted[i] : std::nullopt;
    uint32_t elapsed = 0;
    const bool counted = i > 0;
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
      const auto keepStart = Clock::now();
      encoder->CopyCurrentToPrevious();
      f.keepMs = MsSince(keepStart);
      frameDigests.push_back(XXH64(result.frame->bytes.data(), result.frame->bytes.size(), 0));
      if (keepCoded) run.coded.push_back(std::move(result.frame->bytes));
    } else {
      frameDigests.push_back(0);
      cache.RollBack();
      if (keepCoded) run.coded.emplace_back();
    }
    if (counted) run.frames.push_back(f);
  }
  run.digest = XXH64(frameDigests.data(), frameDigests.size() * sizeof(uint64_t), 0);
  return run;
}

// The scene coded `repeat` times; each frame's times are its medians over the codings (the
// bytes are the same every time, the digest says so).
Run RunTileEncoder(const Scene& scene, int32_t workers, int32_t repeat, bool keepCoded) {
  Run run = CodeTileScene(scene, workers, keepCoded);
  if (repeat <= 1 || run.frames.empty()) return run;
  std::vector<std::vector<FrameResult>> codings = {run.frames};
  for (int32_t r = 1; r < repeat; ++r) {
    Run again = CodeTileScene(scene, workers, false);
    if (again.digest != run.digest) std::fprintf(stderr, "%s: coding %d gave other bytes\n", scene.name.c_str(), r);
    codings.push_back(std::move(again.frames));
  }
  for (size_t i = 0; i < run.frames.size(); ++i) {
    auto median = [&](auto field) {
      std::vector<double> values;
      for (const auto& coding : codings) values.push_back(field(coding[i]));
      return Median(std::move(values));
    };
    FrameResult& f = run.frames[i];
    f.ms = median([](const FrameResult& c) { return c.ms; });
    f.keepMs = median([](const FrameResult& c) { return c.keepMs; });
    f.steps.detect = median([](const FrameResult& c) { return c.steps.detect; });
    f.steps.classify = median([](const FrameResult& c) { return c.steps.classify; });
    f.steps.motion = median([](const FrameResult& c) { return c.steps.motion; });
    f.steps.code = median([](const FrameResult& c) { return c.steps.code; });
    f.steps.build = median([](const FrameResult& c) { return c.steps.build; });
    f.steps.pack = median([](const FrameResult& c) { return c.steps.pack; });
    f.steps.assemble = median([](const FrameResult& c) { return c.steps.assemble; });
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
    std::printf(" keep_ms=%.3f new=%llu cached=%llu moved=%llu", run.MeanKeepMs(), static_cast<unsigned long long>(fresh),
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

// "a,b,c" appended to `out`.
void SplitList(const std::string& list, std::vector<std::string>& out) {
  std::stringstream in(list);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (!item.empty()) out.push_back(item);
  }
}

// The median and the best of 40 compares, after a few that bring the pages in.
std::pair<double, double> CompareFloorMs() {
  const size_t bytes = size_t{1920} * 1080 * 4;
  std::vector<uint8_t> current(bytes, 0x5A);
  std::vector<uint8_t> previous(bytes, 0x5A);
  std::vector<double> times;
  int differ = 0;
  for (int round = 0; round < 45; ++round) {
    const auto start = std::chrono::steady_clock::now();
    differ += std::memcmp(current.data(), previous.data(), bytes) != 0 ? 1 : 0;
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (round >= 5) times.push_back(ms);
  }
  if (differ != 0) std::printf("the compare floor's frames differ\n");
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times.front()};
}

int Main(int argc, char** argv) {
  int32_t frames = 30;
  int32_t repeat = 1;
  bool perFrame = true;
  std::string onlyCodec;
  std::vector<std::string> onlyScenes;
  std::vector<int32_t> workerCounts;
  std::vector<std::string> folders;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--frames" && i + 1 < argc) {
      frames = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--quiet") {
      perFrame = false;
    } else if (arg == "--scene" && i + 1 < argc) {
      SplitList(argv[++i], onlyScenes);
    } else if (arg == "--workers" && i + 1 < argc) {
      std::vector<std::string> counts;
      SplitList(argv[++i], counts);
      for (const std::string& c : counts) workerCounts.push_back(std::max(1, std::atoi(c.c_str())));
    } else if (arg == "--codec" && i + 1 < argc) {
      onlyCodec = argv[++i];
    } else if (arg == "--help" || arg == "-h") {
      std::printf(
          "usage: %s [--frames N] [--repeat N] [--quiet] [--scene NAME[,NAME...]] [--workers N[,N...]] "
          "[--codec tile|vp8] [FOLDER_OF_PPM_FRAMES...]\n",
          argv[0]);
      return 0;
    } else {
      folders.push_back(arg);
    }
  }
  if (workerCounts.empty()) workerCounts = {1, 2, 4};
  InitSearchOffsets();
  auto wanted = [&](const std::string& name) {
    return onlyScenes.empty() || std::find(onlyScenes.begin(), onlyScenes.end(), name) != onlyScenes.end();
  };

  const std::vector<std::pair<const char*, Scene (*)(int32_t)>> synthetic = {
      {"full_change", scenes::FullChangeScene}, {"unchanged", scenes::UnchangedScene},
      {"small_change", scenes::SmallChangeScene}, {"typing", scenes::TypingScene},
      {"drag", scenes::DragScene},               {"scroll", scenes::ScrollScene},
      {"worst_motion", scenes::WorstMotionScene}, {"rec_typing", scenes::RecordedTypingScene},
      {"rec_drag", scenes::RecordedDragScene},   {"rec_scroll", scenes::RecordedScrollScene}};
  std::vector<Run> runs;
  auto benchmark = [&](const Scene& scene) {
    std::printf("scene %s: %zu frames of %dx%d\n", scene.name.c_str(), scene.frames.size() - 1, scene.frames[0].width,
                scene.frames[0].height);
    const size_t first = runs.size();
    if (onlyCodec.empty() || onlyCodec == "tile" || onlyCodec == "tile-decode") {
      for (size_t w = 0; w < workerCounts.size(); ++w) {
        runs.push_back(RunTileEncoder(scene, workerCounts[w], repeat, w == 0));
      }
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
  for (const auto& [name, make] : synthetic) {
    if (wanted(name)) benchmark(make(frames));
  }
  for (const std::string& folder : folders) {
    if (!wanted(scenes::FolderSceneName(folder))) continue;
    if (auto scene = FolderScene(folder)) benchmark(*scene);
  }
  for (const Run& run : runs) {
    std::printf("scene=%s codec=%s threads=%d frames=%zu ms_per_frame=%.3f ms_mean=%.3f bytes_per_frame=%.0f",
                run.scene.c_str(), run.codec.c_str(), run.threads, run.frames.size(), run.MedianMs(), run.MeanMs(),
                run.MeanBytes());
    if (run.codec == "tile") {
      std::printf(" ms_keep=%.3f digest=%016llx", run.MeanKeepMs(), static_cast<unsigned long long>(run.digest));
    }
    std::printf("\n");
  }
  const auto [floorMedian, floorBest] = CompareFloorMs();
  std::printf("compare_floor ms_median=%.3f ms_best=%.3f\n", floorMedian, floorBest);
  return 0;
}

}  // namespace
}  // namespace torvix::bench

int main(int argc, char** argv) { return torvix::bench::Main(argc, argv); }

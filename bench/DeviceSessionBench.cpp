// Device session benchmark: a 1280 x 720 camera stream, coded by libvpx's VP8 encoder the way
// a mobile device sends it (realtime, constant bit rate, a key frame first), fed to the device
// viewer's session in 16,000-byte chunks after its stream announcement. Each picture is timed
// from its first chunk to the return of its last one: joining the chunks, decoding and the
// conversion to 32-bit pixels, the whole of the channel reader's work for one picture.
//
//   DeviceSessionBench [--frames N] [--bitrate KBPS] [--chunk BYTES] [--quiet]
//
// Ends with one line:
//   stream=1280x720 chunk_bytes=... frames=... ms_per_picture=<median> ms_mean=... ms_max=...
//   bytes_per_picture=... budget_ms=8 within_budget=yes|no
// The scene: a gradient that drifts as a hand-held camera does, sensor noise, and a bright
// object moving across it, so that every picture changes everywhere a little and somewhere a lot.
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "session/DeviceReceiverSession.h"
#include "session/Packet.h"

namespace {

using namespace torvix;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr double kBudgetMs = 8.0;  // a quarter of the interval of 30 pictures a second

class NoTunnel final : public ITunnelOutgoing {
 public:
  bool Send(const QueuedMessage&) override { return true; }
};

class Window final : public DeviceReceiverSessionListener {
 public:
  void OnStreamStarted(int32_t, int32_t) override {}
  void OnFrame(const uint32_t* pixels, int32_t width, int32_t height) override {
    sink += pixels[size_t(width) * size_t(height) / 2];
    ++frames;
  }
  uint32_t sink = 0;
  int frames = 0;
};

void DrawScene(vpx_image_t& image, int index, uint32_t& noise) {
  const int driftX = int(12.0 * std::sin(index * 0.21)), driftY = int(8.0 * std::cos(index * 0.17));
  const int objectX = (index * 23) % (kWidth - 200), objectY = 200 + int(120.0 * std::sin(index * 0.1));
  for (int y = 0; y < kHeight; ++y) {
    uint8_t* row = image.planes[VPX_PLANE_Y] + ptrdiff_t(y) * image.stride[VPX_PLANE_Y];
    for (int x = 0; x < kWidth; ++x) {
      noise = noise * 1664525u + 1013904223u;
      int v = 40 + ((x + driftX) * 120) / kWidth + ((y + driftY) * 60) / kHeight + int(noise >> 29) - 4;
      if (x >= objectX && x < objectX + 200 && y >= objectY && y < objectY + 140) v = 200 + int(noise >> 30);
      row[x] = uint8_t(std::clamp(v, 16, 235));
    }
  }
  for (int plane : {VPX_PLANE_U, VPX_PLANE_V}) {
    for (int y = 0; y < kHeight / 2; ++y) {
      uint8_t* row = image.planes[plane] + ptrdiff_t(y) * image.stride[plane];
      for (int x = 0; x < kWidth / 2; ++x) {
        row[x] = uint8_t(plane == VPX_PLANE_U ? 110 + (x + driftX) * 30 / kWidth : 140 - (y + driftY) * 20 / kHeight);
      }
    }
  }
}

std::vector<std::vector<uint8_t>> CodeStream(int frames, unsigned bitrate) {
  std::vector<std::vector<uint8_t>> coded;
  vpx_codec_enc_cfg_t cfg;
  if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK) return coded;
  cfg.g_w = kWidth;
  cfg.g_h = kHeight;
  cfg.g_threads = 2;
  cfg.g_timebase = {1, 30};
  cfg.rc_end_usage = VPX_CBR;
  cfg.rc_target_bitrate = bitrate;
  cfg.g_lag_in_frames = 0;
  cfg.kf_max_dist = 300;
  vpx_codec_ctx_t codec;
  if (vpx_codec_enc_init(&codec, vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK) return coded;
  vpx_codec_control(&codec, VP8E_SET_CPUUSED, 8);
  vpx_image_t image;
  if (vpx_img_alloc(&image, VPX_IMG_FMT_I420, kWidth, kHeight, 16) == nullptr) {
    vpx_codec_destroy(&codec);
    return coded;
  }
  uint32_t noise = 12345;
  for (int i = 0; i < frames; ++i) {
    DrawScene(image, i, noise);
    if (vpx_codec_encode(&codec, &image, i, 1, 0, VPX_DL_REALTIME) != VPX_CODEC_OK) break;
    vpx_codec_iter_t iter = nullptr;
    std::vector<uint8_t> bytes;
    while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&codec, &iter)) {
      if (packet->kind != VPX_CODEC_CX_FRAME_PKT) continue;
      const auto* data = static_cast<const uint8_t*>(packet->data.frame.buf);
      bytes.insert(bytes.end(), data, data + packet->data.frame.sz);
    }
    if (!bytes.empty()) coded.push_back(std::move(bytes));
  }
  vpx_img_free(&image);
  vpx_codec_destroy(&codec);
  return coded;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 300;
  unsigned bitrate = 4000;
  size_t chunkBytes = kMaxSliceBytes;
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--frames" && i + 1 < argc) frames = std::max(2, std::atoi(argv[++i]));
    else if (arg == "--bitrate" && i + 1 < argc) bitrate = unsigned(std::max(100, std::atoi(argv[++i])));
    else if (arg == "--chunk" && i + 1 < argc) chunkBytes = size_t(std::max(1, std::atoi(argv[++i])));
    else if (arg == "--quiet") quiet = true;
    else {
      std::fprintf(stderr, "usage: %s [--frames N] [--bitrate KBPS] [--chunk BYTES] [--quiet]\n", argv[0]);
      return 2;
    }
  }
  const std::vector<std::vector<uint8_t>> stream = CodeStream(frames, bitrate);
  if (stream.size() < 2) {
    std::fprintf(stderr, "the VP8 encoder could not code the stream\n");
    return 1;
  }

  NoTunnel tunnel;
  Window window;
  DeviceReceiverSession session(window, tunnel);
  const uint8_t announcement[] = {packet_type::kCameraStreamSize, 0, 0, kWidth >> 8, kWidth & 0xFF,
                                  0, 0, kHeight >> 8, kHeight & 0xFF};
  session.OnPacket(announcement, sizeof announcement);

  std::vector<double> ms;
  size_t bytes = 0;
  std::vector<uint8_t> message;
  for (size_t i = 0; i < stream.size(); ++i) {
    const std::vector<uint8_t>& coded = stream[i];
    // The messages are built before the clock starts: the channel reader gets them whole.
    std::vector<std::vector<uint8_t>> chunks;
    for (size_t at = 0; at < coded.size(); at += chunkBytes) {
      const size_t size = std::min(chunkBytes, coded.size() - at);
      message.assign({packet_type::kCameraChunk, uint8_t(at + size == coded.size() ? 1 : 0)});
      message.insert(message.end(), coded.begin() + long(at), coded.begin() + long(at + size));
      chunks.push_back(message);
    }
    const auto start = Clock::now();
    for (const std::vector<uint8_t>& chunk : chunks) session.OnPacket(chunk.data(), chunk.size());
    const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    bytes += coded.size();
    if (i == 0) continue;  // the key frame is not the common case
    ms.push_back(took);
    if (!quiet) std::printf("  picture=%3zu bytes=%7zu chunks=%zu ms=%7.3f\n", i, coded.size(), chunks.size(), took);
  }
  session.Stop();
  if (window.frames != int(stream.size())) {
    std::fprintf(stderr, "%d pictures reached the window of %zu sent\n", window.frames, stream.size());
    return 1;
  }
  std::vector<double> sorted = ms;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted[sorted.size() / 2];
  double mean = 0;
  for (double v : ms) mean += v;
  mean /= double(ms.size());
  std::printf(
      "stream=%dx%d chunk_bytes=%zu frames=%zu ms_per_picture=%.3f ms_mean=%.3f ms_max=%.3f bytes_per_picture=%zu "
      "budget_ms=%.0f within_budget=%s\n",
      kWidth, kHeight, chunkBytes, ms.size(), median, mean, sorted.back(), bytes / stream.size(), kBudgetMs,
      median <= kBudgetMs ? "yes" : "no");
  return 0;
}

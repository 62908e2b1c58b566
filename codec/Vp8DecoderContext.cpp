#include "codec/Vp8DecoderContext.h"

#include "core/Log.h"

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace torvix {

namespace {

inline uint32_t Clamp255(int v) { return static_cast<uint32_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace

void ConvertI420ToBgra(const uint8_t* yPlane, int yStride, const uint8_t* uPlane, int uStride,
                       const uint8_t* vPlane, int vStride, int width, int height, uint32_t* out,
                       int outStride) {
  for (int y = 0; y < height; ++y) {
    const uint8_t* yRow = yPlane + static_cast<ptrdiff_t>(y) * yStride;
    const uint8_t* uRow = uPlane + static_cast<ptrdiff_t>(y / 2) * uStride;
    const uint8_t* vRow = vPlane + static_cast<ptrdiff_t>(y / 2) * vStride;
    uint32_t* o = out + static_cast<ptrdiff_t>(y) * outStride;
    for (int x = 0; x < width; ++x) {
      const int c = 298 * (yRow[x] - 16);
      const int d = uRow[x / 2] - 128;
      const int e = vRow[x / 2] - 128;
      const uint32_t b = Clamp255((c + 516 * d + 128) >> 8);
      const uint32_t g = Clamp255((c - 100 * d - 208 * e + 128) >> 8);
      const uint32_t r = Clamp255((c + 409 * e + 128) >> 8);
      o[x] = 0xFF000000u | (r << 16) | (g << 8) | b;
    }
  }
}

struct Vp8DecoderContext::Codec {
  vpx_codec_ctx_t ctx{};
};

Vp8DecoderContext::Vp8DecoderContext() = default;

Vp8DecoderContext::~Vp8DecoderContext() { Close(); }

void Vp8DecoderContext::Close() {
  if (codec_) vpx_codec_destroy(&codec_->ctx);
  codec_.reset();
  input_ = {};
  output_ = {};
  collected_ = 0;
}

bool Vp8DecoderContext::Init(std::string_view fourcc, int width, int height, int timeBaseNumerator,
                             int timeBaseDenominator) {
  Close();
  width_ = width;
  height_ = height;
  timeBaseNumerator_ = timeBaseNumerator;
  timeBaseDenominator_ = timeBaseDenominator;
  lastError_ = VPX_CODEC_OK;
  if (fourcc != "VP80") {
    lastError_ = VPX_CODEC_INCAPABLE;
    return false;
  }
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) {
    TLOG(kLogWarning, "VP8 stream size %dx%d refused", width, height);
    lastError_ = VPX_CODEC_INVALID_PARAM;
    return false;
  }
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  auto codec = std::unique_ptr<Codec>(new (std::nothrow) Codec);
  if (!codec) {
    lastError_ = VPX_CODEC_MEM_ERROR;
    return false;
  }
  const vpx_codec_err_t err = vpx_codec_dec_init(&codec->ctx, vpx_codec_vp8_dx(), nullptr, 0);
  if (err != VPX_CODEC_OK) {
    TLOG(kLogError, "vpx_codec_dec_init failed: %d", static_cast<int>(err));
    lastError_ = err;
    return false;
  }
  try {
    input_.assign(pixels * 8, 0);
    output_.assign(pixels, 0);
  } catch (const std::bad_alloc&) {
    vpx_codec_destroy(&codec->ctx);
    input_ = {};
    output_ = {};
    lastError_ = VPX_CODEC_MEM_ERROR;
    return false;
  }
  codec_ = std::move(codec);
  return true;
}

bool Vp8DecoderContext::Append(const uint8_t* data, size_t length) {
  if (!codec_ || length > input_.size() - collected_) return false;
  if (length != 0) std::memcpy(input_.data() + collected_, data, length);
  collected_ += length;
  return true;
}

bool Vp8DecoderContext::DecodeCollected() {
  if (!codec_) return false;
  const size_t length = collected_;
  collected_ = 0;
  const vpx_codec_err_t err =
      vpx_codec_decode(&codec_->ctx, input_.data(), static_cast<unsigned int>(length), nullptr, 0);
  if (err != VPX_CODEC_OK) {
    lastError_ = err;
    return false;
  }
  vpx_codec_iter_t iter = nullptr;
  const vpx_image_t* img = vpx_codec_get_frame(&codec_->ctx, &iter);
  if (img == nullptr || img->fmt != VPX_IMG_FMT_I420) return false;
  // The stream may carry another size than announced: convert only what both hold.
  const int w = static_cast<int>(std::min<unsigned>(img->d_w, static_cast<unsigned>(width_)));
  const int h = static_cast<int>(std::min<unsigned>(img->d_h, static_cast<unsigned>(height_)));
  ConvertI420ToBgra(img->planes[VPX_PLANE_Y], img->stride[VPX_PLANE_Y], img->planes[VPX_PLANE_U],
                    img->stride[VPX_PLANE_U], img->planes[VPX_PLANE_V], img->stride[VPX_PLANE_V], w, h,
                    output_.data(), width_);
  return true;
}

}  // namespace torvix

/*
 * Collects the chunks of one coded VP8 picture, decodes them with libvpx and converts the
 * resulting I420 planes to 32-bit pixels. After a successful Init, Append fills input_, and
 * DecodeCollected consumes those bytes and writes output_. A set codec_ marks a usable context, so
 * Init assigns it last, and Append and DecodeCollected test it first. The conversion has a scalar
 * form and an SSE2 form, which must agree exactly because one row can use both.
 */
#include "codec/Vp8DecoderContext.h"

#include "core/Log.h"

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace torvix {

namespace {

inline uint32_t Clamp255(int v) { return static_cast<uint32_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// BT.601 studio range in 8.8 fixed point with rounding; each chroma sample serves 2 x 2 pixels.
inline uint32_t ConvertPixel(int y, int u, int v) {
  // With u = v = 128, y = 16 gives c = 0 and black; y = 235 gives c = 65262 and (65262 + 128) >> 8
  // = 255, white; y = 255 gives 278, which needs the clamp.
  const int c = 298 * (y - 16);
  const int d = u - 128;
  const int e = v - 128;
  const uint32_t b = Clamp255((c + 516 * d + 128) >> 8);
  const uint32_t g = Clamp255((c - 100 * d - 208 * e + 128) >> 8);
  const uint32_t r = Clamp255((c + 409 * e + 128) >> 8);
  return 0xFF000000u | (r << 16) | (g << 8) | b;
}

#if defined(__SSE2__)
// Two 16-bit factors side by side, as _mm_madd_epi16 pairs them with (first, second) lanes.
inline __m128i FactorPair(int first, int second) {
  // Cutting the first factor to 16 bits keeps a negative value's sign bits out of the upper half:
  // FactorPair(-208, 128) is 0x0080FF30.
  return _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(second)) << 16 |
                                             static_cast<uint16_t>(first)));
}

// The same arithmetic for eight pixels of a row at once, in 32-bit lanes (298 x 239 does not
// fit in 16 bits): each product sum is a multiply-add of interleaved 16-bit pairs, then the
// rounding and the arithmetic shift as above; the saturating packs clamp as Clamp255 does.
inline void ConvertEightPixels(const uint8_t* yRow, const uint8_t* uRow, const uint8_t* vRow, uint32_t* out) {
  int32_t uBytes;
  int32_t vBytes;
  std::memcpy(&uBytes, uRow, sizeof uBytes);
  std::memcpy(&vBytes, vRow, sizeof vBytes);
  const __m128i zero = _mm_setzero_si128();
  const __m128i y = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(yRow)), zero), _mm_set1_epi16(16));
  // Each chroma byte twice, for the two pixels of the row it serves.
  const __m128i u4 = _mm_cvtsi32_si128(uBytes);
  const __m128i v4 = _mm_cvtsi32_si128(vBytes);
  const __m128i d = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_unpacklo_epi8(u4, u4), zero), _mm_set1_epi16(128));
  const __m128i e = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_unpacklo_epi8(v4, v4), zero), _mm_set1_epi16(128));
  const __m128i rounding = _mm_set1_epi32(128);
  const __m128i one = _mm_set1_epi16(1);

  // The low halves hold pixels 0 to 3, the high halves 4 to 7. Each 32-bit lane pairs y with its
  // chroma value, so one multiply-add yields 298 * y + 516 * d.
  const __m128i ydLow = _mm_unpacklo_epi16(y, d), ydHigh = _mm_unpackhi_epi16(y, d);
  const __m128i yeLow = _mm_unpacklo_epi16(y, e), yeHigh = _mm_unpackhi_epi16(y, e);
  const __m128i eLow = _mm_unpacklo_epi16(e, one), eHigh = _mm_unpackhi_epi16(e, one);
  const __m128i blue = FactorPair(298, 516), greenFromD = FactorPair(298, -100), red = FactorPair(298, 409);
  const __m128i greenFromE = FactorPair(-208, 128);  // e x -208 + 1 x 128: the rounding rides along
  // The shifted sums lie between -277 and 534, so this signed pack loses nothing; the unsigned
  // pack below does the clamping.
  const auto channel = [](__m128i low, __m128i high) {
    return _mm_packs_epi32(_mm_srai_epi32(low, 8), _mm_srai_epi32(high, 8));
  };
  const __m128i b = channel(_mm_add_epi32(_mm_madd_epi16(ydLow, blue), rounding),
                            _mm_add_epi32(_mm_madd_epi16(ydHigh, blue), rounding));
  // Green has three terms, one more than a multiply-add takes, so two results are added.
  const __m128i g = channel(_mm_add_epi32(_mm_madd_epi16(ydLow, greenFromD), _mm_madd_epi16(eLow, greenFromE)),
                            _mm_add_epi32(_mm_madd_epi16(ydHigh, greenFromD), _mm_madd_epi16(eHigh, greenFromE)));
  const __m128i r = channel(_mm_add_epi32(_mm_madd_epi16(yeLow, red), rounding),
                            _mm_add_epi32(_mm_madd_epi16(yeHigh, red), rounding));
  // Interleaving bytes, then 16-bit pairs, leaves b, g, r, 255 in memory, the same little-endian
  // pixel as ConvertPixel returns.
  const __m128i bg = _mm_unpacklo_epi8(_mm_packus_epi16(b, b), _mm_packus_epi16(g, g));
  const __m128i ra = _mm_unpacklo_epi8(_mm_packus_epi16(r, r), _mm_set1_epi8(static_cast<char>(0xFF)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(bg, ra));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(bg, ra));
}
#endif

}  // namespace

void ConvertI420ToBgra(const uint8_t* yPlane, int yStride, const uint8_t* uPlane, int uStride,
                       const uint8_t* vPlane, int vStride, int width, int height, uint32_t* out,
                       int outStride) {
  for (int y = 0; y < height; ++y) {
    const uint8_t* yRow = yPlane + static_cast<ptrdiff_t>(y) * yStride;
    const uint8_t* uRow = uPlane + static_cast<ptrdiff_t>(y / 2) * uStride;
    const uint8_t* vRow = vPlane + static_cast<ptrdiff_t>(y / 2) * vStride;
    uint32_t* o = out + static_cast<ptrdiff_t>(y) * outStride;
    int x = 0;
#if defined(__SSE2__)
    // x stays a multiple of 8, so x / 2 is the group's first chroma sample. A width of 1366 takes
    // 170 groups (1360 pixels) and leaves 6 to the scalar loop.
    for (; x + 8 <= width; x += 8) ConvertEightPixels(yRow + x, uRow + x / 2, vRow + x / 2, o + x);
#endif
    for (; x < width; ++x) o[x] = ConvertPixel(yRow[x], uRow[x / 2], vRow[x / 2]);
  }
}

struct Vp8DecoderContext::Codec {
  vpx_codec_ctx_t ctx{};
};

Vp8DecoderContext::Vp8DecoderContext() = default;

Vp8DecoderContext::~Vp8DecoderContext() { Close(); }

void Vp8DecoderContext::Close() {
  // The decoder state is reached through ctx, so it must be destroyed before the Codec holding it
  // is freed.
  if (codec_) vpx_codec_destroy(&codec_->ctx);
  codec_.reset();
  input_.reset();
  inputSize_ = 0;
  output_ = {};
  collected_ = 0;
}

// Size and time base are stored before the checks, so after a refusal Width() and Height() still
// report the announced values while IsReady() is false.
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
  // At most 4096 x 4096 = 16777216 pixels, so the collection buffer's 134217728 bytes fit a 32-bit
  // size_t and the unsigned int length given to the decoder.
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
  // The collection buffer is written before it is read: left uncleared, a large announcement
  // costs no pass over memory that no picture may ever use.
  input_.reset(new (std::nothrow) uint8_t[pixels * 8]);
  try {
    if (input_) output_.assign(pixels, 0);
  } catch (const std::bad_alloc&) {
    // Dropping the first buffer lets the single null test below handle a failure of either
    // allocation.
    input_.reset();
  }
  if (!input_) {
    // The local unique_ptr would free only the struct, so the opened decoder is destroyed
    // explicitly.
    vpx_codec_destroy(&codec->ctx);
    output_ = {};
    lastError_ = VPX_CODEC_MEM_ERROR;
    return false;
  }
  inputSize_ = pixels * 8;
  codec_ = std::move(codec);
  return true;
}

bool Vp8DecoderContext::Append(const uint8_t* data, size_t length) {
  // collected_ never exceeds inputSize_, so this subtraction cannot wrap, while collected_ +
  // length could.
  if (!codec_ || length > inputSize_ - collected_) return false;
  if (length != 0) std::memcpy(input_.get() + collected_, data, length);
  collected_ += length;
  return true;
}

bool Vp8DecoderContext::DecodeCollected() {
  if (!codec_) return false;
  const size_t length = collected_;
  // Emptied before decoding, so the next picture starts at offset 0 even when this one fails.
  collected_ = 0;
  const vpx_codec_err_t err =
      vpx_codec_decode(&codec_->ctx, input_.get(), static_cast<unsigned int>(length), nullptr, 0);
  if (err != VPX_CODEC_OK) {
    lastError_ = err;
    return false;
  }
  vpx_codec_iter_t iter = nullptr;
  // The image belongs to the decoder and lasts only until the next decode call, so it is converted
  // at once.
  const vpx_image_t* img = vpx_codec_get_frame(&codec_->ctx, &iter);
  if (img == nullptr || img->fmt != VPX_IMG_FMT_I420) return false;
  // The stream may carry another size than announced: convert only what both hold.
  const int w = static_cast<int>(std::min<unsigned>(img->d_w, static_cast<unsigned>(width_)));
  const int h = static_cast<int>(std::min<unsigned>(img->d_h, static_cast<unsigned>(height_)));
  // The output stride stays width_ even for a smaller picture: 320 x 240 decoded into 640 x 480
  // fills the upper left part, and the other pixels keep their earlier values.
  ConvertI420ToBgra(img->planes[VPX_PLANE_Y], img->stride[VPX_PLANE_Y], img->planes[VPX_PLANE_U],
                    img->stride[VPX_PLANE_U], img->planes[VPX_PLANE_V], img->stride[VPX_PLANE_V], w, h,
                    output_.data(), width_);
  return true;
}

}  // namespace torvix

#include "codec/VideoEncoderTiles.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/HuffmanCoder.h"

namespace torvix {

namespace {

constexpr int32_t kCellWeight[5][5] = {
    {4, 5, 6, 5, 4}, {5, 6, 7, 6, 5}, {6, 7, 8, 7, 6}, {5, 6, 7, 6, 5}, {4, 5, 6, 5, 4},
};
constexpr int32_t kFullCellWeight = 140;

// One channel's symbols with the run coding. The caller guarantees room: a channel of at
// most 256 samples writes at most 257 symbols.
class ChannelWriter {
 public:
  ChannelWriter(uint16_t* out, uint32_t* histogram, int32_t midpoint, uint16_t escape)
      : out_(out), histogram_(histogram), midpoint_(midpoint), escape_(escape) {}

  void Sample(int32_t level) {
    const auto symbol = static_cast<uint16_t>(first_ ? level + midpoint_ : level - previous_ + midpoint_);
    first_ = false;
    previous_ = level;
    if (runLength_ != 0 && symbol == runSymbol_ && runLength_ < kMaxRunLength) {
      ++runLength_;
      return;
    }
    FlushRun();
    runSymbol_ = symbol;
    runLength_ = 1;
  }

  // `count` samples equal to the previous one (never the first): their symbol is m, and in
  // flat areas they extend the open run in one step, as `count` calls of Sample would.
  void Repeat(uint32_t count) {
    const auto symbol = static_cast<uint16_t>(midpoint_);
    while (count > 0) {
      if (runLength_ != 0 && symbol == runSymbol_ && runLength_ < kMaxRunLength) {
        const uint32_t take = std::min(count, kMaxRunLength - runLength_);
        runLength_ += take;
        count -= take;
        continue;
      }
      FlushRun();
      runSymbol_ = symbol;
      runLength_ = 1;
      --count;
    }
  }

  // Writes the open run and the end symbol; returns the channel's symbol count.
  uint16_t End() {
    FlushRun();
    out_[count_++] = kEndSymbol;
    histogram_[kEndSymbol] += 1;
    return count_;
  }

 private:
  void FlushRun() {
    if (runLength_ >= kMinEscapedRun) {
      out_[count_++] = escape_;
      out_[count_++] = static_cast<uint16_t>(runLength_);
      out_[count_++] = runSymbol_;
      histogram_[escape_] += 1;
      histogram_[runLength_] += 1;
      histogram_[runSymbol_] += 1;
    } else {
      for (uint32_t i = 0; i < runLength_; ++i) out_[count_++] = runSymbol_;
      histogram_[runSymbol_] += runLength_;
    }
    runLength_ = 0;
  }

  uint16_t* out_;
  uint32_t* histogram_;
  int32_t midpoint_;
  uint16_t escape_;
  uint16_t count_ = 0;
  bool first_ = true;
  int32_t previous_ = 0;
  uint16_t runSymbol_ = 0;
  uint32_t runLength_ = 0;
};

}  // namespace

int32_t QuantiseLevel(int32_t value, int32_t levels) {
  const double q = value / (256.0 / levels);
  if (q < 0) return 0;
  if (q > levels) return levels;
  return static_cast<int32_t>(std::floor(q + 0.5));
}

TileQuantiser::TileQuantiser(int32_t lumaLevels, int32_t chromaLevels, bool chromaSubsampling)
    : m_(std::max(lumaLevels, chromaLevels)), subsampling_(chromaSubsampling) {
  // The division per sample becomes a table look-up; the table holds exactly what the
  // double-precision rule gives for every possible component value.
  for (int32_t v = 0; v < 256; ++v) {
    luma_[v] = static_cast<uint8_t>(QuantiseLevel(v, lumaLevels));
    chroma_[v] = static_cast<uint8_t>(QuantiseLevel(v, chromaLevels));
  }
}

uint8_t TileQuantiser::LumaLevel(uint32_t pixel) const {
  const int32_t b = static_cast<int32_t>(pixel & 0xFF);
  const int32_t g = static_cast<int32_t>((pixel >> 8) & 0xFF);
  const int32_t r = static_cast<int32_t>((pixel >> 16) & 0xFF);
  return luma_[((66 * r + 129 * g + 25 * b) >> 8) + 16];
}

void TileQuantiser::ChromaLevels(int32_t r, int32_t g, int32_t b, uint8_t& cb, uint8_t& cr) const {
  const TileColour c = ConvertColour(r, g, b);
  cb = chroma_[c.cb];
  cr = chroma_[c.cr];
}

void CellColour(const uint32_t* frame, int32_t stride, int32_t width, int32_t height, int32_t x, int32_t y,
                int32_t rgb[3]) {
  // The weighted sums stay below 2^24, so they are exact in single precision, and their
  // single-precision quotient truncates to the integer quotient (its error is far below
  // 1 / 140): integer arithmetic gives the same colour.
  int32_t sum[3] = {0, 0, 0};
  int32_t weight = 0;
  if (x - 2 >= 1 && x + 2 < width && y - 2 >= 1 && y + 2 < height) {
#if defined(__SSE2__)
    // The 25 pixels' channels in 16-bit lanes: the weighted sums stay below 255 x 140 =
    // 35700, so unsigned 16-bit arithmetic holds them exactly. Per row, pixels x - 2 to x + 1
    // in one load (two pixels per half after widening) and pixel x + 2 alone.
    const __m128i zero = _mm_setzero_si128();
    __m128i pairs = zero;  // B, G, R, A of pixel 0 + pixel 2, then of pixel 1 + pixel 3
    __m128i fifth = zero;
    for (int32_t dy = 0; dy < 5; ++dy) {
      const uint32_t* row = frame + static_cast<ptrdiff_t>(y - 2 + dy) * stride + (x - 2);
      const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
      const auto* w = kCellWeight[dy];
      const __m128i w01 = _mm_set_epi16(static_cast<int16_t>(w[1]), static_cast<int16_t>(w[1]),
                                        static_cast<int16_t>(w[1]), static_cast<int16_t>(w[1]),
                                        static_cast<int16_t>(w[0]), static_cast<int16_t>(w[0]),
                                        static_cast<int16_t>(w[0]), static_cast<int16_t>(w[0]));
      const __m128i w23 = _mm_set_epi16(static_cast<int16_t>(w[3]), static_cast<int16_t>(w[3]),
                                        static_cast<int16_t>(w[3]), static_cast<int16_t>(w[3]),
                                        static_cast<int16_t>(w[2]), static_cast<int16_t>(w[2]),
                                        static_cast<int16_t>(w[2]), static_cast<int16_t>(w[2]));
      pairs = _mm_add_epi16(pairs, _mm_mullo_epi16(_mm_unpacklo_epi8(four, zero), w01));
      pairs = _mm_add_epi16(pairs, _mm_mullo_epi16(_mm_unpackhi_epi8(four, zero), w23));
      const __m128i last = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int32_t>(row[4])), zero);
      fifth = _mm_add_epi16(fifth, _mm_mullo_epi16(last, _mm_set1_epi16(static_cast<int16_t>(w[4]))));
    }
    const __m128i total = _mm_add_epi16(_mm_add_epi16(pairs, _mm_srli_si128(pairs, 8)), fifth);
    sum[0] = _mm_extract_epi16(total, 2);  // red
    sum[1] = _mm_extract_epi16(total, 1);
    sum[2] = _mm_extract_epi16(total, 0);
#else
    for (int32_t dy = 0; dy < 5; ++dy) {
      const uint32_t* row = frame + static_cast<ptrdiff_t>(y - 2 + dy) * stride + (x - 2);
      for (int32_t dx = 0; dx < 5; ++dx) {
        const uint32_t p = row[dx];
        const int32_t w = kCellWeight[dy][dx];
        sum[0] += w * static_cast<int32_t>((p >> 16) & 0xFF);
        sum[1] += w * static_cast<int32_t>((p >> 8) & 0xFF);
        sum[2] += w * static_cast<int32_t>(p & 0xFF);
      }
    }
#endif
    weight = kFullCellWeight;
  } else {
    for (int32_t dy = -2; dy <= 2; ++dy) {
      const int32_t sy = y + dy;
      if (sy < 1 || sy >= height) continue;
      for (int32_t dx = -2; dx <= 2; ++dx) {
        const int32_t sx = x + dx;
        if (sx < 1 || sx >= width) continue;
        const uint32_t p = frame[static_cast<ptrdiff_t>(sy) * stride + sx];
        const int32_t w = kCellWeight[dy + 2][dx + 2];
        sum[0] += w * static_cast<int32_t>((p >> 16) & 0xFF);
        sum[1] += w * static_cast<int32_t>((p >> 8) & 0xFF);
        sum[2] += w * static_cast<int32_t>(p & 0xFF);
        weight += w;
      }
    }
  }
  for (int32_t c = 0; c < 3; ++c) {
    // No pixel counted (a screen one pixel wide or high): 0/0, which the truncating
    // conversion turns into the lower bound.
    rgb[c] = weight == 0 ? 0 : std::clamp(sum[c] / weight, 0, 255);
  }
}

void EncodeTileSymbols(const uint32_t* frame, int32_t stride, int32_t width, int32_t height, const TileRect& rect,
                       const TileQuantiser& quantiser, TileSymbols& out, uint32_t* histogram) {
  const int32_t m = quantiser.Midpoint();
  const uint16_t escape = quantiser.Escape();
  ChannelWriter luma(out.channel[0], histogram, m, escape);
  ChannelWriter cb(out.channel[1], histogram, m, escape);
  ChannelWriter cr(out.channel[2], histogram, m, escape);
  const int32_t w = rect.Width();
  const int32_t h = rect.Height();

  if (w <= 0 || h <= 0) {
    out.count[0] = luma.End();
    out.count[1] = cb.End();
    out.count[2] = cr.End();
    return;
  }
  // Each channel is its own symbol sequence, so coding Y for the whole tile and then the
  // chroma gives the same three sequences as interleaving them pixel by pixel. A pixel equal
  // to the one coded before it has that one's levels: a run of such pixels only repeats the
  // sample, in one step.
  const uint32_t* first = frame + static_cast<ptrdiff_t>(rect.y0) * stride + rect.x0;
  uint32_t last = first[0];
  luma.Sample(quantiser.LumaLevel(last));
  for (int32_t y = 0, x = 1; y < h; ++y, x = 0) {
    const uint32_t* row = first + static_cast<ptrdiff_t>(y) * stride;
    while (x < w) {
      if (row[x] == last) {
        const int32_t same = 1 + FirstDifferentFrom(row + x + 1, last, w - x - 1);
        luma.Repeat(static_cast<uint32_t>(same));
        x += same;
        continue;
      }
      last = row[x++];
      luma.Sample(quantiser.LumaLevel(last));
    }
  }
  uint8_t levelCb = 0;
  uint8_t levelCr = 0;
  if (!quantiser.Subsampling()) {
    bool started = false;
    for (int32_t y = 0; y < h; ++y) {
      const uint32_t* row = first + static_cast<ptrdiff_t>(y) * stride;
      for (int32_t x = 0; x < w;) {
        if (started && row[x] == last) {
          const int32_t same = 1 + FirstDifferentFrom(row + x + 1, last, w - x - 1);
          cb.Repeat(static_cast<uint32_t>(same));
          cr.Repeat(static_cast<uint32_t>(same));
          x += same;
          continue;
        }
        last = row[x++];
        started = true;
        quantiser.ChromaLevels(static_cast<int32_t>((last >> 16) & 0xFF), static_cast<int32_t>((last >> 8) & 0xFF),
                               static_cast<int32_t>(last & 0xFF), levelCb, levelCr);
        cb.Sample(levelCb);
        cr.Sample(levelCr);
      }
    }
  } else {
    for (int32_t y = 0; y < h; y += 4) {
      for (int32_t x = 0; x < w; x += 4) {
        int32_t rgb[3];
        CellColour(frame, stride, width, height, rect.x0 + x, rect.y0 + y, rgb);
        quantiser.ChromaLevels(rgb[0], rgb[1], rgb[2], levelCb, levelCr);
        cb.Sample(levelCb);
        cr.Sample(levelCr);
      }
    }
  }
  out.count[0] = luma.End();
  out.count[1] = cb.End();
  out.count[2] = cr.End();
}

size_t PackTileSymbols(const TileSymbols& symbols, const HuffmanCode* codes, uint8_t* out) {
  // The bits BitWriter::Put would write, gathered in a 64-bit accumulator and stored 32 at a
  // time (big-endian, most significant bit first) instead of byte by byte. `pending` holds
  // the low `bits` bits not yet stored, fewer than 32 between codes, so a code of up to 32
  // bits always fits.
  uint64_t pending = 0;
  unsigned bits = 0;
  uint8_t* at = out;
  for (int32_t k = 0; k < 3; ++k) {
    const uint16_t* channel = symbols.channel[k];
    for (uint16_t i = 0; i < symbols.count[k]; ++i) {
      const HuffmanCode& code = codes[channel[i]];
      pending = (pending << code.length) | code.code;
      bits += code.length;
      if (bits >= 32) {
        bits -= 32;
        const auto word = static_cast<uint32_t>(pending >> bits);
        at[0] = static_cast<uint8_t>(word >> 24);
        at[1] = static_cast<uint8_t>(word >> 16);
        at[2] = static_cast<uint8_t>(word >> 8);
        at[3] = static_cast<uint8_t>(word);
        at += 4;
      }
    }
  }
  // The rest in whole bytes, the last one padded with zero bits; as with BitWriter::Flush a
  // stream ends with one byte even when it has no bits (a tile stream always has some).
  while (bits >= 8) {
    bits -= 8;
    *at++ = static_cast<uint8_t>(pending >> bits);
  }
  if (bits > 0 || at == out) *at++ = static_cast<uint8_t>(pending << (8 - bits));
  return static_cast<size_t>(at - out);
}

}  // namespace torvix

#include "codec/VideoEncoderTiles.h"

#include <algorithm>
#include <cmath>
#include <iterator>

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

constexpr int32_t kMaxTileSamples = kTileSize * kTileSize;
// Vector steps run over whole groups of sixteen samples; the arrays hold that much.
constexpr int32_t RoundUp16(int32_t count) { return (count + 15) & ~15; }

// The levels of one channel's samples in order, behind eight zero entries: the level before
// the first sample counts as 0, so that the first symbol, level + m, has the form of every
// later one, level - previous level + m.
struct ChannelLevels {
  ChannelLevels() { std::fill(storage, storage + 8, uint16_t{0}); }
  uint16_t* Levels() { return storage + 8; }
  alignas(16) uint16_t storage[8 + kMaxTileSamples + 16];
};

// A component as the weighted sum of a pixel's blue, green and red, shifted down by 8, plus an
// offset.
struct ComponentWeights {
  int16_t blue;
  int16_t green;
  int16_t red;
  int32_t offset;
};
constexpr ComponentWeights kLuma{25, 129, 66, 16};
constexpr ComponentWeights kBlueDifference{112, -74, -38, 128};
constexpr ComponentWeights kRedDifference{-18, -94, 112, 128};

// Levels of one component of `count` pixels (a multiple of 8; that many readable).
void ComponentLevels(const uint32_t* pixels, int32_t count, const ComponentWeights& w,
                     const TileQuantiser::LinearLevels& q, uint16_t* levels) {
#if defined(__SSE2__)
  // Blue and red are the low bytes of the pixel's two 16-bit halves, green and alpha those of
  // the pixel shifted by 8: one multiply-add each gives blue x wb + red x wr and green x wg.
  // The offset joins the sum before the shift ((v >> 8) + k is (v + 256k) >> 8). The
  // components (16 to 240) and their products with the levels (at most 127) stay within 16
  // bits.
  const __m128i lowBytes = _mm_set1_epi32(0x00FF00FF);
  const __m128i blueRed = _mm_set1_epi32(
      static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(w.red)) << 16 | static_cast<uint16_t>(w.blue)));
  const __m128i green = _mm_set1_epi32(static_cast<uint16_t>(w.green));
  const __m128i offset = _mm_set1_epi32(w.offset * 256);
  const __m128i scale = _mm_set1_epi16(static_cast<int16_t>(q.levels));
  const __m128i rounding = _mm_set1_epi16(static_cast<int16_t>(q.rounding));
  auto component4 = [&](const uint32_t* at) {
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i sum = _mm_add_epi32(_mm_madd_epi16(_mm_and_si128(px, lowBytes), blueRed),
                                      _mm_madd_epi16(_mm_and_si128(_mm_srli_epi32(px, 8), lowBytes), green));
    return _mm_srai_epi32(_mm_add_epi32(sum, offset), 8);
  };
  for (int32_t i = 0; i < count; i += 8) {
    const __m128i value = _mm_packs_epi32(component4(pixels + i), component4(pixels + i + 4));
    const __m128i level = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(value, scale), rounding), 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(levels + i), level);
  }
#else
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t p = pixels[i];
    const int32_t sum = w.blue * static_cast<int32_t>(p & 0xFF) + w.green * static_cast<int32_t>((p >> 8) & 0xFF) +
                        w.red * static_cast<int32_t>((p >> 16) & 0xFF);
    const int32_t value = (sum >> 8) + w.offset;
    levels[i] = static_cast<uint16_t>((value * q.levels + q.rounding) >> 8);
  }
#endif
}

// Writes the symbols of a channel whose `count` samples have `levels` (levels[-1] is 0, and
// the levels up to the next multiple of 16 are readable) with the run coding, adds them to
// `histogram` and returns the symbol count. A tile's channel has at most 256 samples, so no
// run reaches the longest a run escape can count.
uint16_t WriteChannel(const uint16_t* levels, int32_t count, int32_t m, uint16_t escape, uint16_t* out,
                      uint32_t* histogram) {
  if (count == 0) {
    out[0] = kEndSymbol;
    histogram[kEndSymbol] += 1;
    return 1;
  }
  alignas(16) uint16_t storage[8 + kMaxTileSamples + 16];
  uint16_t* symbols = storage + 8;
  const int32_t steps = RoundUp16(count);
  // Where a run starts: bit i for each sample whose symbol differs from the one before it,
  // and bit `count`, which ends the last run.
  uint64_t starts[kMaxTileSamples / 64 + 1] = {};
#if defined(__SSE2__)
  const __m128i midpoint = _mm_set1_epi16(static_cast<int16_t>(m));
  for (int32_t i = 0; i < steps; i += 8) {
    const __m128i level = _mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + i));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + i - 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(symbols + i), _mm_add_epi16(_mm_sub_epi16(level, before), midpoint));
  }
  symbols[-1] = static_cast<uint16_t>(levels[0] - levels[-1] + m);  // sample 0 starts the first run anyway
  for (int32_t i = 0; i < steps; i += 16) {
    auto same8 = [symbols](int32_t at) {
      return _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(symbols + at)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(symbols + at - 1)));
    };
    const auto differs = static_cast<uint64_t>(~_mm_movemask_epi8(_mm_packs_epi16(same8(i), same8(i + 8))) & 0xFFFF);
    starts[i / 64] |= differs << (i % 64);
  }
  const int32_t last = count / 64;
  starts[last] &= (uint64_t{1} << (count % 64)) - 1;  // symbols past the end
  for (int32_t word = last + 1; word < static_cast<int32_t>(std::size(starts)); ++word) starts[word] = 0;
#else
  for (int32_t i = 0; i < count; ++i) symbols[i] = static_cast<uint16_t>(levels[i] - levels[i - 1] + m);
  for (int32_t i = 1; i < count; ++i) {
    if (symbols[i] != symbols[i - 1]) starts[i / 64] |= uint64_t{1} << (i % 64);
  }
#endif
  starts[count / 64] |= uint64_t{1} << (count % 64);
  uint16_t* at = out;
  int32_t start = 0;
  for (int32_t word = 0; word <= count / 64; ++word) {
    for (uint64_t bits = starts[word]; bits != 0; bits &= bits - 1) {
      const int32_t end = word * 64 + __builtin_ctzll(bits);
      const uint16_t symbol = symbols[start];
      const auto length = static_cast<uint32_t>(end - start);
      start = end;
      if (length >= kMinEscapedRun) {
        at[0] = escape;
        at[1] = static_cast<uint16_t>(length);
        at[2] = symbol;
        at += 3;
        histogram[escape] += 1;
        histogram[length] += 1;
        histogram[symbol] += 1;
        continue;
      }
      // A short run as sixteen copies, of which the next run overwrites the rest: the
      // channel's room (288) exceeds its longest content (257) by more than that.
#if defined(__SSE2__)
      const __m128i copies = _mm_set1_epi16(static_cast<int16_t>(symbol));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at), copies);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 8), copies);
#else
      for (uint32_t i = 0; i < length; ++i) at[i] = symbol;
#endif
      at += length;
      histogram[symbol] += length;
    }
  }
  *at++ = kEndSymbol;
  histogram[kEndSymbol] += 1;
  return static_cast<uint16_t>(at - out);
}

#if defined(__SSE2__)
// The colours of the four cells at (x, y), (x + 4, y), (x + 8, y) and (x + 12, y) as pixels
// (blue, green, red; the fourth byte is meaningless), when all their 5 x 5 windows lie where
// pixels count (1 <= x - 2, x + 14 < width, 1 <= y - 2, y + 2 < height). The weight
// 8 - |dx| - |dy| is (4 - |dx|) + (4 - |dy|), so a window's sum is, over its five columns,
// 4 - |dx| times the column's plain sum plus the column's sum weighted by 4 - |dy|: two sums
// per column, shared by the neighbouring cells. Channels in 16-bit lanes, two pixels per
// register; the sums stay below 255 x 140 = 35700, where (sum x 3745) >> 19 is sum / 140.
void CellRowColours(const uint32_t* frame, int32_t stride, int32_t x, int32_t y, uint32_t colours[4]) {
  const __m128i zero = _mm_setzero_si128();
  const uint32_t* top = frame + static_cast<ptrdiff_t>(y - 2) * stride + (x - 2);
  // Column pair k: columns x - 2 + 2k and x - 1 + 2k; pair 8: column x + 14 in its low half.
  __m128i plain[9];
  __m128i weighted[9];
  auto columnSums = [&](int32_t k, __m128i (&rows)[5]) {
    const __m128i outer = _mm_add_epi16(rows[0], rows[4]);
    const __m128i inner = _mm_add_epi16(rows[1], rows[3]);
    plain[k] = _mm_add_epi16(_mm_add_epi16(outer, inner), rows[2]);
    // 2 x outer + 3 x inner + 4 x middle
    weighted[k] =
        _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(plain[k], plain[k]), inner), _mm_add_epi16(rows[2], rows[2]));
  };
  for (int32_t group = 0; group < 4; ++group) {
    __m128i low[5];
    __m128i high[5];
    for (int32_t r = 0; r < 5; ++r) {
      const __m128i four =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + static_cast<ptrdiff_t>(r) * stride + 4 * group));
      low[r] = _mm_unpacklo_epi8(four, zero);
      high[r] = _mm_unpackhi_epi8(four, zero);
    }
    columnSums(2 * group, low);
    columnSums(2 * group + 1, high);
  }
  __m128i last[5];
  for (int32_t r = 0; r < 5; ++r) {
    last[r] = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int32_t>(top[static_cast<ptrdiff_t>(r) * stride + 16])),
                                zero);
  }
  columnSums(8, last);
  // Column weights 2, 3 (pair 2c), 4, 3 (pair 2c + 1), 2 (low half of pair 2c + 2).
  const __m128i outer = _mm_set_epi16(3, 3, 3, 3, 2, 2, 2, 2);
  const __m128i inner = _mm_set_epi16(3, 3, 3, 3, 4, 4, 4, 4);
  __m128i sums[4];
  for (int32_t c = 0; c < 4; ++c) {
    __m128i t = _mm_add_epi16(_mm_mullo_epi16(plain[2 * c], outer), _mm_mullo_epi16(plain[2 * c + 1], inner));
    t = _mm_add_epi16(t, _mm_add_epi16(weighted[2 * c], weighted[2 * c + 1]));
    t = _mm_add_epi16(t, _mm_srli_si128(t, 8));
    sums[c] = _mm_add_epi16(t, _mm_add_epi16(_mm_add_epi16(plain[2 * c + 2], plain[2 * c + 2]), weighted[2 * c + 2]));
  }
  const __m128i reciprocal = _mm_set1_epi16(3745);
  auto divide = [&](__m128i a, __m128i b) {
    return _mm_srli_epi16(_mm_mulhi_epu16(_mm_unpacklo_epi64(a, b), reciprocal), 3);
  };
  _mm_storeu_si128(reinterpret_cast<__m128i*>(colours),
                   _mm_packus_epi16(divide(sums[0], sums[1]), divide(sums[2], sums[3])));
}
#endif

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
  lumaLinear_ = LinearFormOf(luma_, lumaLevels);
  chromaLinear_ = LinearFormOf(chroma_, chromaLevels);
}

TileQuantiser::LinearLevels TileQuantiser::LinearFormOf(const uint8_t (&table)[256], int32_t levels) {
  // The rounding that reproduces the table for every value; for the round-off of 256 / n in
  // double precision that is not always 128 (n = 93 needs 127, for one).
  for (int32_t rounding = 0; rounding < 256; ++rounding) {
    bool exact = true;
    for (int32_t v = 0; v < 256 && exact; ++v) exact = ((v * levels + rounding) >> 8) == table[v];
    if (exact) return {static_cast<uint16_t>(levels), static_cast<uint16_t>(rounding)};
  }
  return {static_cast<uint16_t>(levels), 128};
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
  const int32_t w = std::max(rect.Width(), 0);
  const int32_t h = std::max(rect.Height(), 0);
  const int32_t count = w * h;
  const uint32_t* first = frame + static_cast<ptrdiff_t>(rect.y0) * stride + rect.x0;
  // Each channel is its own symbol sequence: the levels of all its samples first, then the
  // symbols and runs. A whole-width tile's rows are read from the frame; a narrower one's
  // rows are joined first, zeros behind them for the last vector step.
  alignas(16) uint32_t joined[kMaxTileSamples + 16];
  if (w != kTileSize && count > 0) {
    for (int32_t y = 0; y < h; ++y) {
      const uint32_t* row = first + static_cast<ptrdiff_t>(y) * stride;
      std::copy(row, row + w, joined + y * w);
    }
    std::fill(joined + count, joined + RoundUp16(count), 0u);
  }
  auto levelsOf = [&](const ComponentWeights& weights, const TileQuantiser::LinearLevels& linear, ChannelLevels& into) {
    if (w == kTileSize) {
      for (int32_t y = 0; y < h; ++y) {
        ComponentLevels(first + static_cast<ptrdiff_t>(y) * stride, kTileSize, weights, linear,
                        into.Levels() + y * kTileSize);
      }
    } else if (count > 0) {
      ComponentLevels(joined, RoundUp16(count), weights, linear, into.Levels());
    }
  };
  ChannelLevels luma;
  levelsOf(kLuma, quantiser.LumaLinear(), luma);
  out.count[0] = WriteChannel(luma.Levels(), count, m, escape, out.channel[0], histogram);

  ChannelLevels cb;
  ChannelLevels cr;
  int32_t samples = count;
  if (!quantiser.Subsampling()) {
    levelsOf(kBlueDifference, quantiser.ChromaLinear(), cb);
    levelsOf(kRedDifference, quantiser.ChromaLinear(), cr);
  } else {
    // One sample per 4 x 4 cell, the cell's weighted average around its first pixel; the
    // averages as pixels, whose chroma levels then come like those of pixels.
    alignas(16) uint32_t cells[16];
    const int32_t cellsAcross = (w + 3) / 4;
    samples = 0;
    for (int32_t y = 0; y < h; y += 4, samples += cellsAcross) {
      const int32_t sy = rect.y0 + y;
#if defined(__SSE2__)
      if (cellsAcross == 4 && rect.x0 - 2 >= 1 && rect.x0 + 14 < width && sy - 2 >= 1 && sy + 2 < height) {
        CellRowColours(frame, stride, rect.x0, sy, cells + samples);
        continue;
      }
#endif
      for (int32_t c = 0; c < cellsAcross; ++c) {
        int32_t rgb[3];
        CellColour(frame, stride, width, height, rect.x0 + 4 * c, sy, rgb);
        cells[samples + c] =
            static_cast<uint32_t>(rgb[0]) << 16 | static_cast<uint32_t>(rgb[1]) << 8 | static_cast<uint32_t>(rgb[2]);
      }
    }
    std::fill(cells + samples, cells + RoundUp16(samples), 0u);
    ComponentLevels(cells, RoundUp16(samples), kBlueDifference, quantiser.ChromaLinear(), cb.Levels());
    ComponentLevels(cells, RoundUp16(samples), kRedDifference, quantiser.ChromaLinear(), cr.Levels());
  }
  out.count[1] = WriteChannel(cb.Levels(), samples, m, escape, out.channel[1], histogram);
  out.count[2] = WriteChannel(cr.Levels(), samples, m, escape, out.channel[2], histogram);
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

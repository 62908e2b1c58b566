// Raw bytes as a coded screen frame, the way the viewer hands the joined slices to its
// decoder. One pool and two small decoders (one per chroma mode, screens with clipped edge
// tiles) live across inputs like a session's, so every input also meets the state left by
// the ones before it. A refused frame must leave the picture exactly as it was; an accepted
// one may only name rectangles inside the picture.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/VideoDecoder.h"

namespace {

torvix::BlockPool& Pool() {
  static torvix::BlockPool pool;
  return pool;
}

torvix::VideoDecoder& Decoder(bool subsampled) {
  static torvix::VideoDecoder withCells(torvix::ScreenInfo{0, 0, 0, 40, 37}, {16, 16, true, false}, Pool());
  static torvix::VideoDecoder fullChroma(torvix::ScreenInfo{0, 0, 0, 50, 20}, {7, 3, false, false}, Pool());
  return subsampled ? withCells : fullChroma;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  torvix::VideoDecoder& decoder = Decoder((data[0] & 1) != 0);
  const size_t pixels = size_t(decoder.Width()) * size_t(decoder.Height());
  const std::vector<uint32_t> before(decoder.Picture(), decoder.Picture() + pixels);
  // Slices of up to 16000 bytes, as the session appends them.
  for (size_t pos = 1; pos < size; pos += 16000) decoder.AppendInput(data + pos, std::min<size_t>(16000, size - pos));
  if (!decoder.DecodeFrame()) {
    if (std::memcmp(before.data(), decoder.Picture(), pixels * 4) != 0 || !decoder.ChangedRects().empty()) std::abort();
    return 0;
  }
  for (const torvix::ChangedRect& r : decoder.ChangedRects()) {
    if (r.x0 < 0 || r.y0 < 0 || r.x1 > decoder.Width() || r.y1 > decoder.Height() || r.x0 >= r.x1 || r.y0 >= r.y1) {
      std::abort();
    }
  }
  return 0;
}

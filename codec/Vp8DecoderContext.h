// VP8 decoding over libvpx: the camera stream of the device viewer and the picture holder of
// the screen stream's VP8 mode.
//
// Contract:
// - `Init` opens a VP8 decoder for an announced picture size and allocates the collection
//   buffer (width x height x 8 bytes) and the output picture (width x height pixels, 0xAARRGGBB
//   with blue in the lowest byte). The size comes from the partner and is refused outside
//   1..kMaxSide per side; a failed Init keeps the libvpx error code and leaves the context
//   unusable (every later call does nothing).
// - The owner appends the chunks of one coded picture with `Append` and calls `DecodeCollected`
//   on its last chunk; that decodes, converts the first decoded picture into the output and
//   empties the collection. A decode error or a missing picture leaves the output unchanged.
// - One thread at a time; the context has no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace torvix {

// Fills width x height pixels of `out` (row stride `outStride` pixels) from an I420 picture
// whose planes each have their own stride; chroma is taken at (x / 2, y / 2).
void ConvertI420ToBgra(const uint8_t* yPlane, int yStride, const uint8_t* uPlane, int uStride,
                       const uint8_t* vPlane, int vStride, int width, int height, uint32_t* out,
                       int outStride);

class Vp8DecoderContext {
 public:
  static constexpr int kMaxSide = 4096;

  Vp8DecoderContext();
  ~Vp8DecoderContext();
  Vp8DecoderContext(const Vp8DecoderContext&) = delete;
  Vp8DecoderContext& operator=(const Vp8DecoderContext&) = delete;

  // `fourcc` must be "VP80". Tears down a previous set-up first.
  bool Init(std::string_view fourcc, int width, int height, int timeBaseNumerator, int timeBaseDenominator);
  // Closes the decoder and frees the buffers (what a new stream announcement does first).
  void Close();

  bool IsReady() const { return codec_ != nullptr; }
  // The libvpx error code of the last failed Init or decode call (0 when none failed).
  int LastError() const { return lastError_; }

  // False, appending nothing, when the context is unusable or the bytes would not fit.
  bool Append(const uint8_t* data, size_t length);
  size_t CollectedBytes() const { return collected_; }
  // Forgets the bytes collected so far (a picture that lost a chunk).
  void DropCollected() { collected_ = 0; }
  // True when a picture was decoded and converted into the output.
  bool DecodeCollected();

  int Width() const { return width_; }
  int Height() const { return height_; }
  int TimeBaseNumerator() const { return timeBaseNumerator_; }
  int TimeBaseDenominator() const { return timeBaseDenominator_; }
  const uint32_t* Output() const { return output_.data(); }

 private:
  struct Codec;

  std::unique_ptr<Codec> codec_;
  int lastError_ = 0;
  int width_ = 0;
  int height_ = 0;
  int timeBaseNumerator_ = 0;
  int timeBaseDenominator_ = 0;
  std::unique_ptr<uint8_t[]> input_;
  size_t inputSize_ = 0;
  size_t collected_ = 0;
  std::vector<uint32_t> output_;
};

}  // namespace torvix

/*
 * Copies a screen rectangle into memory and answers questions about its pixels in screen
 * coordinates. Take fills the pixel array, At translates a screen position into an index, and
 * CountDiffering and DifferingBox compare the pixels At returns with a background colour through
 * Distance. Keep writes the same pixels as a PNG file and does not change the shot. A failed
 * capture is not reported: its pixels stay black.
 */
#include "tests/ui/display/ScreenPixels.h"

#include <wincodec.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/win/WinHandle.h"
#include "core/win/WinText.h"
#include "ui/win/ProcessUi.h"

namespace torvix::test {

std::string ToString(const Rgb& c) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X%02X%02X", c.r, c.g, c.b);
  return text;
}

int Distance(const Rgb& a, const Rgb& b) {
  // The channels are promoted to int, so a difference can be negative without wrapping. (10, 20,
  // 30) and (12, 15, 30) differ by 2, 5 and 0, which gives 5.
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

ScreenShot ScreenShot::Take(const PixelRect& area) {
  ScreenShot shot;
  shot.area_ = area;
  const int w = area.Width();
  const int h = area.Height();
  // Sized before anything can fail, so At stays within the array even if the capture does not
  // succeed. An area without width or height gives an empty array.
  shot.pixels_.assign(static_cast<size_t>(std::max(0, w)) * static_cast<size_t>(std::max(0, h)), 0);
  if (w <= 0 || h <= 0) return shot;
  WindowDc screen(nullptr);
  UniqueMemoryDc memory(::CreateCompatibleDC(screen.Get()));
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = w;
  // A negative height makes the bitmap top-down, so its rows lie in the order At expects.
  info.bmiHeader.biHeight = -h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  UniqueGdiObject bitmap(::CreateDIBSection(screen.Get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!bitmap || bits == nullptr) return shot;
  // The old object is put back at the end because GDI cannot delete a bitmap that is still
  // selected, and `bitmap` is destroyed before `memory`.
  HGDIOBJ old = ::SelectObject(memory.Get(), bitmap.Get());
  ::BitBlt(memory.Get(), 0, 0, w, h, screen.Get(), area.left, area.top, SRCCOPY);
  ::GdiFlush();
  const auto* p = static_cast<const uint32_t*>(bits);
  // The high byte of such a pixel has no defined content, so it is cleared.
  for (size_t i = 0; i < shot.pixels_.size(); ++i) shot.pixels_[i] = p[i] & 0x00FFFFFF;
  ::SelectObject(memory.Get(), old);
  return shot;
}

bool ScreenShot::Contains(int32_t x, int32_t y) const {
  return x >= area_.left && x < area_.right && y >= area_.top && y < area_.bottom;
}

Rgb ScreenShot::At(int32_t x, int32_t y) const {
  // Positions outside the shot read as black, which the counting functions below then compare like
  // real pixels.
  if (!Contains(x, y)) return {};
  // In a shot 200 wide with its corner at (100, 50), the pixel (103, 52) has index 2 * 200 + 3 =
  // 403.
  const uint32_t v = pixels_[static_cast<size_t>(y - area_.top) * static_cast<size_t>(Width()) + static_cast<size_t>(x - area_.left)];
  return Rgb{static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

std::string ScreenShot::Keep(const std::string& name, uint32_t dpi) const {
  const char* run = std::getenv("TORVIX_RUN_DIR");
  IWICImagingFactory* factory = WicFactory();
  if (run == nullptr || *run == '\0' || factory == nullptr || pixels_.empty()) return {};
  // The harness's folder is a host path; Wine reaches it through drive Z:.
  std::string folder = run;
  // "/tmp/run" becomes "Z:\tmp\run\screenshots".
  if (folder[0] == '/') folder = "Z:" + folder;
  std::replace(folder.begin(), folder.end(), '/', '\\');
  folder += "\\screenshots";
  ::CreateDirectoryW(Utf8ToWideString(folder).c_str(), nullptr);
  const std::string path = folder + "\\" + name + "-" + std::to_string(dpi) + "dpi.png";

  std::vector<uint32_t> opaque(pixels_);
  // The stored pixels have a zero high byte, which a BGRA picture would show as fully transparent.
  for (uint32_t& v : opaque) v |= 0xFF000000;
  ComPtr<IWICBitmap> bitmap;
  ComPtr<IWICStream> stream;
  ComPtr<IWICBitmapEncoder> encoder;
  ComPtr<IWICBitmapFrameEncode> frame;
  WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
  // The order is WIC's: the stream is opened before the encoder uses it, size and format are set
  // before the pixels are written, and the frame is committed before the encoder. The first
  // failure ends the chain.
  if (FAILED(factory->CreateBitmapFromMemory(Width(), Height(), GUID_WICPixelFormat32bppBGRA, Width() * 4,
                                             static_cast<UINT>(opaque.size() * 4), reinterpret_cast<BYTE*>(opaque.data()),
                                             bitmap.Put())) ||
      FAILED(factory->CreateStream(stream.Put())) ||
      FAILED(stream->InitializeFromFilename(Utf8ToWideString(path).c_str(), GENERIC_WRITE)) ||
      FAILED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.Put())) ||
      FAILED(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache)) ||
      FAILED(encoder->CreateNewFrame(frame.Put(), nullptr)) || FAILED(frame->Initialize(nullptr)) ||
      FAILED(frame->SetSize(Width(), Height())) || FAILED(frame->SetPixelFormat(&format)) ||
      FAILED(frame->WriteSource(bitmap.Get(), nullptr)) || FAILED(frame->Commit()) || FAILED(encoder->Commit())) {
    return {};
  }
  return path;
}

int CountDiffering(const ScreenShot& shot, const PixelRect& r, const Rgb& background, int tolerance) {
  int n = 0;
  for (int32_t y = r.top; y < r.bottom; ++y) {
    for (int32_t x = r.left; x < r.right; ++x) n += Distance(shot.At(x, y), background) > tolerance ? 1 : 0;
  }
  return n;
}

PixelRect DifferingBox(const ScreenShot& shot, const PixelRect& r, const Rgb& background, int tolerance) {
  // Starts inside out so that the first hit sets all four edges. For a 10 x 10 area at the origin
  // it is {10, 10, 0, 0}, and a single hit at (3, 4) makes it {3, 4, 4, 5}, since right and bottom
  // are exclusive.
  PixelRect box{r.right, r.bottom, r.left, r.top};
  for (int32_t y = r.top; y < r.bottom; ++y) {
    for (int32_t x = r.left; x < r.right; ++x) {
      if (Distance(shot.At(x, y), background) <= tolerance) continue;
      box.left = std::min(box.left, x);
      box.top = std::min(box.top, y);
      box.right = std::max(box.right, x + 1);
      box.bottom = std::max(box.bottom, y + 1);
    }
  }
  // Without a hit the box is still inside out. One axis is enough to test, as a hit changes both.
  if (box.left >= box.right) return PixelRect{};
  return box;
}

}  // namespace torvix::test

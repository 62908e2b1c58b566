/*
 * Makes picture files as byte strings in memory. EncodePicture fills a pixel array with one colour
 * and passes it to EncodePixels, which runs it through a WIC encoder into a memory stream and
 * copies the bytes out; that path needs a factory from WicFactory. Bmp24 writes its headers and
 * pixels itself and needs no WIC.
 */
#include "tests/ui/gallery/GalleryPictures.h"

#include <objbase.h>
#include <wincodec.h>

#include "core/win/WinHandle.h"
#include "ui/win/ProcessUi.h"

namespace torvix::gallery {

std::string EncodePixels(const GUID& container, uint32_t width, uint32_t height, const std::vector<uint32_t>& pixels) {
  IWICImagingFactory* factory = WicFactory();
  // The product is taken in size_t so that it cannot wrap at 32 bits before it is compared.
  if (factory == nullptr || pixels.size() != size_t{width} * height) return {};
  ComPtr<IWICBitmap> bitmap;
  if (FAILED(factory->CreateBitmapFromMemory(width, height, GUID_WICPixelFormat32bppBGRA, width * 4,
                                             static_cast<UINT>(pixels.size() * 4),
                                             reinterpret_cast<BYTE*>(const_cast<uint32_t*>(pixels.data())), bitmap.Put()))) {
    return {};
  }
  ComPtr<IStream> stream;
  ComPtr<IWICBitmapEncoder> encoder;
  ComPtr<IWICBitmapFrameEncode> frame;
  if (FAILED(::CreateStreamOnHGlobal(nullptr, TRUE, stream.Put())) ||
      FAILED(factory->CreateEncoder(container, nullptr, encoder.Put())) ||
      FAILED(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache)) ||
      FAILED(encoder->CreateNewFrame(frame.Put(), nullptr)) || FAILED(frame->Initialize(nullptr)) ||
      FAILED(frame->SetSize(width, height))) {
    return {};
  }
  // SetPixelFormat may replace this with the nearest format the container supports, so the pixels
  // are converted to what comes back.
  WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
  frame->SetPixelFormat(&format);
  ComPtr<IWICBitmapSource> source;
  if (FAILED(WICConvertBitmapSource(format, bitmap.Get(), source.Put())) || FAILED(frame->WriteSource(source.Get(), nullptr)) ||
      FAILED(frame->Commit()) || FAILED(encoder->Commit())) {
    return {};
  }
  HGLOBAL memory = nullptr;
  if (FAILED(::GetHGlobalFromStream(stream.Get(), &memory))) return {};
  STATSTG stat{};
  // The stream's size counts, as the memory block behind it may be larger. The block belongs to
  // the stream and is not freed here.
  stream->Stat(&stat, STATFLAG_NONAME);
  const void* bytes = ::GlobalLock(memory);
  std::string out(static_cast<const char*>(bytes), static_cast<size_t>(stat.cbSize.QuadPart));
  ::GlobalUnlock(memory);
  return out;
}

std::string EncodePicture(const GUID& container, uint32_t width, uint32_t height, uint32_t argb) {
  return EncodePixels(container, width, height, std::vector<uint32_t>(size_t{width} * height, argb));
}

std::string Bmp24(uint32_t width, uint32_t height, uint32_t rgb) {
  // BMP rows are padded to a multiple of 4 bytes: 5 pixels take 15 bytes, and (15 + 3) & ~3 = 16.
  const uint32_t row = (width * 3 + 3) & ~3u;
  const uint32_t size = 54 + row * height;
  std::string out(size, '\0');
  auto put16 = [&](size_t at, uint32_t v) { out[at] = char(v & 0xFF); out[at + 1] = char((v >> 8) & 0xFF); };
  auto put32 = [&](size_t at, uint32_t v) { put16(at, v & 0xFFFF); put16(at + 2, v >> 16); };
  out[0] = 'B';
  out[1] = 'M';
  put32(2, size);
  put32(10, 54);
  put32(14, 40);
  put32(18, width);
  put32(22, height);
  put16(26, 1);
  put16(28, 24);
  put32(34, row * height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // Bytes go blue, green, red: 0x3050D0 is stored as D0 50 30.
      const size_t at = 54 + size_t{y} * row + size_t{x} * 3;
      out[at] = char(rgb & 0xFF);
      out[at + 1] = char((rgb >> 8) & 0xFF);
      out[at + 2] = char((rgb >> 16) & 0xFF);
    }
  }
  return out;
}

}  // namespace torvix::gallery

/*
 * Turns encoded pictures into 32-bit DIB sections through WIC. The loaders differ in where the
 * bytes come from and how the decoder is chosen; all end in BitmapFromSource, which converts the
 * first frame and copies its pixels. A failed step returns an empty bitmap, and the RAII holders
 * release whatever was made before it.
 */
#include "ui/win/ImageLoading.h"

#include <wincodec.h>

#include <limits>

#include "core/win/WinText.h"
#include "ui/PictureGeometry.h"
#include "ui/win/ProcessUi.h"
#include "ui/win/Toolkit.h"

namespace torvix {
namespace {

UniqueBitmap BitmapFromSource(IWICBitmapSource* source) {
  IWICImagingFactory* factory = WicFactory();
  UINT width = 0;
  UINT height = 0;
  if (factory == nullptr || FAILED(source->GetSize(&width, &height))) return {};
  // The byte count is checked before anything is allocated. The LONG limits are needed as well,
  // because BITMAPINFOHEADER holds signed sizes and the height is negated below.
  const std::optional<uint32_t> bytes = Bitmap32Bytes(width, height);
  if (!bytes || width > static_cast<UINT>(std::numeric_limits<LONG>::max()) ||
      height > static_cast<UINT>(std::numeric_limits<LONG>::max())) {
    return {};
  }
  ComPtr<IWICFormatConverter> converter;
  if (FAILED(factory->CreateFormatConverter(converter.Put())) ||
      FAILED(converter->Initialize(source, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom))) {
    return {};
  }
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = static_cast<LONG>(width);
  // A negative height makes the DIB top-down, matching the row order in which CopyPixels writes.
  info.bmiHeader.biHeight = -static_cast<LONG>(height);
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  WindowDc screen(nullptr);
  UniqueBitmap bitmap(::CreateDIBSection(screen.Get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!bitmap || bits == nullptr) return {};
  // Rows of 32-bit pixels need no padding, so the stride is exactly width * 4: 3 pixels give 12
  // bytes. WIC may decode only now, so damaged picture data can still fail here.
  if (FAILED(converter->CopyPixels(nullptr, width * 4, *bytes, static_cast<BYTE*>(bits)))) return {};
  return bitmap;
}

UniqueBitmap FirstFrame(IWICBitmapDecoder* decoder) {
  ComPtr<IWICBitmapFrameDecode> frame;
  if (FAILED(decoder->GetFrame(0, frame.Put()))) return {};
  return BitmapFromSource(frame.Get());
}

// The stream reads the caller's bytes in place, so they must stay valid until the pixels are
// copied. Null, empty or over-long input gives an empty stream.
ComPtr<IWICStream> MemoryStream(const void* bytes, size_t length) {
  ComPtr<IWICStream> stream;
  IWICImagingFactory* factory = WicFactory();
  if (factory == nullptr || bytes == nullptr || length == 0 || length > std::numeric_limits<DWORD>::max()) return stream;
  if (FAILED(factory->CreateStream(stream.Put())) ||
      FAILED(stream->InitializeFromMemory(static_cast<BYTE*>(const_cast<void*>(bytes)), static_cast<DWORD>(length)))) {
    stream.Reset();
  }
  return stream;
}

}  // namespace

UniqueBitmap LoadBitmapFromFile(const std::string& path) {
  IWICImagingFactory* factory = WicFactory();
  ComPtr<IWICBitmapDecoder> decoder;
  if (factory == nullptr || FAILED(factory->CreateDecoderFromFilename(Utf8ToWideString(path).c_str(), nullptr, GENERIC_READ,
                                                                      WICDecodeMetadataCacheOnDemand, decoder.Put()))) {
    return {};
  }
  return FirstFrame(decoder.Get());
}

UniqueBitmap LoadBitmapFromMemory(const void* bytes, size_t length) {
  ComPtr<IWICStream> stream = MemoryStream(bytes, length);
  ComPtr<IWICBitmapDecoder> decoder;
  // A stream exists only if MemoryStream found the factory, so it is not tested again.
  if (!stream || FAILED(WicFactory()->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                                              decoder.Put()))) {
    return {};
  }
  return FirstFrame(decoder.Get());
}

UniqueBitmap LoadPartnerPicture(const void* bytes, size_t length) {
  // The limits are checked on the raw bytes, before WIC sees them.
  const std::optional<ImageDimensions> size = CheckPartnerPicture(static_cast<const uint8_t*>(bytes), length);
  if (!size) return {};
  ComPtr<IWICStream> stream = MemoryStream(bytes, length);
  ComPtr<IWICBitmapDecoder> decoder;
  if (!stream || FAILED(WicFactory()->CreateDecoder(GUID_ContainerFormatPng, nullptr, decoder.Put())) ||
      FAILED(decoder->Initialize(stream.Get(), WICDecodeMetadataCacheOnDemand))) {
    return {};
  }
  ComPtr<IWICBitmapFrameDecode> frame;
  UINT width = 0;
  UINT height = 0;
  // The decoder must report the same size as the check did; otherwise the limits would not hold
  // for the bitmap allocated next.
  if (FAILED(decoder->GetFrame(0, frame.Put())) || FAILED(frame->GetSize(&width, &height)) || width != size->width ||
      height != size->height) {
    return {};
  }
  return BitmapFromSource(frame.Get());
}

UniqueBitmap LoadBitmapFromResource(int id) {
  HMODULE module = ToolkitInstance();
  HRSRC resource = ::FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10));  // RT_RCDATA
  if (resource == nullptr) return {};
  HGLOBAL loaded = ::LoadResource(module, resource);
  const void* bytes = loaded != nullptr ? ::LockResource(loaded) : nullptr;
  // A resource that could not be loaded arrives as null and is refused by MemoryStream.
  return LoadBitmapFromMemory(bytes, ::SizeofResource(module, resource));
}

}  // namespace torvix

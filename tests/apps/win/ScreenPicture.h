// The screen as the test sees it (a GDI copy of the whole virtual screen's primary area)
// and pictures kept as PNG files in the test run's screenshots folder.
#pragma once

#include <windows.h>
#include <wincodec.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/win/WinHandle.h"
#include "core/win/WinText.h"
#include "tests/net/win/NetFakes.h"

namespace torvix::test {

// width x height pixels 0xAARRGGBB from the screen's top-left corner, alpha forced opaque.
inline std::vector<uint32_t> Screenshot(int32_t width, int32_t height) {
  std::vector<uint32_t> pixels;
  HDC screen = ::GetDC(nullptr);
  if (screen == nullptr) return pixels;
  HDC memory = ::CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  // A negative height makes the bitmap top-down, so the first pixel copied out is the top-left
  // one; a positive height would give the rows bottom-up.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  // The bitmap owns the memory behind `bits`, so the pixels are copied out before DeleteObject.
  HBITMAP bitmap = ::CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap != nullptr && bits != nullptr) {
    HGDIOBJ old = ::SelectObject(memory, bitmap);
    // CAPTUREBLT brings layered windows into the copy as well. If the copy fails, `pixels` stays
    // empty.
    if (::BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY | CAPTUREBLT)) {
      ::GdiFlush();
      const auto* p = static_cast<const uint32_t*>(bits);
      // Rows of 32-bit pixels have no padding, so the whole picture is one run of width * height
      // values.
      pixels.assign(p, p + size_t(width) * size_t(height));
      // GDI does not define the top byte of a BI_RGB pixel; unset, it could make the PNG
      // transparent.
      for (uint32_t& v : pixels) v |= 0xFF000000u;
    }
    ::SelectObject(memory, old);
    ::DeleteObject(bitmap);
  }
  ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screen);
  return pixels;
}

// The run's screenshots folder (created), as a Windows path ending in "\".
inline std::string ScreenshotFolder() {
  const std::string folder = UnixToWindowsPath(RunDirUnix() + "/screenshots/");
  ::CreateDirectoryW(Utf8ToWideString(folder).c_str(), nullptr);
  return folder;
}

inline bool SavePng(const std::string& path, const std::vector<uint32_t>& pixels, int32_t width, int32_t height) {
  // Fails when the thread already runs COM in another apartment mode; COM is still usable then,
  // but this call must not be balanced by CoUninitialize.
  const bool comStarted = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  bool ok = false;
  {
    // The inner scope releases these interfaces before CoUninitialize runs.
    ComPtr<IWICImagingFactory> factory;
    ComPtr<IWICStream> stream;
    ComPtr<IWICBitmapEncoder> encoder;
    ComPtr<IWICBitmapFrameEncode> frame;
    // 0xAARRGGBB lies in little-endian memory as B, G, R, A, so the pixels are written without
    // conversion.
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
    // The chain stops at the first failure. The frame must be committed before the encoder, which
    // completes the file.
    ok = SUCCEEDED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                      factory.PutVoid())) &&
         SUCCEEDED(factory->CreateStream(stream.Put())) &&
         SUCCEEDED(stream->InitializeFromFilename(Utf8ToWideString(path).c_str(), GENERIC_WRITE)) &&
         SUCCEEDED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.Put())) &&
         SUCCEEDED(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache)) &&
         SUCCEEDED(encoder->CreateNewFrame(frame.Put(), nullptr)) && SUCCEEDED(frame->Initialize(nullptr)) &&
         SUCCEEDED(frame->SetSize(UINT(width), UINT(height))) && SUCCEEDED(frame->SetPixelFormat(&format)) &&
         SUCCEEDED(frame->WritePixels(UINT(height), UINT(width) * 4, UINT(pixels.size() * 4),
                                      reinterpret_cast<BYTE*>(const_cast<uint32_t*>(pixels.data())))) &&
         SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
  }
  if (comStarted) ::CoUninitialize();
  return ok;
}

// The share of pixels whose colour channels differ by more than `tolerance`.
inline double MismatchShare(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int tolerance) {
  // Pictures of different size, or an empty one from a failed screenshot, count as wholly
  // different.
  if (a.size() != b.size() || a.empty()) return 1.0;
  size_t bad = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // Blue, green and red; alpha is not compared.
    for (int shift : {0, 8, 16}) {
      const int d = int((a[i] >> shift) & 0xFF) - int((b[i] >> shift) & 0xFF);
      // With tolerance 8, 0x10 against 0x18 passes and 0x10 against 0x19 counts.
      if (d > tolerance || d < -tolerance) {
        ++bad;
        // A pixel counts once, however many channels differ.
        break;
      }
    }
  }
  return double(bad) / double(a.size());
}

}  // namespace torvix::test

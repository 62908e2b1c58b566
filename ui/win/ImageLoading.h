// Decoding pictures into 32-bit bitmaps with the process's WIC factory (ui/win/ProcessUi.h).
//
// Every loader makes a top-down 32-bit DIB section of the first frame, its bytes in BGRA
// order with straight alpha (opaque pictures get alpha 255), and hands it to the caller, who
// owns it. Any failure gives no bitmap, and nothing is allocated for a size whose bitmap
// would not fit in 32 bits. Any thread with COM initialised; the process's factory must exist.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

#include "core/win/WinHandle.h"

namespace torvix {

struct BitmapTraits {
  using Type = HBITMAP;
  static Type Invalid() noexcept { return nullptr; }
  static bool Valid(Type h) noexcept { return h != nullptr; }
  static void Close(Type h) noexcept { ::DeleteObject(h); }
};
using UniqueBitmap = UniqueResource<BitmapTraits>;

// Any image format WIC decodes, from a file (UTF-8 path, opened for reading) or from memory
// (the program's own embedded pictures).
UniqueBitmap LoadBitmapFromFile(const std::string& path);
UniqueBitmap LoadBitmapFromMemory(const void* bytes, size_t length);

// A picture a partner sent: only a PNG file of at most 100,000 bytes and 1024 x 1024 pixels
// (ui/PictureGeometry.h), decoded with the PNG decoder alone.
UniqueBitmap LoadPartnerPicture(const void* bytes, size_t length);

// A resource of type RCDATA of the program's module, decoded (none when missing).
UniqueBitmap LoadBitmapFromResource(int id);

}  // namespace torvix

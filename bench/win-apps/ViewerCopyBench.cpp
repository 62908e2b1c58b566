// How long the viewer takes to bring a decoded 1280 x 800 frame into the bitmap it draws:
// the copy of the changed parts into the staged picture (the channel reader's share) and the
// copy of the due parts into the Direct2D bitmap (the render thread's share), for a frame
// that changed everywhere and for one that changed in 24 tiles of 64 x 64.
//
//   ViewerCopyBench [--repeat N]
// prints one line: scene=viewer_copy screen=1280x800 store_full_ms=... bitmap_full_ms=...
// store_tiles_ms=... bitmap_tiles_ms=... (medians).
#include <windows.h>
#include <d2d1.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "apps/StagedPicture.h"
#include "core/win/WinHandle.h"

using namespace torvix;

namespace {

constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 800;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double Ms(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 50;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--repeat") == 0) repeat = std::max(1, std::atoi(argv[i + 1]));
  }
  std::vector<uint32_t> frame(size_t(kWidth) * kHeight);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
  const std::vector<ChangedRect> whole = {{ChangeKind::kNewTile, 0, 0, kWidth, kHeight}};
  std::vector<ChangedRect> tiles;
  for (int t = 0; t < 24; ++t) {
    const int32_t x = (t * 197) % (kWidth - 64), y = (t * 113) % (kHeight - 64);
    tiles.push_back({ChangeKind::kNewTile, x, y, x + 64, y + 64});
  }

  // A Direct2D bitmap as the viewer makes it, on a DC render target over a memory bitmap.
  ComPtr<ID2D1Factory> factory;
  ComPtr<ID2D1DCRenderTarget> target;
  ComPtr<ID2D1Bitmap> bitmap;
  if (FAILED(::D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, __uuidof(ID2D1Factory), nullptr, factory.PutVoid()))) {
    std::fprintf(stderr, "D2D1CreateFactory failed\n");
    return 1;
  }
  const D2D1_RENDER_TARGET_PROPERTIES properties = D2D1::RenderTargetProperties(
      D2D1_RENDER_TARGET_TYPE_DEFAULT, D2D1::PixelFormat(DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_IGNORE), 96, 96);
  HDC screen = ::GetDC(nullptr);
  HDC memory = ::CreateCompatibleDC(screen);
  HBITMAP surface = ::CreateCompatibleBitmap(screen, 64, 64);
  ::SelectObject(memory, surface);
  RECT r{0, 0, 64, 64};
  if (FAILED(factory->CreateDCRenderTarget(&properties, target.Put())) || FAILED(target->BindDC(memory, &r)) ||
      FAILED(target->CreateBitmap(D2D1::SizeU(kWidth, kHeight), frame.data(), kWidth * 4,
                                  D2D1::BitmapProperties(properties.pixelFormat, 96, 96), bitmap.Put()))) {
    std::fprintf(stderr, "no Direct2D bitmap\n");
    return 1;
  }

  StagedPicture staged;
  staged.Reset(kWidth, kHeight);
  auto measure = [&](const std::vector<ChangedRect>& changed, double& storeMs, double& bitmapMs) {
    std::vector<double> store, copy;
    for (int i = 0; i < repeat; ++i) {
      frame[size_t(i) % frame.size()] ^= 0x00FFFFFFu;
      auto start = std::chrono::steady_clock::now();
      staged.Store(frame.data(), kWidth, kHeight, changed);
      store.push_back(Ms(start));
      start = std::chrono::steady_clock::now();
      staged.Upload([&](const StagedPicture::View& v) {
        for (const PixelRect& p : *v.due) {
          const D2D1_RECT_U d = D2D1::RectU(UINT32(p.left), UINT32(p.top), UINT32(p.right), UINT32(p.bottom));
          bitmap->CopyFromMemory(&d, v.pixels + size_t(p.top) * size_t(v.width) + size_t(p.left), UINT32(v.width) * 4);
        }
      });
      // The copy is done once the target has drawn with the bitmap.
      target->BeginDraw();
      target->DrawBitmap(bitmap.Get(), D2D1::RectF(0, 0, 1, 1));
      target->EndDraw();
      copy.push_back(Ms(start));
    }
    storeMs = Median(store);
    bitmapMs = Median(copy);
  };
  double storeFull = 0, bitmapFull = 0, storeTiles = 0, bitmapTiles = 0;
  measure(whole, storeFull, bitmapFull);
  measure(tiles, storeTiles, bitmapTiles);
  std::printf("scene=viewer_copy screen=%dx%d store_full_ms=%.3f bitmap_full_ms=%.3f store_tiles_ms=%.3f "
              "bitmap_tiles_ms=%.3f\n",
              kWidth, kHeight, storeFull, bitmapFull, storeTiles, bitmapTiles);
  bitmap.Reset();
  target.Reset();
  factory.Reset();
  ::DeleteDC(memory);
  ::DeleteObject(surface);
  ::ReleaseDC(nullptr, screen);
  return 0;
}

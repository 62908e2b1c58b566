#include "platform/win/WinGDICapturer.h"

#include "core/Log.h"
#include "platform/win/WinScreenIntegrator.h"

namespace torvix {

WinGDICapturer::~WinGDICapturer() { Shutdown(); }

bool WinGDICapturer::Init(int screen) {
  Shutdown();
  lost_ = false;
  WinScreenIntegrator integrator;
  integrator.EnumerateScreens(0);
  const std::vector<ScreenInfo> screens = integrator.GetScreens();
  if (screen < 0 || static_cast<size_t>(screen) >= screens.size()) {
    Shutdown();
    return false;
  }
  const ScreenInfo& info = screens[static_cast<size_t>(screen)];
  if (info.width <= 0 || info.height <= 0) return false;
  x_ = info.x;
  y_ = info.y;
  width_ = info.width;
  height_ = info.height;

  screenDc_.emplace(GetDesktopWindow());
  if (screenDc_->Get() == nullptr) {
    TLOG(kLogError, "GetDC of the desktop failed: %lu", GetLastError());
    Shutdown();
    return false;
  }
  memoryDc_.Reset(CreateCompatibleDC(screenDc_->Get()));
  bitmap_.Reset(CreateCompatibleBitmap(screenDc_->Get(), width_, height_));
  if (!memoryDc_ || !bitmap_) {
    TLOG(kLogError, "CreateCompatibleDC/CreateCompatibleBitmap failed: %lu", GetLastError());
    Shutdown();
    return false;
  }
  originalBitmap_ = SelectObject(memoryDc_.Get(), bitmap_.Get());
  pixels_.assign(GetFrameBufferSize(), 0);
  return true;
}

const uint8_t* WinGDICapturer::CaptureFrame() {
  if (!memoryDc_ || lost_) return nullptr;
  // CAPTUREBLT takes layered (translucent) windows into the copy as well.
  if (!BitBlt(memoryDc_.Get(), 0, 0, width_, height_, screenDc_->Get(), x_, y_, SRCCOPY | CAPTUREBLT)) {
    lost_ = true;  // typically the secure desktop: a new capturer on the new input desktop
    return nullptr;
  }
  BITMAPINFO bmi{};
  bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bmi.bmiHeader.biWidth = width_;
  bmi.bmiHeader.biHeight = -height_;  // top-down rows
  bmi.bmiHeader.biPlanes = 1;
  bmi.bmiHeader.biBitCount = 32;
  bmi.bmiHeader.biCompression = BI_RGB;
  // GetDIBits wants the bitmap out of every device context while it reads it.
  SelectObject(memoryDc_.Get(), originalBitmap_);
  const int rows = GetDIBits(memoryDc_.Get(), static_cast<HBITMAP>(bitmap_.Get()), 0, static_cast<UINT>(height_),
                             pixels_.data(), &bmi, DIB_RGB_COLORS);
  SelectObject(memoryDc_.Get(), bitmap_.Get());
  if (rows != height_) {
    // Handing out the previous frame's (or zeroed) pixels as new would show a wrong picture.
    lost_ = true;
    return nullptr;
  }
  return pixels_.data();
}

void WinGDICapturer::Shutdown() {
  if (memoryDc_ && originalBitmap_ != nullptr) SelectObject(memoryDc_.Get(), originalBitmap_);
  originalBitmap_ = nullptr;
  memoryDc_.Reset();
  bitmap_.Reset();
  screenDc_.reset();
  pixels_.clear();
  pixels_.shrink_to_fit();
}

ScreenInfo WinGDICapturer::GetFrameInfo() const {
  ScreenInfo info;
  info.index = kFrameScreenIndex;
  info.width = width_;
  info.height = height_;
  return info;
}

}  // namespace torvix

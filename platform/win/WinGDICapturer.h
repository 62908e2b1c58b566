// Screen capture by GDI screen copy (the fallback when desktop duplication is unavailable).
// Each CaptureFrame copies the whole screen and returns it, changed or not. Threading and
// ownership as IScreenCapturer.
#pragma once

#include <optional>
#include <vector>

#include "core/win/WinHandle.h"
#include "platform/IScreenCapturer.h"

namespace torvix {

class WinGDICapturer final : public IScreenCapturer {
 public:
  WinGDICapturer() = default;
  ~WinGDICapturer() override;
  WinGDICapturer(const WinGDICapturer&) = delete;
  WinGDICapturer& operator=(const WinGDICapturer&) = delete;

  bool Init(int screen) override;
  void Shutdown() override;
  const uint8_t* CaptureFrame() override;
  size_t GetRowPitch() const override { return size_t(width_) * 4; }
  size_t GetFrameBufferSize() const override { return size_t(width_) * size_t(height_) * 4; }
  ScreenInfo GetFrameInfo() const override;
  bool IsLost() const override { return lost_; }
  bool IsDesktopDuplication() const override { return false; }

 private:
  int32_t x_ = 0;
  int32_t y_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  std::optional<WindowDc> screenDc_;  // the desktop window's
  UniqueGdiObject bitmap_;
  UniqueMemoryDc memoryDc_;           // deleted before the bitmap selected into it
  HGDIOBJ originalBitmap_ = nullptr;  // the memory context's own, put back around GetDIBits
  std::vector<uint8_t> pixels_;
  bool lost_ = false;
};

}  // namespace torvix

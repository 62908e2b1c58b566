// Screen capture through desktop duplication on a Direct3D 11 device (the preferred backend).
//
// Each captured frame is copied from the duplicated desktop into a CPU-readable staging
// texture, which stays mapped until the next CaptureFrame: the returned pixels are the
// mapping. Threading and ownership as IScreenCapturer.
#pragma once

#include <d3d11.h>
#include <dxgi1_2.h>

#include <memory>

#include "core/win/WinHandle.h"
#include "platform/IScreenCapturer.h"

namespace torvix {

// The CPU-readable copy of the desktop image. Split out of the capturer so that the capture
// logic can run against stand-ins where the system has no desktop duplication.
class IDuplicationStaging {
 public:
  virtual ~IDuplicationStaging() = default;
  // Creates the texture (width x height, B8G8R8A8) and learns its row pitch by one map.
  virtual bool Create(UINT width, UINT height, size_t& rowPitch) = 0;
  // Copies the desktop image of an acquired frame into the texture.
  virtual bool CopyFrom(IDXGIResource* desktop) = 0;
  // Maps the texture for reading; `data` may come back null even on success.
  virtual bool Map(const uint8_t*& data) = 0;
  virtual void Unmap() = 0;
};

class WinDeskDuplCapturer final : public IScreenCapturer {
 public:
  WinDeskDuplCapturer() = default;
  ~WinDeskDuplCapturer() override;
  WinDeskDuplCapturer(const WinDeskDuplCapturer&) = delete;
  WinDeskDuplCapturer& operator=(const WinDeskDuplCapturer&) = delete;

  // Duplicates output `screen` of the default adapter.
  bool Init(int screen) override;
  void Shutdown() override;
  const uint8_t* CaptureFrame() override;
  size_t GetRowPitch() const override { return rowPitch_; }
  size_t GetFrameBufferSize() const override { return size_t{width_} * height_ * 4; }
  ScreenInfo GetFrameInfo() const override;
  bool IsLost() const override { return lost_; }
  bool IsDesktopDuplication() const override { return true; }

  // The part of Init that follows DuplicateOutput: reads the duplication's mode, insists on
  // B8G8R8A8 and prepares the staging texture. Init uses it; tests hand in stand-ins.
  bool InitWith(ComPtr<IDXGIOutputDuplication> duplication, std::unique_ptr<IDuplicationStaging> staging);

 private:
  bool Fail(const char* call, HRESULT result);
  void ReleaseHeldFrame();

  ComPtr<ID3D11Device> device_;
  ComPtr<ID3D11DeviceContext> context_;
  ComPtr<IDXGIOutputDuplication> duplication_;
  std::unique_ptr<IDuplicationStaging> staging_;
  DXGI_OUTPUT_DESC outputDesc_{};
  DXGI_OUTDUPL_DESC duplicationDesc_{};
  UINT width_ = 0;
  UINT height_ = 0;
  size_t rowPitch_ = 0;
  bool frameHeld_ = false;  // a duplication frame is acquired and not yet released
  bool mapped_ = false;     // the staging texture is mapped (only ever while a frame is held)
  bool lost_ = false;
};

}  // namespace torvix

/*
 * Captures one screen through DXGI desktop duplication: a changed desktop image is copied into a
 * staging texture, and the caller gets a pointer into its mapped memory. Init builds the D3D11
 * device and the duplication, then hands over to InitWith, which checks format and size and
 * creates the texture. CaptureFrame leaves the frame held and the texture mapped when it returns,
 * so the pixels stay readable until ReleaseHeldFrame undoes both at the next capture or Shutdown.
 * A failed acquire, copy or map sets lost_, after which captures return null until the next Init.
 */
#include "platform/win/WinDeskDuplCapturer.h"

#include <iterator>

#include "core/Log.h"

namespace torvix {

namespace {

constexpr DXGI_FORMAT kDesktopFormat = DXGI_FORMAT_B8G8R8A8_UNORM;

// The staging texture on the capturer's own device.
class D3D11Staging final : public IDuplicationStaging {
 public:
  D3D11Staging(ID3D11Device* device, ID3D11DeviceContext* context) : device_(device), context_(context) {}

  bool Create(UINT width, UINT height, size_t& rowPitch) override {
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = width;
    desc.Height = height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = kDesktopFormat;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_STAGING;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;
    HRESULT hr = device_->CreateTexture2D(&desc, nullptr, texture_.Put());
    if (FAILED(hr)) {
      TLOG(kLogError, "CreateTexture2D failed: 0x%08lX", static_cast<unsigned long>(hr));
      return false;
    }
    // Mapped once before any frame exists, only to learn the row pitch: the driver may pad rows
    // beyond width x 4.
    D3D11_MAPPED_SUBRESOURCE mapped{};
    hr = context_->Map(texture_.Get(), 0, D3D11_MAP_READ_WRITE, 0, &mapped);
    if (FAILED(hr)) {
      TLOG(kLogError, "Map of the staging texture failed: 0x%08lX", static_cast<unsigned long>(hr));
      return false;
    }
    rowPitch = mapped.RowPitch;
    context_->Unmap(texture_.Get(), 0);
    return true;
  }

  bool CopyFrom(IDXGIResource* desktop) override {
    ComPtr<ID3D11Texture2D> image;
    if (FAILED(desktop->QueryInterface(__uuidof(ID3D11Texture2D), image.PutVoid()))) return false;
    context_->CopyResource(texture_.Get(), image.Get());
    return true;
  }

  // Without a do-not-wait flag, Map blocks until the GPU has finished the copy queued by CopyFrom,
  // so the pixels are complete.
  bool Map(const uint8_t*& data) override {
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (FAILED(context_->Map(texture_.Get(), 0, D3D11_MAP_READ_WRITE, 0, &mapped))) return false;
    data = static_cast<const uint8_t*>(mapped.pData);
    return true;
  }

  void Unmap() override { context_->Unmap(texture_.Get(), 0); }

 private:
  // The capturer owns device and context and releases this object first.
  ID3D11Device* device_;
  ID3D11DeviceContext* context_;
  ComPtr<ID3D11Texture2D> texture_;
};

}  // namespace

WinDeskDuplCapturer::~WinDeskDuplCapturer() { Shutdown(); }

// Expects a failed result; Shutdown drops whatever Init had built so far, leaving no half-made
// capturer.
bool WinDeskDuplCapturer::Fail(const char* call, HRESULT result) {
  TLOG(kLogError, "%s failed: 0x%08lX", call, static_cast<unsigned long>(result));
  Shutdown();
  return false;
}

bool WinDeskDuplCapturer::Init(int screen) {
  Shutdown();
  frameHeld_ = false;
  mapped_ = false;
  lost_ = false;
  // Cast to UINT below, -1 would become output 4294967295.
  if (screen < 0) return false;

  static const D3D_FEATURE_LEVEL kLevels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                              D3D_FEATURE_LEVEL_10_0, D3D_FEATURE_LEVEL_9_1};
  D3D_FEATURE_LEVEL level{};
  HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, kLevels,
                                 static_cast<UINT>(std::size(kLevels)), D3D11_SDK_VERSION, device_.Put(), &level,
                                 context_.Put());
  if (FAILED(hr)) return Fail("D3D11CreateDevice", hr);

  // DuplicateOutput needs a device made on the output's own adapter, so the output is looked up
  // from the device through its adapter.
  ComPtr<IDXGIDevice> dxgiDevice;
  if (FAILED(hr = device_.As(dxgiDevice))) return Fail("QueryInterface(IDXGIDevice)", hr);
  ComPtr<IDXGIAdapter> adapter;
  if (FAILED(hr = dxgiDevice->GetAdapter(adapter.Put()))) return Fail("IDXGIDevice::GetAdapter", hr);
  ComPtr<IDXGIOutput> output;
  if (FAILED(hr = adapter->EnumOutputs(static_cast<UINT>(screen), output.Put())))
    return Fail("IDXGIAdapter::EnumOutputs", hr);
  if (FAILED(hr = output->GetDesc(&outputDesc_))) return Fail("IDXGIOutput::GetDesc", hr);
  ComPtr<IDXGIOutput1> output1;
  if (FAILED(hr = output.As(output1))) return Fail("QueryInterface(IDXGIOutput1)", hr);
  ComPtr<IDXGIOutputDuplication> duplication;
  if (FAILED(hr = output1->DuplicateOutput(device_.Get(), duplication.Put())))
    return Fail("IDXGIOutput1::DuplicateOutput", hr);

  return InitWith(std::move(duplication), std::make_unique<D3D11Staging>(device_.Get(), context_.Get()));
}

bool WinDeskDuplCapturer::InitWith(ComPtr<IDXGIOutputDuplication> duplication,
                                   std::unique_ptr<IDuplicationStaging> staging) {
  frameHeld_ = false;
  mapped_ = false;
  lost_ = false;
  duplication_ = std::move(duplication);
  staging_ = std::move(staging);
  if (!duplication_ || !staging_) {
    Shutdown();
    return false;
  }
  duplication_->GetDesc(&duplicationDesc_);
  width_ = duplicationDesc_.ModeDesc.Width;
  height_ = duplicationDesc_.ModeDesc.Height;
  // CopyResource converts nothing: source and staging texture must agree in format and size.
  if (duplicationDesc_.ModeDesc.Format != kDesktopFormat) {
    TLOG(kLogError, "Desktop format %d is not B8G8R8A8", static_cast<int>(duplicationDesc_.ModeDesc.Format));
    Shutdown();
    return false;
  }
  // Create fills rowPitch_ before it is compared. A width of 1920 needs at least 7680 bytes per
  // row; a smaller pitch would make readers run from one row into the next.
  if (width_ == 0 || height_ == 0 || !staging_->Create(width_, height_, rowPitch_) || rowPitch_ < size_t{width_} * 4) {
    Shutdown();
    return false;
  }
  return true;
}

// Does nothing when nothing is held. The texture must be unmapped before the next copy into it,
// and DXGI refuses to acquire a frame while the previous one is unreleased.
void WinDeskDuplCapturer::ReleaseHeldFrame() {
  if (mapped_) {
    staging_->Unmap();
    mapped_ = false;
  }
  if (frameHeld_) {
    duplication_->ReleaseFrame();
    frameHeld_ = false;
  }
}

const uint8_t* WinDeskDuplCapturer::CaptureFrame() {
  if (!duplication_ || !staging_) return nullptr;
  // Ends the life of the pointer returned last time. It comes before the lost_ check so that a
  // frame held at the moment of failure is still given back.
  ReleaseHeldFrame();
  if (lost_) return nullptr;

  DXGI_OUTDUPL_FRAME_INFO info{};
  ComPtr<IDXGIResource> desktop;
  // A timeout of 0 polls without blocking the calling thread.
  const HRESULT hr = duplication_->AcquireNextFrame(0, &info, desktop.Put());
  if (hr == DXGI_ERROR_WAIT_TIMEOUT) return nullptr;  // nothing changed since the last frame
  if (FAILED(hr)) {
    // Access lost (mode change, secure desktop, full-screen application): only a new
    // duplication helps.
    lost_ = true;
    return nullptr;
  }
  // Set before the early returns below, so even a frame that yields no pixels is released by the
  // next call.
  frameHeld_ = true;
  if (info.AccumulatedFrames == 0) return nullptr;  // only the pointer moved

  if (!desktop || !staging_->CopyFrom(desktop.Get())) {
    lost_ = true;
    return nullptr;
  }
  desktop.Reset();
  const uint8_t* data = nullptr;
  if (!staging_->Map(data)) {
    lost_ = true;
    return nullptr;
  }
  // Set before the null check, because the texture is mapped even if its pointer is unusable.
  mapped_ = true;
  if (data == nullptr) {
    lost_ = true;
    return nullptr;
  }
  return data;
}

// The held frame goes back while duplication and staging still exist, and staging goes before the
// device and context it points to without owning. Repeated calls find everything empty. lost_
// keeps its value.
void WinDeskDuplCapturer::Shutdown() {
  if (duplication_ && staging_) ReleaseHeldFrame();
  frameHeld_ = false;
  mapped_ = false;
  staging_.reset();
  duplication_.Reset();
  context_.Reset();
  device_.Reset();
}

ScreenInfo WinDeskDuplCapturer::GetFrameInfo() const {
  ScreenInfo info;
  info.index = kFrameScreenIndex;
  info.width = static_cast<int32_t>(width_);
  info.height = static_cast<int32_t>(height_);
  return info;
}

}  // namespace torvix

#include "ui/win/PanelRenderer.h"

#include "core/win/WinText.h"

namespace torvix {

bool PanelRenderer::Init(HWND panel) {
  Release();
  panel_ = panel;
  if (FAILED(::D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, __uuidof(ID2D1Factory), nullptr, factory_.PutVoid()))) {
    return false;
  }
  const D2D1_RENDER_TARGET_PROPERTIES properties = D2D1::RenderTargetProperties(
      D2D1_RENDER_TARGET_TYPE_DEFAULT, D2D1::PixelFormat(DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_IGNORE), 96.0f, 96.0f);
  if (FAILED(factory_->CreateDCRenderTarget(&properties, target_.Put()))) {
    target_.Reset();
    return false;
  }
  auto fail = [this] {
    target_.Reset();
    return false;
  };
  if (FAILED(::DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory),
                                   reinterpret_cast<IUnknown**>(writeFactory_.Put())))) {
    return fail();
  }
  // "Segeo" is the family name as the program has always asked for it.
  for (auto [format, points] : {std::pair{&large_, 18.0f}, std::pair{&small_, 12.0f}}) {
    if (FAILED(writeFactory_->CreateTextFormat(L"Segeo", nullptr, DWRITE_FONT_WEIGHT_NORMAL, DWRITE_FONT_STYLE_NORMAL,
                                               DWRITE_FONT_STRETCH_NORMAL, points, L"", format->Put()))) {
      return fail();
    }
  }
  if (FAILED(target_->CreateSolidColorBrush(D2D1::ColorF(1, 1, 1, 1), white_.Put())) ||
      FAILED(target_->CreateSolidColorBrush(D2D1::ColorF(0, 0, 0, 0.8f), translucentBlack_.Put()))) {
    return fail();
  }
  return true;
}

void PanelRenderer::Release() {
  if (dc_ != nullptr) {
    ::ReleaseDC(panel_, dc_);
    dc_ = nullptr;
  }
  white_.Reset();
  translucentBlack_.Reset();
  large_.Reset();
  small_.Reset();
  writeFactory_.Reset();
  target_.Reset();
  factory_.Reset();
}

bool PanelRenderer::Begin() {
  if (!target_ || dc_ != nullptr) return false;
  if (!::GetClientRect(panel_, &client_) || client_.right <= 0 || client_.bottom <= 0) return false;
  dc_ = ::GetDC(panel_);
  if (dc_ == nullptr) return false;
  if (FAILED(target_->BindDC(dc_, &client_))) {
    ::ReleaseDC(panel_, dc_);
    dc_ = nullptr;
    return false;
  }
  target_->BeginDraw();
  return true;
}

HRESULT PanelRenderer::End() {
  if (dc_ == nullptr) return E_UNEXPECTED;
  const HRESULT result = target_->EndDraw();
  ::ReleaseDC(panel_, dc_);
  dc_ = nullptr;
  // Wine hands what was drawn into a window to the X server when a thread of the process looks
  // for messages and finds none (GdiFlush does nothing there): without this, a drawing made
  // while the window's own thread sleeps in its message loop stays off the screen until that
  // thread wakes up for some message. On Windows the look finds this thread's empty queue.
  MSG message;
  ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
  return result;
}

void PanelRenderer::DrawCenteredText(std::string_view text) {
  if (!target_ || !large_) return;
  const std::wstring wide = Utf8ToWideString(text);
  ComPtr<IDWriteTextLayout> layout;
  if (FAILED(writeFactory_->CreateTextLayout(wide.c_str(), static_cast<UINT32>(wide.size()), large_.Get(), 1000, 1000,
                                             layout.Put()))) {
    return;
  }
  DWRITE_TEXT_METRICS metrics{};
  layout->GetMetrics(&metrics);
  const D2D1_POINT_2F origin = D2D1::Point2F(static_cast<float>(client_.right) / 2 - metrics.width / 2,
                                             static_cast<float>(client_.bottom) / 2 - metrics.height / 2);
  target_->DrawTextLayout(origin, layout.Get(), white_.Get());
}

void PanelRenderer::DrawTextAt(float y, std::string_view text) {
  if (!target_ || !small_) return;
  const std::wstring wide = Utf8ToWideString(text);
  ComPtr<IDWriteTextLayout> layout;
  if (FAILED(writeFactory_->CreateTextLayout(wide.c_str(), static_cast<UINT32>(wide.size()), small_.Get(), 1000, 1000,
                                             layout.Put()))) {
    return;
  }
  target_->DrawTextLayout(D2D1::Point2F(0, y), layout.Get(), white_.Get());
}

}  // namespace torvix

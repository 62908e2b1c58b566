/*
 * Prepares Direct2D and DirectWrite for one window and draws white text on its render target. Init
 * creates the factory, then the target, then the text formats and brushes, and the draw calls use
 * what it stored. Both of them convert UTF-8 text, lay it out anew for every call and draw nothing
 * when the layout cannot be made.
 */
#include "ui/win/D2DTextRenderer.h"

#include "core/win/WinText.h"

namespace torvix {
namespace {

bool MakeBrush(ID2D1RenderTarget* target, float r, float g, float b, float a, ComPtr<ID2D1SolidColorBrush>& brush) {
  return SUCCEEDED(target->CreateSolidColorBrush(D2D1::ColorF(r, g, b, a), brush.Put()));
}

}  // namespace

bool D2DTextRenderer::Init(HWND window) {
  if (FAILED(::D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, __uuidof(ID2D1Factory), nullptr, factory_.PutVoid()))) {
    return false;
  }
  RECT client{};
  ::GetClientRect(window, &client);
  const D2D1_SIZE_U size = D2D1::SizeU(static_cast<UINT32>(client.right), static_cast<UINT32>(client.bottom));
  if (FAILED(factory_->CreateHwndRenderTarget(D2D1::RenderTargetProperties(), D2D1::HwndRenderTargetProperties(window, size),
                                              target_.Put()))) {
    return false;
  }
  // DrawCenteredText depends on this: it subtracts text measurements, which are in Direct2D units,
  // from client sizes in pixels.
  target_->SetDpi(96.0f, 96.0f);
  if (FAILED(::DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory),
                                   reinterpret_cast<IUnknown**>(writeFactory_.Put())))) {
    return false;
  }
  // "Segeo" is the family name as the program has always asked for it.
  for (auto [format, points] : {std::pair{&large_, 18.0f}, std::pair{&small_, 12.0f}}) {
    if (FAILED(writeFactory_->CreateTextFormat(L"Segeo", nullptr, DWRITE_FONT_WEIGHT_NORMAL, DWRITE_FONT_STYLE_NORMAL,
                                               DWRITE_FONT_STRETCH_NORMAL, points, L"", format->Put()))) {
      return false;
    }
  }
  ID2D1RenderTarget* t = target_.Get();
  // Brushes belong to the render target that made them, so they come after it.
  if (!MakeBrush(t, 1, 1, 1, 1, white_) || !MakeBrush(t, 1, 0, 0, 1, red_) || !MakeBrush(t, 0, 1, 0, 1, green_) ||
      !MakeBrush(t, 0, 0, 1, 1, blue_) || !MakeBrush(t, 1, 1, 0, 1, yellow_) || !MakeBrush(t, 0, 0, 0, 0.8f, translucentBlack_)) {
    return false;
  }
  window_ = window;
  return true;
}

// The text is laid out from the top left of a 1000 x 1000 box, wrapping at its width, and then
// moved by half its measured size. In a client area of 800 x 600, text of 200 x 24 starts at (400
// - 100, 300 - 12) = (300, 288).
void D2DTextRenderer::DrawCenteredText(std::string_view text) {
  if (!target_ || !large_) return;
  const std::wstring wide = Utf8ToWideString(text);
  ComPtr<IDWriteTextLayout> layout;
  if (FAILED(writeFactory_->CreateTextLayout(wide.c_str(), static_cast<UINT32>(wide.size()), large_.Get(), 1000, 1000,
                                             layout.Put()))) {
    return;
  }
  DWRITE_TEXT_METRICS metrics{};
  layout->GetMetrics(&metrics);
  RECT client{};
  ::GetClientRect(window_, &client);
  const D2D1_POINT_2F origin = D2D1::Point2F(static_cast<float>(client.right) / 2 - metrics.width / 2,
                                             static_cast<float>(client.bottom) / 2 - metrics.height / 2);
  target_->DrawTextLayout(origin, layout.Get(), white_.Get());
}

// Uses the same 1000-unit layout width, so longer text wraps onto further lines below `y`.
void D2DTextRenderer::DrawTextAt(float y, std::string_view text) {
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

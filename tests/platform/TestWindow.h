// A plain top-level window for the display tests: it paints a given picture and records the
// characters and clicks it receives. Lives on the creating thread, which must pump.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace torvix::test {

// Gives a test a real window whose pixels it knows exactly: borderless, topmost and as large as
// its picture. The constructor hands the object's address to CreateWindowExW, and Proc finds the
// object again through the window to paint or to note input. Keys and clicks are recorded as
// messages are dispatched, so a test calls Pump between causing input and reading Typed or
// LeftClicks. SetPicture needs no Pump, because it forces the paint itself.
class TestWindow {
 public:
  TestWindow(int x, int y, int width, int height) : width_(width), height_(height) {
    // The static registers the class once per process; registering the same name again for a
    // second window would fail.
    static const ATOM windowClass = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = &TestWindow::Proc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"TorvixPlatformTestWindow";
      wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
      return RegisterClassW(&wc);
    }();
    (void)windowClass;
    window_ = CreateWindowExW(WS_EX_TOPMOST, L"TorvixPlatformTestWindow", L"test", WS_POPUP | WS_VISIBLE, x, y,
                              width, height, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    SetForegroundWindow(window_);
    SetFocus(window_);
    Pump(100);
  }
  ~TestWindow() {
    if (window_ != nullptr) DestroyWindow(window_);
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  HWND Handle() const { return window_; }

  // width x height pixels 0x00RRGGBB, rows top to bottom, painted on every WM_PAINT.
  void SetPicture(std::vector<uint32_t> pixels) {
    picture_ = std::move(pixels);
    // UpdateWindow sends WM_PAINT straight to Proc, past the queue, but only if some area is
    // invalid; hence the InvalidateRect first.
    InvalidateRect(window_, nullptr, FALSE);
    UpdateWindow(window_);
  }

  const std::u16string& Typed() const { return typed_; }
  const std::vector<POINT>& LeftClicks() const { return leftClicks_; }

  // Runs the message loop for `milliseconds`, or until `done` holds.
  static void Pump(int milliseconds, const std::function<bool()>& done = nullptr) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      // Asked only once the queue is empty, so `done` sees the effect of all messages handled so
      // far. The caller isn't told whether it held or time ran out.
      if (done && done()) return;
      Sleep(5);
    }
  }

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Messages that come before WM_NCCREATE find no object and go to DefWindowProcW. WM_NCCREATE
    // goes there too, as its result lets the creation continue.
    if (message == WM_NCCREATE) {
      SetWindowLongPtrW(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
    }
    auto* self = reinterpret_cast<TestWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr) {
      switch (message) {
        case WM_CHAR: self->typed_.push_back(static_cast<char16_t>(wParam)); return 0;
        case WM_LBUTTONDOWN:
          // The halves are signed: 0xFFFF is -1, not 65535.
          self->leftClicks_.push_back(POINT{static_cast<int16_t>(LOWORD(lParam)), static_cast<int16_t>(HIWORD(lParam))});
          return 0;
        case WM_ERASEBKGND: return 1;
        case WM_PAINT: {
          PAINTSTRUCT ps;
          HDC dc = BeginPaint(window, &ps);
          // A picture of another size, or none yet, is not drawn, which keeps SetDIBitsToDevice
          // from reading past the vector. BeginPaint and EndPaint still run, or WM_PAINT would
          // keep coming.
          if (self->picture_.size() == size_t(self->width_) * size_t(self->height_)) {
            BITMAPINFO bmi{};
            bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
            bmi.bmiHeader.biWidth = self->width_;
            // A negative height means that the rows run from top to bottom.
            bmi.bmiHeader.biHeight = -self->height_;
            bmi.bmiHeader.biPlanes = 1;
            bmi.bmiHeader.biBitCount = 32;
            bmi.bmiHeader.biCompression = BI_RGB;
            SetDIBitsToDevice(dc, 0, 0, self->width_, self->height_, 0, 0, 0, self->height_, self->picture_.data(), &bmi,
                              DIB_RGB_COLORS);
          }
          EndPaint(window, &ps);
          return 0;
        }
        default: break;
      }
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  HWND window_ = nullptr;
  int width_;
  int height_;
  std::vector<uint32_t> picture_;
  std::u16string typed_;
  std::vector<POINT> leftClicks_;
};

}  // namespace torvix::test

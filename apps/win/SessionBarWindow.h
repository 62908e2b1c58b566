// The session bar and the capture frames of the on-screen display.
//
// SessionBarWindow: a small rounded top-most bar at the top centre of the screen with the
// logo and the buttons that show or hide the display window (126), push the bar aside
// (146), close the sessions (109) and reverse the direction (167, shown by the display
// window). Pushed aside, it slides right until only a strip remains at the screen edge; a
// click on it, or the display window's Show, brings it back. The bar has no owner; the
// display window places itself beside the bar whenever the bar moves. Its destruction ends
// the process's message loop.
//
// CaptureIndicatorWindow: a top-most, click-through layered window over one whole monitor
// that shows a yellow frame along the monitor's edges. Created and closed only by the
// display window; when its window has gone it asks the display window to free the object.
//
// UI thread only.
#pragma once

#include <windows.h>

#include <memory>

#include "apps/win/DisplayWindow.h"
#include "core/ScreenInfo.h"
#include "ui/win/Controls.h"

namespace torvix {

inline constexpr UINT_PTR kSlideTimer = 777;
inline constexpr UINT kSlideTimerMs = 16;

class DisplayWindow::SessionBarWindow : public IWindow {
 public:
  explicit SessionBarWindow(DisplayWindow& owner) : owner_(owner) {}
  ~SessionBarWindow() override;

  // Slides the bar back when it is pushed aside and still; otherwise nothing.
  void Show();
  using IWindow::Show;
  bool Create(HWND parent) override;
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

  void CenterAtTop();
  void PlaceDisplayWindow();
  void ShowReverseButton(bool show);
  // Button 126 shows whether the display window is visible.
  void ShowToggleImage();

  const BarSlide& Slide() const { return slide_; }
  HWND ReverseButton() const { return reverseButton_; }
  HWND ToggleButton() const { return toggleButton_; }

 private:
  void OnCreate(HWND window);
  void PushAside();
  void SlideStep();
  void SetDisplayShown(bool shown);
  PixelRect MonitorOf(HWND window) const;
  SIZE HomeSize() const;

  DisplayWindow& owner_;
  BarSlide slide_;
  RelativeLayout layout_;
  std::unique_ptr<PictureBox> logo_;
  UINT dpi_ = 96;  // the bar's dpi as last announced (WM_DPICHANGED), else the system's
  HWND toggleButton_ = nullptr;
  HWND pushButton_ = nullptr;
  HWND closeButton_ = nullptr;
  HWND reverseButton_ = nullptr;
  UniqueBitmap logoPicture_;
  UniqueBitmap chevronDown_;
  UniqueBitmap chevronUp_;
  UniqueBitmap chevronRight_;
};

class DisplayWindow::CaptureIndicatorWindow : public IWindow {
 public:
  explicit CaptureIndicatorWindow(const ScreenInfo& screen) : screen_(screen) {}

  // `parent` is the owner (the display window).
  bool Create(HWND parent) override;
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
  // Moves the frame over the monitor's current rectangle and paints it again.
  void MoveTo(const ScreenInfo& screen);
  void Paint();
  const ScreenInfo& Screen() const { return screen_; }

 private:
  HWND owner_ = nullptr;
  ScreenInfo screen_;
};

}  // namespace torvix

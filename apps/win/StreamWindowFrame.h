// The frame of a window that shows a partner's stream, shared by the viewer ("--controller")
// and the device viewer: the top-level window, full screen on and off, the window size that
// fits a stream, and a tool bar at the top centre with its toggle button.
//
// Contract: UI thread only, on windows of that thread. Nothing here keeps a window handle
// beyond a call except FullScreenState (the rectangle and style to restore) and ToolbarToggle
// (its button and two pictures, owned). Placement uses the window's current dpi.
#pragma once

#include <windows.h>

#include <cstdint>

#include "ui/StreamGeometry.h"
#include "ui/win/ImageLoading.h"
#include "ui/win/Window.h"

namespace torvix {

inline constexpr wchar_t kStreamWindowTitle[] = L"Torvix v3.1";
inline constexpr int kStreamWindowLeft = 300;
inline constexpr int kStreamWindowTop = 300;
inline constexpr int32_t kStreamWindowWidthUnits = 800;
inline constexpr int32_t kStreamWindowHeightUnits = 600;

// Creates the top-level "TorvixWindow" bound to `object`: title "Torvix v3.1",
// WS_OVERLAPPEDWINDOW clipping its children, at (300, 300), 800 x 600 units at the system
// dpi. Not shown. Null when creation fails.
HWND CreateStreamWindow(IWindow& object);

// Sizes the window so that its client area shows a stream of `streamWidth` x `streamHeight`
// (FitStreamToWorkArea on the work area of the monitor nearest to the window), with
// `extraClientHeight` pixels more at the bottom (a docked tool bar), then centres it on the
// work area of its monitor. Does nothing and returns false while there is no stream size.
bool FitWindowToStream(HWND window, int32_t streamWidth, int32_t streamHeight, int32_t extraClientHeight);

// The outer window size whose client area is `client` at the window's style and dpi.
ClientSize OuterSizeForClient(HWND window, const ClientSize& client);

// Full screen: the window covers the whole rectangle (not the work area) of its monitor as a
// plain popup; leaving it puts back the overlapped style and the rectangle it had before.
// Clipping of the children is kept both ways.
class FullScreenState {
 public:
  void Set(HWND window, bool on);
  bool On() const { return on_; }

 private:
  bool on_ = false;
  RECT saved_{};
  LONG_PTR savedStyle_ = 0;
};

// The toggle button of a tool bar: a plain flat "BUTTON" showing a chevron (RCDATA 1060 down
// while the bar is hidden, 1061 up while it shows), 30 x 16 units.
class ToolbarToggle {
 public:
  static constexpr int32_t kWidthUnits = 30;
  static constexpr int32_t kHeightUnits = 16;
  static constexpr int kChevronDown = 1060;
  static constexpr int kChevronUp = 1061;

  // Creates the button as a child of `parent` with command id `id`, showing the down chevron.
  bool Create(HWND parent, int id);
  // The picture for the bar's state.
  void ShowBarState(bool barShown);
  HWND Handle() const { return button_; }

 private:
  HWND button_ = nullptr;  // destroyed with its parent
  UniqueBitmap down_;
  UniqueBitmap up_;
};

// The tool bar centred at the top of `window`'s client area, and the toggle centred below it
// while the bar shows (at the top while it is hidden). Either handle may be null.
void PlaceToolbar(HWND window, HWND bar, HWND toggle, bool barShown);

// Shows or hides the bar and places the toggle accordingly (PlaceToolbar, the toggle's picture).
void ShowToolbar(HWND window, HWND bar, ToolbarToggle& toggle, bool show);

}  // namespace torvix

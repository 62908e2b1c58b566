// The control gallery: one top-level window with every control of the toolkit in its states
// (tests/ui/gallery/GalleryLayout.h), used by the ControlGallery test program and by the
// toolkit benchmark. It reports what happens as text lines through `sink`:
//   "control NAME x y w h"        a control's rectangle in the client area (pixels); the
//                                 client area itself as "control gallery X Y W H" in screen
//                                 coordinates
//   "focus NAME"                  the keyboard focus moved to a control
//   "click ID"                    a button sent its click
//   "dropdown ID l t r b"         a split button's drop-down part was clicked
//   "toggle NAME 0|1"             a check button or check box changed
//   "enter NAME"                  Enter in the ActionEditControl
//   "result DIALOG VALUE TEXT"    a dialog's result callback ran (DIALOG error or input)
//   "font NAME HANDLE HEIGHT LIVE" on request, one per control with a font
//   "gdi N"                       on request, the process's GDI objects
// UI thread only; the dpi source of the process must answer the dpi announced to the
// gallery (AnnouncedDpi below), as Wine keeps answering the start-up dpi.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/win/Window.h"

namespace torvix::gallery {

// The dpi last announced to the window's top-level window with WM_DPICHANGED, or the
// system's answer when none was.
UINT AnnouncedDpi(HWND window);

// GDI objects of this process (GetGuiResources, or the process's GDI handle table where that
// answers nothing).
unsigned GdiObjectCount();

class GalleryWindow : public IWindow {
 public:
  using LineSink = std::function<void(const std::string& line)>;
  explicit GalleryWindow(LineSink sink);
  ~GalleryWindow() override;

  bool Create(HWND parent) override;  // top-level, at the origin of the work area
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

  // A simulated move to a monitor of another dpi: the window is told of `dpi` with
  // WM_DPICHANGED and the rectangle whose client area is the gallery's size at that dpi.
  void AnnounceDpi(UINT dpi);
  void OpenDialog(bool textInput);
  void ReportControls();
  void ReportFonts();
  void ReportGdiObjects();
  // Reports "focus NAME" when the focus moved since the last call.
  void CheckFocus();
  HWND ControlWindow(std::string_view name) const;

 private:
  struct Item;
  void Emit(const std::string& line) const;
  void CreateControls();
  void CloseDialog();
  void PlacePopups();
  std::string NameOf(HWND window) const;

  LineSink sink_;
  RelativeLayout layout_;
  std::vector<std::unique_ptr<Item>> items_;
  std::vector<std::unique_ptr<IWindow>> owned_;  // rows and other inner windows
  HBRUSH background_ = nullptr;
  HFONT sharedFont_ = nullptr;
  HBITMAP buttonImage_ = nullptr;
  HBITMAP widePicture_ = nullptr;
  HBITMAP opaquePicture_ = nullptr;
  HWND lastFocus_ = nullptr;
  std::unique_ptr<IWindow> dialogOverlay_;
  std::unique_ptr<IWindow> dialog_;
};

}  // namespace torvix::gallery

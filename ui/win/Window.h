// Window objects and their native windows, the Panel and the SplitView.
//
// Every own window uses the class "TorvixWindow" (ui/win/Toolkit.h) and is created with its
// object as the creation parameter: on WM_NCCREATE, StaticWindowProc stores the object in the
// window's user data (GWLP_USERDATA) and sets `hwnd`, and from then on hands every message to
// the object's WindowProc. Messages before WM_NCCREATE go to DefWindowProcW.
//
// Ownership and lifetime: whoever constructs a window object owns it (embedded in its parent's
// object or held by the application); Windows destroys native child windows with their
// parent. The object should outlive its window. When the window is destroyed first, the
// object's `hwnd` is cleared at WM_NCDESTROY; when the object goes first, it unbinds itself,
// so later messages of the window reach DefWindowProcW instead of a freed object.
//
// Panel life cycle: construct (its RelativeLayout is made, dpi never applied, the first
// WM_SIZE will be skipped), Create(parent), create the children, append one LayoutRule per
// child to `layout->rules`, Relayout(). Afterwards every WM_SIZE re-applies the layout at
// GetWindowDpi, and WM_DPICHANGED moves the window to the suggested rectangle and applies the
// layout at the new dpi (fonts included). UI thread only.
#pragma once

#include <windows.h>

#include <memory>

#include "ui/win/Layout.h"

namespace torvix {

class IWindow {
 public:
  IWindow() = default;
  IWindow(const IWindow&) = delete;
  IWindow& operator=(const IWindow&) = delete;
  virtual ~IWindow();

  // Shows the window normally, makes it the foreground window and brings it to the top.
  virtual void Activate();
  // Shows the window normally (true) or hides it.
  virtual void Show(bool show);
  // Creates the native window; `parent` may be empty for a top-level window.
  virtual bool Create(HWND parent) = 0;
  virtual LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) = 0;

  // Class procedure of "TorvixWindow", also usable as a subclass procedure of a single
  // control whose user data holds its object (ActionEditControl).
  static LRESULT CALLBACK StaticWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  // Binds an object to a window created without going through WM_NCCREATE.
  static void Bind(HWND window, IWindow* object);

  HWND hwnd = nullptr;
};

// A child window that lays out its children.
class Panel : public IWindow {
 public:
  Panel();
  explicit Panel(std::unique_ptr<IWindowLayout> ownLayout);
  ~Panel() override;

  // A visible child "TorvixWindow" (clipping siblings) of 100 x 100 pixels at the default
  // position, without text, menu or id.
  bool Create(HWND parent) override;
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
  // Applies the layout at the window's dpi and invalidates the client area with erasing.
  virtual void Relayout();

  uint8_t skipFirstSize = 1;   // the WM_SIZE sent during creation, before any rule exists
  HCURSOR cursor = nullptr;    // empty: the class cursor
  uint8_t forwardMouse = 0;    // 1: mouse messages are sent on to the parent
  std::unique_ptr<IWindowLayout> layout;
};

// A child window holding exactly two children side by side (ui/win/Layout.h, SplitLayout).
class SplitView : public IWindow {
 public:
  bool Create(HWND parent) override;  // as Panel::Create
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
  virtual void Relayout();
  // Appends a rule and returns its index.
  size_t AddRule(const LayoutRule& rule);

  SplitLayout layout;
};

// Creates a visible child "TorvixWindow" bound to `object` with the given extra styles.
HWND CreateToolkitChild(IWindow& object, HWND parent, DWORD style, DWORD exStyle = 0);

// Moves the window (size kept) so that its centre is the centre of the work area of the
// monitor nearest to it.
void CenterOnMonitor(HWND window);
// True when the window's class name is exactly "Edit".
bool IsEditControl(HWND window);

}  // namespace torvix

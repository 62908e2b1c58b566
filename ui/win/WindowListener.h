// What a window tells its owner: that its native window has gone.
//
// OnWindowClosed runs on the window's UI thread inside the window's WM_NCDESTROY, as the last
// thing the window does: the owner may delete the window object from inside the call.
#pragma once

namespace torvix {

class IWindow;

class IWindowListener {
 public:
  virtual void OnWindowClosed(IWindow& window) = 0;

 protected:
  ~IWindowListener() = default;
};

}  // namespace torvix

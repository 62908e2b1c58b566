// The info dialog: the program's logo, one message and an "Okay" button, in a small window
// of its own that ends its process's message loop when it closes.
//
// "Okay" (command 142, also Space while it has the focus, Enter and Escape) and the close box
// close the window; the message is clipped to its text area of 60 units, never scrolled.
// The object belongs to its caller and should outlive its window (DialogApplication runs
// it). UI thread only.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "ui/win/Controls.h"
#include "ui/win/ImageLoading.h"
#include "ui/win/Layout.h"
#include "ui/win/Window.h"

namespace torvix {

inline constexpr int kInfoDialogOkay = 142;
inline constexpr int32_t kInfoDialogWidth = 380;   // outer size, units
inline constexpr int32_t kInfoDialogHeight = 240;

class InfoDialogWindow : public IWindow {
 public:
  explicit InfoDialogWindow(std::string_view message) : message_(message) {}
  ~InfoDialogWindow() override;

  // A top-level window (`parent` empty for the dialogs of the program), shown centred on its
  // monitor with the focus on "Okay".
  bool Create(HWND parent) override;
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

  const std::string& Message() const { return message_; }

 private:
  void CreateControls();

  RelativeLayout layout_;
  PictureBox picture_{false};
  UniqueBitmap logo_;
  HWND okay_ = nullptr;
  const std::string message_;  // UTF-8
};

}  // namespace torvix

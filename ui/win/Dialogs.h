// In-window dialogs: a bordered panel placed by its owner over its window (usually centred
// over a BlackOverlay with a rule of GetWidth() x GetHeight() units), that reports its answer
// through a result callback.
//
// Life cycle: construct with the text, set `onResult`, Create(owner window), place it, show
// it. A button press posts the result to the dialog's own window, and the callback runs from
// that message, after the button has finished with the press. The callback may destroy the
// dialog window and delete the dialog object (nothing of the dialog is used after it
// returns). A dialog whose window is destroyed before the message arrives reports nothing.
// The result is a pointer-sized value: 0 for "OK" of an ErrorDialog and for "Cancel",
// 1 for "Ok" of a TextInputDialog. UI thread only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "ui/win/Window.h"

namespace torvix {

class IDialog : public Panel {
 public:
  using ResultCallback = std::function<void(IDialog& dialog, void* result)>;

  // Preferred size in units; every dialog of the program answers 465 x 180.
  virtual int32_t GetWidth() const = 0;
  virtual int32_t GetHeight() const = 0;
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

  ResultCallback onResult;

 protected:
  // Posts `result` to the dialog's window; the callback runs when the message arrives.
  void PostResult(void* result);
  // Creates the bordered panel and its message "Static" (UTF-8 text) with its rule.
  bool CreateFrame(HWND parent, const std::string& text);
  HWND CreateButton(const wchar_t* text, int id);

  HWND message_ = nullptr;
};

inline constexpr int kErrorDialogOk = 140;
inline constexpr int kTextInputOk = 132;
inline constexpr int kTextInputCancel = 133;
inline constexpr int32_t kDialogWidth = 465;
inline constexpr int32_t kDialogHeight = 180;

// A message and an "OK" button (command 140, result 0).
class ErrorDialog : public IDialog {
 public:
  explicit ErrorDialog(std::string text) : message(std::move(text)) {}
  bool Create(HWND parent) override;
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
  int32_t GetWidth() const override { return kDialogWidth; }
  int32_t GetHeight() const override { return kDialogHeight; }

  const std::string message;  // UTF-8
};

// A prompt, an edit field, "Ok" (command 132, result 1) and "Cancel" (command 133, result 0).
class TextInputDialog : public IDialog {
 public:
  explicit TextInputDialog(std::string promptText) : prompt(std::move(promptText)) {}
  bool Create(HWND parent) override;
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
  int32_t GetWidth() const override { return kDialogWidth; }
  int32_t GetHeight() const override { return kDialogHeight; }
  // The edit field's text as UTF-8.
  std::string GetText() const;

  const std::string prompt;  // UTF-8
  HWND edit = nullptr;
};

}  // namespace torvix

/*
 * Builds dialogs from a bordered panel, native controls and layout rules, and turns button presses
 * into a posted result. Each Create makes the frame first, because the controls need its window as
 * parent and its layout for their rules, and ends with a relayout that gives the controls their
 * places. A press arrives as WM_COMMAND, is posted back to the same window as a private message,
 * and the base class then runs the callback.
 */
#include "ui/win/Dialogs.h"

#include "core/win/WinText.h"
#include "ui/win/OwnButton.h"
#include "ui/win/Toolkit.h"

namespace torvix {
namespace {
// Posted to the dialog's own window with the result in lParam.
constexpr UINT kRunResultCallback = WM_APP + 0x3D1;
}  // namespace

void IDialog::PostResult(void* result) { ::PostMessageW(hwnd, kRunResultCallback, 0, reinterpret_cast<LPARAM>(result)); }

LRESULT IDialog::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kRunResultCallback) {
    // A copy: the callback may delete this dialog, and with it `onResult`.
    const ResultCallback callback = onResult;
    if (callback) callback(*this, reinterpret_cast<void*>(lParam));
    return 0;
  }
  return Panel::WindowProc(window, message, wParam, lParam);
}

// On false there is no panel, and the caller must not add controls. On success the caller still
// has to call Relayout after adding its own rules.
bool IDialog::CreateFrame(HWND parent, const std::string& text) {
  if (CreateToolkitChild(*this, parent, WS_BORDER) == nullptr) return false;
  message_ = ::CreateWindowExW(0, L"Static", Utf8ToWideString(text).c_str(), WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, hwnd,
                               nullptr, ToolkitInstance(), nullptr);
  layout->AddRule(RuleFor(message_)
                      .Top(ContainerAnchor(hwnd, 8))
                      .Left(ContainerAnchor(hwnd, 8))
                      .Right(ContainerAnchor(hwnd, 8))
                      .Size(0, 56)
                      .Stretch(true, true));
  return true;
}

// For a child window the menu argument is its id. It comes back in the low word of WM_COMMAND's
// `wParam`, where the dialogs compare it.
HWND IDialog::CreateButton(const wchar_t* text, int id) {
  return ::CreateWindowExW(0, kButtonClassName, text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHLIKE, 0, 0, 0, 0, hwnd,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ToolkitInstance(), nullptr);
}

bool ErrorDialog::Create(HWND parent) {
  if (!CreateFrame(parent, message)) return false;
  HWND ok = CreateButton(L"OK", kErrorDialogOk);
  layout->AddRule(RuleFor(ok).Bottom(ContainerAnchor(hwnd, 8)).Right(ContainerAnchor(hwnd, 8)).Size(80, 23));
  Relayout();
  return true;
}

LRESULT ErrorDialog::WindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_COMMAND:
      if (LOWORD(wParam) == kErrorDialogOk) PostResult(reinterpret_cast<void*>(0));
      return 0;
    // The owner's window chooses the text colours and the background brush of the message.
    case WM_CTLCOLORSTATIC: return ::SendMessageW(::GetParent(window), msg, wParam, lParam);
    default: break;
  }
  return IDialog::WindowProc(window, msg, wParam, lParam);
}

bool TextInputDialog::Create(HWND parent) {
  if (!CreateFrame(parent, prompt)) return false;
  edit = ::CreateWindowExW(WS_EX_CLIENTEDGE, L"Edit", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, 0, 0, 0, 0,
                           hwnd, nullptr, ToolkitInstance(), nullptr);
  HWND cancel = CreateButton(L"Cancel", kTextInputCancel);
  HWND ok = CreateButton(L"Ok", kTextInputOk);
  layout->AddRule(RuleFor(edit)
                      .Top(SiblingAnchor(message_, 4))
                      .Left(ContainerAnchor(hwnd, 8))
                      .Right(ContainerAnchor(hwnd, 8))
                      .Size(0, 23)
                      .Stretch(true, false));
  // In a client area 465 units wide, "Cancel" runs from 465 - 8 - 80 = 377 to 457, which puts "Ok"
  // from 293 to 373.
  layout->AddRule(RuleFor(cancel).Bottom(ContainerAnchor(hwnd, 8)).Right(ContainerAnchor(hwnd, 8)).Size(80, 23));
  // "Ok" sits 4 units left of "Cancel".
  layout->AddRule(RuleFor(ok).Bottom(ContainerAnchor(hwnd, 8)).Right(SiblingAnchor(cancel, 4)).Size(80, 23));
  Relayout();
  ::SetFocus(edit);  // ready for typing
  return true;
}

LRESULT TextInputDialog::WindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_COMMAND:
      // The edit was created without an id, so its own notifications carry 0, match neither button
      // and end here.
      if (LOWORD(wParam) == kTextInputOk) PostResult(reinterpret_cast<void*>(1));
      else if (LOWORD(wParam) == kTextInputCancel) PostResult(reinterpret_cast<void*>(0));
      return 0;
    case WM_CTLCOLORSTATIC: return ::SendMessageW(::GetParent(window), msg, wParam, lParam);
    default: break;
  }
  return IDialog::WindowProc(window, msg, wParam, lParam);
}

// The buffer has room for the terminator, which the returned string leaves out: for "abc" the
// length is 3, the buffer 4 and `got` 3. The count actually copied decides the result, since the
// length asked for beforehand may be larger. Before Create, or with an empty field, the result is
// empty.
std::string TextInputDialog::GetText() const {
  if (edit == nullptr) return {};
  const int length = ::GetWindowTextLengthW(edit);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const int got = ::GetWindowTextW(edit, text.data(), length + 1);
  return WideToUtf8String(text.data(), static_cast<size_t>(got > 0 ? got : 0));
}

}  // namespace torvix

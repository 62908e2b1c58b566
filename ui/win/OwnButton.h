// The program's own push button class "TorvixButton" and check button class
// "TorvixCheckButton".
//
// Both are global classes registered once per process at start (InstallControlClasses). A
// button's state record is allocated at WM_NCCREATE (the window is not created when that
// fails), kept in the window's first extra bytes (pointer-sized) and freed at WM_NCDESTROY.
//
// Notifications go to the parent: a click is WM_COMMAND with the control id in wParam
// (notification 0) and 0 in lParam; a click on the drop-down part of a split button is
// WM_NOTIFY BCN_DROPDOWN with the button's client rectangle (NMBCDROPDOWN). A button has
// finished with its own state before it notifies, so the parent may destroy it (and the
// dialog around it) while handling the notification.
//
// "TorvixButton" answers WM_SETFONT/WM_GETFONT and BM_SETIMAGE (a 32-bit DIB section as the
// image loaders make; it stays the owner's). "TorvixCheckButton" toggles on a click and
// answers BM_GETCHECK and BM_SETCHECK. UI thread of the button only.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace torvix {

inline constexpr wchar_t kButtonClassName[] = L"TorvixButton";
inline constexpr wchar_t kCheckButtonClassName[] = L"TorvixCheckButton";

// Width of the drop-down part of a split button, in units.
inline constexpr int32_t kSplitPartWidth = 24;

namespace button_flag {  // ButtonState::pressFlags
inline constexpr uint8_t kFlat = 0x01;    // face and border only while highlighted
inline constexpr uint8_t kSplit = 0x02;   // the right 24 units are a drop-down part
inline constexpr uint8_t kPressedMainInside = 0x08;
inline constexpr uint8_t kSpaceHeld = 0x10;
inline constexpr uint8_t kMousePressedMain = 0x20;
inline constexpr uint8_t kMousePressedDropDown = 0x40;
inline constexpr uint8_t kPressedDropDownInside = 0x80;
}  // namespace button_flag
namespace button_visual {  // ButtonState::visualFlags
inline constexpr uint8_t kOverMain = 0x02;
inline constexpr uint8_t kOverDropDown = 0x04;
inline constexpr uint8_t kFocused = 0x08;
inline constexpr uint8_t kSuspended = 0x10;
}  // namespace button_visual

struct ButtonState {
  HWND window = nullptr;
  HFONT font = nullptr;
  HBITMAP image = nullptr;
  uint32_t reserved = 0;
  uint8_t pressFlags = 0;
  uint8_t visualFlags = 0;
};

namespace check_flag {  // CheckButtonState::flags
inline constexpr uint8_t kRound = 0x01;  // radio look
inline constexpr uint8_t kPressedInside = 0x02;
inline constexpr uint8_t kSpaceHeld = 0x04;
inline constexpr uint8_t kMousePressed = 0x08;
inline constexpr uint8_t kOver = 0x10;
inline constexpr uint8_t kFocused = 0x20;
inline constexpr uint8_t kSuspended = 0x40;
inline constexpr uint8_t kChecked = 0x80;
}  // namespace check_flag

struct CheckButtonState {
  HWND window = nullptr;
  HFONT font = nullptr;
  uint8_t flags = 0;
};

bool RegisterButtonClass();
bool RegisterCheckButtonClass();
// Whether `proc` is the window procedure of one of the two classes.
bool IsOwnButtonProcedure(WNDPROC proc);

// The state record of an own button window (none for other windows).
ButtonState* ButtonStateOf(HWND button);
CheckButtonState* CheckButtonStateOf(HWND button);

// Owners set the look after creation; the button is redrawn.
void SetButtonFlat(HWND button, bool flat);
void SetButtonSplit(HWND button, bool split);
void SetCheckButtonRound(HWND button, bool round);

// Where the state records come from. Tests replace it to watch freed records; the product
// uses the heap. Set before the first own button is created.
struct ButtonStateMemory {
  void* (*allocate)(size_t bytes);
  void (*release)(void* block, size_t bytes);
};
void SetButtonStateMemory(const ButtonStateMemory& memory);

// Painters (on any device context, over the button's client rectangle).
void PaintButton(const ButtonState& state, HDC dc, const RECT& rect);
void PaintCheckButton(const CheckButtonState& state, HDC dc, const RECT& rect);

}  // namespace torvix

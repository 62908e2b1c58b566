/*
 * Implements two window classes, a push button that can be flat or split and a check or radio
 * button, both drawn here with GDI+. Each window's state block is made in WM_NCCREATE, hangs in
 * its extra bytes and is freed in WM_NCDESTROY. The window procedures turn input into flags and
 * invalidate; the painters later read those flags together with the caption and the enabled state.
 * Clicks go to the parent as WM_COMMAND and drop-down presses as WM_NOTIFY, after the button has
 * finished with its own state.
 */
#include "ui/win/OwnButton.h"

#include <commctrl.h>
#include <windowsx.h>

#include <cmath>
#include <new>

#include "ui/Units.h"
#include "ui/win/ControlFont.h"
#include "ui/win/Dpi.h"
#include "ui/win/Drawing.h"

namespace torvix {
namespace {

void* HeapAllocate(size_t bytes) { return ::operator new(bytes, std::nothrow); }
void HeapRelease(void* block, size_t) { ::operator delete(block); }
// Used for the state blocks of both classes. A block is released through whatever pair is set at
// that moment, so the pair must not change to an incompatible one while a button exists.
ButtonStateMemory g_memory{&HeapAllocate, &HeapRelease};

template <typename State>
State* StateOf(HWND window) {
  // The cast is unchecked: the window must be of the class that State belongs to. Null before
  // CreateState has run and after FreeState.
  return reinterpret_cast<State*>(::GetWindowLongPtrW(window, 0));
}

template <typename State>
bool CreateState(HWND window) {
  // The allocator reports failure with null instead of throwing, since an exception must not pass
  // through a window procedure. The caller then refuses WM_NCCREATE, which makes the window's
  // creation fail.
  void* block = g_memory.allocate(sizeof(State));
  if (block == nullptr) return false;
  auto* state = new (block) State{};
  state->window = window;
  ::SetWindowLongPtrW(window, 0, reinterpret_cast<LONG_PTR>(state));
  return true;
}

template <typename State>
void FreeState(HWND window) {
  State* state = StateOf<State>(window);
  if (state == nullptr) return;
  ::SetWindowLongPtrW(window, 0, 0);
  // The window's pointer is already cleared at this point, so a message arriving from now on finds
  // no state and gets default handling instead of a freed block. The destructor is called by hand
  // because the block came from placement new.
  state->~State();
  g_memory.release(state, sizeof(State));
}

void SetFlag(uint8_t& flags, uint8_t flag, bool on) { flags = on ? (flags | flag) : (flags & ~flag); }

// Windows sends one WM_MOUSELEAVE per request, so the mouse handlers ask again each time the
// pointer enters. Without it the hover look would stay after the pointer has gone.
void RequestLeave(HWND window) {
  TRACKMOUSEEVENT track{};
  track.cbSize = sizeof track;
  track.dwFlags = TME_LEAVE;
  track.hwndTrack = window;
  ::TrackMouseEvent(&track);
}

void SendClick(HWND window) {
  // Read before sending: the parent may destroy the button while it handles the click.
  HWND parent = ::GetParent(window);
  // The id is all that tells the parent which button was clicked: the notification code is 0
  // (BN_CLICKED) and lParam carries no window handle.
  const int id = ::GetDlgCtrlID(window);
  ::SendMessageW(parent, WM_COMMAND, MAKEWPARAM(id, 0), 0);
}

// Sends the notification a system split button sends, with the whole client rectangle in rcButton,
// in client coordinates, so the parent can place its menu against it.
void SendDropDown(HWND window) {
  NMBCDROPDOWN notice{};
  notice.hdr.hwndFrom = window;
  notice.hdr.idFrom = static_cast<UINT_PTR>(::GetDlgCtrlID(window));
  notice.hdr.code = BCN_DROPDOWN;
  ::GetClientRect(window, &notice.rcButton);
  ::SendMessageW(::GetParent(window), WM_NOTIFY, notice.hdr.idFrom, reinterpret_cast<LPARAM>(&notice));
}

// Double-buffered paint over the parent's background.
template <typename State>
void PaintBuffered(HWND window, const State& state, void (*paint)(const State&, HDC, const RECT&)) {
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(window, &ps);
  if (dc == nullptr) return;
  RECT client{};
  ::GetClientRect(window, &client);
  {
    // The inner block matters: the buffer copies itself to the window's device context when it is
    // destroyed, which has to happen before EndPaint gives that context back.
    PaintBuffer buffer(dc, client);
    ::FillRect(buffer.Dc(), &client, ParentBackgroundBrush(window, buffer.Dc()));
    paint(state, buffer.Dc(), client);
  }
  ::EndPaint(window, &ps);
}

// ---------------------------------------------------------------- "TorvixButton"

void InvalidateButton(const ButtonState& s) {
  // While WM_SETREDRAW has drawing suspended nothing is invalidated. Turning it on again
  // invalidates the whole button, so changes made meanwhile show up then.
  if (!(s.visualFlags & button_visual::kSuspended)) ::InvalidateRect(s.window, nullptr, TRUE);
}

struct ButtonParts {
  RECT main;
  RECT dropDown;  // empty unless split
};
// Splits the client area for hit testing. With a client 100 pixels wide and a split part of 20,
// main covers x 0 to 79 and the drop-down 80 to 99, since PtInRect leaves out the right edge.
// Without the split flag the drop-down rectangle is empty and main is the whole client.
ButtonParts PartsOf(const ButtonState& s) {
  RECT client{};
  ::GetClientRect(s.window, &client);
  ButtonParts parts{client, RECT{}};
  if (s.pressFlags & button_flag::kSplit) {
    const int width = UnitsToPixels(kSplitPartWidth, GetWindowDpi(s.window));
    parts.main.right = client.right - width;
    parts.dropDown = RECT{parts.main.right, client.top, client.right, client.bottom};
  }
  return parts;
}

// What a mouse press can set. The space key's flag and the flat and split settings are left out,
// so ending a mouse press does not touch them.
constexpr uint8_t kPressedFlags = button_flag::kPressedMainInside | button_flag::kMousePressedMain |
                                  button_flag::kMousePressedDropDown | button_flag::kPressedDropDownInside;

// Updates the pressed and hover flags for a pointer position. The part on which the press began
// only tracks whether the pointer is still inside it; a part that is not held tracks hover. The
// flags are compared with their values on entry, so moves that change nothing cause no repaint.
LRESULT OnButtonMouseMove(ButtonState& s, POINT pt) {
  const uint8_t press = s.pressFlags;
  const uint8_t visual = s.visualFlags;
  const ButtonParts parts = PartsOf(s);
  if (s.pressFlags & button_flag::kSplit) {
    const bool inside = ::PtInRect(&parts.dropDown, pt) != FALSE;
    if (s.pressFlags & button_flag::kMousePressedDropDown) {
      SetFlag(s.pressFlags, button_flag::kPressedDropDownInside, inside);
    } else {
      if (inside && !(s.visualFlags & button_visual::kOverDropDown)) RequestLeave(s.window);
      SetFlag(s.visualFlags, button_visual::kOverDropDown, inside);
    }
  }
  const bool insideMain = ::PtInRect(&parts.main, pt) != FALSE;
  if (s.pressFlags & button_flag::kMousePressedMain) {
    SetFlag(s.pressFlags, button_flag::kPressedMainInside, insideMain);
    // Held and dragged away, the button looks as it does without the pointer.
    if (!insideMain) SetFlag(s.visualFlags, button_visual::kOverMain, false);
  } else {
    if (insideMain && !(s.visualFlags & button_visual::kOverMain)) RequestLeave(s.window);
    SetFlag(s.visualFlags, button_visual::kOverMain, insideMain);
  }
  if (press != s.pressFlags || visual != s.visualFlags) InvalidateButton(s);
  return 0;
}

LRESULT CALLBACK ButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    if (!CreateState<ButtonState>(window)) return FALSE;
    // The default handling of WM_NCCREATE stores the window text, which the painter reads as the
    // caption.
    return ::DefWindowProcW(window, message, wParam, lParam);
  }
  ButtonState* state = StateOf<ButtonState>(window);
  // Some messages arrive before WM_NCCREATE or after the state was freed; they get the default
  // treatment.
  if (state == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
  ButtonState& s = *state;
  switch (message) {
    case WM_CREATE: ::DefWindowProcW(window, message, wParam, lParam); return 0;
    case WM_NCDESTROY: {
      // From here on `s` refers to freed memory, so the rest of this case uses only the window
      // handle.
      FreeState<ButtonState>(window);
      const LRESULT result = ::DefWindowProcW(window, message, wParam, lParam);
      ReleaseControlFont(window);
      return result;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      SetFlag(s.visualFlags, button_visual::kFocused, message == WM_SETFOCUS);
      // A space press that loses the focus is no click.
      if (message == WM_KILLFOCUS) SetFlag(s.pressFlags, button_flag::kSpaceHeld, false);
      InvalidateButton(s);
      return 0;
    case WM_SETREDRAW:
      // The flag changes before the call below, so turning drawing off invalidates nothing and
      // turning it on repaints everything.
      SetFlag(s.visualFlags, button_visual::kSuspended, wParam == FALSE);
      InvalidateButton(s);
      return 0;
    case WM_SETTEXT:
      // Invalidating before the text is stored is enough: the caption is read when WM_PAINT is
      // handled, after this message.
      if (lParam != 0) InvalidateButton(s);
      return ::DefWindowProcW(window, message, wParam, lParam);
    case WM_ENABLE:
    case WM_SHOWWINDOW:
    case WM_UPDATEUISTATE:
      InvalidateButton(s);
      return ::DefWindowProcW(window, message, wParam, lParam);
    case WM_SETFONT:
      // Only the handle is kept. Null is allowed and makes the text use the device context's font.
      s.font = reinterpret_cast<HFONT>(wParam);
      if (LOWORD(lParam) != 0) InvalidateButton(s);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(s.font);
    case BM_SETIMAGE: {
      // The earlier bitmap goes back to the sender and is not deleted here. The image type in
      // wParam is not looked at, so lParam has to be a bitmap, not an icon.
      HBITMAP previous = s.image;
      s.image = reinterpret_cast<HBITMAP>(lParam);
      InvalidateButton(s);
      return reinterpret_cast<LRESULT>(previous);
    }
    case BM_GETIMAGE: return reinterpret_cast<LRESULT>(s.image);
    case WM_STYLECHANGED: InvalidateButton(s); return 0;
    case WM_KEYDOWN:
      // A held key repeats WM_KEYDOWN; the flag lets only the first one count.
      if (wParam == VK_SPACE && !(s.pressFlags & button_flag::kSpaceHeld)) {
        s.pressFlags |= button_flag::kSpaceHeld;
        InvalidateButton(s);
      }
      return 0;
    case WM_KEYUP:
      // The click comes on release, and only if this button also saw the key go down. A space
      // pressed while another control had the focus does nothing here.
      if (wParam == VK_SPACE && (s.pressFlags & button_flag::kSpaceHeld)) {
        s.pressFlags &= ~button_flag::kSpaceHeld;
        InvalidateButton(s);
        SendClick(window);  // last: the button may be gone afterwards
      }
      return 0;
    case WM_MOUSEMOVE: return OnButtonMouseMove(s, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
    case WM_LBUTTONDOWN: {
      const ButtonParts parts = PartsOf(s);
      const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      // A press sets both the flag for the held part and the flag for being inside it. The first
      // lasts until the button is released or capture is lost; the second follows the pointer, and
      // it alone decides about a click.
      if ((s.pressFlags & button_flag::kSplit) && ::PtInRect(&parts.dropDown, pt)) {
        s.pressFlags |= button_flag::kMousePressedDropDown | button_flag::kPressedDropDownInside;
      } else {
        s.pressFlags |= button_flag::kMousePressedMain | button_flag::kPressedMainInside;
      }
      ::SetFocus(window);
      ::SetCapture(window);
      InvalidateButton(s);
      return 0;
    }
    case WM_LBUTTONUP: {
      // Where the button is released counts, also when no move was seen on the way out.
      OnButtonMouseMove(s, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      // Both results are read before the flags are cleared. A release without a press here finds
      // neither flag set and sends nothing.
      const bool click = (s.pressFlags & button_flag::kPressedMainInside) != 0;
      const bool dropDown = (s.pressFlags & button_flag::kPressedDropDownInside) != 0;
      s.pressFlags &= ~kPressedFlags;
      // ReleaseCapture sends WM_CAPTURECHANGED at once. The press flags are already clear by then,
      // so that handler has nothing left to do.
      if (::GetCapture() == window) ::ReleaseCapture();
      InvalidateButton(s);
      // The button's own work is done: the parent may destroy it while handling these.
      if (click) SendClick(window);
      else if (dropDown) SendDropDown(window);
      return 0;
    }
    case WM_CAPTURECHANGED:
      // Reached with flags still set when another window takes the capture in the middle of a
      // press: the press is dropped without a click.
      if (s.pressFlags & kPressedFlags) {
        s.pressFlags &= ~kPressedFlags;
        InvalidateButton(s);
      }
      return 0;
    case WM_MOUSELEAVE:
      if (s.visualFlags & (button_visual::kOverMain | button_visual::kOverDropDown)) {
        s.visualFlags &= ~(button_visual::kOverMain | button_visual::kOverDropDown);
        InvalidateButton(s);
      }
      return 0;
    case WM_PAINT: PaintBuffered<ButtonState>(window, s, &PaintButton); return 0;
    case WM_PRINTCLIENT: {
      RECT client{};
      ::GetClientRect(window, &client);
      // Draws straight into the given device context, without the buffer and without filling the
      // parent's background first.
      PaintButton(s, reinterpret_cast<HDC>(wParam), client);
      return 0;
    }
    // Nothing is erased here because PaintBuffered fills the background in its buffer; erasing on
    // screen first would flicker.
    case WM_ERASEBKGND: return 0;
    default: break;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

// ---------------------------------------------------------------- "TorvixCheckButton"

void InvalidateCheck(const CheckButtonState& s) {
  if (!(s.flags & check_flag::kSuspended)) ::InvalidateRect(s.window, nullptr, TRUE);
}

// Round and square buttons toggle alike, so a click on a checked round one clears it.
void Toggle(CheckButtonState& s) { s.flags ^= check_flag::kChecked; }

LRESULT CALLBACK CheckButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    if (!CreateState<CheckButtonState>(window)) return FALSE;
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    const LONG type = create->style & BS_TYPEMASK;
    // The style is read once, at creation, and decides only the shape. SetCheckButtonRound can
    // change it later.
    if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) StateOf<CheckButtonState>(window)->flags |= check_flag::kRound;
    return ::DefWindowProcW(window, message, wParam, lParam);
  }
  CheckButtonState* state = StateOf<CheckButtonState>(window);
  if (state == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
  CheckButtonState& s = *state;
  constexpr uint8_t kPressed = check_flag::kPressedInside | check_flag::kMousePressed;
  switch (message) {
    case WM_CREATE: ::DefWindowProcW(window, message, wParam, lParam); return 0;
    case WM_NCDESTROY: {
      FreeState<CheckButtonState>(window);
      const LRESULT result = ::DefWindowProcW(window, message, wParam, lParam);
      ReleaseControlFont(window);
      return result;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      SetFlag(s.flags, check_flag::kFocused, message == WM_SETFOCUS);
      if (message == WM_KILLFOCUS) SetFlag(s.flags, check_flag::kSpaceHeld, false);
      InvalidateCheck(s);
      return 0;
    case WM_SETREDRAW:
      SetFlag(s.flags, check_flag::kSuspended, wParam == FALSE);
      InvalidateCheck(s);
      return 0;
    case WM_SETTEXT:
      if (lParam != 0) InvalidateCheck(s);
      return ::DefWindowProcW(window, message, wParam, lParam);
    case WM_ENABLE:
    case WM_SHOWWINDOW:
    case WM_UPDATEUISTATE:
      InvalidateCheck(s);
      return ::DefWindowProcW(window, message, wParam, lParam);
    case WM_SETFONT:
      s.font = reinterpret_cast<HFONT>(wParam);
      if (LOWORD(lParam) != 0) InvalidateCheck(s);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(s.font);
    case BM_GETCHECK: return (s.flags & check_flag::kChecked) ? BST_CHECKED : BST_UNCHECKED;
    case BM_SETCHECK:
      // Any value other than BST_CHECKED clears the mark, BST_INDETERMINATE included. The parent
      // is not notified, so it can set the state while handling a click without causing another
      // one.
      SetFlag(s.flags, check_flag::kChecked, wParam == BST_CHECKED);
      InvalidateCheck(s);
      return 0;
    case WM_STYLECHANGED: InvalidateCheck(s); return 0;
    case WM_KEYDOWN:
      if (wParam == VK_SPACE && !(s.flags & check_flag::kSpaceHeld)) {
        s.flags |= check_flag::kSpaceHeld;
        InvalidateCheck(s);
      }
      return 0;
    case WM_KEYUP:
      if (wParam == VK_SPACE && (s.flags & check_flag::kSpaceHeld)) {
        s.flags &= ~check_flag::kSpaceHeld;
        // Toggled before the click is sent, so a parent that asks with BM_GETCHECK while handling
        // it gets the new state.
        Toggle(s);
        InvalidateCheck(s);
        SendClick(window);
      }
      return 0;
    case WM_MOUSEMOVE: {
      const uint8_t before = s.flags;
      RECT client{};
      ::GetClientRect(window, &client);
      const bool inside = ::PtInRect(&client, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}) != FALSE;
      // While the button is held, the pointer position drives the pressed look and the hover flag
      // stays as it was.
      if (s.flags & check_flag::kMousePressed) {
        SetFlag(s.flags, check_flag::kPressedInside, inside);
      } else {
        if (inside && !(s.flags & check_flag::kOver)) RequestLeave(window);
        SetFlag(s.flags, check_flag::kOver, inside);
      }
      if (before != s.flags) InvalidateCheck(s);
      return 0;
    }
    case WM_LBUTTONDOWN:
      s.flags |= kPressed;
      ::SetFocus(window);
      ::SetCapture(window);
      InvalidateCheck(s);
      return 0;
    case WM_LBUTTONUP: {
      RECT client{};
      ::GetClientRect(window, &client);
      // The release position can only take the inside flag away, never set it, so a release
      // without a press here does not toggle.
      if (!::PtInRect(&client, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)})) s.flags &= ~check_flag::kPressedInside;
      const bool click = (s.flags & check_flag::kPressedInside) != 0;
      s.flags &= ~kPressed;
      if (click) Toggle(s);
      if (::GetCapture() == window) ::ReleaseCapture();
      InvalidateCheck(s);
      // `click` was taken before the flags were cleared. Sending comes last because the parent may
      // destroy the button, after which `s` would be invalid.
      if (click) SendClick(window);
      return 0;
    }
    case WM_CAPTURECHANGED:
      if (s.flags & kPressed) {
        s.flags &= ~kPressed;
        InvalidateCheck(s);
      }
      return 0;
    case WM_MOUSELEAVE:
      if (s.flags & check_flag::kOver) {
        s.flags &= ~check_flag::kOver;
        InvalidateCheck(s);
      }
      return 0;
    case WM_PAINT: PaintBuffered<CheckButtonState>(window, s, &PaintCheckButton); return 0;
    case WM_PRINTCLIENT: {
      RECT client{};
      ::GetClientRect(window, &client);
      PaintCheckButton(s, reinterpret_cast<HDC>(wParam), client);
      return 0;
    }
    case WM_ERASEBKGND: return 0;
    default: break;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

bool RegisterOwnClass(const wchar_t* name, WNDPROC proc) {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  // Registering twice counts as success, so callers need not keep track of whether it was done.
  if (::GetClassInfoExW(instance, name, &existing)) return true;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  // The redraw styles repaint the whole button on a size change, since its outline and centred
  // text depend on the size. Without CS_DBLCLKS the second press of a double click arrives as a
  // normal WM_LBUTTONDOWN, so fast clicks all count.
  wc.style = CS_GLOBALCLASS | CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = proc;
  // Room for the one state pointer that StateOf reads at offset 0.
  wc.cbWndExtra = sizeof(void*);
  wc.hInstance = instance;
  wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = name;
  // If registration fails because another thread registered the same class since the first look,
  // the second look still reports success.
  return ::RegisterClassExW(&wc) != 0 || ::GetClassInfoExW(instance, name, &existing) != FALSE;
}

bool IsClass(HWND window, const wchar_t* name) {
  wchar_t actual[32] = {};
  return ::GetClassNameW(window, actual, 32) > 0 && wcscmp(actual, name) == 0;
}

}  // namespace

bool RegisterButtonClass() { return RegisterOwnClass(kButtonClassName, &ButtonProc); }
bool IsOwnButtonProcedure(WNDPROC proc) { return proc == &ButtonProc || proc == &CheckButtonProc; }
bool RegisterCheckButtonClass() { return RegisterOwnClass(kCheckButtonClassName, &CheckButtonProc); }

ButtonState* ButtonStateOf(HWND button) {
  // The class name is checked first because the extra bytes of a foreign window could hold
  // anything, and StateOf would take them for a state pointer.
  return button != nullptr && IsClass(button, kButtonClassName) ? StateOf<ButtonState>(button) : nullptr;
}
CheckButtonState* CheckButtonStateOf(HWND button) {
  return button != nullptr && IsClass(button, kCheckButtonClassName) ? StateOf<CheckButtonState>(button) : nullptr;
}

// Like the two setters below, it does nothing for a null handle or a window of another class.
void SetButtonFlat(HWND button, bool flat) {
  if (ButtonState* s = ButtonStateOf(button)) {
    SetFlag(s->pressFlags, button_flag::kFlat, flat);
    InvalidateButton(*s);
  }
}
void SetButtonSplit(HWND button, bool split) {
  if (ButtonState* s = ButtonStateOf(button)) {
    SetFlag(s->pressFlags, button_flag::kSplit, split);
    InvalidateButton(*s);
  }
}
void SetCheckButtonRound(HWND button, bool round) {
  if (CheckButtonState* s = CheckButtonStateOf(button)) {
    SetFlag(s->flags, check_flag::kRound, round);
    InvalidateCheck(*s);
  }
}

void SetButtonStateMemory(const ButtonStateMemory& memory) { g_memory = memory; }

void PaintButton(const ButtonState& s, HDC dc, const RECT& rect) {
  HWND window = s.window;
  const UINT dpi = GetWindowDpi(window);
  const bool enabled = ::IsWindowEnabled(window) != FALSE;
  const uint8_t p = s.pressFlags;
  const uint8_t v = s.visualFlags;
  const bool pressedMain = (p & button_flag::kPressedMainInside) || (p & button_flag::kSpaceHeld);
  const bool pressedDrop = (p & button_flag::kPressedDropDownInside) != 0;
  // A disabled button is never highlighted, whatever its flags say, so a disabled flat button has
  // no frame.
  const bool highlighted =
      enabled && (pressedMain || pressedDrop || (v & (button_visual::kOverMain | button_visual::kOverDropDown)));
  const bool split = (p & button_flag::kSplit) != 0;
  const bool drawFrame = !((p & button_flag::kFlat) && !highlighted);
  const Gdiplus::ARGB face = enabled ? colour::kFace : colour::kDisabledFace;
  const Gdiplus::ARGB text = enabled ? colour::kText : colour::kDisabledText;
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  const int sp = split ? UnitsToPixels(kSplitPartWidth, dpi) : 0;
  const int m = UnitsToPixels(6, dpi);

  auto graphics = ControlGraphics(dc);
  Gdiplus::GraphicsPath outline;
  AddRoundedRectPath(outline, rect.left, rect.top, width, height, kAllCorners);
  const float lineWidth = UnitsToPixelsF(1.2f, dpi);
  // The line starts a whole number of pixels above the bottom edge: with a height of 23 and a line
  // width of 1.2, ceil gives 2 and the line covers 21 to 22.2.
  const float lineTop = rect.top + height - std::ceil(lineWidth);
  auto bottomLine = [&](float from, float to) {
    FillInsideRoundedRect(*graphics, rect.left, rect.top, width, height, Gdiplus::RectF(from, lineTop, to - from, lineWidth),
                          colour::kBoxBorder);
  };
  Gdiplus::Pen light(Gdiplus::Color(colour::kLightBorder), LineWidth(1, dpi));
  if (drawFrame) {
    Gdiplus::SolidBrush faceBrush{Gdiplus::Color(face)};
    graphics->FillPath(&faceBrush, &outline);
    graphics->DrawPath(&light, &outline);
    // Pressing removes the darker bottom line. A press on main removes it under both parts, a
    // press on the drop-down only under the drop-down.
    if (!pressedMain) bottomLine(static_cast<float>(rect.left), static_cast<float>(rect.left + width - sp));
    if (split) {
      const float x = static_cast<float>(rect.left + width - sp);
      graphics->DrawLine(&light, x, static_cast<float>(rect.top), x, static_cast<float>(rect.bottom));
      if (!pressedMain && !pressedDrop) bottomLine(x, static_cast<float>(rect.right));
    }
  }

  const int k = width - sp;
  const std::wstring caption = ControlText(window);
  Gdiplus::RectF textBox(static_cast<float>(rect.left), static_cast<float>(rect.top), static_cast<float>(k),
                         static_cast<float>(height));
  if (std::unique_ptr<Gdiplus::Bitmap> bitmap = DrawableBitmap(s.image)) {
    const float bw = static_cast<float>(bitmap->GetWidth());
    const float bh = static_cast<float>(bitmap->GetHeight());
    if (bw > 0 && bh > 0) {
      // The image is scaled, up or down, to fit with a margin and keep its proportions. With k
      // 100, m 6, height 26 and a 32 x 32 bitmap, the scale is min(94/32, 20/32) = 0.625, giving
      // 20 x 20 at y 3. With a caption it sits at x 3 and the text box starts at 23; without one
      // it is centred at x 40.
      const float scale = std::min(static_cast<float>(k - m) / bw, static_cast<float>(height - m) / bh);
      const float w = bw * scale;
      const float h = bh * scale;
      const float x = caption.empty() ? rect.left + (k - w) / 2 : static_cast<float>(rect.left + m / 2);
      const float y = rect.top + (height - h) / 2;
      graphics->DrawImage(bitmap.get(), Gdiplus::RectF(x, y, w, h));
      textBox.X = x + w;
      textBox.Width = static_cast<float>(rect.left + k) - textBox.X;
    }
  }
  DrawControlText(*graphics, dc, s.font, caption, textBox, TextPlacement::kCentred, text);

  if (split) {
    const float a = static_cast<float>(UnitsToPixels(4, dpi));
    const float cx = static_cast<float>(rect.left + k) + static_cast<float>(sp) / 2;
    const float cy = static_cast<float>(rect.top) + static_cast<float>(height) / 2;
    Gdiplus::Pen chevron(Gdiplus::Color(text), LineWidth(1, dpi));
    // With a = 4 this is a downward chevron 8 pixels wide and 4 high, centred in the split part.
    const Gdiplus::PointF points[] = {{cx - a, cy - a / 2}, {cx, cy + a / 2}, {cx + a, cy - a / 2}};
    graphics->DrawLines(&chevron, points, 3);
  }

  // The translucent overlays come last, so they lighten the image and text as well as the face.
  // The main overlay fills the entire outline, split part included.
  if (enabled) {
    if (pressedMain || (v & button_visual::kOverMain)) {
      Gdiplus::SolidBrush overlay{Gdiplus::Color(pressedMain ? colour::kPressedOverlay : colour::kHoverOverlay)};
      graphics->FillPath(&overlay, &outline);
    }
    if (split && (pressedDrop || (v & button_visual::kOverDropDown))) {
      Gdiplus::GraphicsPath part;
      AddRoundedRectPath(part, rect.right - sp, rect.top, sp, height, kRightCorners);
      // Covers the split part up to 5 pixels from the right edge, half of the largest corner box,
      // and leaves the rest to the arcs. With sp 20 it is 15 pixels wide.
      part.AddRectangle(Gdiplus::Rect(rect.right - sp, rect.top, sp - 5, height));
      // Winding mode fills the union of the two figures; the default alternate mode would leave
      // out any overlap. It is set after AddRoundedRectPath because that call resets the path.
      part.SetFillMode(Gdiplus::FillModeWinding);
      Gdiplus::SolidBrush overlay{Gdiplus::Color(pressedDrop ? colour::kPressedOverlay : colour::kHoverOverlay)};
      graphics->FillPath(&overlay, &part);
    }
  }
}

void PaintCheckButton(const CheckButtonState& s, HDC dc, const RECT& rect) {
  HWND window = s.window;
  const UINT dpi = GetWindowDpi(window);
  const bool enabled = ::IsWindowEnabled(window) != FALSE;
  const bool checked = (s.flags & check_flag::kChecked) != 0;
  const bool pressed = (s.flags & (check_flag::kPressedInside | check_flag::kSpaceHeld)) != 0;
  const bool round = (s.flags & check_flag::kRound) != 0;
  const int h = rect.bottom - rect.top;
  const int three = UnitsToPixels(3, dpi);
  const int six = UnitsToPixels(6, dpi);
  // The box is a square sized by the control's height; the width only leaves room for text. With a
  // height of 20 and margins of 3, 6 and 12 pixels, the box is 14 wide at 3, the inner mark 8 wide
  // at 6, and the text starts at 3 + 14 + 6 = 23.
  const int boxSide = h - six;
  const int innerSide = h - UnitsToPixels(12, dpi);

  auto graphics = ControlGraphics(dc);
  const Gdiplus::RectF box(static_cast<float>(rect.left + three), static_cast<float>(rect.top + three),
                           static_cast<float>(boxSide), static_cast<float>(boxSide));
  const Gdiplus::RectF inner(static_cast<float>(rect.left + six), static_cast<float>(rect.top + six),
                             static_cast<float>(innerSide), static_cast<float>(innerSide));
  Gdiplus::SolidBrush white{Gdiplus::Color(colour::kFace)};
  // One whole pixel per 96 dpi, so the outline stays crisp.
  Gdiplus::Pen border(Gdiplus::Color(colour::kLightBorder), static_cast<float>(std::max<UINT>(1, dpi / 96)));
  if (round) {
    graphics->FillEllipse(&white, box);
    graphics->DrawEllipse(&border, box);
  } else {
    graphics->FillRectangle(&white, box);
    graphics->DrawRectangle(&border, box);
  }
  // 0 means no mark. Checked wins over pressed, so a checked box stays black while held; an
  // unchecked one shows a light mark as a preview. When disabled, only a checked box has a mark,
  // in the light colour.
  Gdiplus::ARGB innerColour = 0;
  if (!enabled) {
    if (checked) innerColour = colour::kLightBorder;
  } else if (checked) {
    innerColour = colour::kText;
  } else if (pressed) {
    innerColour = colour::kLightBorder;
  }
  // In a very low control the inner margins use up the height and no mark is drawn.
  if (innerColour != 0 && innerSide > 0) {
    Gdiplus::SolidBrush brush{Gdiplus::Color(innerColour)};
    if (round) graphics->FillEllipse(&brush, inner);
    else graphics->FillRectangle(&brush, inner);
  }
  const float textLeft = static_cast<float>(rect.left + three + boxSide + six);
  const Gdiplus::RectF textBox(textLeft, static_cast<float>(rect.top), static_cast<float>(rect.right) - textLeft,
                               static_cast<float>(h));
  DrawControlText(*graphics, dc, s.font, ControlText(window), textBox, TextPlacement::kLeftOneLine,
                  enabled ? colour::kText : colour::kDisabledText);
}

}  // namespace torvix

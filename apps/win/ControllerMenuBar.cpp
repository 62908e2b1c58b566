// The viewer's tool bar: its six buttons, its painting and its menus (UI thread).
#include "apps/win/ControllerWindow.h"

#include <commctrl.h>

#include <cstdio>

#include "core/Log.h"
#include "core/win/Brushes.h"
#include "core/win/WinText.h"
#include "session/Packets.h"
#include "ui/win/Dpi.h"
#include "ui/win/Drawing.h"
#include "ui/win/OwnButton.h"
#include "ui/win/Toolkit.h"

namespace torvix {

namespace {

// One entry per button. The order of the table is the order on the bar, because CreateBar attaches
// each button to the one made before it.
struct BarButton {
  int id;
  int32_t width;
  int picture;  // 0: the text
  const wchar_t* text;
  bool split;
};
constexpr BarButton kButtons[] = {
    {controller_command::kScreens, 56, controller_picture::kScreens, L"", true},
    {controller_command::kSession, 78, 0, L"Sitzung", true},
    {controller_command::kFileExplorer, 28, controller_picture::kFolder, L"", false},
    {controller_command::kFullScreen, 28, controller_picture::kFullScreen, L"", false},
    {controller_command::kView, 28, controller_picture::kView, L"", false},
    {controller_command::kKeyboard, 28, controller_picture::kKeyboard, L"", false},
};
constexpr int32_t kButtonHeightUnits = 28;
constexpr int32_t kButtonTopUnits = 2;
constexpr int32_t kButtonGapUnits = 4;

// Sets both states outright instead of toggling them. The resource menus are loaded afresh for
// each opening, so their callers have to set every state that depends on the viewer each time.
void SetItemState(HMENU menu, int id, bool enabled, bool checked) {
  ::EnableMenuItem(menu, static_cast<UINT>(id), MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
  ::CheckMenuItem(menu, static_cast<UINT>(id), MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
}

}  // namespace

// Returns false as soon as the bar or one of its buttons cannot be made. The buttons start with no
// size or position; the layout rules gathered in the loop give them both.
bool ControllerWindow::MenuBar::CreateBar(HWND parent) {
  if (CreateToolkitChild(*this, parent, 0) == nullptr) return false;
  HWND previous = nullptr;
  size_t picture = 0;
  for (const BarButton& b : kButtons) {
    HWND button = ::CreateWindowExW(0, kButtonClassName, b.text, WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, hwnd,
                                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(b.id)), ToolkitInstance(), nullptr);
    if (button == nullptr) return false;
    SetButtonFlat(button, true);
    if (b.split) SetButtonSplit(button, true);
    // The index counts only the buttons that have a picture, so "Sitzung" takes no slot and the
    // folder gets slot 1. The bitmaps are kept in the bar because BM_SETIMAGE hands the button a
    // handle that must stay valid while it is shown.
    if (b.picture != 0 && picture < std::size(pictures_)) {
      pictures_[picture] = LoadBitmapFromResource(b.picture);
      ::SendMessageW(button, BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(pictures_[picture].Get()));
      ++picture;
    }
    LayoutRule rule = RuleFor(button).Top(ContainerAnchor(hwnd, kButtonTopUnits)).Size(b.width, kButtonHeightUnits);
    // Only the first button is tied to the bar's edge; the others follow their predecessor, so an
    // entry added to the table needs no position of its own.
    rule.left = previous == nullptr ? ContainerAnchor(hwnd, kButtonGapUnits) : SiblingAnchor(previous, kButtonGapUnits);
    layout->AddRule(rule);
    previous = button;
  }
  // Needed once all rules are known: until this runs the buttons still measure 0 by 0.
  Relayout();
  return true;
}

void ControllerWindow::MenuBar::Paint(HDC dc) {
  RECT client{};
  ::GetClientRect(hwnd, &client);
  // Opaque: the bar lies over the picture panel, whose pixels would show through.
  ::FillRect(dc, &client, WhiteBackgroundBrush());
  const UINT dpi = GetWindowDpi(hwnd);
  if (std::unique_ptr<Gdiplus::Graphics> graphics = ControlGraphics(dc)) {
    // The pen grows with the display: 1 pixel at 96 dpi, 1.5 at 144. The rectangle ends at the
    // width and height minus one because GDI+ draws the far edges too; in a bar 400 pixels wide
    // the right edge lies at 399, the last visible column.
    Gdiplus::Pen frame(Gdiplus::Color(0xFFF0F0F0), static_cast<Gdiplus::REAL>(dpi) / 96.0f);
    graphics->DrawRectangle(&frame, 0, 0, client.right - 1, client.bottom - 1);
  }
}

// Receives what the buttons report to their parent. A click arrives as WM_COMMAND and the arrow of
// a split button as BCN_DROPDOWN; messages not handled here go on to Panel.
LRESULT ControllerWindow::MenuBar::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND: Paint(reinterpret_cast<HDC>(wParam)); return 1;
    case WM_CTLCOLORSTATIC:
      ::SetTextColor(reinterpret_cast<HDC>(wParam), RGB(0, 0, 0));
      ::SetBkColor(reinterpret_cast<HDC>(wParam), RGB(0xFF, 0xFF, 0xFF));
      return reinterpret_cast<LRESULT>(WhiteBackgroundBrush());
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      // Screen entries take the open range of ids from kFirstScreenItem upwards, so every other
      // command id has to stay below it. An id of kFirstScreenItem + 2 selects screen 2; the
      // remainder keeps the index within 0 to 255.
      if (id >= controller_command::kFirstScreenItem) {
        if (owner_.session_ != nullptr) owner_.session_->SelectScreen((id - controller_command::kFirstScreenItem) % 256);
        return 0;
      }
      OnCommand(id);
      return 0;
    }
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      // For the screens button the two parts differ: a click steps to the next screen, the arrow
      // opens the list. For the session button both open the same menu.
      if (header != nullptr && header->code == BCN_DROPDOWN) {
        if (header->idFrom == UINT_PTR(controller_command::kScreens)) ShowScreenMenu(header->hwndFrom);
        if (header->idFrom == UINT_PTR(controller_command::kSession)) ShowSessionMenu(header->hwndFrom);
        return 0;
      }
      break;
    }
    default: break;
  }
  return Panel::WindowProc(window, message, wParam, lParam);
}

// Handles the commands that belong to the buttons themselves and leaves the rest to the window's
// OnCommand, which also receives the choices from the three resource menus.
void ControllerWindow::MenuBar::OnCommand(int id) {
  ReceiverSession* session = owner_.session_;
  switch (id) {
    case controller_command::kScreens:
      if (const std::optional<uint8_t> next = NextScreen(currentScreen_, screens_.size())) {
        // Moved on at once, without waiting for the partner's stream to change, so that a quick
        // second click counts from the new screen and not from the old one.
        currentScreen_ = *next;
        if (session != nullptr) session->SelectScreen(*next);
      }
      return;
    case controller_command::kFullScreen: owner_.SetFullScreen(!owner_.fullScreen_.On()); return;
    case controller_command::kFileExplorer: owner_.listener_.OpenFileExplorer(); return;
    // A command carries only an id, so the button is looked up again: the menu needs its rectangle
    // to open below it.
    case controller_command::kSession: ShowSessionMenu(::GetDlgItem(hwnd, id)); return;
    case controller_command::kView: ShowViewMenu(::GetDlgItem(hwnd, id)); return;
    case controller_command::kKeyboard: ShowKeyboardMenu(::GetDlgItem(hwnd, id)); return;
    default: owner_.OnCommand(id); return;
  }
}

// Opens the pop-up at the button's lower left corner, in screen coordinates, and returns only when
// it has closed. The result is the chosen id, or 0 when the menu was dismissed or could not be
// shown.
int ControllerWindow::MenuBar::TrackMenu(HMENU popup, HWND button) {
  RECT r{};
  ::GetWindowRect(button, &r);
  // While a menu is open its keys belong to it, not to the partner.
  owner_.menuOpen_ = true;
  // With TPM_RETURNCMD the choice comes back as the result and no WM_COMMAND is sent, so the
  // caller has to carry it out. Messages are still dispatched during this call, which is why
  // OnKeyboardHookEvent can run meanwhile and look at menuOpen_.
  const int chosen = static_cast<int>(
      ::TrackPopupMenu(popup, TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_LEFTALIGN | TPM_TOPALIGN, r.left, r.bottom, 0, hwnd, nullptr));
  owner_.menuOpen_ = false;
  return chosen;
}

// Builds the list anew from screens_ on each opening. It stops at 256 entries because a screen
// index has to fit into one byte.
void ControllerWindow::MenuBar::ShowScreenMenu(HWND button) {
  HMENU menu = ::CreatePopupMenu();
  if (menu == nullptr) return;
  for (size_t i = 0; i < screens_.size() && i < 256; ++i) {
    const std::wstring text = Utf8ToWideString(ScreenMenuText(i, screens_[i]));
    ::AppendMenuW(menu, MF_STRING | (i == currentScreen_ ? MF_CHECKED : 0U),
                  static_cast<UINT_PTR>(controller_command::kFirstScreenItem + int(i)), text.c_str());
  }
  const int chosen = TrackMenu(menu, button);
  ::DestroyMenu(menu);
  // A dismissed menu gives 0, which lies below the range of screen ids and so selects nothing.
  if (chosen >= controller_command::kFirstScreenItem && owner_.session_ != nullptr) {
    owner_.session_->SelectScreen((chosen - controller_command::kFirstScreenItem) % 256);
  }
}

namespace {

// A menu of the program's resources and its one pop-up; both are destroyed by the caller
// through the loaded menu.
HMENU LoadPopup(int id, HMENU& loaded) {
  // The top level of a menu resource is a menu bar, which cannot be tracked as a pop-up; its first
  // submenu is what gets shown. That submenu belongs to the loaded menu and goes with it.
  loaded = ::LoadMenuW(ToolkitInstance(), MAKEINTRESOURCEW(id));
  if (loaded == nullptr) {
    TLOG(kLogError, "LoadMenuW(%d) failed: %lu", id, ::GetLastError());
    return nullptr;
  }
  return ::GetSubMenu(loaded, 0);
}

}  // namespace

void ControllerWindow::MenuBar::ShowSessionMenu(HWND button) {
  HMENU loaded = nullptr;
  HMENU popup = LoadPopup(controller_menu::kSession, loaded);
  if (popup == nullptr) return;
  // A grayed entry cannot be chosen, so these two flags decide whether the commands can be reached
  // from this menu at all.
  SetItemState(popup, controller_command::kElevate, owner_.elevationPossible_, false);
  SetItemState(popup, controller_command::kDeviceRequest, owner_.deviceRequestAllowed_, false);
  const int chosen = TrackMenu(popup, button);
  ::DestroyMenu(loaded);
  // The id is a plain number and outlives the destroyed menu. 0 means that nothing was chosen.
  if (chosen != 0) owner_.OnCommand(chosen);
}

void ControllerWindow::MenuBar::ShowViewMenu(HWND button) {
  HMENU loaded = nullptr;
  HMENU popup = LoadPopup(controller_menu::kView, loaded);
  if (popup == nullptr) return;
  // Without a session the check marks show the default parameters.
  EncodingParams params;
  if (owner_.session_ != nullptr) params = owner_.session_->StreamState().params;
  // Quality and speed are read from the stream's parameters, not remembered from the last command.
  // Without VP8, 32 luma levels check quality and any other number, such as 16, checks speed; with
  // VP8 neither is checked.
  const bool quality = !params.vp8Mode && params.lumaLevels == 32;
  SetItemState(popup, controller_command::kShowRemoteCursor, true, owner_.showRemoteCursor_);
  SetItemState(popup, controller_command::kPreferQuality, true, quality);
  SetItemState(popup, controller_command::kPreferSpeed, true, !params.vp8Mode && params.lumaLevels != 32);
  SetItemState(popup, controller_command::kLossless, true, !params.chromaSubsampling);
  SetItemState(popup, controller_command::kDebugView, true, owner_.debugView_);
  SetItemState(popup, controller_command::kDockToolbar, true, owner_.toolbarDocked_);
  const int chosen = TrackMenu(popup, button);
  ::DestroyMenu(loaded);
  if (chosen != 0) owner_.OnCommand(chosen);
}

void ControllerWindow::MenuBar::ShowKeyboardMenu(HWND button) {
  HMENU loaded = nullptr;
  HMENU popup = LoadPopup(controller_menu::kKeyboard, loaded);
  if (popup == nullptr) return;
  SetItemState(popup, controller_command::kControl, true, owner_.control_);
  // Both marks compare the same variable, so the two modes can never be checked together.
  SetItemState(popup, controller_command::kKeysOneToOne, true, owner_.keyboardMode_ == kKeyboardOneToOne);
  SetItemState(popup, controller_command::kKeysTranslated, true, owner_.keyboardMode_ == kKeyboardTranslated);
  const int chosen = TrackMenu(popup, button);
  ::DestroyMenu(loaded);
  if (chosen != 0) owner_.OnCommand(chosen);
}

// The commands of the three menus (UI thread).
void ControllerWindow::OnCommand(int id) {
  ReceiverSession* session = session_;
  switch (id) {
    case controller_command::kElevate:
      if (session == nullptr) return;
      // Set before the request leaves, so that no answer can arrive while the flag is still unset.
      elevationRequested_ = true;
      session->RequestElevation();
      return;
    case controller_command::kReverseDirection: {
      if (session == nullptr) return;
      // Has to come before the packet. For a session requested on this side, StartReverseSession
      // ignores the partner's answer unless this flag is set, and the answer arrives on another
      // thread.
      session->ReverseRequested() = true;
      SendPacket(ReverseDirectionPacket{});
      return;
    }
    case controller_command::kDeviceRequest: listener_.SendDeviceSessionRequest(); return;
    // Takes the same way as closing the window by hand. Posted, so the close is handled after this
    // command has returned.
    case controller_command::kEndSession: ::PostMessageW(hwnd, WM_CLOSE, 0, 0); return;
    case controller_command::kShowRemoteCursor:
      showRemoteCursor_ = !showRemoteCursor_;
      // Set after the switch has changed: the render thread clears dirty_ before it draws, so the
      // drawing this causes sees the new value.
      dirty_ = true;
      return;
    case controller_command::kPreferQuality:
      if (session != nullptr) session->RequestStream(0);
      return;
    case controller_command::kPreferSpeed:
      if (session != nullptr) session->RequestStream(ReceiverSession::kStreamModeStandard);
      return;
    case controller_command::kLossless: {
      if (session == nullptr) return;
      // Starts from the running stream's parameters and flips only the chroma subsampling, so
      // codec, levels and screen stay as they are. With subsampling on, the request asks for it
      // off, which the view menu shows as lossless.
      const ReceiverStreamState state = session->StreamState();
      InitStreamReqPacket request;
      request.params = state.params;
      request.params.chromaSubsampling = !state.params.chromaSubsampling;
      request.screenIndex = static_cast<uint8_t>(state.screenIndex);
      WriteLog("ReceiverSession", kLogInfo, "Requesting stream with params: screen=%d, cpdc=%d, c=%d, l=%d, cs=%d, v=%d",
               request.screenIndex, 8, request.params.lumaLevels, request.params.chromaLevels,
               request.params.chromaSubsampling ? 1 : 0, request.params.vp8Mode ? 1 : 0);
      SendPacket(request);
      return;
    }
    case controller_command::kDebugView:
      debugView_ = !debugView_;
      dirty_ = true;
      return;
    case controller_command::kDockToolbar: SetToolbarDocked(!toolbarDocked_); return;
    case controller_command::kFitToStream: FitToStream(); return;
    case controller_command::kControl:
      // Keys and buttons still held are released at the partner first. With control off, the hook
      // and OnMouse forward nothing, so the real release would not get through and a key would
      // stay pressed there.
      if (control_) ReleaseHeldInput();
      control_ = !control_;
      UpdatePanelCursor();
      return;
    case controller_command::kKeysOneToOne: keyboardMode_ = kKeyboardOneToOne; return;
    case controller_command::kKeysTranslated: keyboardMode_ = kKeyboardTranslated; return;
    default: return;
  }
}

}  // namespace torvix

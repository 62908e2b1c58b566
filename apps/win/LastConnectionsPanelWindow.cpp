/*
 * Shows the recent sessions as rows in a popup framed by a tab control and tells the listener
 * which one to connect to. OfferEntries leaves the newest list under a mutex and posts a message,
 * on which Rebuild takes the list and replaces the rows. Two quick clicks on a row go through
 * ConnectTo, which keeps a copy of the entry and posts the message that calls the listener. A row
 * whose window goes by itself is reported by its serial and then deleted; closingByOwner
 * suppresses that report when the window removes its rows itself.
 */
#include "apps/win/LastConnectionsPanelWindow.h"

#include <commctrl.h>

#include "apps/win/ApplicationWindow.h"
#include "core/ConstantTables.h"
#include "core/win/Brushes.h"
#include "core/win/WinText.h"
#include "ui/Units.h"
#include "ui/win/ControlFont.h"
#include "ui/win/Dpi.h"
#include "ui/win/Toolkit.h"

namespace torvix {
namespace {

constexpr COLORREF kHoverColour = RGB(0xE6, 0xE6, 0xE6);
constexpr UINT_PTR kHoverTimer = 1;
constexpr UINT kHoverTimerMs = 30;
constexpr UINT_PTR kClickTimer = 2;
constexpr int32_t kRowWidth = 274;
constexpr int32_t kRowHeight = 48;
constexpr int32_t kWindowWidth = 380;
constexpr int32_t kWindowHeight = 240;

// Joins the text before the placeholder, the address and the text after the placeholder's two
// characters. The address is never used as a format, so a percent sign in it stays as it is. The
// result is cut to 1023 UTF-16 units.
std::wstring LabelFor(const LastConnection& entry) {
  // Both label forms put the address in place of their one "%s".
  // A hash this account cannot open is shown as what it is used as: no password.
  const bool withPassword = !entry.password.empty() && !entry.sealed;
  const std::string_view form = withPassword ? status_text::kLastConnectionWithPassword : status_text::kLastConnection;
  std::string text;
  const size_t at = form.find("%s");
  text.append(form.substr(0, at)).append(entry.address).append(form.substr(at + 2));
  std::wstring wide = Utf8ToWideString(text);
  if (wide.size() > 1023) wide.resize(1023);
  return wide;
}

}  // namespace

// ---- a row ----

LastConnectionEntryPanel::LastConnectionEntryPanel(LastConnectionsPanelWindow& window, LastConnection entry,
                                                   uint32_t serialNumber)
    : serial(serialNumber), window_(window), entry_(std::move(entry)), labelText_(LabelFor(entry_)) {}

bool LastConnectionEntryPanel::Create(HWND parent) {
  if (!Panel::Create(parent)) return false;
  HINSTANCE instance = ToolkitInstance();
  // SS_NOTIFY makes this control take the mouse itself, so clicks on the dots do not reach the
  // row. The label below lacks it and lets the mouse through to the row.
  HWND more = ::CreateWindowExW(0, L"Static", L"...", WS_CHILD | WS_VISIBLE | SS_NOTIFY | SS_CENTER, 0, 0, 0, 0, hwnd,
                                nullptr, instance, nullptr);
  label_ = ::CreateWindowExW(0, L"STATIC", labelText_.c_str(), WS_CHILD | WS_VISIBLE | SS_CENTERIMAGE, 0, 0, 0, 0, hwnd,
                             nullptr, instance, nullptr);
  layout->AddRule(RuleFor(more)
                      .Right(ContainerAnchor(hwnd, 10))
                      .Top(ContainerAnchor(hwnd, 10))
                      .Bottom(ContainerAnchor(hwnd, 10))
                      .Size(21, 21));
  layout->AddRule(RuleFor(label_)
                      .Left(ContainerAnchor(hwnd, 8))
                      .Right(SiblingAnchor(more, 4))
                      .Top(ContainerAnchor(hwnd, 4))
                      .Bottom(ContainerAnchor(hwnd, 4))
                      .Stretch(true, true));
  hoverBrush_ = ::CreateSolidBrush(kHoverColour);
  Relayout();
  return true;
}

// Counts the child controls as part of the row, but not a place where another window covers it.
// When the cursor cannot be read the answer is no, which ends the hover.
bool LastConnectionEntryPanel::PointerOverRow() const {
  POINT at{};
  if (!::GetCursorPos(&at)) return false;
  HWND under = ::WindowFromPoint(at);
  return under != nullptr && (under == hwnd || ::IsChild(hwnd, under));
}

// The new state is stored before the redraw, because the background and the label colours are
// chosen from it while painting. The children are redrawn too, as they paint their own background.
void LastConnectionEntryPanel::SetHovered(bool hovered) {
  hovered_ = hovered ? 1 : 0;
  Relayout();
  ::RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

LRESULT LastConnectionEntryPanel::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND: {
      RECT client{};
      ::GetClientRect(window, &client);
      ::FillRect(reinterpret_cast<HDC>(wParam), &client, hovered_ != 0 ? hoverBrush_ : WhiteBackgroundBrush());
      // Tells Windows that the background is done, so it does not erase it again.
      return 1;
    }
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      ::SetTextColor(dc, RGB(0, 0, 0));
      ::SetBkColor(dc, hovered_ != 0 ? kHoverColour : RGB(0xFF, 0xFF, 0xFF));
      // The brush fills the label's area and the background colour lies behind its letters, so
      // both have to follow the same state.
      return reinterpret_cast<LRESULT>(hovered_ != 0 ? hoverBrush_ : WhiteBackgroundBrush());
    }
    case WM_MOUSEMOVE:
      // Only the change into the hovered state starts the tracking and the timer. A tracking
      // request is used up by its one WM_MOUSELEAVE and is not renewed while the row stays
      // hovered, so from then on the timer has to notice the pointer leaving.
      if (hovered_ == 0) {
        TRACKMOUSEEVENT track{};
        track.cbSize = sizeof track;
        track.dwFlags = TME_LEAVE;
        track.hwndTrack = window;
        ::TrackMouseEvent(&track);
        ::SetTimer(window, kHoverTimer, kHoverTimerMs, nullptr);
        SetHovered(true);
      }
      break;
    case WM_MOUSELEAVE:
      // Moving onto the dots also counts as leaving for Windows; the row then stays hovered and
      // the timer goes on checking.
      if (hovered_ != 0 && !PointerOverRow()) {
        ::KillTimer(window, kHoverTimer);
        SetHovered(false);
      }
      break;
    case WM_TIMER:
      if (wParam == kHoverTimer) {
        if (!PointerOverRow()) {
          ::KillTimer(window, kHoverTimer);
          SetHovered(false);
        }
        return 0;
      }
      if (wParam == kClickTimer) {
        ::KillTimer(window, kClickTimer);
        clicks_ = 0;
        return 0;
      }
      break;
    case WM_LBUTTONDOWN:
      // The first click opens a span of one double-click time; a second click within it connects,
      // otherwise the timer sets the count back to 0. With a span of 500 ms, clicks at 0 and 300
      // ms connect, while a click at 600 ms counts as a first one again.
      if (clicks_ == 0) ::SetTimer(window, kClickTimer, ::GetDoubleClickTime(), nullptr);
      if (++clicks_ >= 2) {
        clicks_ = 0;
        ::KillTimer(window, kClickTimer);
        window_.ConnectTo(entry_);
      }
      break;
    // The child controls are already gone at this point, so none of them can still paint with the
    // brush.
    case WM_NCDESTROY:
      ::KillTimer(window, kHoverTimer);
      ::KillTimer(window, kClickTimer);
      if (hoverBrush_ != nullptr) ::DeleteObject(hoverBrush_);
      hoverBrush_ = nullptr;
      // Posted, because the window deletes the row object on this message and the row's procedure
      // is still running here.
      if (!closingByOwner && window_.hwnd != nullptr) {
        ::PostMessageW(window_.hwnd, last_connections_message::kRowDestroyed, serial, 0);
      }
      break;
    case WM_CLOSE: ::DestroyWindow(window); return 0;
    default: break;
  }
  return Panel::WindowProc(window, message, wParam, lParam);
}

// ---- the window ----

LastConnectionsPanelWindow::LastConnectionsPanelWindow() = default;

// The rows' windows are destroyed along with this one, so the rows are marked first and post no
// reports to a window that is going away.
LastConnectionsPanelWindow::~LastConnectionsPanelWindow() {
  for (auto& row : rows_) row->closingByOwner = true;
  if (hwnd != nullptr && ::IsWindow(hwnd)) ::DestroyWindow(hwnd);
}

// Leaves the window hidden: its style lacks WS_VISIBLE and nothing here shows it. A missing scroll
// panel makes the creation fail, a missing tab control does not.
bool LastConnectionsPanelWindow::Create(HWND owner) {
  const UINT systemDpi = SystemWindowDpi(nullptr);
  if (::CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClassName, L"", WS_POPUP, 300, 300,
                        UnitsToPixels(kWindowWidth, systemDpi), UnitsToPixels(kWindowHeight, systemDpi), owner, nullptr,
                        ToolkitInstance(), this) == nullptr) {
    return false;
  }
  const UINT dpi = GetWindowDpi(hwnd);
  LOGFONTW messageFont{};
  const bool haveFont = MessageFont(dpi, messageFont);
  // The panel loses its own border, since the tab control already frames the list;
  // SWP_FRAMECHANGED makes the changed style take effect.
  if (!scroll_.Create(hwnd)) return false;
  ::SetWindowLongPtrW(scroll_.hwnd, GWL_STYLE, ::GetWindowLongPtrW(scroll_.hwnd, GWL_STYLE) & ~WS_BORDER);
  ::SetWindowPos(scroll_.hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
  layout_.AddRule(RuleFor(scroll_.hwnd));
  tabs_ = ::CreateWindowExW(0, WC_TABCONTROLW, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | TCS_FIXEDWIDTH, 0, 0, 0, 0,
                            hwnd, nullptr, ToolkitInstance(), nullptr);
  if (tabs_ != nullptr) {
    if (haveFont) SetControlFont(tabs_, messageFont);
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    // The structure wants a writable pointer, but inserting a tab only reads the text.
    item.pszText = const_cast<wchar_t*>(L"Letzte Sitzungen");
    ::SendMessageW(tabs_, TCM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    layout_.AddRule(RuleFor(tabs_)
                        .Top(ContainerAnchor(hwnd, 0))
                        .Bottom(ContainerAnchor(hwnd, 0))
                        .Left(ContainerAnchor(hwnd, 0))
                        .Right(ContainerAnchor(hwnd, 0))
                        .Stretch(true, true));
    // The list lies above the tab control that frames it.
    ::SetWindowPos(tabs_, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  // This order matters: the layout sizes the tab control first, and PlaceScrollPanel then measures
  // it.
  layout_.SetDpi(dpi);
  PlaceScrollPanel();
  scroll_.Relayout();
  ::UpdateWindow(hwnd);
  return true;
}

// Fits the list into the tab control's display area. The control's rectangle is converted to
// client coordinates, and TCM_ADJUSTRECT takes off the tab header and the borders. The tab size is
// set before that, because the header's height depends on it.
void LastConnectionsPanelWindow::PlaceScrollPanel() {
  if (tabs_ == nullptr || scroll_.hwnd == nullptr) return;
  const UINT dpi = GetWindowDpi(hwnd);
  RECT tab{};
  ::GetWindowRect(tabs_, &tab);
  ::MapWindowPoints(HWND_DESKTOP, hwnd, reinterpret_cast<POINT*>(&tab), 2);
  const int tabWidth = UnitsToPixels(kWindowWidth, dpi) > 0 ? (tab.right - tab.left) : 0;
  ::SendMessageW(tabs_, TCM_SETITEMSIZE, 0, MAKELPARAM(std::max(0, tabWidth - UnitsToPixels(4, dpi)), 21));
  RECT display = tab;
  ::SendMessageW(tabs_, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&display));
  ::SetWindowPos(scroll_.hwnd, nullptr, display.left, display.top, std::max(0L, display.right - display.left),
                 std::max(0L, display.bottom - display.top), SWP_NOZORDER | SWP_NOACTIVATE);
}

// A list offered before the last one was taken replaces it. Both messages still arrive, and the
// second finds nothing to do. The window must exist by then, as postTarget_ gets its handle in
// WM_CREATE.
void LastConnectionsPanelWindow::OfferEntries(std::vector<LastConnection> entries) {
  {
    std::lock_guard lock(offered_);
    offeredEntries_ = std::move(entries);
  }
  ::PostMessageW(postTarget_, last_connections_message::kRebuild, 0, 0);
}

// Copies the entry, because the row that owns it may be deleted by a rebuild before the message is
// handled. Posting also lets the row's mouse handling finish before the listener runs.
void LastConnectionsPanelWindow::ConnectTo(const LastConnection& entry) {
  connectTarget_ = entry;
  ::PostMessageW(hwnd, last_connections_message::kConnect, 0, 0);
}

void LastConnectionsPanelWindow::Rebuild() {
  // No value means that nothing new was offered; an empty list is a value and clears the rows.
  std::optional<std::vector<LastConnection>> entries;
  {
    std::lock_guard lock(offered_);
    entries.swap(offeredEntries_);
  }
  if (!entries) return;  // an earlier rebuild took the latest entries already
  // The rules refer to the rows' windows, so they go before those windows are destroyed.
  scroll_.layout->rules.clear();
  for (auto& row : rows_) {
    row->closingByOwner = true;
    if (row->hwnd != nullptr) ::DestroyWindow(row->hwnd);
  }
  rows_.clear();
  for (LastConnection& entry : *entries) {
    // Serials go on counting across rebuilds, so a late report from an old row does not remove a
    // new one.
    auto row = std::make_unique<LastConnectionEntryPanel>(*this, std::move(entry), nextSerial_++);
    // A row that cannot be created is dropped, and the others still appear.
    if (!row->Create(scroll_.hwnd)) continue;
    scroll_.layout->AddRule(RuleFor(row->hwnd).Size(kRowWidth, kRowHeight));
    rows_.push_back(std::move(row));
  }
  scroll_.Relayout();
  if (onRebuilt) onRebuilt();
}

LRESULT LastConnectionsPanelWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      layout_.owner = window;
      postTarget_ = window;
      return 0;
    case WM_SIZE:
      // Until Create has added its rules there is nothing to lay out.
      if (!layout_.rules.empty()) {
        layout_.SetDpi(GetWindowDpi(window));
        PlaceScrollPanel();
        ::RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
      }
      return 0;
    case last_connections_message::kRebuild: Rebuild(); return 0;
    case last_connections_message::kRowDestroyed:
      // Removes nothing when a rebuild has already deleted that row.
      std::erase_if(rows_, [wParam](const auto& row) { return row->serial == wParam; });
      return 0;
    case last_connections_message::kConnect:
      if (connectTarget_ && listener != nullptr) {
        // The target is copied and cleared before the listener is called, so the call does not
        // depend on the member, and a second message from an earlier click finds nothing left to
        // connect to.
        const LastConnection target = *connectTarget_;
        connectTarget_.reset();
        // A stored hash this account cannot open can never match: connect without one.
        if (!target.password.empty() && !target.sealed) listener->OnConnectWithPassword(target.address, target.password);
        else listener->OnConnect(target.address);
      }
      return 0;
    case WM_CTLCOLORSTATIC:
      ::SetTextColor(reinterpret_cast<HDC>(wParam), RGB(0, 0, 0));
      ::SetBkColor(reinterpret_cast<HDC>(wParam), RGB(0xFF, 0xFF, 0xFF));
      return reinterpret_cast<LRESULT>(WhiteBackgroundBrush());
    case WM_DPICHANGED: {
      ::InvalidateRect(window, nullptr, TRUE);
      const auto* r = reinterpret_cast<const RECT*>(lParam);
      ::SetWindowPos(window, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      // The window has its new size by now. The list is placed last, because its rectangle is
      // measured from the tab control that this call lays out.
      layout_.SetDpi(LOWORD(wParam));
      PlaceScrollPanel();
      return 0;
    }
    case WM_CLOSE: ::DestroyWindow(window); return 0;
    case WM_DESTROY:
      // A parent gets WM_DESTROY before its children are destroyed, so the mark is in time to keep
      // the rows from reporting. The quit message then ends the message loop of this window's
      // thread.
      for (auto& row : rows_) row->closingByOwner = true;
      ::PostQuitMessage(0);
      return 0;
    default: break;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace torvix

/*
 * Runs a window that consists of a tab control and one panel for each tab. Tabs and pages are
 * matched by index alone, so AddPage has to be called in the order of the labels. Size and dpi
 * messages go through Relayout, which arranges the window's own children and then fits the pages
 * to the tab control; a tab clicked by the user arrives as a notification and ends in
 * ShowSelected. The dpi member feeds both the layout and the smallest window size, so it must be
 * current before either is used.
 */
#include "apps/win/TabbedPages.h"

#include <commctrl.h>

#include <algorithm>

#include "core/win/Brushes.h"
#include "ui/win/ControlFont.h"
#include "ui/win/Dpi.h"
#include "ui/win/Toolkit.h"

namespace torvix {

// The cast drops any fraction. At 96 dpi the window is 480 x 420 pixels, at 144 dpi 720 x 630.
int TabbedWindowWidth(UINT dpi) { return static_cast<int>(kTabbedWindowWidthInches * static_cast<float>(dpi)); }
int TabbedWindowHeight(UINT dpi) { return static_cast<int>(kTabbedWindowHeightInches * static_cast<float>(dpi)); }

void KeepOnWorkArea(HWND window) {
  RECT r{};
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!::GetWindowRect(window, &r) || !::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info)) {
    return;
  }
  const RECT& work = info.rcWork;
  LONG x = r.left;
  LONG y = r.top;
  // On a work area from 0 to 1024, a window 800 wide at x = 300 would reach 1100 and moves to 224.
  // One 1200 wide would get -176, so the maximum holds it at the left edge.
  if (r.right > work.right) x = std::max(work.left, work.right - (r.right - r.left));
  if (r.bottom > work.bottom) y = std::max(work.top, work.bottom - (r.bottom - r.top));
  if (x != r.left || y != r.top) ::SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

HWND TabbedPages::CreateTabs(HWND window, int id, const std::vector<const wchar_t*>& labels) {
  tabs_ = CreatePageControl(window, WC_TABCONTROLW, L"", WS_CLIPSIBLINGS | WS_TABSTOP, id);
  if (tabs_ == nullptr) return nullptr;
  for (size_t i = 0; i < labels.size(); ++i) {
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    // The structure wants a writable pointer, but inserting a tab only reads the text.
    item.pszText = const_cast<wchar_t*>(labels[i]);
    ::SendMessageW(tabs_, TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item));
  }
  ::SendMessageW(tabs_, TCM_SETCURSEL, 0, 0);
  return tabs_;
}

void TabbedPages::FitPages() {
  if (tabs_ == nullptr) return;
  HWND window = ::GetParent(tabs_);
  // The pages are children of the window, so the tab control's rectangle is mapped from screen to
  // that window's client coordinates, as two points. TCM_ADJUSTRECT with FALSE then shrinks it to
  // the display area beside the tabs.
  RECT area{};
  ::GetWindowRect(tabs_, &area);
  ::MapWindowPoints(HWND_DESKTOP, window, reinterpret_cast<POINT*>(&area), 2);
  ::SendMessageW(tabs_, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
  for (Panel* page : pages_) {
    // A page may be registered before its window exists; it is passed over until a later call.
    if (page->hwnd == nullptr) continue;
    ::SetWindowPos(page->hwnd, nullptr, area.left, area.top, area.right - area.left, area.bottom - area.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void TabbedPages::ShowSelected() {
  const int selected = Selected();
  // The other pages are hidden before the selected one is shown, so two never lie over each other
  // in view.
  for (size_t i = 0; i < pages_.size(); ++i) {
    if (pages_[i]->hwnd != nullptr && static_cast<int>(i) != selected) ::ShowWindow(pages_[i]->hwnd, SW_HIDE);
  }
  // Selected gives -1 without a tab control or a selection. In that case, and for a tab that has
  // no page, all pages stay hidden.
  if (selected < 0 || static_cast<size_t>(selected) >= pages_.size()) return;
  HWND page = pages_[static_cast<size_t>(selected)]->hwnd;
  if (page == nullptr) return;
  ::ShowWindow(page, SW_SHOW);
  // A record that arrives while the user types must not take the field from under them.
  HWND focus = ::GetFocus();
  if (focus != page && !::IsChild(page, focus)) ::SetFocus(page);
}

void TabbedPages::Select(int index) {
  // Selecting by message sends no TCN_SELCHANGE, so the visible page does not change until
  // ShowSelected is called.
  if (tabs_ != nullptr) ::SendMessageW(tabs_, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
}

int TabbedPages::Selected() const {
  return tabs_ != nullptr ? static_cast<int>(::SendMessageW(tabs_, TCM_GETCURSEL, 0, 0)) : -1;
}

void TabbedPages::Relayout(UINT newDpi) {
  dpi = newDpi;
  // The layout goes before FitPages, which reads the tab control's actual rectangle and would
  // otherwise fit the pages to the old one.
  layout.SetDpi(dpi);
  if (layout.owner != nullptr) ::InvalidateRect(layout.owner, nullptr, TRUE);
  FitPages();
}

std::optional<LRESULT> TabbedPages::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE:
      Relayout(dpi);
      return 0;
    case WM_DPICHANGED: {
      // The new dpi first: the move below asks for the smallest size and lays out at it.
      dpi = LOWORD(wParam);
      MoveToSuggestedRect(window, lParam);
      Relayout(dpi);
      return 0;
    }
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
      info->ptMinTrackSize.x = TabbedWindowWidth(dpi);
      info->ptMinTrackSize.y = TabbedWindowHeight(dpi);
      return 0;
    }
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      // Notifications from other controls, and other codes from the tabs, are left to the window
      // that called.
      if (header == nullptr || header->hwndFrom != tabs_ || header->code != TCN_SELCHANGE) return std::nullopt;
      ShowSelected();
      return 0;
    }
    case WM_CTLCOLORSTATIC:
      return BlackOnWhite(reinterpret_cast<HDC>(wParam));
    // DestroyWindow sends WM_DESTROY before it returns, so the quit message below is already
    // posted by then.
    case WM_CLOSE:
      ::DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      return std::nullopt;
  }
}

HWND CreatePageControl(HWND parent, const wchar_t* className, const wchar_t* text, DWORD style, int id, DWORD exStyle) {
  // Created with no size; the control is invisible in practice until a layout gives it a
  // rectangle.
  HWND control = ::CreateWindowExW(exStyle, className, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ToolkitInstance(), nullptr);
  LOGFONTW font{};
  // If the message font cannot be read, the control is still returned and keeps its default font.
  if (control != nullptr && MessageFont(GetWindowDpi(parent), font)) SetControlFont(control, font);
  return control;
}

HWND CreatePageEdit(HWND parent, int id, DWORD style, size_t limit) {
  HWND edit = CreatePageControl(parent, L"Edit", L"", WS_TABSTOP | ES_AUTOHSCROLL | style, id, WS_EX_CLIENTEDGE);
  // The limit holds for what the user enters, not for text set by the program. Zero does not
  // forbid input: the edit control takes it as its largest limit.
  if (edit != nullptr) ::SendMessageW(edit, EM_SETLIMITTEXT, limit, 0);
  return edit;
}

LRESULT PageStaticColour(HWND control, HDC dc) {
  // Read-only and disabled edit fields ask for their colours with the static message too, so the
  // control itself has to be examined. The background colour lies behind the letters, the returned
  // brush fills the rest.
  if (IsEditControl(control)) {
    ::SetBkColor(dc, RGB(0xF0, 0xF0, 0xF0));
    return reinterpret_cast<LRESULT>(GreyBackgroundBrush());
  }
  return BlackOnWhite(dc);
}

}  // namespace torvix

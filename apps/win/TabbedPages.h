// What the two settings windows share: pages shown one at a time over a tab control, the
// window's own layout and dpi, the messages both windows answer alike, the children the
// pages are made of, and their colours.
//
// The pages are children of the window (not of the tab control), created before it, so that
// they lie above it; FitPages moves every page onto the tab control's display area and
// ShowSelected shows the selected tab's page alone. UI thread only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "ui/win/Layout.h"
#include "ui/win/Window.h"

namespace torvix {

// Both windows are 5 x 4.375 inches, which is also their smallest size.
inline constexpr float kTabbedWindowWidthInches = 5.0f;
inline constexpr float kTabbedWindowHeightInches = 4.375f;
int TabbedWindowWidth(UINT dpi);
int TabbedWindowHeight(UINT dpi);
// Both open at (300, 300); where that reaches past the work area of the window's monitor (a
// small screen at a high dpi), the window moves back onto it, its size kept and its top left
// in view.
void KeepOnWorkArea(HWND window);

class TabbedPages {
 public:
  // A "SysTabControl32" child of `window` with these tabs, tab 0 selected.
  HWND CreateTabs(HWND window, int id, const std::vector<const wchar_t*>& labels);
  void AddPage(Panel& page) { pages_.push_back(&page); }

  void FitPages();
  // Every page hidden but the selected one, which is shown; it gets the focus unless the
  // focus is inside it already.
  void ShowSelected();
  void Select(int index);
  int Selected() const;
  HWND Tabs() const { return tabs_; }

  // The window's layout at `dpi`, then the pages fitted to the tabs again.
  void Relayout(UINT dpi);
  // What both windows answer alike: size and dpi changes, their smallest size, a change of
  // tab, black on white, closing (the quit message when the window goes). Empty for any
  // other message.
  std::optional<LRESULT> WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  RelativeLayout layout;  // the window's own children: the tab control and what lies beside it
  UINT dpi = 96;          // the dpi the window was last told of

 private:
  HWND tabs_ = nullptr;
  std::vector<Panel*> pages_;
};

// A visible child control in the system's message font.
HWND CreatePageControl(HWND parent, const wchar_t* className, const wchar_t* text, DWORD style, int id = 0,
                       DWORD exStyle = 0);
// A single-line edit field with the program's frame and at most `limit` characters.
HWND CreatePageEdit(HWND parent, int id, DWORD style, size_t limit);

// WM_CTLCOLORSTATIC of a page: "Edit" controls (read-only or disabled) on the light grey
// brush with their default colours, everything else black on white.
LRESULT PageStaticColour(HWND control, HDC dc);

}  // namespace torvix

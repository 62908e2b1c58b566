// A panel whose children stand in one row or column and scroll with the panel's scroll bar.
//
// The layout is a HorizontalLayout or VerticalLayout (`Stack()`); its running offset after a
// layout pass is the content's extent. The bar runs from 1 to that extent with the client
// extent as page (ui/ScrollMath.h); one line is one pixel. Each panel keeps its own position,
// starting at the top (or left). After every layout pass (WM_SIZE, Relayout, a dpi change)
// the content is placed where the bar says, so the two always agree.
//
// Life cycle as Panel: construct, Create(parent), create children with the panel as parent,
// append rules (only child, width and height are read), Relayout(). UI thread only.
#pragma once

#include <windows.h>

#include <cstdint>

#include "ui/win/Window.h"

namespace torvix {

class ScrollPanel : public Panel {
 public:
  // `horizontal`: scrolls left and right (a row), otherwise up and down (a column); `spacing`
  // in units around the children.
  ScrollPanel(bool horizontal, int32_t spacing);

  // A Panel with a border and the scroll bar of its direction.
  bool Create(HWND parent) override;
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
  void Relayout() override;
  // Range 1 .. content extent, page = client extent, the position kept within them.
  void UpdateScrollRange(int32_t contentExtent);

  StackLayout& Stack() { return *static_cast<StackLayout*>(layout.get()); }
  // Pixels the content is scrolled now.
  int32_t ScrolledBy() const { return appliedOffset_; }

  const uint8_t horizontal;

 private:
  int Bar() const { return horizontal ? SB_HORZ : SB_VERT; }
  int32_t ClientExtent() const;
  // After a layout pass: the range for the new content, then the content (which the pass put
  // at its unscrolled place) moved to where the bar is.
  void AfterLayout();
  void FollowBarAfterLayout();
  void ScrollContentTo(int32_t offset);

  int32_t appliedOffset_ = 0;
  uint32_t layoutPass_ = 0;
};

}  // namespace torvix

/*
 * Turns scroll-bar messages and layout passes into movement of a panel's child windows. A layout
 * pass leaves the children at their unscrolled places; AfterLayout then gives the bar its new
 * range and shifts the children to the bar's position. A scroll message is translated by
 * RequestOf, answered by NextScrollPosition, stored in the bar and applied to the children. Both
 * paths end in ScrollContentTo, which relies on `appliedOffset_` being the shift the children have
 * at that moment.
 */
#include "ui/win/ScrollPanel.h"

#include "ui/ScrollMath.h"

namespace torvix {
namespace {

std::optional<ScrollRequest> RequestOf(WPARAM wParam) {
  switch (LOWORD(wParam)) {
    case SB_LINEUP: return ScrollRequest::kLineBack;  // SB_LINELEFT alike
    case SB_LINEDOWN: return ScrollRequest::kLineForward;
    case SB_PAGEUP: return ScrollRequest::kPageBack;
    case SB_PAGEDOWN: return ScrollRequest::kPageForward;
    case SB_THUMBTRACK: return ScrollRequest::kThumbTrack;
    case SB_THUMBPOSITION: return ScrollRequest::kThumbPosition;
    case SB_TOP: return ScrollRequest::kToStart;
    case SB_BOTTOM: return ScrollRequest::kToEnd;
    case SB_ENDSCROLL: return ScrollRequest::kEndScroll;
    default: return std::nullopt;
  }
}

}  // namespace

// The kind of layout is fixed here, since Stack() casts it to StackLayout without a check.
ScrollPanel::ScrollPanel(bool isHorizontal, int32_t spacing)
    : Panel(isHorizontal ? std::unique_ptr<IWindowLayout>(std::make_unique<HorizontalLayout>(spacing))
                         : std::unique_ptr<IWindowLayout>(std::make_unique<VerticalLayout>(spacing))),
      horizontal(isHorizontal ? 1 : 0) {}

bool ScrollPanel::Create(HWND parent) {
  return CreateToolkitChild(*this, parent, (horizontal ? WS_HSCROLL : WS_VSCROLL) | WS_BORDER) != nullptr;
}

int32_t ScrollPanel::ClientExtent() const {
  RECT client{};
  ::GetClientRect(hwnd, &client);
  return horizontal ? client.right : client.bottom;
}

// The old position is read and written back with the new range, so that SetScrollInfo can clamp
// it. With a content extent of 500 and a page of 200 the highest position is 500 - 199 = 301,
// which is an offset of 300 from the minimum of 1.
void ScrollPanel::UpdateScrollRange(int32_t contentExtent) {
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_POS;
  ::GetScrollInfo(hwnd, Bar(), &info);
  info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  info.nMin = kScrollMinimum;
  info.nMax = contentExtent;
  info.nPage = static_cast<UINT>(std::max(0, ClientExtent()));
  ::SetScrollInfo(hwnd, Bar(), &info, TRUE);
}

void ScrollPanel::ScrollContentTo(int32_t offset) {
  // Going from offset 30 to 50 gives -20: the children move 20 pixels up or left.
  const int32_t delta = appliedOffset_ - offset;
  appliedOffset_ = offset;
  if (delta == 0) return;
  ::ScrollWindowEx(hwnd, horizontal ? delta : 0, horizontal ? 0 : delta, nullptr, nullptr, nullptr, nullptr,
                   SW_SCROLLCHILDREN | SW_INVALIDATE | SW_ERASE);
}

void ScrollPanel::FollowBarAfterLayout() {
  // The pass has just undone the shift. Keeping the old offset here would make the difference too
  // small and leave the content out of step with the bar.
  appliedOffset_ = 0;
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_POS | SIF_RANGE;
  if (!::GetScrollInfo(hwnd, Bar(), &info)) return;
  ScrollContentTo(std::max(0, info.nPos - info.nMin));
}

void ScrollPanel::AfterLayout() {
  // SetScrollInfo can show or hide the bar, which sends WM_SIZE and runs this method again before
  // it returns. The counter tells the outer call so; going on would reset the offset to 0 with the
  // children already shifted and move them twice.
  const uint32_t pass = ++layoutPass_;
  UpdateScrollRange(Stack().runningOffset);
  // When the bar came or went, the client size changed and a nested WM_SIZE has already laid
  // the content out and moved it to the bar.
  if (pass != layoutPass_) return;
  FollowBarAfterLayout();
}

void ScrollPanel::Relayout() {
  Panel::Relayout();
  AfterLayout();
}

LRESULT ScrollPanel::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE: {
      // Read before the base procedure runs, so that a change made there does not alter the choice
      // below.
      const bool laidOut = skipFirstSize == 0;
      const LRESULT result = Panel::WindowProc(window, message, wParam, lParam);
      if (laidOut) AfterLayout();
      else UpdateScrollRange(Stack().runningOffset);
      return result;
    }
    case WM_HSCROLL:
    case WM_VSCROLL: {
      SCROLLINFO info{};
      info.cbSize = sizeof info;
      // SIF_ALL also fetches the 32-bit track position; the message itself carries 16 bits of it.
      info.fMask = SIF_ALL;
      if (const std::optional<ScrollRequest> request = RequestOf(wParam); request && ::GetScrollInfo(window, Bar(), &info)) {
        const ScrollBarValues bar{info.nMin, info.nMax, static_cast<int32_t>(info.nPage), info.nPos, info.nTrackPos};
        if (const std::optional<int32_t> next = NextScrollPosition(*request, bar)) {
          SCROLLINFO position{};
          position.cbSize = sizeof position;
          position.fMask = SIF_POS;
          position.nPos = *next;
          ::SetScrollInfo(window, Bar(), &position, TRUE);
          // Bar positions start at nMin, offsets at 0: position 51 with a minimum of 1 is an
          // offset of 50.
          ScrollContentTo(*next - info.nMin);
        }
      }
      return ::DefWindowProcW(window, message, wParam, lParam);
    }
    case WM_DPICHANGED: {
      const LRESULT result = Panel::WindowProc(window, message, wParam, lParam);
      AfterLayout();
      return result;
    }
    default: break;
  }
  return Panel::WindowProc(window, message, wParam, lParam);
}

}  // namespace torvix

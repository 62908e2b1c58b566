/*
 * Turns a scroll request into a new bar position by computing the raw target first and then
 * limiting it to the reachable range.
 */
#include "ui/ScrollMath.h"

#include <algorithm>

namespace torvix {

int32_t LastScrollPosition(const ScrollBarValues& bar) {
  // Maximum 500 and page 100 give 401, which shows 401 to 500. The lower bound also keeps the
  // clamp's limits in order when the page exceeds the content.
  return std::max(bar.minimum, bar.maximum - bar.page + 1);
}

std::optional<int32_t> NextScrollPosition(ScrollRequest request, const ScrollBarValues& bar) {
  const int32_t last = LastScrollPosition(bar);
  const int32_t p = bar.position;
  int32_t next = p;
  switch (request) {
    case ScrollRequest::kLineBack: next = p - 1; break;
    case ScrollRequest::kLineForward: next = p + 1; break;
    case ScrollRequest::kPageBack: next = p - bar.page; break;
    case ScrollRequest::kPageForward: next = p + bar.page; break;
    case ScrollRequest::kThumbTrack: next = bar.trackPosition; break;
    case ScrollRequest::kToStart: next = bar.minimum; break;
    case ScrollRequest::kToEnd: next = last; break;
    case ScrollRequest::kThumbPosition:
    case ScrollRequest::kEndScroll: return std::nullopt;
  }
  return std::clamp(next, bar.minimum, last);
}

}  // namespace torvix

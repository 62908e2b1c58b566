// The scroll panel's position arithmetic, apart from the window that shows it.
//
// A scroll panel's bar runs from minimum 1 to the content extent with the client extent as
// page, so the bar position minus the minimum is how many pixels the content is scrolled
// (0 at the top or left). One line is one pixel. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace torvix {

inline constexpr int32_t kScrollMinimum = 1;

struct ScrollBarValues {
  int32_t minimum = kScrollMinimum;
  int32_t maximum = kScrollMinimum;
  int32_t page = 0;
  int32_t position = kScrollMinimum;
  int32_t trackPosition = kScrollMinimum;
};

enum class ScrollRequest { kLineBack, kLineForward, kPageBack, kPageForward, kThumbTrack, kThumbPosition, kToStart, kToEnd, kEndScroll };

// The last position that still shows a full page (never below the minimum).
int32_t LastScrollPosition(const ScrollBarValues& bar);
// The position a request moves to, or none when it moves nothing (thumb position, end of
// scrolling). Thumb tracking follows the track position; the result stays within the range.
std::optional<int32_t> NextScrollPosition(ScrollRequest request, const ScrollBarValues& bar);
// Pixels the content is scrolled at a bar position.
inline int32_t ContentOffset(const ScrollBarValues& bar) { return bar.position - bar.minimum; }

}  // namespace torvix

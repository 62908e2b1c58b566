/*
 * Turns anchors, offsets and sizes into pixel positions for child windows. A relative rule gets
 * its anchor coordinates from AnchorEdge and then solves each axis on its own in PlaceOnAxis.
 * Stacks and splits need no anchors.
 */
#include "ui/LayoutRule.h"

#include <algorithm>

namespace torvix {

int32_t AnchorEdge(AnchorSide side, bool container, const PixelRect& r) {
  switch (side) {
    case AnchorSide::kTop: return container ? r.top : r.bottom;
    case AnchorSide::kBottom: return container ? r.bottom : r.top;
    case AnchorSide::kLeft: return container ? r.left : r.right;
    case AnchorSide::kRight: return container ? r.right : r.left;
  }
  return 0;
}

AxisPlacement PlaceOnAxis(const AxisRule& a) {
  if (a.startEdge) {
    const int32_t start = *a.startEdge + a.startOffset;
    if (!a.endEdge) return {start, a.extent};
    // With edges 10 and 110, no offsets and extent 30, the span is 100 and the centred child
    // starts at 10 + 50 - 15 = 45. Extent 140 would give -10, so 10 is used.
    const int32_t span = (*a.endEdge - a.endOffset) - start;
    if (a.stretch) return {start, span};
    // Centred in the span, but an over-wide child stays at the start anchor instead of
    // reaching out before it.
    return {std::max(start, start + span / 2 - a.extent / 2), a.extent};
  }
  if (a.endEdge) return {*a.endEdge - a.endOffset - a.extent, a.extent};
  return {0, a.extent};
}

std::vector<Placement> PlaceStack(StackAxis axis, int32_t spacing, std::span<const UnitSize> sizes, uint32_t dpi,
                                  int32_t& runningOffset) {
  const int32_t s = UnitsToPixels(spacing, dpi);
  std::vector<Placement> out;
  out.reserve(sizes.size());
  // With no sizes, this margin alone is the reported extent. Spacing 8 and widths 80 and 60 at 96
  // dpi give x 8 and 96, ending at 164.
  runningOffset = s;
  for (const UnitSize& size : sizes) {
    const int32_t w = UnitsToPixels(size.width, dpi);
    const int32_t h = UnitsToPixels(size.height, dpi);
    if (axis == StackAxis::kHorizontal) {
      out.push_back({runningOffset, s, w, h});
      runningOffset += w + s;
    } else {
      out.push_back({s, runningOffset, w, h});
      runningOffset += h + s;
    }
  }
  return out;
}

std::optional<std::array<Placement, 2>> PlaceSplit(size_t ruleCount, int32_t clientWidth, int32_t clientHeight) {
  if (ruleCount != 2) return std::nullopt;
  // Width 301 halves to 150, so the children span 0 to 146 and 154 to 300.
  const int32_t half = clientWidth / 2;
  return std::array<Placement, 2>{Placement{0, 0, half - 4, clientHeight}, Placement{half + 4, 0, half - 4, clientHeight}};
}

}  // namespace torvix

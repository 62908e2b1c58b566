// One child's placement in a layout, and the pure geometry that places it.
//
// A rule is a plain record, copied by value into a layout. `Handle` is the window handle type
// (HWND in the program, see ui/win/Layout.h; any value type in the portable tests). Sizes and
// offsets are in units of 1/96 inch (ui/Units.h); the placement functions return pixels.
//
// Relative placement: each edge may be anchored to a window. An anchor with the container flag
// names the window whose children are laid out and counts from that container's own edge
// (its inner edge); an anchor without it names a sibling and counts from the sibling's
// opposite edge (a left anchor from the sibling's right edge, a top anchor from its bottom).
// With both anchors of an axis the child is stretched to the span when its stretch flag is
// set, otherwise centred in the span but never placed before the start anchor.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/PixelRect.h"
#include "ui/Units.h"

namespace torvix {

template <typename Handle>
struct BasicLayoutAnchor {
  Handle window{};        // empty: this edge is not anchored
  int32_t offset = 0;     // units, away from the anchor edge
  uint8_t container = 0;  // 1: `window` is the container; 0: it is a sibling
};

template <typename Handle>
struct BasicLayoutRule {
  BasicLayoutAnchor<Handle> top;
  BasicLayoutAnchor<Handle> bottom;
  BasicLayoutAnchor<Handle> left;
  BasicLayoutAnchor<Handle> right;
  Handle child{};      // the window this rule places
  int32_t width = 0;   // units; used where the child is not stretched
  int32_t height = 0;  // units
  uint8_t stretchHorizontally = 0;
  uint8_t stretchVertically = 0;

  // Builders, for rules that read like their placement:
  //   RuleFor(button).Right(ContainerAnchor(panel, 8)).Bottom(ContainerAnchor(panel, 8)).Size(80, 23)
  BasicLayoutRule& Top(const BasicLayoutAnchor<Handle>& a) { return top = a, *this; }
  BasicLayoutRule& Bottom(const BasicLayoutAnchor<Handle>& a) { return bottom = a, *this; }
  BasicLayoutRule& Left(const BasicLayoutAnchor<Handle>& a) { return left = a, *this; }
  BasicLayoutRule& Right(const BasicLayoutAnchor<Handle>& a) { return right = a, *this; }
  BasicLayoutRule& Size(int32_t w, int32_t h) { return width = w, height = h, *this; }
  BasicLayoutRule& Stretch(bool horizontally, bool vertically) {
    stretchHorizontally = horizontally ? 1 : 0;
    stretchVertically = vertically ? 1 : 0;
    return *this;
  }
};

template <typename Handle>
BasicLayoutRule<Handle> RuleFor(Handle child) {
  BasicLayoutRule<Handle> rule;
  rule.child = child;
  return rule;
}

// Where a rule puts its child: position and size in pixels of the container's client area.
struct Placement {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  friend bool operator==(const Placement&, const Placement&) = default;
};

enum class AnchorSide { kTop, kBottom, kLeft, kRight };

// The coordinate an anchor counts from: the same edge of a container's client rectangle, the
// opposite edge of a sibling's rectangle (both in the container's client coordinates).
int32_t AnchorEdge(AnchorSide side, bool container, const PixelRect& anchorRect);

// One axis of a relative rule in pixels: the anchor edges found (if any), the offsets and the
// child's own extent.
struct AxisRule {
  std::optional<int32_t> startEdge;  // left or top
  int32_t startOffset = 0;
  std::optional<int32_t> endEdge;  // right or bottom
  int32_t endOffset = 0;
  int32_t extent = 0;
  bool stretch = false;
};
struct AxisPlacement {
  int32_t position = 0;
  int32_t extent = 0;
  friend bool operator==(const AxisPlacement&, const AxisPlacement&) = default;
};
AxisPlacement PlaceOnAxis(const AxisRule& axis);

// A whole relative rule. `anchorRect(anchor)` gives an anchored window's rectangle in the
// container's client coordinates: the client rectangle for a container anchor, the mapped
// window rectangle for a sibling; it is called only for anchored edges.
template <typename Handle, typename AnchorRectFn>
Placement PlaceRelativeRule(const BasicLayoutRule<Handle>& rule, uint32_t dpi, AnchorRectFn&& anchorRect) {
  auto edge = [&](const BasicLayoutAnchor<Handle>& anchor, AnchorSide side) -> std::optional<int32_t> {
    if (anchor.window == Handle{}) return std::nullopt;
    return AnchorEdge(side, anchor.container != 0, anchorRect(anchor));
  };
  const AxisPlacement h = PlaceOnAxis(AxisRule{edge(rule.left, AnchorSide::kLeft), UnitsToPixels(rule.left.offset, dpi),
                                               edge(rule.right, AnchorSide::kRight), UnitsToPixels(rule.right.offset, dpi),
                                               UnitsToPixels(rule.width, dpi), rule.stretchHorizontally != 0});
  const AxisPlacement v = PlaceOnAxis(AxisRule{edge(rule.top, AnchorSide::kTop), UnitsToPixels(rule.top.offset, dpi),
                                               edge(rule.bottom, AnchorSide::kBottom), UnitsToPixels(rule.bottom.offset, dpi),
                                               UnitsToPixels(rule.height, dpi), rule.stretchVertically != 0});
  return Placement{h.position, v.position, h.extent, v.extent};
}

// Children in a row (horizontal) or a column (vertical), `spacing` units before the first,
// between any two and on the cross axis. `sizes` are (width, height) pairs in units.
// `runningOffset` ends as the content extent along the axis, margins included.
enum class StackAxis { kHorizontal, kVertical };
struct UnitSize {
  int32_t width = 0;
  int32_t height = 0;
};
std::vector<Placement> PlaceStack(StackAxis axis, int32_t spacing, std::span<const UnitSize> sizes, uint32_t dpi,
                                  int32_t& runningOffset);

// Two children side by side with an 8-pixel gap (not scaled), for exactly two rules; any other
// count places nothing.
std::optional<std::array<Placement, 2>> PlaceSplit(size_t ruleCount, int32_t clientWidth, int32_t clientHeight);

}  // namespace torvix

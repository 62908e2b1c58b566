// Layouts: they place the children of one window by rules and keep their fonts at the
// window's dpi.
//
// A layout belongs to the window object whose children it places (`owner`, set when that
// window receives WM_CREATE). The creator appends one LayoutRule per child to `rules`, then
// applies the layout (Panel::Relayout, or SetDpi at the window's dpi). UI thread only.
//
// SetDpi(dpi): when the dpi differs from the one applied before, each child's font is brought
// to the new dpi first (ui/win/ControlFont.h: a child without a font gets the icon-title font
// of that dpi; a font is scaled from the old to the new dpi with MulDiv, as a font object of
// its own for that child; a font given by the caller is left as it is until the first change
// and is never deleted). A child that still has no font (its rule came after a pass at this
// dpi) gets the icon-title font on any pass. Then Apply(dpi) runs, always, also when the dpi
// did not change.
//
// Apply moves the children with SetWindowPos (no z-order change, no redraw, no activation);
// the caller invalidates the owner afterwards.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ui/LayoutRule.h"

namespace torvix {

using LayoutAnchor = BasicLayoutAnchor<HWND>;
using LayoutRule = BasicLayoutRule<HWND>;

// Anchors of a rule, e.g. a button 8 units from its panel's bottom right corner:
//   RuleFor(button).Bottom(ContainerAnchor(panel, 8)).Right(ContainerAnchor(panel, 8)).Size(80, 23)
inline LayoutAnchor ContainerAnchor(HWND container, int32_t offset) { return {container, offset, 1}; }
inline LayoutAnchor SiblingAnchor(HWND sibling, int32_t offset) { return {sibling, offset, 0}; }

class IWindowLayout {
 public:
  virtual ~IWindowLayout() = default;

  virtual void Apply(uint32_t dpi) = 0;
  void SetDpi(uint32_t dpi);
  // Appends a rule and returns its index.
  size_t AddRule(const LayoutRule& rule);

  HWND owner = nullptr;            // the window whose children are placed
  std::vector<LayoutRule> rules;   // applied in this order
  uint32_t dpiApplied = 0;         // 0: never applied
};

// Each rule by its anchors (ui/LayoutRule.h), in order: a rule anchored to a sibling sees the
// sibling where an earlier rule has just put it.
class RelativeLayout : public IWindowLayout {
 public:
  void Apply(uint32_t dpi) override;
  void ApplyRule(const LayoutRule& rule, uint32_t dpi);
  // An anchor window's rectangle in the client coordinates of the owner: a container's client
  // rectangle, a sibling's window rectangle mapped into its parent's client area.
  static PixelRect GetAnchorRect(const LayoutAnchor& anchor);
};

// Children in a row or a column with `spacing` units around them, each with its rule's width
// and height (anchors and stretch flags are not read). After Apply, `runningOffset` is the
// content's extent in pixels, margins included.
class StackLayout : public IWindowLayout {
 public:
  StackLayout(StackAxis axis, int32_t spacingUnits) : spacing(spacingUnits), axis_(axis) {}
  void Apply(uint32_t dpi) override;
  StackAxis Axis() const { return axis_; }

  int32_t runningOffset = 0;  // pixels
  int32_t spacing = 0;        // units

 private:
  StackAxis axis_;
};
class HorizontalLayout : public StackLayout {
 public:
  explicit HorizontalLayout(int32_t spacingUnits = 0) : StackLayout(StackAxis::kHorizontal, spacingUnits) {}
};
class VerticalLayout : public StackLayout {
 public:
  explicit VerticalLayout(int32_t spacingUnits = 0) : StackLayout(StackAxis::kVertical, spacingUnits) {}
};

// Exactly two children side by side over the owner's client area with an 8-pixel gap; with any
// other number of rules nothing moves. The dpi is not used.
class SplitLayout : public IWindowLayout {
 public:
  void Apply(uint32_t dpi) override;
};

}  // namespace torvix

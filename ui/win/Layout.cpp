#include "ui/win/Layout.h"

#include "ui/win/ControlFont.h"

namespace torvix {
namespace {

void Move(HWND child, const Placement& p) {
  // A child already in place is left alone: a layout pass re-applies every rule, and each
  // move costs a round of window messages (and, under Wine, of server calls).
  RECT now{};
  if (::GetWindowRect(child, &now)) {
    ::MapWindowPoints(HWND_DESKTOP, ::GetParent(child), reinterpret_cast<POINT*>(&now), 2);
    if (now.left == p.x && now.top == p.y && now.right - now.left == p.width && now.bottom - now.top == p.height) return;
  }
  ::SetWindowPos(child, nullptr, p.x, p.y, p.width, p.height, SWP_NOZORDER | SWP_NOREDRAW | SWP_NOACTIVATE);
}

}  // namespace

void IWindowLayout::SetDpi(uint32_t dpi) {
  for (const LayoutRule& rule : rules) {
    if (rule.child == nullptr) continue;
    if (dpi != dpiApplied) {
      BringControlFontToDpi(rule.child, dpiApplied, dpi);
    } else {
      // A rule appended after a pass at this dpi (a panel can be sized before its creator
      // adds the rules): its child gets its font now instead of never.
      GiveControlFontIfNone(rule.child, dpi);
    }
  }
  Apply(dpi);
  dpiApplied = dpi;
}

size_t IWindowLayout::AddRule(const LayoutRule& rule) {
  rules.push_back(rule);
  return rules.size() - 1;
}

PixelRect RelativeLayout::GetAnchorRect(const LayoutAnchor& anchor) {
  RECT r{};
  if (anchor.container != 0) {
    ::GetClientRect(anchor.window, &r);
  } else {
    ::GetWindowRect(anchor.window, &r);
    ::MapWindowPoints(HWND_DESKTOP, ::GetParent(anchor.window), reinterpret_cast<POINT*>(&r), 2);
  }
  return {r.left, r.top, r.right, r.bottom};
}

void RelativeLayout::ApplyRule(const LayoutRule& rule, uint32_t dpi) {
  if (rule.child == nullptr) return;
  Move(rule.child, PlaceRelativeRule(rule, dpi, [](const LayoutAnchor& a) { return GetAnchorRect(a); }));
}

void RelativeLayout::Apply(uint32_t dpi) {
  for (const LayoutRule& rule : rules) ApplyRule(rule, dpi);
}

void StackLayout::Apply(uint32_t dpi) {
  std::vector<UnitSize> sizes;
  sizes.reserve(rules.size());
  for (const LayoutRule& rule : rules) sizes.push_back({rule.width, rule.height});
  const std::vector<Placement> placed = PlaceStack(axis_, spacing, sizes, dpi, runningOffset);
  for (size_t i = 0; i < rules.size(); ++i) {
    if (rules[i].child != nullptr) Move(rules[i].child, placed[i]);
  }
}

void SplitLayout::Apply(uint32_t) {
  RECT client{};
  if (owner != nullptr) ::GetClientRect(owner, &client);
  const auto placed = PlaceSplit(rules.size(), client.right, client.bottom);
  if (!placed) return;
  for (size_t i = 0; i < 2; ++i) {
    if (rules[i].child != nullptr) Move(rules[i].child, (*placed)[i]);
  }
}

}  // namespace torvix

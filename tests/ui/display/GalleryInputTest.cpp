// The gallery driven as a user drives it: keyboard focus, Enter, clicks, the drop-down part,
// the space bar and check buttons, all through the system's input queue.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/ui/display/GalleryProcess.h"
#include "tests/ui/display/InputDriver.h"
#include "tests/ui/display/ScreenPixels.h"
#include "tests/ui/gallery/GalleryLayout.h"
#include "tests/ui/win/ToolkitSetup.h"
#include "ui/Units.h"

namespace torvix {
namespace {

// Sends pointer and key events to a gallery running as its own process and judges the effect by
// the lines it prints and the pixels it shows. Most checks follow one pattern: note the line
// count, give the input, call Sync, then read the lines added since. Without Sync a check could
// run before the gallery has handled the input. SetUp reads the dpi and the client rectangle, then
// parks the pointer outside so that no control starts out hovered.
class GalleryInput : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::PrepareToolkit());
    ASSERT_TRUE(gallery_.Started()) << "the control gallery did not start";
    dpi_ = gallery_.Dpi();
    client_ = gallery_.ScreenRect("gallery");
    // Needs `client_`, so it has to follow the line that reads it.
    Away();
    ASSERT_TRUE(Sync());
  }
  // Every input given before has been handled once the gallery answers a command.
  bool Sync() { return gallery_.Command("report"); }
  void Away() { test::MovePointer(client_.right + 20, client_.bottom + 20); }
  POINT Centre(const std::string& name) {
    const PixelRect r = gallery_.ScreenRect(name);
    return POINT{r.left + r.Width() / 2, r.top + r.Height() / 2};
  }
  // Shift is held around the whole tap, so the gallery sees it down when the key arrives.
  void Press(WORD key, bool shift = false) {
    if (shift) test::Key(VK_SHIFT, true);
    test::TapKey(key);
    if (shift) test::Key(VK_SHIFT, false);
  }
  std::vector<std::string> Since(size_t from, const std::string& prefix) { return gallery_.LinesFrom(from, prefix); }
  // The last focus line.
  std::string Focus() {
    // Searches from the first line on, so the focus reported at start-up counts too. Without any
    // focus line the result is an empty string.
    const std::vector<std::string> lines = gallery_.LinesFrom(0, "focus ");
    return lines.empty() ? std::string() : lines.back().substr(6);
  }

  test::GalleryProcess gallery_;
  uint32_t dpi_ = 0;
  PixelRect client_;
};

TEST_F(GalleryInput, TabAndShiftTabFollowTheTabStopsInCreationOrder) {
  // Tab stops as the windows have them (an automatic radio button that is checked becomes
  // one), in the order the controls were created.
  std::vector<std::string> stops;
  for (const gallery::Control& c : gallery::Controls()) {
    // The child under the control's centre, disabled ones included.
    POINT p = Centre(std::string(c.name));
    // WindowFromPoint passes over disabled windows, so it serves only to find the top-level
    // window. The search among the children below then finds disabled ones as well, and needs the
    // point in client coordinates.
    HWND root = ::GetAncestor(::WindowFromPoint(p), GA_ROOT);
    ::ScreenToClient(root, &p);
    HWND window = ::ChildWindowFromPointEx(root, p, CWP_SKIPINVISIBLE);
    // The search returns the parent itself when no child lies under the point; style 0 then keeps
    // the control out of the list.
    const LONG style = window != nullptr && window != root ? ::GetWindowLongW(window, GWL_STYLE) : 0;
    if ((style & WS_TABSTOP) && !(style & WS_DISABLED) && (style & WS_VISIBLE)) stops.emplace_back(c.name);
  }
  ASSERT_GE(stops.size(), 8u);
  ASSERT_EQ(Focus(), "std-focus");
  size_t at = std::find(stops.begin(), stops.end(), "std-focus") - stops.begin();
  // One step more than there are stops, so that the walk passes the end of the list, wraps round
  // and goes past its starting point.
  for (size_t step = 0; step < stops.size() + 1; ++step) {
    Press(VK_TAB);
    ASSERT_TRUE(Sync());
    at = (at + 1) % stops.size();
    EXPECT_EQ(Focus(), stops[at]) << "after " << step + 1 << " Tab";
  }
  for (size_t step = 0; step < 3; ++step) {
    Press(VK_TAB, true);
    ASSERT_TRUE(Sync());
    // Adding the size less one steps back without an unsigned value going below zero: with 8
    // stops, 0 becomes 7.
    at = (at + stops.size() - 1) % stops.size();
    EXPECT_EQ(Focus(), stops[at]) << "after " << step + 1 << " Shift+Tab";
  }
}

TEST_F(GalleryInput, EnterInTheActionEditIsReportedAndTabLeavesIt) {
  const POINT edit = Centre("edit-action");
  test::ClickAt(edit.x, edit.y);
  ASSERT_TRUE(Sync());
  ASSERT_EQ(Focus(), "edit-action");
  const size_t from = gallery_.LineCount();
  Press(VK_RETURN);
  ASSERT_TRUE(Sync());
  // Comparing the whole list also fails when Enter is reported twice.
  EXPECT_EQ(Since(from, "enter "), std::vector<std::string>{"enter edit-action"});
  EXPECT_EQ(Focus(), "edit-action") << "Enter keeps the focus";
  Press(VK_TAB);
  ASSERT_TRUE(Sync());
  EXPECT_EQ(Focus(), "cb-box");
}

TEST_F(GalleryInput, OneClickForPressAndReleaseInsideNoneWhenReleasedOutside) {
  const POINT button = Centre("own-plain");
  // The mark is taken before the input and again for each part below, so that a click from one
  // part is not counted in the next.
  size_t from = gallery_.LineCount();
  test::ClickAt(button.x, button.y);
  ASSERT_TRUE(Sync());
  EXPECT_EQ(Since(from, "click "), std::vector<std::string>{"click 1040"});

  from = gallery_.LineCount();
  test::MovePointer(button.x, button.y);
  test::LeftDown();
  // The button takes the pointer with the press; a release given before that goes to the
  // window under the pointer instead and leaves the button holding it.
  ASSERT_TRUE(Sync());
  Away();
  test::LeftUp();
  ASSERT_TRUE(Sync());
  EXPECT_TRUE(Since(from, "click ").empty()) << "pressed inside, released outside";

  // A standard button behaves the same.
  const POINT standard = Centre("std-push");
  from = gallery_.LineCount();
  test::ClickAt(standard.x, standard.y);
  ASSERT_TRUE(Sync());
  EXPECT_EQ(Since(from, "click "), std::vector<std::string>{"click 1001"});
}

TEST_F(GalleryInput, DropDownPartReportsItsClickWithTheClientRectangle) {
  const PixelRect split = gallery_.ScreenRect("own-split");
  const int part = UnitsToPixels(24, dpi_);
  // Both points are the middle of their part. With a button 120 pixels wide at 96 dpi, the
  // drop-down part is 24 wide, so this point is 108 from the left edge and the main one 48.
  const POINT drop{split.right - part / 2, split.top + split.Height() / 2};
  const POINT main{split.left + (split.Width() - part) / 2, drop.y};
  size_t from = gallery_.LineCount();
  test::ClickAt(drop.x, drop.y);
  ASSERT_TRUE(Sync());
  // The rectangle is relative to the button, hence 0 0 first, and covers the whole button rather
  // than just the drop-down part.
  EXPECT_EQ(Since(from, "dropdown "),
            std::vector<std::string>{"dropdown 1042 0 0 " + std::to_string(split.Width()) + " " + std::to_string(split.Height())});
  EXPECT_TRUE(Since(from, "click ").empty());

  from = gallery_.LineCount();
  test::ClickAt(main.x, main.y);
  ASSERT_TRUE(Sync());
  EXPECT_EQ(Since(from, "click "), std::vector<std::string>{"click 1042"});
  EXPECT_TRUE(Since(from, "dropdown ").empty());

  // Pressed on the drop-down part, released over the main part: nothing.
  from = gallery_.LineCount();
  test::MovePointer(drop.x, drop.y);
  test::LeftDown();
  // The press has to be handled before the pointer moves on, for the same reason as with the plain
  // button.
  ASSERT_TRUE(Sync());
  test::MovePointer(main.x, main.y);
  test::LeftUp();
  ASSERT_TRUE(Sync());
  EXPECT_TRUE(Since(from, "dropdown ").empty());
  EXPECT_TRUE(Since(from, "click ").empty());
}

TEST_F(GalleryInput, SpaceClicksOnKeyUp) {
  const POINT button = Centre("own-plain");
  // This click gives the button the focus that the space bar needs. Its own click line comes
  // before the mark taken below and is not counted.
  test::ClickAt(button.x, button.y);
  // With the pointer elsewhere, the face colour checked below comes from the key and not from
  // hovering.
  Away();
  ASSERT_TRUE(Sync());
  ASSERT_EQ(Focus(), "own-plain");
  const size_t from = gallery_.LineCount();
  test::Key(VK_SPACE, true);
  ASSERT_TRUE(Sync());
  EXPECT_TRUE(Since(from, "click ").empty()) << "not on key-down";
  const PixelRect r = gallery_.ScreenRect("own-plain");
  // Samples the face near the left edge at mid-height, at least 4 pixels in: 4 at 96 dpi, 6 at 144
  // dpi.
  const test::Rgb held = test::ScreenShot::Take(r).At(r.left + std::max(4, UnitsToPixels(4, dpi_)), r.top + r.Height() / 2);
  EXPECT_LE(test::Distance(held, test::Rgb{0xF9, 0xF9, 0xF9}), 1) << "drawn pressed while space is held: " << ToString(held);
  test::Key(VK_SPACE, false);
  ASSERT_TRUE(Sync());
  EXPECT_EQ(Since(from, "click "), std::vector<std::string>{"click 1040"});
}

TEST_F(GalleryInput, CheckButtonTogglesByMouseAndSpace) {
  const POINT box = Centre("cb-box");
  size_t from = gallery_.LineCount();
  test::ClickAt(box.x, box.y);
  ASSERT_TRUE(Sync());
  EXPECT_EQ(Since(from, "toggle "), std::vector<std::string>{"toggle cb-box 1"});
  from = gallery_.LineCount();
  // The key goes to the control with the focus, which the click before has given to this one. The
  // number in the line is the new state, so it goes from 1 back to 0.
  test::TapKey(VK_SPACE);
  ASSERT_TRUE(Sync());
  EXPECT_EQ(Since(from, "toggle "), std::vector<std::string>{"toggle cb-box 0"});
  // A standard check box as well.
  const POINT check = Centre("chk-off");
  from = gallery_.LineCount();
  test::ClickAt(check.x, check.y);
  ASSERT_TRUE(Sync());
  EXPECT_EQ(Since(from, "toggle "), std::vector<std::string>{"toggle chk-off 1"});
}

TEST_F(GalleryInput, CheckedRadioShowsNoDotWhilePushed) {
  const PixelRect r = gallery_.ScreenRect("rad-on");
  const int m = UnitsToPixels(6, dpi_);
  // The centre of the round box, a square of the height less `m` that starts `m` / 2 from the
  // left. With a height of 30 and `m` of 6 that is 3 + 12 = 15 pixels in.
  const POINT dot{r.left + m / 2 + (r.Height() - m) / 2, r.top + r.Height() / 2};
  EXPECT_EQ(ToString(test::ScreenShot::Take(r).At(dot.x, dot.y)), "000000");
  test::MovePointer(dot.x, dot.y);
  test::LeftDown();
  ASSERT_TRUE(Sync());
  // Taken while the button is still down; a shot after the release would show the dot again.
  const test::ScreenShot pushed = test::ScreenShot::Take(r);
  pushed.Keep("radio-pushed", dpi_);
  EXPECT_EQ(ToString(pushed.At(dot.x, dot.y)), "FFFFFF") << "pushed while checked: the state a release would not change is not shown";
  // Released while still over the radio, before the pointer leaves. The radio stays checked, so
  // the dot has to be back afterwards.
  test::LeftUp();
  Away();
  ASSERT_TRUE(Sync());
  EXPECT_EQ(ToString(test::ScreenShot::Take(r).At(dot.x, dot.y)), "000000");
}

}  // namespace
}  // namespace torvix

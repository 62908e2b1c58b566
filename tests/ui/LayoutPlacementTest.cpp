// Unit conversion and the placement of layout rules, without windows.
#include <gtest/gtest.h>

#include <map>

#include "ui/LayoutRule.h"
#include "ui/Units.h"

namespace torvix {
namespace {

// The exact product is units * dpi / 96. 23 units at 144 dpi are 34.5 and give 34; 7 at 120 are
// 8.75 and give 8, where rounding would give 9. The negative rows tell truncation from flooring:
// -5 at 120 is -6.25 and must give -6, not -7.
TEST(Units, ConvertAsSinglePrecisionProductTruncatedTowardZero) {
  const struct {
    int32_t units;
    uint32_t dpi;
    int32_t pixels;
  } cases[] = {
      {80, 96, 80}, {80, 144, 120}, {8, 144, 12}, {5, 120, 6}, {-5, 120, -6}, {-8, 144, -12},
      {1, 144, 1},  {1, 192, 2},    {23, 144, 34}, {465, 144, 697}, {7, 120, 8}, {0, 144, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(UnitsToPixels(c.units, c.dpi), c.pixels) << c.units << " units at " << c.dpi;
}

// Windows named by small numbers; 1 is the container, others are siblings with known rectangles.
using Rule = BasicLayoutRule<int>;
constexpr int kContainer = 1;
// The last field marks the anchor as the container; Place tests that flag and ignores the window
// number.
BasicLayoutAnchor<int> Container(int32_t offset) { return {kContainer, offset, 1}; }
BasicLayoutAnchor<int> Sibling(int window, int32_t offset) { return {window, offset, 0}; }

// Stands in for the window lookup: the rule asks for each anchor's rectangle through the lambda.
// Rectangles are already in pixels, so dpi scales only the rule's own offsets and sizes. A sibling
// missing from the map makes at() throw, which fails the test.
Placement Place(const Rule& rule, uint32_t dpi, PixelRect client, const std::map<int, PixelRect>& siblings = {}) {
  return PlaceRelativeRule(rule, dpi, [&](const BasicLayoutAnchor<int>& a) {
    return a.container != 0 ? client : siblings.at(a.window);
  });
}

TEST(RelativePlacement, AnchorsStretchAndCentring) {
  // Rectangles are left, top, right, bottom, while a Placement is x, y, width, height. At 144 dpi
  // the bottom right case scales 8 to 12 and 80 x 23 to 120 x 34, so x = 300 - 12 - 120 = 168 and
  // y = 200 - 12 - 34 = 154. Centring 80 in the span 10 to 290 gives 10 + (280 - 80) / 2 = 110; a
  // width of 400 would give -50 and is held at 10.
  const PixelRect client{0, 0, 300, 200};
  const struct {
    const char* what;
    Rule rule;
    uint32_t dpi;
    Placement expected;
  } cases[] = {
      {"no anchors: origin, own size", RuleFor(7).Size(50, 20), 96, {0, 0, 50, 20}},
      {"no anchors at 144 dpi", RuleFor(7).Size(80, 8), 144, {0, 0, 120, 12}},
      {"top left with offsets", RuleFor(7).Top(Container(8)).Left(Container(8)).Size(80, 23), 96, {8, 8, 80, 23}},
      {"top left at 144 dpi", RuleFor(7).Top(Container(8)).Left(Container(8)).Size(80, 23), 144, {12, 12, 120, 34}},
      {"bottom right corner", RuleFor(7).Bottom(Container(8)).Right(Container(8)).Size(80, 23), 96, {212, 169, 80, 23}},
      {"bottom right at 144 dpi", RuleFor(7).Bottom(Container(8)).Right(Container(8)).Size(80, 23), 144, {168, 154, 120, 34}},
      {"stretched between left and right",
       RuleFor(7).Top(Container(8)).Left(Container(8)).Right(Container(8)).Size(0, 56).Stretch(true, false), 96,
       {8, 8, 284, 56}},
      {"stretched both ways", RuleFor(7).Top(Container(4)).Bottom(Container(6)).Left(Container(2)).Right(Container(3)).Stretch(true, true),
       96, {2, 4, 295, 190}},
      {"centred in the span", RuleFor(7).Left(Container(10)).Right(Container(10)).Size(80, 20), 96, {110, 0, 80, 20}},
      {"odd span and width halve separately", RuleFor(7).Left(Container(0)).Right(Container(99)).Size(41, 20), 96, {80, 0, 41, 20}},
      {"over-wide centred rule stays at the left anchor", RuleFor(7).Left(Container(10)).Right(Container(10)).Size(400, 20),
       96, {10, 0, 400, 20}},
      {"over-high centred rule stays at the top anchor", RuleFor(7).Top(Container(5)).Bottom(Container(5)).Size(20, 300), 96,
       {0, 5, 20, 300}},
      {"vertical stretch needs both anchors", RuleFor(7).Top(Container(8)).Size(10, 56).Stretch(true, true), 96, {0, 8, 10, 56}},
  };
  for (const auto& c : cases) EXPECT_EQ(Place(c.rule, c.dpi, client), c.expected) << c.what;
}

// Against the container, a left anchor measures from its left edge; against a sibling, from the
// sibling's right edge. The other three sides swap in the same way.
TEST(RelativePlacement, SiblingAnchorsCountFromTheOppositeEdge) {
  const PixelRect client{0, 0, 465, 180};
  const std::map<int, PixelRect> siblings = {{2, {8, 8, 457, 64}}, {3, {377, 149, 457, 172}}};
  // Below the prompt (its bottom edge) and left of "Cancel" (its left edge), as the text
  // input dialog places its edit and its "Ok".
  EXPECT_EQ(Place(RuleFor(7).Top(Sibling(2, 4)).Left(Container(8)).Right(Container(8)).Size(0, 23).Stretch(true, false), 96,
                  client, siblings),
            (Placement{8, 68, 449, 23}));
  // The right edge lies 4 before the sibling's left edge, 377 - 4 = 373, so x = 373 - 80 = 293; y
  // = 180 - 8 - 23 = 149.
  EXPECT_EQ(Place(RuleFor(7).Bottom(Container(8)).Right(Sibling(3, 4)).Size(80, 23), 96, client, siblings),
            (Placement{293, 149, 80, 23}));
  // A left anchor on a sibling starts right of it; a bottom anchor ends above it.
  EXPECT_EQ(Place(RuleFor(7).Left(Sibling(2, 2)).Bottom(Sibling(3, 1)).Size(5, 5), 96, client, siblings),
            (Placement{459, 143, 5, 5}));
}

TEST(StackPlacement, ColumnsAndRowsWithSpacing) {
  const UnitSize column[] = {{100, 20}, {100, 30}};
  // A value no stack produces, so the first check proves that the call sets it. Later calls pass
  // in the previous result, which must not be added to.
  int32_t offset = -1;
  // The margin also serves as the spacing and follows the last item: 2 + 20 + 2 = 24 for the
  // second, then 24 + 30 + 2 = 56 for the offset.
  std::vector<Placement> placed = PlaceStack(StackAxis::kVertical, 2, column, 96, offset);
  EXPECT_EQ(placed, (std::vector<Placement>{{2, 2, 100, 20}, {2, 24, 100, 30}}));
  EXPECT_EQ(offset, 56);
  // Margin and sizes both scale by 1.5: 3 + 30 + 3 = 36, then 36 + 45 + 3 = 84.
  placed = PlaceStack(StackAxis::kVertical, 2, column, 144, offset);
  EXPECT_EQ(placed, (std::vector<Placement>{{3, 3, 150, 30}, {3, 36, 150, 45}}));
  EXPECT_EQ(offset, 84);

  const UnitSize row[] = {{256, 58}, {256, 58}, {256, 58}};
  placed = PlaceStack(StackAxis::kHorizontal, 10, row, 96, offset);
  EXPECT_EQ(placed, (std::vector<Placement>{{10, 10, 256, 58}, {276, 10, 256, 58}, {542, 10, 256, 58}}));
  EXPECT_EQ(offset, 808);

  placed = PlaceStack(StackAxis::kHorizontal, 10, {}, 96, offset);
  EXPECT_TRUE(placed.empty());
  EXPECT_EQ(offset, 10) << "an empty stack is its margin";
}

TEST(SplitPlacement, ExactlyTwoRulesWithAnUnscaledGap) {
  EXPECT_FALSE(PlaceSplit(0, 101, 50));
  EXPECT_FALSE(PlaceSplit(1, 101, 50));
  EXPECT_FALSE(PlaceSplit(3, 101, 50));
  // Half of 101 truncates to 50, and each side gives up 4 pixels to the gap: 0 to 46 and 54 to
  // 100. The odd last pixel stays unused.
  const auto halves = PlaceSplit(2, 101, 50);
  ASSERT_TRUE(halves);
  EXPECT_EQ((*halves)[0], (Placement{0, 0, 46, 50}));
  EXPECT_EQ((*halves)[1], (Placement{54, 0, 46, 50}));
  // The gap is again 8 pixels, from 396 to 404, so it does not grow with the width.
  const auto even = PlaceSplit(2, 800, 300);
  ASSERT_TRUE(even);
  EXPECT_EQ((*even)[0], (Placement{0, 0, 396, 300}));
  EXPECT_EQ((*even)[1], (Placement{404, 0, 396, 300}));
}

}  // namespace
}  // namespace torvix

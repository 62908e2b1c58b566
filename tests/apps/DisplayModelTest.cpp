// The display's bookkeeping without windows: status records, tab titles, the QR code's place,
// the partner picture's chunks, the tab after a removal, the bar's slide and the frame pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "apps/DisplayModel.h"

namespace torvix {
namespace {

// Builds the common starting record that each test then adjusts. It lives on the heap because its
// two text fields alone take 1024 and 8192 bytes.
std::unique_ptr<SessionStatusRecord> StatusRecord(uint32_t state) {
  auto r = std::make_unique<SessionStatusRecord>();
  r->sessionId = 0x1122334455667788ull;
  r->state = state;
  r->monitorIndex = 1;
  SetFieldText(r->displayName, "Büro");
  return r;
}

// Each record carries a link with its flag set, so the link column shows that the state decides
// too: only 4 and 7 let it through. The desktop is switched off in exactly the rows whose action
// is kActive, and numbers from 8 up must be ignored, not taken for a known state.
TEST(DisplayModel, StatusRecordsByState) {
  struct Case {
    uint32_t state;
    StatusAction action;
    bool desktopOff;
    bool link;
  };
  const Case cases[] = {
      {0, StatusAction::kRequest, false, false}, {1, StatusAction::kRequest, false, false},
      {2, StatusAction::kActive, true, false},   {3, StatusAction::kActive, true, false},
      {4, StatusAction::kActive, true, true},    {5, StatusAction::kRemove, false, false},
      {6, StatusAction::kRemove, false, false},  {7, StatusAction::kActive, true, true},
      {8, StatusAction::kIgnore, false, false},  {0xFFFFFFFF, StatusAction::kIgnore, false, false},
  };
  for (const Case& c : cases) {
    auto r = StatusRecord(c.state);
    r->hasWebLink = 1;
    SetFieldText(r->webLink, "https://example.test/camera?session=a");
    const DisplayStatus s = ReadDisplayStatus(*r);
    EXPECT_EQ(s.action, c.action) << "state " << c.state;
    EXPECT_EQ(s.switchDesktopOff, c.desktopOff) << "state " << c.state;
    EXPECT_EQ(!s.webLink.empty(), c.link) << "state " << c.state;
    EXPECT_EQ(s.sessionId, 0x1122334455667788ull);
    EXPECT_EQ(s.monitorIndex, 1);
  }
}

// State 4 alone would mean kActive with the desktop off, as the table above has it. The outgoing
// flag turns that into a removal, yet the show request must survive it.
TEST(DisplayModel, OutgoingRemovesAndShowComesFirst) {
  auto r = StatusRecord(4);
  r->outgoing = 1;
  r->show = 1;
  const DisplayStatus s = ReadDisplayStatus(*r);
  EXPECT_EQ(s.action, StatusAction::kRemove);
  EXPECT_TRUE(s.show);
  EXPECT_FALSE(s.switchDesktopOff);
}

// Both fields are filled to their last byte, so a reader that looks for a terminating zero would
// run on. After the link field it would pick up the 0x01 of the show flag, which the search for
// that character would reveal.
TEST(DisplayModel, TextsAreReadWithinTheirFieldsWithoutTerminator) {
  auto r = StatusRecord(4);
  std::memset(r->displayName, 'n', sizeof r->displayName);
  std::memset(r->webLink, 'l', sizeof r->webLink);
  r->hasWebLink = 1;
  r->show = 1;  // the byte right behind the link field
  const DisplayStatus s = ReadDisplayStatus(*r);
  EXPECT_EQ(s.name.size(), 1024u);
  EXPECT_EQ(s.webLink.size(), 8192u);
  EXPECT_EQ(s.webLink.find('\x01'), std::string::npos);
  r->hasWebLink = 0;
  EXPECT_TRUE(ReadDisplayStatus(*r).webLink.empty()) << "the link counts only with its flag";
}

TEST(DisplayModel, TabTitles) {
  EXPECT_EQ(SessionTabTitle(u"Büro"), u"Büro");
  // Titles over 12 UTF-16 units are cut to 12 and get three dots: "Anna Überlän" is exactly 12.
  EXPECT_EQ(SessionTabTitle(u"Anna Überlänge-Prüfung"), u"Anna Überlän...");
  EXPECT_EQ(SessionTabTitle(u"Zwölf Zeiche"), u"Zwölf Zeiche") << "12 characters are shown whole";
  EXPECT_EQ(SessionTabTitle(u"Dreizehn Zeic"), u"Dreizehn Zei...");
  // A pair that would be split at the twelfth unit is left out whole.
  const std::u16string pair = u"Elf Zeichen\U0001F600 und mehr";
  // "Elf Zeichen" fills 11 units, so the emoji's pair would take units 12 and 13 and the cut falls
  // inside it.
  EXPECT_EQ(SessionTabTitle(pair), u"Elf Zeichen...");
  const std::u16string before = u"Zehn Zeich\U0001F600 und mehr";
  // Here the pair takes units 11 and 12, ends right at the limit and is kept.
  EXPECT_EQ(SessionTabTitle(before), u"Zehn Zeich\U0001F600...");
}

// The second number counts the tabs still left after the removal. The selection keeps the removed
// index but is held to the last remaining one: removing 2 with 2 left selects 1, and with none
// left the result is -1.
TEST(DisplayModel, TabAfterRemoval) {
  struct Case {
    int32_t removed, left, selected;
  };
  const Case cases[] = {
      {0, 2, 0},   // the first of three: the one that took its place
      {1, 2, 1},   // a middle one
      {2, 2, 1},   // the last: the new last one
      {0, 0, -1},  // the only one
      {0, 1, 0},   // the first of two
  };
  for (const Case& c : cases) EXPECT_EQ(TabAfterRemoval(c.removed, c.left), c.selected) << c.removed << " of " << c.left + 1;
}

TEST(DisplayModel, QrCodePlacement) {
  struct Case {
    int32_t w, h, modules, pixels;
  };
  const Case cases[] = {
      {128, 142, 21, 4}, {128, 142, 41, 2}, {128, 142, 177, 1}, {142, 128, 21, 4}, {142, 128, 41, 2},
      {142, 128, 177, 1}, {40, 40, 21, 1},  {40, 40, 41, 1},    {40, 40, 177, 1},
  };
  for (const Case& c : cases) {
    // The 8 added modules are the quiet zone, four on each side. For 128x142 and 21 modules, 29
    // modules fit 4 pixels each into 128, so the side is 116 and x is 6. With 177 modules not even
    // one pixel each fits into 128, but the size never falls below 1.
    const QrPlacement p = PlaceQrCode(c.w, c.h, c.modules);
    EXPECT_EQ(p.modulePixels, c.pixels) << c.w << "x" << c.h << " " << c.modules;
    EXPECT_EQ(p.side, p.modulePixels * (c.modules + 8));
    // Centred: the spare space differs by at most one pixel on the two sides.
    EXPECT_LE(std::abs((c.w - p.side - p.x) - p.x), 1);
    EXPECT_LE(std::abs((c.h - p.side - p.y) - p.y), 1);
    // A code larger than its area still has to be centred, which puts its origin at a negative
    // place, so the bounds are checked only when it fits at one pixel a module.
    if (c.modules + 8 <= std::min(c.w, c.h)) {
      EXPECT_GE(p.x, 0);
      EXPECT_GE(p.y, 0);
      EXPECT_LE(p.x + p.side, c.w);
      EXPECT_LE(p.y + p.side, c.h);
    }
  }
}

TEST(DisplayModel, PictureChunks) {
  std::vector<uint8_t> picture(300);
  // Multiplying by 7 gives 256 different bytes before the pattern repeats, so chunks put together
  // in the wrong order or place show up in the comparison.
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 7);
  const std::span<const uint8_t> all(picture);

  PictureAssembly one;
  EXPECT_EQ(one.Add(300, all), PictureAssembly::Result::kComplete);
  EXPECT_EQ(one.Take(), picture);
  EXPECT_FALSE(one.Collecting());

  PictureAssembly two;
  EXPECT_EQ(two.Add(300, all.first(100)), PictureAssembly::Result::kIncomplete);
  // 100 bytes held plus 250 would make 350 of 300. The chunk is dropped whole and the first 100
  // stay, so the right remainder can still complete the picture.
  EXPECT_EQ(two.Add(300, all.subspan(100, 250)), PictureAssembly::Result::kDropped) << "past the announced size";
  EXPECT_EQ(two.Received(), 100u);
  EXPECT_EQ(two.Add(300, all.subspan(100)), PictureAssembly::Result::kComplete);
  EXPECT_EQ(two.Take(), picture);

  PictureAssembly restart;
  EXPECT_EQ(restart.Add(500, all.first(200)), PictureAssembly::Result::kIncomplete);
  // The 200 bytes collected for the total of 500 are discarded, which is why Received is 150 and
  // not 350.
  EXPECT_EQ(restart.Add(300, all.first(150)), PictureAssembly::Result::kIncomplete) << "a new total starts again";
  EXPECT_EQ(restart.Received(), 150u);
  EXPECT_EQ(restart.Add(300, all.subspan(150)), PictureAssembly::Result::kComplete);
  EXPECT_EQ(restart.Take(), picture);

  PictureAssembly large;
  // Pins the limits of the announced total: 100000 is the largest accepted, and zero is refused as
  // well.
  EXPECT_EQ(large.Add(100001, all), PictureAssembly::Result::kRefused);
  EXPECT_EQ(large.Add(0, all.first(0)), PictureAssembly::Result::kRefused);
  EXPECT_FALSE(large.Collecting()) << "nothing is allocated for a refused total";
  EXPECT_EQ(large.Add(100000, all), PictureAssembly::Result::kIncomplete);
}

// The values fit a step of two fifths of the distance, rounded up: 3 pixels give 1.2 and so 2, and
// a single pixel still moves. Rounding down would leave the bar standing just short of its target.
// By that rule the 857 pixels from 380 to 1237 take 13 steps; the cap of 100 keeps a stalled slide
// from hanging the test.
TEST(DisplayModel, SlideSteps) {
  EXPECT_EQ(NextSlideLeft(0, 100), 40);
  EXPECT_EQ(NextSlideLeft(0, 3), 2);
  EXPECT_EQ(NextSlideLeft(0, 1), 1);
  EXPECT_EQ(NextSlideLeft(100, 0), 60);
  EXPECT_EQ(NextSlideLeft(5, 5), 5);
  int32_t left = 380;
  int steps = 0;
  while (left != 1237 && steps < 100) left = NextSlideLeft(left, 1237), ++steps;
  EXPECT_EQ(left, 1237);
  EXPECT_LT(steps, 20);
}

// Lengths grow with the dpi: 43 pixels at 96 become 64 at 144, and the gap of 4 becomes 6, so a
// bar ending at 90 puts the window at 96. A bar ending at 730 leaves no room for the window's 460
// pixels within 800, so it goes above.
TEST(DisplayModel, BarAndDisplayPlaces) {
  const PixelRect monitor{0, 0, 1280, 800};
  EXPECT_EQ(PushedBarVisibleWidth(96), 43);
  EXPECT_EQ(PushedBarVisibleWidth(144), 64);
  EXPECT_EQ(BarTopOffset(96), 30);
  EXPECT_EQ(CenteredBarLeft(monitor, 520), 380);
  EXPECT_EQ(DisplayWindowTop({380, 30, 900, 60}, monitor, 96), 64) << "4 pixels below the bar";
  EXPECT_EQ(DisplayWindowTop({380, 700, 900, 730}, monitor, 96), 700 - 460 - 4) << "above it near the bottom";
  EXPECT_EQ(DisplayWindowTop({380, 45, 1160, 90}, monitor, 144), 96);
}

// Walks one slide through the whole cycle: push aside, step until it rests, slide in, step again.
// The last argument of PushAside says whether the display window was visible; that is remembered
// until the bar is home again, and TakeShowDisplay then hands it out once.
TEST(DisplayModel, BarSlideOutAndBack) {
  const PixelRect monitor{0, 0, 1280, 800};
  BarSlide slide;
  EXPECT_FALSE(slide.SlideIn(96, true)) << "at home there is nothing to slide in";
  ASSERT_TRUE(slide.PushAside({380, 30, 900, 60}, monitor, 96, true));
  EXPECT_EQ(slide.TargetLeft(), 1280 - 43);
  EXPECT_EQ(slide.HomeLeft(), 380);
  EXPECT_FALSE(slide.PushAside({380, 30, 900, 60}, monitor, 96, true)) << "a second push while sliding changes nothing";
  EXPECT_FALSE(slide.SlideIn(96, true)) << "nor does a click while sliding";
  int32_t left = 380;
  // The bound ends the loop even if the slide never finishes, and the checks below then fail
  // instead of the test hanging.
  for (int i = 0; i < 100 && slide.Sliding(); ++i) left = slide.Step(left);
  EXPECT_EQ(left, 1237);
  EXPECT_TRUE(slide.PushedAside());
  EXPECT_FALSE(slide.TakeShowDisplay());
  // Taking this position as home would make 1237 the place to return to, and the bar could never
  // come back into view.
  EXPECT_FALSE(slide.PushAside({1237, 30, 1757, 60}, monitor, 96, false)) << "pushed aside: the edge never becomes home";
  EXPECT_EQ(slide.HomeLeft(), 380);
  ASSERT_TRUE(slide.SlideIn(96, false));
  for (int i = 0; i < 100 && slide.Sliding(); ++i) left = slide.Step(left);
  EXPECT_EQ(left, 380);
  EXPECT_FALSE(slide.PushedAside());
  EXPECT_TRUE(slide.TakeShowDisplay()) << "the display window was visible before";
  EXPECT_FALSE(slide.TakeShowDisplay());
}

TEST(DisplayModel, BarPastTheEdgeStartsInsideAndDisplayChangeBringsItHome) {
  const PixelRect monitor{0, 0, 1280, 800};
  BarSlide slide;
  // The bar is 520 wide and reaches 1520 on a monitor of 1280, so home becomes 1280 - 520 = 760.
  ASSERT_TRUE(slide.PushAside({1000, 30, 1520, 60}, monitor, 96, false));
  EXPECT_EQ(slide.HomeLeft(), 760) << "pulled inside the monitor first";
  int32_t left = 760;
  for (int i = 0; i < 100 && slide.Sliding(); ++i) left = slide.Step(left);
  ASSERT_TRUE(slide.PushedAside());
  // Unlike SlideIn, this ends the pushed state at once with no steps to run, and a new push is
  // accepted directly afterwards.
  slide.ResetHome();
  EXPECT_FALSE(slide.PushedAside());
  EXPECT_FALSE(slide.Sliding());
  EXPECT_TRUE(slide.PushAside({380, 30, 900, 60}, monitor, 96, false)) << "home again: it can be pushed aside";
}

TEST(DisplayModel, CaptureFrameBands) {
  for (uint32_t dpi : {96u, 144u, 192u}) {
    const int32_t t = FrameBandWidth(dpi);
    // Rounds up to whole pixels: 96 dpi gives 1, while 144 and 192 both give 2.
    EXPECT_EQ(t, static_cast<int32_t>((dpi + 95) / 96));
    const int32_t w = 64, h = 40;
    // The filler is neither a frame colour nor zero, so an inside pixel that the painter leaves
    // alone fails the transparency checks at the end.
    std::vector<uint32_t> pixels(w * h, 0x12345678);
    PaintCaptureFrame(pixels, w, h, dpi);
    const uint32_t dark = Premultiplied(kFrameDarkArgb), yellow = Premultiplied(kFrameYellowArgb);
    // With premultiplied alpha no colour channel exceeds the alpha byte, so yellow's full red and
    // green come out as 0xFE, equal to the alpha.
    EXPECT_EQ(dark, 0xFEB3B300u);
    EXPECT_EQ(yellow, 0xFEFEFE00u);
    for (int32_t x : {20, 31, 43}) {  // away from the corners, where the outer band wins
      // From the edge inwards come a dark, a yellow and a dark band, each t wide. With t at 2,
      // rows 0 and 1 are dark, 2 and 3 yellow, 4 and 5 dark, and the bottom edge mirrors them.
      for (int32_t y = 0; y < 3 * t; ++y) {
        const uint32_t want = y < t ? dark : y < 2 * t ? yellow : dark;
        EXPECT_EQ(pixels[y * w + x], want) << dpi << " dpi, x " << x << " y " << y;
        EXPECT_EQ(pixels[(h - 1 - y) * w + x], want);
      }
    }
    for (int32_t x = 0; x < 3 * t; ++x) {
      const uint32_t want = x < t ? dark : x < 2 * t ? yellow : dark;
      EXPECT_EQ(pixels[20 * w + x], want);
      EXPECT_EQ(pixels[20 * w + (w - 1 - x)], want);
    }
    EXPECT_EQ(pixels[20 * w + 3 * t], 0u) << "the inside is transparent";
    // The first pixel diagonally inside the corner, at row 6 and column 6 when t is 2, where a
    // band painted too wide from either edge would show.
    EXPECT_EQ(pixels[3 * t * w + 3 * t], 0u);
  }
}

}  // namespace
}  // namespace torvix

// A move between monitors of 96 and 144 dpi, as the window is told of it (WM_DPICHANGED; Wine
// never sends it, so the gallery sends it to itself on command): the layout follows, every
// control keeps a font object of its own scaled by MulDiv, and nothing leaks.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "tests/ui/display/GalleryProcess.h"
#include "tests/ui/display/ScreenPixels.h"
#include "tests/ui/gallery/GalleryLayout.h"
#include "tests/ui/win/ToolkitSetup.h"
#include "ui/Units.h"

namespace torvix {
namespace {

struct FontLine {
  std::string handle;
  long height = 0;
  bool live = false;
};

class GalleryDpiChange : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::PrepareToolkit());
    ASSERT_TRUE(gallery_.Started()) << "the control gallery did not start";
  }
  std::map<std::string, FontLine> Fonts() {
    const size_t from = gallery_.LineCount();
    EXPECT_TRUE(gallery_.Command("fonts"));
    std::map<std::string, FontLine> out;
    for (const std::string& line : gallery_.LinesFrom(from, "font ")) {
      std::istringstream in(line.substr(5));
      std::string name;
      FontLine f;
      int live = 0;
      in >> name >> f.handle >> f.height >> live;
      f.live = live != 0;
      out[name] = f;
    }
    return out;
  }
  unsigned GdiObjects() {
    const size_t from = gallery_.LineCount();
    EXPECT_TRUE(gallery_.Command("gdi"));
    const std::vector<std::string> lines = gallery_.LinesFrom(from, "gdi ");
    return lines.empty() ? 0 : static_cast<unsigned>(std::stoul(lines.back().substr(4)));
  }
  void ExpectLayoutAt(uint32_t dpi) {
    const auto controls = gallery_.Controls();
    const PixelRect client{0, 0, UnitsToPixels(gallery::kClientWidth, dpi), UnitsToPixels(gallery::kClientHeight, dpi)};
    const PixelRect reported = controls.at("gallery");
    EXPECT_EQ(reported.Width(), client.Width());
    EXPECT_EQ(reported.Height(), client.Height());
    for (const gallery::Control& c : gallery::Controls()) {
      const Placement p = PlaceRelativeRule(c.rule, dpi, [&](const BasicLayoutAnchor<int>&) { return client; });
      EXPECT_EQ(controls.at(std::string(c.name)), (PixelRect{p.x, p.y, p.x + p.width, p.y + p.height})) << c.name << " at " << dpi;
    }
  }
  // Each control's font is a live object of its own, its height scaled from `before`.
  void ExpectFontsScaled(const std::map<std::string, FontLine>& before, const std::map<std::string, FontLine>& after,
                         int from, int to) {
    std::set<std::string> handles;
    for (const auto& [name, font] : after) {
      if (name == "shared") continue;
      EXPECT_TRUE(font.live) << name;
      EXPECT_TRUE(handles.insert(font.handle).second) << name << " shares its font " << font.handle;
      ASSERT_TRUE(before.count(name)) << name;
      EXPECT_EQ(font.height, ::MulDiv(before.at(name).height, to, from)) << name;
      EXPECT_NE(font.handle, before.at(name).handle) << name << " kept its font object";
    }
    EXPECT_TRUE(after.at("shared").live) << "the caller's font is never deleted";
  }

  test::GalleryProcess gallery_;
};

TEST_F(GalleryDpiChange, TenRoundTripsBetween96And144) {
  const std::map<std::string, FontLine> atStartFonts = Fonts();
  EXPECT_GE(atStartFonts.size(), 20u);
  int callerFonts = 0;
  for (const auto& [name, font] : atStartFonts) {
    callerFonts += (name != "shared" && font.handle == atStartFonts.at("shared").handle) ? 1 : 0;
  }
  EXPECT_EQ(callerFonts, 2) << "given by the caller, kept until a dpi change";
  const unsigned atStart = GdiObjects();
  ASSERT_GT(atStart, 0u);
  unsigned objects = 0;

  // A run at 144 dpi starts there: the first change goes to 96.
  ASSERT_TRUE(gallery_.Command("dpi 96"));
  ExpectLayoutAt(96);
  std::map<std::string, FontLine> at96 = Fonts();

  for (int trip = 0; trip < 10; ++trip) {
    SCOPED_TRACE("round trip " + std::to_string(trip + 1));
    ASSERT_TRUE(gallery_.Command("dpi 144"));
    if (trip == 0) {
      ExpectLayoutAt(144);
      test::ScreenShot::Take(gallery_.ScreenRect("gallery")).Keep("gallery-after-dpi-change", 144);
    }
    const std::map<std::string, FontLine> at144 = Fonts();
    ExpectFontsScaled(at96, at144, 96, 144);
    ASSERT_TRUE(gallery_.Command("dpi 96"));
    if (trip == 0) ExpectLayoutAt(96);
    const std::map<std::string, FontLine> back = Fonts();
    ExpectFontsScaled(at144, back, 144, 96);
    at96 = back;
    if (trip == 0) {
      // The controls that showed the caller's one font now own a copy each; the caller's
      // font stays. Nothing else is left behind.
      objects = GdiObjects();
      EXPECT_EQ(objects, atStart + callerFonts) << "GDI objects of the gallery process";
    }
  }
  test::ScreenShot::Take(gallery_.ScreenRect("gallery")).Keep("gallery-after-ten-dpi-changes", 96);
  EXPECT_EQ(GdiObjects(), objects) << "GDI objects of the gallery process after ten round trips";
}

}  // namespace
}  // namespace torvix

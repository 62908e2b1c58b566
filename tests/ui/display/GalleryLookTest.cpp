// The gallery as it looks: every control where its rule puts it, drawn with its text and in
// the program's colours, at the dpi of the run (96, or 144 with TORVIX_DPI=144).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "tests/ui/display/GalleryProcess.h"
#include "tests/ui/display/InputDriver.h"
#include "tests/ui/display/ScreenPixels.h"
#include "tests/ui/gallery/GalleryLayout.h"
#include "tests/ui/win/ToolkitSetup.h"
#include "ui/PictureGeometry.h"
#include "ui/Units.h"

namespace torvix {
namespace {

using test::Rgb;
using test::ScreenShot;
const Rgb kBackground{gallery::kBackgroundRed, gallery::kBackgroundGreen, gallery::kBackgroundBlue};
const Rgb kWhite{0xFF, 0xFF, 0xFF};

class GalleryLook : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::PrepareToolkit());
    ASSERT_TRUE(gallery_.Started()) << "the control gallery did not start";
    dpi_ = gallery_.Dpi();
    ASSERT_NE(dpi_, 0u);
    client_ = gallery_.ScreenRect("gallery");
    test::MovePointer(client_.right + 20, client_.bottom + 20);  // away from every control
    ASSERT_TRUE(gallery_.Command("report"));
  }
  PixelRect Screen(const std::string& name) { return gallery_.ScreenRect(name); }
  int Px(int32_t units) const { return UnitsToPixels(units, dpi_); }
  ScreenShot Shot() { return ScreenShot::Take(client_); }

  test::GalleryProcess gallery_;
  uint32_t dpi_ = 0;
  PixelRect client_;
};

TEST_F(GalleryLook, RunsAtTheHarnessDpi) {
  if (const char* wanted = std::getenv("TORVIX_DPI")) EXPECT_EQ(dpi_, static_cast<uint32_t>(std::atoi(wanted)));
  else EXPECT_EQ(dpi_, 96u);
}

TEST_F(GalleryLook, EveryControlWhereItsRulePutsIt) {
  const PixelRect client{0, 0, client_.Width(), client_.Height()};
  EXPECT_EQ(client.Width(), Px(gallery::kClientWidth));
  EXPECT_EQ(client.Height(), Px(gallery::kClientHeight));
  const auto controls = gallery_.Controls();
  for (const gallery::Control& c : gallery::Controls()) {
    const Placement p = PlaceRelativeRule(c.rule, dpi_, [&](const BasicLayoutAnchor<int>&) { return client; });
    ASSERT_TRUE(controls.count(std::string(c.name))) << c.name;
    EXPECT_EQ(controls.at(std::string(c.name)), (PixelRect{p.x, p.y, p.x + p.width, p.y + p.height})) << c.name;
  }
  Shot().Keep("gallery", dpi_);
}

// Where each kind of control puts its text (screen rectangle), as the painters place it.
PixelRect TextBox(const gallery::Control& c, const PixelRect& r, uint32_t dpi) {
  const int m = UnitsToPixels(6, dpi);
  const int h = r.Height();
  switch (c.kind) {
    case gallery::Kind::kCheckBox:
    case gallery::Kind::kRadio:
    case gallery::Kind::kCheckButton:
      // The box of h - m at m / 2, then m free before the text.
      return {r.left + m / 2 + (h - m) + m, r.top, r.right, r.bottom};
    case gallery::Kind::kPushButton:
    case gallery::Kind::kOwnButton:
    case gallery::Kind::kPushLikeCheck: {
      PixelRect box = r;
      if (c.kind == gallery::Kind::kOwnButton && (c.looks & gallery::look::kSplit)) box.right -= UnitsToPixels(24, dpi);
      if (c.looks & gallery::look::kImage) {
        const float scale = std::min(static_cast<float>(box.Width() - m), static_cast<float>(h - m)) / gallery::kButtonImageSide;
        box.left = r.left + m / 2 + static_cast<int>(std::ceil(scale * gallery::kButtonImageSide));
      }
      return box;
    }
    default: return r;
  }
}

bool HasText(const gallery::Control& c) {
  switch (c.kind) {
    case gallery::Kind::kPushButton:
    case gallery::Kind::kPushLikeCheck:
    case gallery::Kind::kCheckBox:
    case gallery::Kind::kRadio:
    case gallery::Kind::kOwnButton:
    case gallery::Kind::kCheckButton:
    case gallery::Kind::kEdit:
    case gallery::Kind::kActionEdit: return !c.text.empty();
    default: return false;
  }
}

bool HasBox(const gallery::Control& c) {
  return c.kind == gallery::Kind::kCheckBox || c.kind == gallery::Kind::kRadio || c.kind == gallery::Kind::kCheckButton;
}

// Text pixels: clearly darker than anything around them (faces, boxes, background); grey
// disabled text is lighter.
int CountText(const ScreenShot& shot, const PixelRect& r, bool disabled = false) {
  const int limit = disabled ? 0xC8 : 0x90;
  int n = 0;
  for (int32_t y = r.top; y < r.bottom; ++y) {
    for (int32_t x = r.left; x < r.right; ++x) {
      const Rgb c = shot.At(x, y);
      n += (c.r < limit && c.g < limit && c.b < limit) ? 1 : 0;
    }
  }
  return n;
}

TEST_F(GalleryLook, TextInsideItsBoxAndNothingOutsideTheControls) {
  const ScreenShot shot = Shot();
  for (const gallery::Control& c : gallery::Controls()) {
    if (!HasText(c)) continue;
    SCOPED_TRACE(std::string(c.name));
    const PixelRect r = Screen(std::string(c.name));
    const PixelRect box = TextBox(c, r, dpi_);
    // Borders and boxes are light; 2 pixels in from the box edges only text is dark.
    const PixelRect inner{box.left + 1, r.top + 2, box.right - 2, r.bottom - 2};
    const bool disabled = (c.looks & gallery::look::kDisabled) != 0;
    EXPECT_GT(CountText(shot, inner, disabled), 8) << "no text drawn";
    // Check boxes and radios: the gap between the box and the text stays empty.
    const int m = Px(6);
    const int gapLeft = (box.left == r.left) ? r.left : (box.left - (HasBox(c) ? m : 1));
    EXPECT_EQ(CountText(shot, PixelRect{gapLeft + 1, r.top, box.left - 1, r.bottom}, disabled), 0)
        << "dark pixels before the text box";
  }
  // Between and around the controls only the background: a ring just outside each control.
  for (const gallery::Control& c : gallery::Controls()) {
    if (c.kind == gallery::Kind::kDirect2D) continue;  // laid over the gallery as popups
    const PixelRect r = Screen(std::string(c.name));
    for (const PixelRect& ring : {PixelRect{r.left - 2, r.top - 2, r.right + 2, r.top - 1},
                                  PixelRect{r.left - 2, r.bottom + 1, r.right + 2, r.bottom + 2},
                                  PixelRect{r.left - 2, r.top, r.left - 1, r.bottom},
                                  PixelRect{r.right + 1, r.top, r.right + 2, r.bottom}}) {
      EXPECT_EQ(test::CountDiffering(shot, ring, kBackground, 2), 0) << c.name << " draws outside its rectangle";
    }
  }
}

Rgb Face(const ScreenShot& shot, const PixelRect& r, int inset) {
  return shot.At(r.left + inset, r.top + r.Height() / 2);
}

TEST_F(GalleryLook, FacesBordersAndStates) {
  const ScreenShot shot = Shot();
  const int face = std::max(4, Px(4));
  const struct {
    const char* name;
    Rgb colour;
  } faces[] = {
      {"std-push", kWhite},
      {"std-pushed", Rgb{197, 197, 197}},
      {"std-checked", Rgb{197, 197, 197}},
      {"std-disabled", Rgb{0xF0, 0xF0, 0xF0}},
      {"own-plain", kWhite},
      {"own-split", kWhite},
      {"own-disabled", Rgb{0xF0, 0xF0, 0xF0}},
  };
  for (const auto& f : faces) EXPECT_EQ(ToString(Face(shot, Screen(f.name), face)), ToString(f.colour)) << f.name;

  // Rounded corners: the corner pixel shows (nearly) the background, two in the face.
  for (const char* name : {"std-push", "own-plain", "std-pushed"}) {
    const PixelRect r = Screen(name);
    EXPECT_LE(test::Distance(shot.At(r.left, r.top), kBackground), 40) << name;
    EXPECT_EQ(ToString(shot.At(r.left + 2, r.top + 2)), ToString(Face(shot, r, face))) << name;
  }
  // Disabled text is grey, never darker than 6D6D6D.
  for (const char* name : {"std-disabled", "own-disabled", "chk-disabled", "rad-disabled", "edit-disabled"}) {
    const PixelRect r = Screen(name);
    int darkest = 255;
    for (int32_t y = r.top + 2; y < r.bottom - 2; ++y) {
      for (int32_t x = r.left + 2; x < r.right - 2; ++x) darkest = std::min<int>(darkest, shot.At(x, y).g);
    }
    EXPECT_GE(darkest, 0x6D - 2) << name;
    EXPECT_LT(darkest, 0xC0) << name << ": no disabled text";
  }
  // A group box is only the background; a flat button shows no face or border at rest.
  const PixelRect group = Screen("group");
  EXPECT_EQ(test::CountDiffering(shot, group, kBackground, 0), 0);
  const PixelRect flat = Screen("own-flat");
  const PixelRect flatText = TextBox(*gallery::FindControl("own-flat"), flat, dpi_);
  EXPECT_EQ(ToString(shot.At(flat.left + face, flat.top + flat.Height() / 2)), ToString(kBackground));
  EXPECT_EQ(ToString(shot.At(flat.left, flat.top + flat.Height() / 2)), ToString(kBackground)) << "no border";
  EXPECT_GT(CountText(shot, flatText), 8);

  // Check boxes: white box, black fill when checked, grey 197 while pushed, 229 when disabled.
  auto boxCentre = [&](const char* name) {
    const PixelRect r = Screen(name);
    const int m = Px(6);
    return shot.At(r.left + m / 2 + (r.Height() - m) / 2, r.top + r.Height() / 2);
  };
  EXPECT_EQ(ToString(boxCentre("chk-off")), "FFFFFF");
  EXPECT_EQ(ToString(boxCentre("chk-on")), "000000");
  EXPECT_EQ(ToString(boxCentre("chk-pushed")), "C5C5C5");
  EXPECT_EQ(ToString(boxCentre("chk-disabled")), "E5E5E5");
  EXPECT_EQ(ToString(boxCentre("rad-off")), "FFFFFF");
  EXPECT_EQ(ToString(boxCentre("rad-on")), "000000");
  EXPECT_EQ(ToString(boxCentre("cb-round")), "000000");
  EXPECT_EQ(ToString(boxCentre("cb-box")), "FFFFFF");
}

TEST_F(GalleryLook, EditFramesAndClientAreas) {
  const ScreenShot shot = Shot();
  const int unit = Px(1);
  for (const char* name : {"edit-frame", "edit-plain"}) {
    SCOPED_TRACE(name);
    const PixelRect r = Screen(name);
    HWND edit = ::WindowFromPoint(POINT{r.left + r.Width() / 2, r.top + r.Height() / 2});
    ASSERT_NE(edit, nullptr);
    RECT client{};
    ::GetClientRect(edit, &client);
    POINT origin{0, 0};
    ::ClientToScreen(edit, &origin);
    // One unit on each side, and the system's client edge of 2 pixels where there is one.
    const int inset = unit + (std::string(name) == "edit-frame" ? 2 : 0);
    EXPECT_EQ(origin.x - r.left, inset);
    EXPECT_EQ(origin.y - r.top, inset);
    EXPECT_EQ(client.right, r.Width() - 2 * inset);
    EXPECT_EQ(client.bottom, r.Height() - 2 * inset);
  }
  // Without a client edge the frame is left unpainted: the background shows through.
  const PixelRect plain = Screen("edit-plain");
  EXPECT_EQ(test::CountDiffering(shot, PixelRect{plain.left, plain.top, plain.right, plain.top + unit}, kBackground, 2), 0);
  EXPECT_EQ(test::CountDiffering(shot, PixelRect{plain.left, plain.top, plain.left + unit, plain.bottom}, kBackground, 2), 0);
  // With one, a light rounded border over a white face.
  const PixelRect framed = Screen("edit-frame");
  EXPECT_LE(test::Distance(shot.At(framed.left + framed.Width() / 2, framed.top), Rgb{0xE5, 0xE5, 0xE5}), 24);
  EXPECT_EQ(ToString(shot.At(framed.left + framed.Width() / 2, framed.top + 2)), "FFFFFF");
}

TEST_F(GalleryLook, PicturesOverlayAndCards) {
  const ScreenShot shot = Shot();
  // 256 x 128 in a square box: as wide as the box, centred vertically, white above and below.
  const PixelRect pic = Screen("pic-plain");
  const FittedPicture fit = FitPicture(256, 128, pic.Width(), pic.Height());
  const int x = pic.left + pic.Width() / 2;
  const int first = pic.top + static_cast<int>(std::ceil(fit.y));
  const int last = pic.top + static_cast<int>(std::floor(fit.y + fit.height)) - 1;
  EXPECT_EQ(ToString(shot.At(x, first)), "E07020");
  EXPECT_EQ(ToString(shot.At(x, last)), "E07020");
  EXPECT_EQ(ToString(shot.At(x, first - 2)), "FFFFFF");
  EXPECT_EQ(ToString(shot.At(x, last + 2)), "FFFFFF");
  if (dpi_ == 96) {
    EXPECT_EQ(first - pic.top, 25);
    EXPECT_EQ(last - pic.top, 74);
  }
  // The opaque 24-bit picture shows, its corners rounded.
  const PixelRect round = Screen("pic-round");
  EXPECT_EQ(ToString(shot.At(round.left + round.Width() / 2, round.top + round.Height() / 2)), "3050D0");
  EXPECT_EQ(ToString(shot.At(round.left, round.top)), "FFFFFF");
  // The overlay halves the white it covers.
  const PixelRect overlay = Screen("overlay");
  const Rgb dimmed = shot.At(overlay.left + overlay.Width() / 2, overlay.top + overlay.Height() / 2);
  EXPECT_LE(test::Distance(dimmed, Rgb{0x80, 0x80, 0x80}), 1) << ToString(dimmed);
  // Cards: white with a C5C5C5 outline on their background, the grip two lines at 6 and 11 units.
  const PixelRect card = Screen("card");
  EXPECT_EQ(ToString(shot.At(card.left, card.top)), "C03030");
  EXPECT_EQ(ToString(shot.At(card.left + card.Width() / 2, card.top + card.Height() / 2)), "FFFFFF");
  const PixelRect grip = Screen("card-grip");
  const int gy = grip.top + grip.Height() / 2;
  EXPECT_LE(test::Distance(shot.At(grip.left + Px(6), gy), Rgb{0xC5, 0xC5, 0xC5}), 30);
  EXPECT_LE(test::Distance(shot.At(grip.left + Px(11), gy), Rgb{0xC5, 0xC5, 0xC5}), 30);
  EXPECT_EQ(ToString(shot.At(grip.left + Px(9), gy)), "FFFFFF");
}

TEST_F(GalleryLook, HoverPressAndFocusColours) {
  auto centre = [&](const char* name) {
    const PixelRect r = Screen(name);
    return POINT{r.left + r.Width() / 2, r.top + r.Height() / 2};
  };
  const int face = std::max(4, Px(4));
  auto faceOf = [&](const char* name) {
    const PixelRect r = Screen(name);
    return ScreenShot::Take(r).At(r.left + face, r.top + r.Height() / 2);
  };
  // Own button: hover ~ FCFCFC, pressed ~ F9F9F9, back to white when the pointer leaves.
  POINT p = centre("own-plain");
  test::MovePointer(p.x, p.y);
  ASSERT_TRUE(gallery_.Command("report"));
  ScreenShot::Take(client_).Keep("gallery-hover", dpi_);
  EXPECT_LE(test::Distance(faceOf("own-plain"), Rgb{0xFC, 0xFC, 0xFC}), 1) << ToString(faceOf("own-plain"));
  test::LeftDown();
  ASSERT_TRUE(gallery_.Command("report"));
  EXPECT_LE(test::Distance(faceOf("own-plain"), Rgb{0xF9, 0xF9, 0xF9}), 1) << ToString(faceOf("own-plain"));
  test::MovePointer(client_.right + 20, client_.bottom + 20);
  ASSERT_TRUE(gallery_.Command("report"));
  EXPECT_EQ(ToString(faceOf("own-plain")), "FFFFFF") << "drawn unpressed while the pointer is outside";
  test::LeftUp();
  ASSERT_TRUE(gallery_.Command("report"));

  // A flat button shows its face once hovered.
  p = centre("own-flat");
  test::MovePointer(p.x, p.y);
  ASSERT_TRUE(gallery_.Command("report"));
  EXPECT_LE(test::Distance(faceOf("own-flat"), Rgb{0xFC, 0xFC, 0xFC}), 1) << ToString(faceOf("own-flat"));

  // A standard push button turns grey 240 while hot.
  p = centre("std-push");
  test::MovePointer(p.x, p.y);
  ASSERT_TRUE(gallery_.Command("report"));
  EXPECT_EQ(ToString(faceOf("std-push")), "F0F0F0");

  // A focused edit gets its blue line along the bottom.
  p = centre("edit-frame");
  test::ClickAt(p.x, p.y);
  test::MovePointer(client_.right + 20, client_.bottom + 20);
  ASSERT_TRUE(gallery_.Command("report"));
  ASSERT_FALSE(gallery_.WaitForLine("focus edit-frame", 0).empty());
  const PixelRect edit = Screen("edit-frame");
  const ScreenShot focused = ScreenShot::Take(edit);
  focused.Keep("edit-focused", dpi_);
  const int lineY = edit.bottom - static_cast<int>(std::ceil(1.2f * dpi_ / 96));
  EXPECT_LE(test::Distance(focused.At(edit.left + edit.Width() / 2, lineY), Rgb{0x1C, 0x82, 0xFF}), 40)
      << ToString(focused.At(edit.left + edit.Width() / 2, lineY));
}

}  // namespace
}  // namespace torvix

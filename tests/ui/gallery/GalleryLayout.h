// What the control gallery shows and where: one table shared by the gallery program, the
// benchmark and the tests that look at the gallery, so that every test knows each control's
// rule and text. Portable (rules use int handles: 1 is the gallery's client area).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "ui/LayoutRule.h"

namespace torvix::gallery {

// Client area of the gallery, in units.
inline constexpr int32_t kClientWidth = 790;
inline constexpr int32_t kClientHeight = 480;

// Background of the gallery: a colour that no control uses, so that faces, borders and
// background can be told apart on a screenshot.
inline constexpr uint8_t kBackgroundRed = 0xB8;
inline constexpr uint8_t kBackgroundGreen = 0xDC;
inline constexpr uint8_t kBackgroundBlue = 0xC4;

enum class Kind {
  kPushButton,      // system BUTTON, push button
  kPushLikeCheck,   // system BUTTON, push-like check box
  kCheckBox,        // system BUTTON, auto check box
  kRadio,           // system BUTTON, auto radio button
  kGroupBox,        // system BUTTON, group box
  kEdit,            // system Edit
  kActionEdit,      // ActionEditControl
  kOwnButton,       // "TorvixButton"
  kCheckButton,     // "TorvixCheckButton"
  kVerticalScroll,  // ScrollPanel
  kHorizontalScroll,
  kPicture,         // PictureBox
  kOverlayTarget,   // a white panel ...
  kOverlay,         // ... and the BlackOverlay over it
  kCard,            // PaintRoundedCard
  kDirect2D,        // D2DTextRenderer
};

// States and looks set up at start.
namespace look {
inline constexpr uint32_t kTabStop = 0x001;
inline constexpr uint32_t kPushed = 0x002;    // BM_SETSTATE TRUE
inline constexpr uint32_t kChecked = 0x004;
inline constexpr uint32_t kDisabled = 0x008;
inline constexpr uint32_t kFocused = 0x010;   // has the focus at start
inline constexpr uint32_t kImage = 0x020;     // shows the gallery's small picture
inline constexpr uint32_t kClientEdge = 0x040;
inline constexpr uint32_t kFlat = 0x080;
inline constexpr uint32_t kSplit = 0x100;
inline constexpr uint32_t kRound = 0x200;     // check button with the radio look; rounded picture
inline constexpr uint32_t kSharedFont = 0x400;  // gets the gallery's one message font at start
inline constexpr uint32_t kGrip = 0x800;      // card with grip
inline constexpr uint32_t kCentredText = 0x1000;  // Direct2D: centred text (else a line at the top)
inline constexpr uint32_t kOpaque24Bit = 0x2000;  // picture from a 24-bit BMP (else a 256 x 128 PNG)
}  // namespace look

struct Control {
  std::string_view name;
  Kind kind;
  std::string_view text;  // UTF-8
  int id;
  uint32_t looks;
  BasicLayoutRule<int> rule;
};

inline constexpr int kClient = 1;
inline constexpr BasicLayoutAnchor<int> Edge(int32_t offset) { return {kClient, offset, 1}; }

std::span<const Control> Controls();
const Control* FindControl(std::string_view name);

// Rows of the scroll panels: vertical rows of 160 x 30 units with spacing 2, horizontal
// tiles of 60 x 70 units with spacing 4.
inline constexpr int kVerticalRows = 12;
inline constexpr int32_t kRowWidth = 160;
inline constexpr int32_t kRowHeight = 30;
inline constexpr int32_t kVerticalSpacing = 2;
inline constexpr int kHorizontalTiles = 10;
inline constexpr int32_t kTileWidth = 60;
inline constexpr int32_t kTileHeight = 70;
inline constexpr int32_t kHorizontalSpacing = 4;

// The dialogs on command.
inline constexpr std::string_view kErrorText = "Der Ordner konnte nicht erstellt werden.";
inline constexpr std::string_view kInputPrompt = "Ordner erstellen";

// The small picture of buttons with an image: 16 x 16, opaque.
inline constexpr int32_t kButtonImageSide = 16;

}  // namespace torvix::gallery

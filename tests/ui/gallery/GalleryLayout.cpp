/*
 * Holds the constant table of the gallery's controls and gives it out whole or by name. Three
 * small builders, evaluated at compile time, turn a few numbers into a layout rule with
 * placeholder window numbers; GalleryWindow swaps in the real windows as it walks the table from
 * front to back. That walk makes the order of some rows matter.
 */
#include "tests/ui/gallery/GalleryLayout.h"

#include <array>

namespace torvix::gallery {
namespace {

using Rule = BasicLayoutRule<int>;
// A fixed place: (x, y) is counted from the client's top left corner, and without right or bottom
// anchors the control stays there when the window grows.
constexpr Rule At(int32_t x, int32_t y, int32_t w, int32_t h) {
  Rule r;
  r.child = 2;  // any non-empty value: the gallery fills in the real window
  r.left = Edge(x);
  r.top = Edge(y);
  r.width = w;
  r.height = h;
  return r;
}
// Tied to the left, right and bottom edges at one margin. No width is set because the stretch flag
// asks for the space between the side anchors: 790 - 2 * 8 = 774 units for edit-stretch.
constexpr Rule StretchedAtBottom(int32_t margin, int32_t h) {
  Rule r;
  r.child = 2;
  r.left = Edge(margin);
  r.right = Edge(margin);
  r.bottom = Edge(margin);
  r.height = h;
  r.stretchHorizontally = 1;
  return r;
}
// Both side anchors but no stretch flag, so the width stays fixed between them. For own-centred,
// 384 from the left and 146 from the right leave 790 - 384 - 146 = 260 units, the span of
// scroll-h, and a width of 120 leaves 70 on each side.
constexpr Rule CentredBetween(int32_t left, int32_t right, int32_t top, int32_t w, int32_t h) {
  Rule r;
  r.child = 2;
  r.left = Edge(left);
  r.right = Edge(right);
  r.top = Edge(top);
  r.width = w;
  r.height = h;
  return r;
}

using namespace look;
// Ids are unique, as clicks are matched by them. overlay-target has to stand before overlay, which
// is given the target's window when it is made, and rad-off has to be the first radio button,
// since it opens their group. GalleryWindow compares the names std-focus, rad-off and overlay as
// text.
constexpr std::array kControls = {
    // Standard push buttons and their states.
    Control{"std-push", Kind::kPushButton, "Standard", 1001, kTabStop | kSharedFont, At(8, 8, 110, 26)},
    Control{"std-pushed", Kind::kPushButton, "Gedrückt", 1002, kPushed, At(8, 40, 110, 26)},
    Control{"std-checked", Kind::kPushLikeCheck, "Eingerastet", 1003, kChecked, At(8, 72, 110, 26)},
    Control{"std-disabled", Kind::kPushButton, "Gesperrt", 1004, kDisabled, At(8, 104, 110, 26)},
    Control{"std-focus", Kind::kPushButton, "Fokus", 1005, kTabStop | kFocused, At(8, 136, 110, 26)},
    Control{"std-image", Kind::kPushButton, "Bild", 1006, kImage, At(8, 168, 110, 26)},
    Control{"std-image-only", Kind::kPushButton, "", 1007, kImage, At(8, 200, 40, 26)},
    // Check boxes, radio buttons and a group box.
    Control{"chk-off", Kind::kCheckBox, "Aus", 1010, kTabStop, At(130, 8, 130, 22)},
    Control{"chk-on", Kind::kCheckBox, "An", 1011, kChecked, At(130, 34, 130, 22)},
    Control{"chk-pushed", Kind::kCheckBox, "Gedrückt", 1012, kPushed, At(130, 60, 130, 22)},
    Control{"chk-disabled", Kind::kCheckBox, "Gesperrt", 1013, kChecked | kDisabled, At(130, 86, 130, 22)},
    Control{"rad-off", Kind::kRadio, "Radio aus", 1014, 0, At(130, 112, 130, 22)},
    Control{"rad-on", Kind::kRadio, "Radio an", 1015, kChecked, At(130, 138, 130, 22)},
    Control{"rad-disabled", Kind::kRadio, "Radio gesperrt", 1016, kDisabled, At(130, 164, 130, 22)},
    Control{"group", Kind::kGroupBox, "Gruppe", 1017, 0, At(130, 196, 130, 40)},
    // Edits.
    Control{"edit-frame", Kind::kEdit, "Eingabe", 1020, kTabStop | kClientEdge, At(272, 8, 150, 24)},
    Control{"edit-plain", Kind::kEdit, "Ohne Rahmen", 1021, 0, At(272, 40, 150, 24)},
    Control{"edit-action", Kind::kActionEdit, "Enter", 1022, kTabStop, At(272, 72, 150, 24)},
    Control{"edit-disabled", Kind::kEdit, "Gesperrt", 1023, kClientEdge | kDisabled, At(272, 104, 150, 24)},
    // Own check buttons.
    Control{"cb-box", Kind::kCheckButton, "Kästchen", 1030, kTabStop, At(272, 136, 150, 22)},
    Control{"cb-round", Kind::kCheckButton, "Rund", 1031, kRound | kChecked, At(272, 162, 150, 22)},
    // Own buttons.
    Control{"own-plain", Kind::kOwnButton, "Verbinden", 1040, kTabStop | kSharedFont, At(434, 8, 120, 28)},
    Control{"own-flat", Kind::kOwnButton, "Flach", 1041, kFlat, At(434, 42, 120, 28)},
    Control{"own-split", Kind::kOwnButton, "Teilen", 1042, kTabStop | kSplit, At(434, 76, 120, 28)},
    Control{"own-disabled", Kind::kOwnButton, "Gesperrt", 1043, kDisabled, At(434, 110, 120, 28)},
    Control{"own-image", Kind::kOwnButton, "Einstellungen", 1044, kImage, At(434, 144, 120, 28)},
    Control{"own-image-only", Kind::kOwnButton, "", 1045, kImage | kFlat, At(434, 178, 40, 28)},
    Control{"own-centred", Kind::kOwnButton, "Mitte", 1046, 0, CentredBetween(384, 146, 410, 120, 28)},
    // Pictures, overlay, cards.
    Control{"pic-plain", Kind::kPicture, "", 1050, 0, At(566, 8, 100, 100)},
    Control{"pic-round", Kind::kPicture, "", 1051, kRound | kOpaque24Bit, At(676, 8, 100, 100)},
    Control{"overlay-target", Kind::kOverlayTarget, "", 1052, 0, At(566, 116, 100, 60)},
    Control{"overlay", Kind::kOverlay, "", 1053, 0, At(566, 116, 100, 60)},
    Control{"card", Kind::kCard, "", 1054, 0, At(676, 116, 106, 60)},
    Control{"card-grip", Kind::kCard, "", 1055, kGrip, At(566, 184, 216, 40)},
    // Scroll panels and Direct2D text.
    Control{"scroll-a", Kind::kVerticalScroll, "", 1060, 0, At(8, 250, 180, 150)},
    Control{"scroll-b", Kind::kVerticalScroll, "", 1061, 0, At(196, 250, 180, 150)},
    Control{"scroll-h", Kind::kHorizontalScroll, "", 1062, 0, At(384, 250, 260, 100)},
    Control{"d2d-centre", Kind::kDirect2D, "Verbunden", 1070, kCentredText, At(652, 250, 130, 100)},
    Control{"d2d-line", Kind::kDirect2D, "Latenz 12 ms", 1071, 0, At(652, 358, 130, 60)},
    // A stretched edit along the bottom.
    Control{"edit-stretch", Kind::kEdit, "Gestreckt", 1024, kClientEdge, StretchedAtBottom(8, 24)},
};

}  // namespace

// The span points into the static table, so pointers to its elements stay valid for the whole run.
std::span<const Control> Controls() { return kControls; }

// Compares whole names, case included; an unknown name gives null, which the caller has to check.
const Control* FindControl(std::string_view name) {
  for (const Control& c : kControls) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

}  // namespace torvix::gallery

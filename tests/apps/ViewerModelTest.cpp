// What the viewer window shows for the host's access states, its screen choice, and the keys
// and buttons it still owes the host an up for.
#include <gtest/gtest.h>

#include <string>

#include "apps/ViewerModel.h"

namespace torvix {
namespace {

TEST(ViewerDisplayState, AccessStatesGiveTheirDisplays) {
  // The elevation flag goes in and comes back out, to be passed to the next call. State 1 uses it
  // up, while 2 and 255 hand it back unchanged. In state 0 the picture flag decides between
  // connecting and receiving.
  const struct {
    uint8_t state;
    bool picture;
    bool elevation;
    ViewerDisplay display;
    bool elevationAfter;
  } cases[] = {
      {0, false, false, ViewerDisplay::kConnecting, false},
      {0, true, false, ViewerDisplay::kReceiving, false},
      {1, true, true, ViewerDisplay::kElevating, false},  // once after the request
      {1, true, false, ViewerDisplay::kNoAccess, false},  // then the plain one
      {2, true, false, ViewerDisplay::kInterrupted, false},
      {2, false, true, ViewerDisplay::kInterrupted, true},
      {3, true, false, ViewerDisplay::kNoAccess, false},
      {255, false, true, ViewerDisplay::kNoAccess, true},
  };
  for (const auto& c : cases) {
    const AccessOutcome o = DisplayForAccessState(c.state, c.picture, c.elevation);
    // A uint8_t would be printed as a character, so the cast makes a failure name the state's
    // number.
    EXPECT_EQ(o.display, c.display) << int(c.state);
    EXPECT_EQ(o.elevationRequestedAfter, c.elevationAfter) << int(c.state);
  }
  // The umlaut is spelled as its two UTF-8 bytes, so the expected text doesn't depend on the
  // source file's encoding.
  const struct {
    ViewerDisplay display;
    const char* text;
  } texts[] = {
      {ViewerDisplay::kConnecting, "Verbindung wird aufgebaut ..."},
      {ViewerDisplay::kNoAccess, "Kein Zugriff auf den Bildschirminhalt"},
      {ViewerDisplay::kInterrupted, "Sitzung wurde unterbrochen. Wird wiederhergestellt ..."},
      {ViewerDisplay::kElevating, "H\xC3\xB6here Rechte werden angefordert. Warten auf Benutzer ..."},
      {ViewerDisplay::kReceiving, "Empfange Bildschirminhalt ..."},
  };
  for (const auto& t : texts) EXPECT_STREQ(ViewerDisplayText(t.display), t.text) << int(t.display);
  // Null and not an empty string: a caller has to check the pointer before using it as text.
  EXPECT_EQ(ViewerDisplayText(ViewerDisplay::kPicture), nullptr);
  EXPECT_STREQ(CapturerName(0), "Windows GDI");
  EXPECT_STREQ(CapturerName(1), "Windows Desktop Duplication");
  EXPECT_STREQ(CapturerName(7), "Unbekannt");
}

TEST(ViewerScreenChoice, TheStreamsScreenIsItsListPositionNotTheAdaptersNumber) {
  // Two graphics adapters: both outputs are number 0 of their adapter.
  const std::vector<ScreenInfo> screens = {{0, 0, 0, 640, 400}, {0, 640, 0, 800, 600}};
  // Both entries start with 0, so only the index 1 can select the second one, with its origin 640
  // and width 800.
  const std::optional<StreamScreen> second = FindStreamScreen(screens, 1);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->position, 1);
  EXPECT_EQ(second->originX, 640);
  EXPECT_EQ(second->width, 800);
  // Valid positions run from 0 to one less than the list's size; an empty list doesn't even have a
  // 0.
  EXPECT_FALSE(FindStreamScreen(screens, 2).has_value());
  EXPECT_FALSE(FindStreamScreen(screens, -1).has_value());
  EXPECT_FALSE(FindStreamScreen({}, 0).has_value());
  // The screen button goes round the list and back to the first.
  EXPECT_EQ(NextScreen(0, 2), 1);
  EXPECT_EQ(NextScreen(1, 2), 0);
  // With no screens there is nothing to go round to, and wrapping by the count would divide by
  // zero.
  EXPECT_FALSE(NextScreen(0, 0).has_value());
  // The label counts from 1, so position 1 reads as 2.
  EXPECT_EQ(ScreenMenuText(1, screens[1]), "Anzeige 2 (800x600)");
}

// Downs are recorded and ups remove them; what is left comes out in the order it was pressed.
TEST(ViewerHeldInput, KeysAndButtonsDownAreOwedTheirUp) {
  HeldInput held;
  held.KeyDown(0x10, false);
  held.KeyDown(0xA3, true);
  // Must not add a second entry, or the host would be sent two ups for one key.
  held.KeyDown(0x10, false);  // a repeat
  held.KeyDown(0x41, false);
  held.KeyUp(0x41);
  held.ButtonDown(0);
  held.ButtonDown(2);
  held.ButtonUp(2);
  const std::vector<HeldInput::Key> keys = held.TakeKeys();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].virtualKey, 0x10u);
  EXPECT_EQ(keys[1].virtualKey, 0xA3u);
  // The extended flag is kept with the key code, so it is still known when the owed up is made.
  EXPECT_TRUE(keys[1].extended);
  EXPECT_EQ(held.TakeButtons(), std::vector<uint8_t>{0});
  // Taking also clears: keys and buttons are both gone only after both Take calls.
  EXPECT_TRUE(held.Empty());
}

}  // namespace
}  // namespace torvix

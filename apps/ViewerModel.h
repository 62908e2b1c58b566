// The bookkeeping of the viewer window that needs no window: what the window shows for the
// host's access state, the texts of each display, the debug view's lines, the screen choice
// of the tool bar, and the keys and buttons sent down to the host and not yet up.
//
// Pure functions and small value classes; HeldInput belongs to the viewer's UI thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/ScreenInfo.h"

namespace torvix {

enum class ViewerDisplay : uint8_t {
  kConnecting = 0,   // "Verbindung wird aufgebaut ..."
  kNoAccess = 1,     // "Kein Zugriff auf den Bildschirminhalt"
  kInterrupted = 2,  // "Sitzung wurde unterbrochen. Wird wiederhergestellt ..."
  kElevating = 3,    // "Höhere Rechte werden angefordert. Warten auf Benutzer ..."
  kReceiving = 4,    // "Empfange Bildschirminhalt ..."
  kPicture = 5,      // the partner's picture
};

// The text a display shows; none for the picture.
const char* ViewerDisplayText(ViewerDisplay display);

// What an access state from the host makes of the display. `elevationRequested`: the user
// asked for higher rights and no access state came since; it is used up by state 1.
struct AccessOutcome {
  ViewerDisplay display = ViewerDisplay::kConnecting;
  bool elevationRequestedAfter = false;
};
AccessOutcome DisplayForAccessState(uint8_t accessState, bool hasPicture, bool elevationRequested);

// The debug view's capturer line.
const char* CapturerName(int32_t captureFlag);

// The stream as the tool bar and the pointer mapping see it: the streamed screen's position
// in the host's list and its origin on the host's desktop. None when the announced number
// lies outside the list.
struct StreamScreen {
  uint8_t position = 0;
  int32_t originX = 0;
  int32_t originY = 0;
  int32_t width = 0;
  int32_t height = 0;
};
std::optional<StreamScreen> FindStreamScreen(const std::vector<ScreenInfo>& screens, int32_t screenNumber);

// The screen the screen button asks for next: the one after `current` in a list of `count`;
// none for an empty list.
std::optional<uint8_t> NextScreen(uint8_t current, size_t count);

// The screen menu's text of one entry: "Anzeige 1 (1920x1080)".
std::string ScreenMenuText(size_t position, const ScreenInfo& screen);

// Keys (by virtual key) and mouse buttons that went to the host as down and have not gone
// as up, so that losing the foreground can send their ups.
class HeldInput {
 public:
  struct Key {
    uint32_t virtualKey = 0;
    bool extended = false;
  };
  void KeyDown(uint32_t virtualKey, bool extended);
  void KeyUp(uint32_t virtualKey);
  void ButtonDown(uint8_t button);
  void ButtonUp(uint8_t button);
  // Everything held, in the order it went down; forgotten afterwards.
  std::vector<Key> TakeKeys();
  std::vector<uint8_t> TakeButtons();
  bool Empty() const { return keys_.empty() && buttons_.empty(); }

 private:
  std::vector<Key> keys_;
  std::vector<uint8_t> buttons_;
};

}  // namespace torvix

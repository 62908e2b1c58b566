/*
 * Maps numbers from the host to what the viewer shows and picks screens from the host's list, all
 * without stored state; HeldInput alone keeps any, as two lists of what is down. The caller
 * carries the elevation flag from one DisplayForAccessState call to the next.
 */
#include "apps/ViewerModel.h"

#include <algorithm>
#include <cstdio>

namespace torvix {

const char* ViewerDisplayText(ViewerDisplay display) {
  switch (display) {
    case ViewerDisplay::kConnecting: return "Verbindung wird aufgebaut ...";
    case ViewerDisplay::kNoAccess: return "Kein Zugriff auf den Bildschirminhalt";
    case ViewerDisplay::kInterrupted: return "Sitzung wurde unterbrochen. Wird wiederhergestellt ...";
    // The two escapes are the UTF-8 bytes of "ö", so the text does not depend on the encoding of
    // the source.
    case ViewerDisplay::kElevating: return "H\xC3\xB6here Rechte werden angefordert. Warten auf Benutzer ...";
    case ViewerDisplay::kReceiving: return "Empfange Bildschirminhalt ...";
    case ViewerDisplay::kPicture: return nullptr;
  }
  return nullptr;
}

// States 0, 2 and unknown ones hand the elevation flag back unchanged; state 1 clears it. With the
// flag set, two states 1 in a row therefore give kElevating and then kNoAccess.
AccessOutcome DisplayForAccessState(uint8_t accessState, bool hasPicture, bool elevationRequested) {
  switch (accessState) {
    case 0: return {hasPicture ? ViewerDisplay::kReceiving : ViewerDisplay::kConnecting, elevationRequested};
    case 1:
      // The wait for the partner's answer shows once; the next state 1 is the plain one.
      if (elevationRequested) return {ViewerDisplay::kElevating, false};
      return {ViewerDisplay::kNoAccess, false};
    case 2: return {ViewerDisplay::kInterrupted, elevationRequested};
    default: return {ViewerDisplay::kNoAccess, elevationRequested};
  }
}

const char* CapturerName(int32_t captureFlag) {
  switch (captureFlag) {
    case 0: return "Windows GDI";
    case 1: return "Windows Desktop Duplication";
    default: return "Unbekannt";
  }
}

std::optional<StreamScreen> FindStreamScreen(const std::vector<ScreenInfo>& screens, int32_t screenNumber) {
  // The negative test comes first, because the cast would turn -1 into a huge index.
  if (screenNumber < 0 || static_cast<size_t>(screenNumber) >= screens.size()) return std::nullopt;
  const ScreenInfo& s = screens[static_cast<size_t>(screenNumber)];
  return StreamScreen{static_cast<uint8_t>(screenNumber), s.x, s.y, s.width, s.height};
}

std::optional<uint8_t> NextScreen(uint8_t current, size_t count) {
  if (count == 0) return std::nullopt;
  // Added as size_t, so 255 + 1 does not wrap before the modulo. With three screens, 2 leads back
  // to 0.
  return static_cast<uint8_t>((size_t(current) + 1) % count);
}

std::string ScreenMenuText(size_t position, const ScreenInfo& screen) {
  char text[64];
  std::snprintf(text, sizeof text, "Anzeige %d (%dx%d)", static_cast<int>(position + 1), screen.width, screen.height);
  return text;
}

void HeldInput::KeyDown(uint32_t virtualKey, bool extended) {
  for (const Key& k : keys_) {
    // A repeat keeps the first entry, with its place in the order and its extended flag.
    if (k.virtualKey == virtualKey) return;  // a repeat
  }
  keys_.push_back({virtualKey, extended});
}

void HeldInput::KeyUp(uint32_t virtualKey) {
  keys_.erase(std::remove_if(keys_.begin(), keys_.end(), [&](const Key& k) { return k.virtualKey == virtualKey; }),
              keys_.end());
}

void HeldInput::ButtonDown(uint8_t button) {
  if (std::find(buttons_.begin(), buttons_.end(), button) == buttons_.end()) buttons_.push_back(button);
}

void HeldInput::ButtonUp(uint8_t button) {
  buttons_.erase(std::remove(buttons_.begin(), buttons_.end(), button), buttons_.end());
}

std::vector<HeldInput::Key> HeldInput::TakeKeys() {
  std::vector<Key> out;
  // The swap empties the member in the same step, so a second call returns nothing and a later
  // KeyUp for one of these keys finds no entry.
  out.swap(keys_);
  return out;
}

std::vector<uint8_t> HeldInput::TakeButtons() {
  std::vector<uint8_t> out;
  out.swap(buttons_);
  return out;
}

}  // namespace torvix

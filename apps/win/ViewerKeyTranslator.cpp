#include "apps/win/ViewerKeyTranslator.h"

namespace torvix {

bool SystemKeyboardState::GetState(std::array<uint8_t, 256>& state) { return ::GetKeyboardState(state.data()) != 0; }

bool SystemKeyboardState::SetState(const std::array<uint8_t, 256>& state) {
  std::array<uint8_t, 256> copy = state;
  return ::SetKeyboardState(copy.data()) != 0;
}

int SystemKeyboardState::ToUnicode(uint32_t virtualKey, uint32_t scanCode, const std::array<uint8_t, 256>& state,
                                   wchar_t* buffer, int bufferUnits) {
  return ::ToUnicodeEx(virtualKey, scanCode, state.data(), buffer, bufferUnits, 0, nullptr);
}

KeyboardEventPacket VirtualKeyPacket(bool down, uint32_t virtualKey, bool extended) {
  KeyboardEventPacket packet;
  packet.down = down;
  packet.virtualKey = virtualKey;
  packet.extended = extended;
  return packet;
}

namespace {

uint32_t MergedKey(uint32_t virtualKey) {
  switch (virtualKey) {
    case VK_LSHIFT:
    case VK_RSHIFT: return VK_SHIFT;
    case VK_LCONTROL:
    case VK_RCONTROL: return VK_CONTROL;
    case VK_LMENU:
    case VK_RMENU: return VK_MENU;
    default: return virtualKey;
  }
}

bool IsModifier(uint32_t virtualKey) {
  return virtualKey == VK_LCONTROL || virtualKey == VK_RCONTROL || virtualKey == VK_LMENU || virtualKey == VK_RMENU;
}

}  // namespace

void ViewerKeyTranslator::MarkDown(uint32_t virtualKey) {
  uint8_t& entry = own_[virtualKey & 0xFF];
  if ((entry & 0x80) == 0) entry ^= 0x01;  // a new press toggles (Caps Lock and the like)
  entry |= 0x80;
}

int ViewerKeyTranslator::ClearDeadKey(uint32_t virtualKey, uint32_t scanCode) {
  // The layout keeps a dead key for the next translation; translating it again with an empty
  // state takes it out. A layout that never lets go is given up after a few calls.
  const std::array<uint8_t, 256> empty{};
  int calls = 0;
  for (;;) {
    wchar_t buffer[10] = {};
    ++calls;
    if (keyboard_.ToUnicode(virtualKey, scanCode, empty, buffer, 10) >= 0 || calls >= kDeadKeyClearCalls) break;
  }
  return calls;
}

bool ViewerKeyTranslator::Translate(const HookedKey& key, uint8_t mode, std::vector<KeyboardEventPacket>& out) {
  const bool down = key.message == WM_KEYDOWN || key.message == WM_SYSKEYDOWN;
  const bool extended = (key.flags & LLKHF_EXTENDED) != 0;
  if (mode != kKeyboardTranslated) {
    out.push_back(VirtualKeyPacket(down, key.virtualKey, extended));
    return true;
  }
  if (!keyboard_.GetState(scratch_)) return false;
  const uint32_t vk = MergedKey(key.virtualKey);
  // Only a Ctrl or Alt down that came as a plain key-down holds the modifier: Alt alone comes
  // as a system key, and so does any key while Alt is down.
  if (IsModifier(key.virtualKey)) modifierHeld_ = key.message == WM_KEYDOWN;

  if (down && !modifierHeld_) {
    // A dead key pressed before goes back into the layout's state first, so this key
    // combines with it.
    if (pendingKey_ != 0) {
      wchar_t ignored[10] = {};
      keyboard_.ToUnicode(pendingKey_, pendingScan_, pendingState_, ignored, 5);
      pendingKey_ = 0;
    } else {
      // The system's state as this key found it (toggles set on the local keyboard included).
      own_ = scratch_;
    }
    wchar_t buffer[KeyboardEventPacket::kTextUnits] = {};
    const int r = keyboard_.ToUnicode(key.virtualKey, key.scanCode, scratch_, buffer, 4);
    bool sent = false;
    bool dead = false;
    if (r >= 1 && r <= 4) {
      KeyboardEventPacket packet;
      packet.down = true;
      packet.extended = extended;
      packet.textMode = true;
      for (int i = 0; i < r; ++i) packet.text[size_t(i)] = static_cast<char16_t>(buffer[i]);
      out.push_back(packet);
      sent = true;
    } else if (r < 0) {
      dead = true;
      // The layout holds the dead key now; it is taken out so that the local desktop does not
      // combine it, and kept here for the next key.
      ClearDeadKey(key.virtualKey, key.scanCode);
      pendingKey_ = key.virtualKey;
      pendingScan_ = key.scanCode;
      pendingState_ = scratch_;
    }
    MarkDown(vk);
    keyboard_.SetState(own_);
    if (!sent && !dead) out.push_back(VirtualKeyPacket(true, vk, extended));
    return true;
  }
  if (down) {
    MarkDown(vk);
  } else {
    own_[vk & 0xFF] &= static_cast<uint8_t>(~0x80u);
  }
  keyboard_.SetState(own_);
  out.push_back(VirtualKeyPacket(down, vk, extended));
  return true;
}

void ViewerKeyTranslator::ReleaseAll() {
  for (uint8_t& entry : own_) entry &= 0x7F;
  modifierHeld_ = false;
  keyboard_.SetState(own_);
}

}  // namespace torvix

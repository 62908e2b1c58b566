// The viewer's keyboard forwarding: what one key taken by the low-level hook becomes on the
// wire, in the two keyboard modes.
//
// Mode 0 (1:1): every key travels as its own virtual key. Mode 1 (translated): a key-down that
// gives text with the local layout travels as that text (dead keys included: a dead key sends
// nothing, the next key its combined character); keys without text, key-ups and letters
// while Ctrl or Alt is held travel as virtual keys, the left and right Shift, Ctrl and Alt as
// VK_SHIFT, VK_CONTROL and VK_MENU.
//
// Because the hook takes the keys away from the local input stream, the system never updates
// this thread's key state for them: the translator keeps its own (pressed and toggle bits)
// and hands it to the system before translating, so that Shift+a gives "A". The system is
// reached through IKeyboardState (GetKeyboardState, SetKeyboardState, ToUnicodeEx in the
// product; a scripted layout in tests).
//
// Threads: the UI thread, inside the hook procedure; it must return quickly, so every loop
// over the layout is bounded.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <vector>

#include "session/Packets.h"

namespace torvix {

class IKeyboardState {
 public:
  virtual bool GetState(std::array<uint8_t, 256>& state) = 0;
  virtual bool SetState(const std::array<uint8_t, 256>& state) = 0;
  // ToUnicodeEx with flags 0 and the thread's layout: -1 for a dead key, 0 for no text,
  // otherwise the number of UTF-16 units written to `buffer`.
  virtual int ToUnicode(uint32_t virtualKey, uint32_t scanCode, const std::array<uint8_t, 256>& state,
                        wchar_t* buffer, int bufferUnits) = 0;

 protected:
  ~IKeyboardState() = default;
};

// The system's keyboard state and layout.
class SystemKeyboardState final : public IKeyboardState {
 public:
  bool GetState(std::array<uint8_t, 256>& state) override;
  bool SetState(const std::array<uint8_t, 256>& state) override;
  int ToUnicode(uint32_t virtualKey, uint32_t scanCode, const std::array<uint8_t, 256>& state, wchar_t* buffer,
                int bufferUnits) override;
};

// One key as the hook saw it.
struct HookedKey {
  UINT message = 0;  // WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN or WM_SYSKEYUP
  uint32_t virtualKey = 0;
  uint32_t scanCode = 0;
  uint32_t flags = 0;  // LLKHF_*
};

inline constexpr uint8_t kKeyboardOneToOne = 0;
inline constexpr uint8_t kKeyboardTranslated = 1;

class ViewerKeyTranslator {
 public:
  // The most ToUnicodeEx calls that clear a dead key from the layout's state.
  static constexpr int kDeadKeyClearCalls = 10;

  explicit ViewerKeyTranslator(IKeyboardState& keyboard) : keyboard_(keyboard) {}

  // The packets for one key (appended to `out`). False when the key must stay local (the
  // system's key state could not be read).
  bool Translate(const HookedKey& key, uint8_t mode, std::vector<KeyboardEventPacket>& out);

  // No key is held any more (the viewer lost the foreground, or control went off): the
  // pressed bits of the own key state and the modifier flag are cleared, toggle bits kept.
  void ReleaseAll();

  bool ModifierHeld() const { return modifierHeld_; }
  const std::array<uint8_t, 256>& OwnState() const { return own_; }

 private:
  void MarkDown(uint32_t virtualKey);
  int ClearDeadKey(uint32_t virtualKey, uint32_t scanCode);

  IKeyboardState& keyboard_;
  std::array<uint8_t, 256> own_{};
  std::array<uint8_t, 256> scratch_{};
  // The dead key waiting for the next key, and the key state it came with.
  uint32_t pendingKey_ = 0;
  uint32_t pendingScan_ = 0;
  std::array<uint8_t, 256> pendingState_{};
  bool modifierHeld_ = false;
};

KeyboardEventPacket VirtualKeyPacket(bool down, uint32_t virtualKey, bool extended);

}  // namespace torvix

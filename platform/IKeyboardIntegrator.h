// Key and text injection into the input desktop, and the keyboard layout.
//
// Contract: the host calls SendKey and TypeText from the thread that is attached to the
// input desktop (the stream thread); GetLayout reports the layout of the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace torvix {

class IKeyboardIntegrator {
 public:
  virtual ~IKeyboardIntegrator() = default;
  virtual void Init() = 0;  // nothing to prepare on Windows; called like every integrator's
  // One key event with the key's scan code. Keys outside 1..254 are not keys and are ignored.
  virtual void SendKey(bool down, uint32_t virtualKey, bool extended) = 0;
  // Types the UTF-16 units of `text` up to the first zero unit, reading at most `maxUnits`
  // units (the text of a keyboard packet is a fixed field that need not end in a zero).
  // `flags` are key event flags added to each unit's event. `down` is not used: a Unicode
  // unit is typed as one event.
  virtual void TypeText(bool down, const char16_t* text, size_t maxUnits, uint32_t flags) = 0;
  // The calling thread's keyboard layout handle, sign-extended to 64 bits.
  virtual uint64_t GetLayout() = 0;
};

}  // namespace torvix

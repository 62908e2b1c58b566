/*
 * Injects keys and text into the system's input stream: keys as a virtual key plus its scan code,
 * text as UTF-16 units that do not depend on the layout.
 */
#include "platform/win/WinKeyboardIntegrator.h"

#include <windows.h>

#include <vector>

namespace torvix {

void WinKeyboardIntegrator::SendKey(bool down, uint32_t virtualKey, bool extended) {
  // Checked before the narrowing cast, which would turn 0x141 into 0x41, the A key.
  if (virtualKey == 0 || virtualKey > 0xFE) return;
  const BYTE key = static_cast<BYTE>(virtualKey);
  const BYTE scanCode = static_cast<BYTE>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
  DWORD flags = 0;
  if (extended) flags |= KEYEVENTF_EXTENDEDKEY;
  if (!down) flags |= KEYEVENTF_KEYUP;
  keybd_event(key, scanCode, flags, 0);
}

void WinKeyboardIntegrator::TypeText(bool /*down*/, const char16_t* text, size_t maxUnits, uint32_t flags) {
  if (text == nullptr) return;
  std::vector<INPUT> inputs;
  for (size_t i = 0; i < maxUnits && text[i] != 0; ++i) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wScan = static_cast<WORD>(text[i]);
    // The caller's flags decide between press and release, as the down argument is ignored; wVk
    // stays 0, as KEYEVENTF_UNICODE requires.
    input.ki.dwFlags = flags | KEYEVENTF_UNICODE;
    inputs.push_back(input);
  }
  // One call, so that the units of a surrogate pair cannot be split by other input.
  if (!inputs.empty()) SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

uint64_t WinKeyboardIntegrator::GetLayout() {
  return static_cast<uint64_t>(static_cast<int64_t>(reinterpret_cast<intptr_t>(GetKeyboardLayout(0))));
}

}  // namespace torvix

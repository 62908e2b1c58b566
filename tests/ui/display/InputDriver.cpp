#include "tests/ui/display/InputDriver.h"

namespace torvix::test {
namespace {

void Send(INPUT input) { ::SendInput(1, &input, sizeof input); }

INPUT Mouse(DWORD flags) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = flags;
  return input;
}

}  // namespace

void MovePointer(int x, int y) {
  MovePointerOnly(x, y);
  // The next button event is taken where the system has the pointer: wait until it is there.
  const ULONGLONG end = ::GetTickCount64() + 2000;
  POINT at{};
  while (::GetCursorPos(&at) && (at.x != x || at.y != y) && ::GetTickCount64() < end) ::Sleep(2);
}

void MovePointerOnly(int x, int y) {
  const int width = ::GetSystemMetrics(SM_CXSCREEN);
  const int height = ::GetSystemMetrics(SM_CYSCREEN);
  INPUT input = Mouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE);
  // Absolute positions are in 1/65536 of the screen; round up so that they map back to x, y.
  input.mi.dx = static_cast<LONG>((static_cast<int64_t>(x) * 65536 + width - 1) / width);
  input.mi.dy = static_cast<LONG>((static_cast<int64_t>(y) * 65536 + height - 1) / height);
  Send(input);
}

void LeftDown() { Send(Mouse(MOUSEEVENTF_LEFTDOWN)); }
void LeftUp() { Send(Mouse(MOUSEEVENTF_LEFTUP)); }

void ClickAt(int x, int y) {
  MovePointer(x, y);
  LeftDown();
  LeftUp();
}

void Key(WORD virtualKey, bool down) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = virtualKey;
  input.ki.wScan = static_cast<WORD>(::MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC));
  input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
  Send(input);
}

void TapKey(WORD virtualKey) {
  Key(virtualKey, true);
  Key(virtualKey, false);
}

void TypeText(const std::wstring& text) {
  for (wchar_t c : text) {
    for (DWORD up : {DWORD{0}, DWORD{KEYEVENTF_KEYUP}}) {
      INPUT input{};
      input.type = INPUT_KEYBOARD;
      input.ki.wScan = c;
      input.ki.dwFlags = KEYEVENTF_UNICODE | up;
      Send(input);
    }
  }
}

}  // namespace torvix::test

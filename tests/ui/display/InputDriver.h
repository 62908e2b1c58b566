// Mouse and keyboard as a user gives them: SendInput, so the events go through the system's
// input queue to whichever window is under the pointer or has the focus.
#pragma once

#include <windows.h>

#include <string>

namespace torvix::test {

// Moves the pointer (screen pixels) and returns once the system has it there (bounded).
void MovePointer(int x, int y);
void MovePointerOnly(int x, int y);  // without waiting
void LeftDown();
void LeftUp();
void ClickAt(int x, int y);
void Key(WORD virtualKey, bool down);
void TapKey(WORD virtualKey);
// Each character as a Unicode key press, independent of the keyboard layout.
void TypeText(const std::wstring& text);

}  // namespace torvix::test

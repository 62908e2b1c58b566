// The viewer's process-wide low-level keyboard hook: keys go to the viewer window before the
// local desktop sees them, so that system keys (Alt+Tab, the Windows key) reach the partner.
//
// Install on the thread that runs the viewer's message loop (the hook procedure runs on it,
// never at the same time as a window procedure of that thread); the hook stays until the
// process ends. The listener is set right after the hook is installed and must live as long.
#pragma once

#include <windows.h>

namespace torvix {

class KeyboardHookListener {
 public:
  // `message` is WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN or WM_SYSKEYUP. True: the key was
  // handled and is removed from the local input stream.
  virtual bool OnKeyboardHookEvent(int code, UINT message, const KBDLLHOOKSTRUCT& key) = 0;

 protected:
  ~KeyboardHookListener() = default;
};

// Installs the hook for the whole desktop and registers `listener`; false (logged) when the
// system refuses it. A second call only replaces the listener.
bool InstallKeyboardHook(KeyboardHookListener* listener);
// The listener may go before the process ends (tests): keys then stay local.
void SetKeyboardHookListener(KeyboardHookListener* listener);

}  // namespace torvix

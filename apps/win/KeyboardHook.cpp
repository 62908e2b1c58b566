/*
 * Passes the desktop's key events to one registered listener and swallows those it handles. The
 * hook is installed once; later calls only exchange the listener, and without one keys go on to
 * the next hook.
 */
#include "apps/win/KeyboardHook.h"

#include <atomic>

#include "core/Log.h"

namespace torvix {
namespace {

std::atomic<KeyboardHookListener*> g_listener{nullptr};
HHOOK g_hook = nullptr;

LRESULT CALLBACK KeyboardHookProc(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HC_ACTION && lParam != 0 &&
      (wParam == WM_KEYDOWN || wParam == WM_KEYUP || wParam == WM_SYSKEYDOWN || wParam == WM_SYSKEYUP)) {
    KeyboardHookListener* listener = g_listener.load();
    if (listener != nullptr &&
        listener->OnKeyboardHookEvent(0, static_cast<UINT>(wParam), *reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam))) {
      // A result other than 0 stops the key here, so neither later hooks nor the focused window
      // get it.
      return 1;
    }
  }
  return ::CallNextHookEx(g_hook, code, wParam, lParam);
}

}  // namespace

bool InstallKeyboardHook(KeyboardHookListener* listener) {
  if (g_hook == nullptr) {
    g_hook = ::SetWindowsHookExW(WH_KEYBOARD_LL, &KeyboardHookProc, ::GetModuleHandleW(nullptr), 0);
    if (g_hook == nullptr) {
      TLOG(kLogError, "SetWindowsHookExW(WH_KEYBOARD_LL) failed: %lu", ::GetLastError());
      return false;
    }
  }
  // Set only once a hook exists: after a failed installation the listener stays unregistered.
  g_listener = listener;
  return true;
}

void SetKeyboardHookListener(KeyboardHookListener* listener) { g_listener = listener; }

}  // namespace torvix

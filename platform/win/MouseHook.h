// The process's low-level mouse hook and the one listener it feeds.
//
// Contract: Install runs on the thread that will pump messages for the hook (the host
// process's window thread); the hook procedure runs there. SetListener and ClearListener may
// be called from any thread: ClearListener returns only once no hook call is still inside
// the listener, so the listener may be destroyed right after it.
#pragma once

#include <windows.h>

namespace torvix::MouseHook {

class IMouseHookListener {
 public:
  // `selfFed`: the event comes from the integrator's own injection, not from the hook.
  virtual void OnMouseHookEvent(WPARAM message, const MSLLHOOKSTRUCT& event, bool selfFed) = 0;

 protected:
  ~IMouseHookListener() = default;
};

// Hands every event to the current listener (not self-fed), then passes it on.
LRESULT CALLBACK MouseHookProc(int code, WPARAM wParam, LPARAM lParam);

// Installs MouseHookProc for all threads of the desktop; false (logged) when that fails.
bool Install();
// Removes the hook if installed.
void Remove();

void SetListener(IMouseHookListener* listener);
// Clears the listener if it is still `listener` (a newer one stays).
void ClearListener(IMouseHookListener* listener);

}  // namespace torvix::MouseHook

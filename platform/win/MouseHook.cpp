#include "platform/win/MouseHook.h"

#include <atomic>
#include <mutex>

#include "core/Log.h"

namespace torvix::MouseHook {

namespace {
std::atomic<HHOOK> g_hook{nullptr};
// Held while the hook calls into the listener, so that clearing the listener waits for a
// call in flight instead of letting it run into a destroyed object.
std::mutex g_listenerMutex;
IMouseHookListener* g_listener = nullptr;
}  // namespace

LRESULT CALLBACK MouseHookProc(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HC_ACTION && lParam != 0) {
    const auto* event = reinterpret_cast<const MSLLHOOKSTRUCT*>(lParam);
    std::lock_guard<std::mutex> lock(g_listenerMutex);
    if (g_listener != nullptr) g_listener->OnMouseHookEvent(wParam, *event, false);
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

bool Install() {
  if (g_hook.load() != nullptr) return true;
  HHOOK hook = SetWindowsHookExW(WH_MOUSE_LL, MouseHookProc, GetModuleHandleW(nullptr), 0);
  if (hook == nullptr) {
    TLOG(kLogError, "SetWindowsHookExW(WH_MOUSE_LL) failed: %lu", GetLastError());
    return false;
  }
  HHOOK expected = nullptr;
  if (!g_hook.compare_exchange_strong(expected, hook)) UnhookWindowsHookEx(hook);
  return true;
}

void Remove() {
  if (HHOOK hook = g_hook.exchange(nullptr)) UnhookWindowsHookEx(hook);
}

void SetListener(IMouseHookListener* listener) {
  std::lock_guard<std::mutex> lock(g_listenerMutex);
  g_listener = listener;
}

void ClearListener(IMouseHookListener* listener) {
  std::lock_guard<std::mutex> lock(g_listenerMutex);
  if (g_listener == listener) g_listener = nullptr;
}

}  // namespace torvix::MouseHook

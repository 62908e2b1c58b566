// The machine-wide settings window "Torvix - Einstellungen": the pages "Proxy-Einstellungen",
// "Alias" and "Unbeaufsichtigter Zugriff" over a tab control (apps/win/SettingsPages.h).
//
// Threads: the window and its pages belong to the UI thread. The reply thread hands what
// the background process sends to QueueUpdate, which copies it and posts a wake-up; the UI
// thread then applies the copies in the order they came (ApplyUpdates). So the controls, the
// pages' state and the order of the records stay the UI thread's alone. StopUpdates (after
// the message loop) lets a reply thread that waits for room go.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "apps/win/SettingsPages.h"
#include "apps/win/TabbedPages.h"
#include "apps/win/UiHandoff.h"
#include "ui/win/Window.h"

namespace torvix {

// One record of the background process, as copied by the reply thread.
struct SettingsUpdate {
  enum class Kind : uint8_t { kBackendState, kSettings, kOpenSettings, kAliasResult };
  Kind kind = Kind::kBackendState;
  uint32_t number = 0;  // the controller state, the proxy mode or the alias answer code
  std::string alias;
  std::string address;
  std::string port;
  std::string user;
  std::string password;
  bool unattendedSet = false;
  bool showAlias = false;
  bool showProxy = false;
};

inline constexpr UINT kSettingsUpdateMessage = WM_APP + 20;
inline constexpr size_t kSettingsUpdateLimit = 64;

// The tabs, in their order.
inline constexpr int kProxyTab = 0;
inline constexpr int kAliasTab = 1;
inline constexpr int kUnattendedTab = 2;

class SettingsWindow : public IWindow {
 public:
  explicit SettingsWindow(SettingsWindowListener& listener);
  ~SettingsWindow() override;

  bool Create(HWND parent) override;
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

  // Any thread; false once stopped.
  bool QueueUpdate(SettingsUpdate update) { return updates_.Push(std::move(update)); }
  void StopUpdates() { updates_.Stop(); }

  // UI thread.
  void OnBackendState(uint32_t state, const std::string& alias);
  void OnSettings(const SettingsUpdate& settings);
  void OnOpenSettings(bool showAlias, bool showProxy);

 private:
  void ApplyUpdates();

  ProxySettingsPanel proxy_;
  AliasPanel alias_;
  UnattendedAccessPanel unattended_;
  TabbedPages pages_;
  UiHandoff<SettingsUpdate> updates_{kSettingsUpdateMessage, kSettingsUpdateLimit};
};

}  // namespace torvix

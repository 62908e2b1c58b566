// The machine-wide settings process ("--settings"): the application shell with the window
// "Torvix - Einstellungen", which shows the background process's settings and asks it for
// every change (the background process stores it and sends the new settings to everyone).
//
// Threads: the UI thread runs the window and every listener call, each of which writes one
// record (waiting at most 2000 ms for the slot). The reply thread copies each record it is
// interested in into the window's queue (SettingsWindow::QueueUpdate) and touches nothing
// else. Teardown: the queue is stopped, then the shell joins the reply thread and closes.
#pragma once

#include <windows.h>

#include <span>
#include <string_view>

#include "apps/win/ApplicationShell.h"
#include "apps/win/SettingsWindow.h"

namespace torvix {

inline constexpr ShellRole kSettingsShellRole{"Settings", kProcessSettings, true};

class SettingsApplication final : public SettingsWindowListener {
 public:
  SettingsApplication();

  int Run(HINSTANCE instance);

  void OnSaveProxySettings(uint32_t mode, std::string_view address, std::string_view port, std::string_view user,
                           std::string_view password) override;
  void OnSetUnattendedPassword(std::string_view passwordHash) override;
  void OnRemoveUnattendedPassword() override;
  void OnRegisterAlias(std::string_view alias) override;
  void OnRemoveAlias() override;

 private:
  RecordVerdict OnRecord(std::span<const uint8_t> slot);
  void Send(const void* record, size_t length, const char* what);

  SettingsWindow window_;
  ApplicationShell shell_;
};

// The "--settings" role.
int RunSettingsRole(HINSTANCE instance);

}  // namespace torvix

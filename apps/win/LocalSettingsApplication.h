// The personal settings process ("--local_settings"): the application shell with the window
// "Torvix - Lokale Einstellungen". It stores the profile itself (the display name in
// usersettings.conf, the picture as profile.png) and tells the background process with a
// profile-changed record, which the background process passes on to every process, this one
// included.
//
// Threads: the UI thread runs the window, reads and writes the profile (under the
// configuration's lock) and sends the record (waiting at most 2000 ms). The reply thread
// only acknowledges records and, for a profile-changed record, asks the window to read the
// profile again (a posted message).
#pragma once

#include <windows.h>

#include <span>
#include <string_view>

#include "apps/win/ApplicationShell.h"
#include "apps/win/LocalSettingsWindow.h"
#include "core/ConfigFiles.h"

namespace torvix {

inline constexpr ShellRole kLocalSettingsShellRole{"LocalSettings", kProcessLocalSettings, true};

class LocalSettingsApplication final : public LocalSettingsWindowListener {
 public:
  LocalSettingsApplication();

  int Run(HINSTANCE instance);

  void OnOpenGlobalSettings() override;
  void OnSaveDisplayName(std::string_view name) override;
  void OnProblemReport() override;

  // UI thread: the name (the Windows user's when none is stored, which is then saved) and
  // the picture shown anew.
  void LoadProfile();

 private:
  LocalSettingsWindow window_;
  ApplicationShell shell_;
  LocalConfig config_;
};

// The "--local_settings" role.
int RunLocalSettingsRole(HINSTANCE instance);

}  // namespace torvix

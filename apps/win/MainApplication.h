// The main window process ("--app"): the application shell with the main window, the
// session requests it sends to the background process and the records it shows.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>

#include "apps/win/ApplicationShell.h"
#include "apps/win/ApplicationWindow.h"
#include "core/ConfigFiles.h"

namespace torvix {

inline constexpr ShellRole kMainWindowShellRole{"App", kProcessMainWindow, true};

class MainApplication : public ApplicationWindowListener {
 public:
  // `helloVersion`: the program version announced to the background process.
  explicit MainApplication(double helloVersion = kChannelVersion);

  // True only when the background process refused this program as newer than itself; false
  // in every other case, the normal end included.
  bool Run(HINSTANCE instance);

  void OnConnect(std::string_view address) override;
  void OnConnectWithPassword(std::string_view address, std::string_view passwordHash) override;
  void OnCancelConnect() override;
  void OnOpenSettings() override;
  void OnInstallService() override;

 private:
  RecordVerdict OnRecord(std::span<const uint8_t> slot);
  std::string DisplayName();
  void ReloadProfile();

  ApplicationWindow window_;
  ApplicationShell shell_;
  std::atomic<uint64_t> sessionId_;
  LocalConfig config_;
  LastConnectionsList lastConnections_;
};

// The "--app" role: kMainWindowRefusedAsNewer when Run reports the refusal, else 0.
int RunMainWindowRole(HINSTANCE instance);

}  // namespace torvix

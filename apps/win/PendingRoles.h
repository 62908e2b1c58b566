// The roles of the program, one function each. Roles whose windows are not part of this
// build yet log that they are not available and end.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

namespace torvix {

// The main window's run result when the background process refused the connection
// because this program is newer than it.
inline constexpr int kMainWindowRefusedAsNewer = 2;

int RunMainWindowRole(HINSTANCE instance);
int RunProblemReportRole(HINSTANCE instance, bool afterCrash);
int RunSessionElevatorRole();
int RunEncodeDecodeToolRole(HINSTANCE instance);
int RunDeviceViewerRole(HINSTANCE instance);
int RunTrayRole(HINSTANCE instance);
int RunHostSideRole(HINSTANCE instance);
int RunViewerRole(HINSTANCE instance);
int RunDisplayRole(HINSTANCE instance);
int RunSettingsRole(HINSTANCE instance);
int RunLocalSettingsRole(HINSTANCE instance);
int RunUninstallRole();
int RunUpdateDialogRole(HINSTANCE instance);
int RunInstallDialogRole(HINSTANCE instance);

// Pieces the maintenance modes call that are not part of this build yet; each reports
// failure (false) or that it is not available.
bool InstallProgram();
bool UninstallProgram();
// Sets a one-shot start flag ("just_installed", "start_frontend") in the machine-wide settings.
bool SetMachineWideStartFlag(const char* flag);
// The updater's window, after the background process has been stopped.
int RunUpdaterWindow(HINSTANCE instance, bool serviceFlavour, const std::string& download,
                     const std::string& installedName);

// A one-message window of its own, not tied to a background process.
void ShowStandaloneInfo(const char* text);

// The background process's work: the connection to the control server and its sessions.
// The service entry and "--local_service" run it until its send side ends.
class IBackgroundRunner {
 public:
  virtual ~IBackgroundRunner() = default;
  virtual void Start() = 0;
  virtual void Stop() = 0;                // any thread
  virtual DWORD WaitUntilEnded() = 0;     // returns the exit code of the wait
  virtual void OnConsoleDisconnect() = 0; // any thread
};
// Null while this build has no control-server client.
std::unique_ptr<IBackgroundRunner> CreateBackgroundRunner();

}  // namespace torvix

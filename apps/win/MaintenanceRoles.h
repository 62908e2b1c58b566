// The maintenance modes: those that stop the background process over the local channel
// first ("--install", "--service_replace_local", "--exit", "--uninstall_go" and the two
// updater modes), and "--uninstall", which starts the uninstaller copy. They run on the main
// thread, which owns the connection's alive mutex.
#pragma once

#include <windows.h>

#include <string>

namespace torvix {

int RunInstallRole();
int RunServiceReplaceLocalRole();
int RunExitRole();
int RunUninstallGoRole();
int RunUninstallRole();
int RunUpdaterRole(HINSTANCE instance, bool serviceFlavour, const std::string& download, const std::string& installedName);

}  // namespace torvix

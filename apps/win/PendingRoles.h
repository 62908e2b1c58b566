// The roles of the program, one function each. Roles whose windows are not part of this
// build yet log that they are not available and end.
#pragma once

#include <windows.h>

#include <string>

namespace torvix {

// The main window's run result when the background process refused the connection
// because this program is newer than it (RunMainWindowRole, apps/win/MainApplication.h).
inline constexpr int kMainWindowRefusedAsNewer = 2;

int RunProblemReportRole(HINSTANCE instance, bool afterCrash);
int RunSessionElevatorRole();
int RunDisplayRole(HINSTANCE instance);

}  // namespace torvix

// Process, session, rights and service helpers over the Windows interfaces. Stateless:
// every handle they open is closed before they return. None of them logs; callers decide.
#pragma once

#include <windows.h>

#include <string>

namespace torvix {

// The full path of this executable.
std::wstring GetSelfPath();

// Shell-executes this executable with `arguments` ("runas" when elevate is set), shown
// normally. True when a process was started (false when the user declines elevation).
bool LaunchSelf(bool elevate, const std::string& arguments);

// Starts this executable with `arguments` and waits up to 5000 ms for it to end.
void RunSelfAndWait(const std::string& arguments);

bool IsProcessElevated();

// The id of the first active terminal-services session; 0 when there is none.
DWORD FindActiveSession();

bool ServiceExists(const wchar_t* name);

// Opens the service for starting, creating it when it does not exist (own process,
// automatic start, LocalSystem, command line "\"<this exe>\" <arguments>"); starts it.
// Errors are ignored.
void CreateAndStartService(const wchar_t* name, const std::string& arguments);

// Whether a file can be created and deleted in this executable's folder.
bool IsInstallFolderWritable();

}  // namespace torvix

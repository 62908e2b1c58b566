// The process entry: the start sequence every process runs, then the role chosen by the
// first command-line argument.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "core/win/ProcessUtils.h"

namespace torvix {

inline constexpr wchar_t kElevatorServiceName[] = L"TorvixElevator";

// `args` is the whole argument vector (program path first). Returns the exit code.
int RunMode(const std::vector<std::wstring>& args, HINSTANCE instance);

// The start without a recognised argument; startService is false only for "--no_service_start".
int DefaultStart(HINSTANCE instance, bool startService);

// Waits up to 80 x 100 ms for the service mutex, then launches the main window and the tray.
void StartFrontendWhenServiceReady();

// Whether the listening background process's mutex exists (plain name, then "Global\").
bool ServiceMutexExists();

}  // namespace torvix

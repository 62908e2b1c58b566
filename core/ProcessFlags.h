// Process-wide flags set once at start.
#pragma once

#include <atomic>

namespace torvix {

// Whether the Windows service TorvixService is installed; cleared again when the process
// becomes a local background process.
inline std::atomic<bool> serviceInstalled{false};

// Whether the local channel's named objects carry the "Global\" prefix (the background
// process is the Windows service). Also selects the machine-wide data folder for the
// background process's files.
inline std::atomic<bool> machineWideChannel{false};

}  // namespace torvix

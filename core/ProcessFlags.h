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

// Sets machineWideChannel for a scope and restores the previous value at its end, so that a
// test that fails half-way cannot leave another scope to the next test.
class ScopedMachineWideChannel {
 public:
  explicit ScopedMachineWideChannel(bool machineWide) : previous_(machineWideChannel.exchange(machineWide)) {}
  ~ScopedMachineWideChannel() { machineWideChannel = previous_; }
  ScopedMachineWideChannel(const ScopedMachineWideChannel&) = delete;
  ScopedMachineWideChannel& operator=(const ScopedMachineWideChannel&) = delete;

 private:
  const bool previous_;
};

}  // namespace torvix

// The "--device_viewer" process: the camera picture of the partner's mobile device during a
// camera session. It connects to the background process as the device viewer (process type
// 6), hands the device's messages from the channel to its DeviceReceiverSession and writes
// what the session sends (acknowledgements, probe replies, pause and sketch messages) back as
// data records; the window shows the picture (apps/win/DeviceViewerWindow.h).
//
// Threads:
// - UI thread: Run (the window and its message loop, the teardown).
// - the channel reader ("DeviceViewerApplication", apps/win/SessionChannelReader.h): data
//   records go to the session, which decodes on this thread and calls the window; a session
//   status record's end reason is kept. When the channel ends, the window closes without
//   counting as closed by the user.
// - the session's send thread: Send, one data record at a time (the upstream mailbox keeps
//   writers apart; its wait for the slot ends when the channel is marked closed).
//
// Teardown keeps the connection's order: the channel is marked closed (every wait ends), the
// reader is joined, the session's send thread is stopped, and only then is the channel
// closed, which ends the camera session in the background process.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "apps/win/ApplicationShell.h"
#include "apps/win/DeviceViewerWindow.h"
#include "apps/win/SessionChannelReader.h"
#include "session/DeviceReceiverSession.h"

namespace torvix {

inline constexpr ShellRole kDeviceViewerShellRole{"Controller", kProcessDeviceViewer, true};
// The end reason until a session status record tells another.
inline constexpr uint32_t kNoEndReasonYet = 5;
inline constexpr const char* kDeviceSessionEndedText = "Gerät-Sitzung wurde beendet (%s)";

class DeviceViewerApplication final : public ITunnelOutgoing {
 public:
  DeviceViewerApplication();
  ~DeviceViewerApplication();
  DeviceViewerApplication(const DeviceViewerApplication&) = delete;
  DeviceViewerApplication& operator=(const DeviceViewerApplication&) = delete;

  // The process body: 0 when the user closed the window or no connection came about, else the
  // end reason of the last session status record.
  int Run(HINSTANCE instance);

  // ITunnelOutgoing (the session's send thread).
  bool Send(const QueuedMessage& message) override;

 private:
  void Shutdown();

  DeviceViewerWindow window_;
  ApplicationShell shell_;
  DeviceReceiverSession session_;
  SessionChannelReader reader_;
  std::atomic<uint32_t> endReason_{kNoEndReasonYet};
};

// The "--device_viewer" role: runs the device viewer and, when its session ended otherwise
// than by the user, says why.
int RunDeviceViewerRole(HINSTANCE instance);

}  // namespace torvix

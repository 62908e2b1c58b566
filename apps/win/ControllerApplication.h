// The "--controller" process: the supporter's viewer of one running session. It connects to
// the background process as the viewer (process type 3), carries the session's messages
// between the channel and its ReceiverSession, and shows the partner's screen in the viewer
// window.
//
// Threads:
// - main thread: Run, the window and its message loop, the keyboard hook (installed by the
//   role before Run), the viewer window's requests (file explorer, device request, end).
// - channel reader (SessionChannelReader, "ControllerApplication"): every record from the
//   background process; session messages go to ReceiverSession::OnPacket, and with them every
//   call of the window as the session's listener; status and device-request records here.
// - probe thread ("ControllerApplication"): asks the session's rate meter every millisecond
//   whether a latency probe is due (the process's timer runs at 1 ms meanwhile).
// - the session's send thread (Send) and file-data thread.
// Every write into the channel goes through the upstream mailbox, whose own write lock keeps
// the writers (send thread, reader, main thread) apart; the session's reverse-request and the
// status flags shared with the reader are atomic.
//
// Ending: the window closes (by the user, "Sitzung beenden", or a thread that saw the channel
// end posting WM_CLOSE with wParam 1), the loop ends, the file explorer closes, the channel is
// marked closed (every wait on it ends), the reader and the probe thread are joined, the
// session stops (its threads are joined), and only then is the channel closed: closing is what
// ends the session in the background process.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <thread>

#include "apps/win/ApplicationShell.h"
#include "apps/win/ControllerFileExplorer.h"
#include "apps/win/ControllerWindow.h"
#include "apps/win/SessionChannelReader.h"
#include "platform/win/WinClipboardIntegrator.h"
#include "platform/win/WinKeyboardIntegrator.h"
#include "session/ReceiverSession.h"

namespace torvix {

struct ControllerApplicationSeams {
  ControllerWindowSeams window;
};

class ControllerApplication final : public ITunnelOutgoing, public ControllerWindowListener {
 public:
  explicit ControllerApplication(HINSTANCE instance, ControllerApplicationSeams seams = {});
  ~ControllerApplication();
  ControllerApplication(const ControllerApplication&) = delete;
  ControllerApplication& operator=(const ControllerApplication&) = delete;

  // The process body: 0 after the window closed, 1 when no window could be shown.
  int Run();

  // ITunnelOutgoing (the session's send thread).
  bool Send(const QueuedMessage& message) override;

  // ControllerWindowListener.
  void OpenFileExplorer() override;
  void SendDeviceSessionRequest() override;
  void EndSession() override;
  void StartReverseSession(bool given, const uint8_t* name, size_t nameLength, const uint8_t* picture,
                           size_t pictureLength) override;

  ControllerWindow& Window() { return window_; }

 private:
  void OnRecord(std::span<const uint8_t> slot);  // channel reader
  void KeepAliveThread();
  void Shutdown();

  HINSTANCE instance_;
  ApplicationShell shell_;
  ControllerWindow window_;
  WinClipboardIntegrator clipboard_;
  WinKeyboardIntegrator keyboard_;
  ReceiverSession* sessionView_ = nullptr;  // the session below, for the explorer
  std::unique_ptr<ReceiverSession> session_;
  ControllerFileExplorer explorer_{sessionView_};
  SessionChannelReader reader_;
  std::thread probe_;
  std::atomic<bool> stopping_{false};
  // From the last session status record (channel reader).
  std::atomic<bool> requestedHere_{false};
  std::atomic<uint64_t> sessionId_{0};
  bool finished_ = false;
};

// The role's entry (Main's mode table): installs the keyboard hook and runs the viewer.
int RunViewerRole(HINSTANCE instance);

}  // namespace torvix

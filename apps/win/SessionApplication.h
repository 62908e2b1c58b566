// The "--session" process: the host side of one session. It connects to the background
// process as process type 1, owns the SenderSession, carries its messages to and from the
// local channel, runs the stream loop once the session is established and turns the
// session's requests into channel records.
//
// Threads:
// - main thread: the hidden message watchdog window (display changes, clipboard updates,
//   the end of the Windows session), the message loop, the low-level mouse hook;
// - channel reader: every record from the background process; hands session packets to
//   SenderSession::OnPacket, starts the stream thread on the first "established" status;
// - stream thread: one HostStreamRound about every millisecond while the channel lives;
// - the SenderSession's own send and file send threads.
// Every write into the channel goes through the upstream mailbox, whose own write lock keeps
// the writers (send thread, reader, stream thread) apart. When the channel ends, the reader
// and the stream thread post WM_CLOSE to the watchdog, which ends the message loop.
//
// Ending: the hook goes, the channel is marked closed (every wait on it ends), the reader and
// the stream thread are joined, the session stops (its threads are joined), and only then is
// the channel closed and its mailboxes unmapped.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "core/BlockingQueue.h"
#include "core/win/ServiceConnection.h"
#include "platform/win/WinClipboardIntegrator.h"
#include "platform/win/WinKeyboardIntegrator.h"
#include "platform/win/WinMouseIntegrator.h"
#include "platform/win/WinSystemInformation.h"
#include "platform/win/WinWindowIntegrator.h"
#include "session/HostStreamRound.h"
#include "session/SenderSession.h"

namespace torvix {

class SessionApplication final : public ITunnelOutgoing, public SenderSessionListener {
 public:
  explicit SessionApplication(HINSTANCE instance) : instance_(instance) {}
  ~SessionApplication();
  SessionApplication(const SessionApplication&) = delete;
  SessionApplication& operator=(const SessionApplication&) = delete;

  // The process body; returns the exit code.
  int Run();

  // ITunnelOutgoing (the session's send thread).
  bool Send(const QueuedMessage& message) override;

  // SenderSessionListener: each writes one record upstream.
  void OnDeviceSessionRequest(const std::string& firstLink, const std::string& secondLink,
                              const std::array<uint8_t, 16>& token) override;
  void OnDeviceSessionCancel() override;
  void OnSessionEndRequested() override;
  void OnElevationRequested() override;
  void OnReverseDirection(bool identityGiven, const std::string& name, const std::vector<uint8_t>& picture) override;
  void OnScreenSelected(int32_t screen) override;

 private:
  static LRESULT CALLBACK WatchdogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  bool CreateWatchdog();
  void BackendReaderThread();
  void StreamThread();
  // Writes a fixed record upstream, waiting for the slot while the channel lives.
  bool WriteRecord(const void* record, size_t size);
  void Shutdown();

  HINSTANCE instance_;
  ServiceConnection connection_;
  HWND watchdog_ = nullptr;
  BlockingQueue<HostEvent> events_;

  WinMouseIntegrator mouse_;
  WinKeyboardIntegrator keyboard_;
  WinWindowIntegrator window_;
  WinClipboardIntegrator clipboard_;
  WinSystemInformation system_;
  std::unique_ptr<SenderSession> session_;

  std::thread reader_;
  std::thread stream_;  // started by the reader, joined by the main thread after the reader
  std::atomic<bool> streamStarted_{false};
  std::atomic<uint64_t> sessionId_{0};
  std::vector<uint8_t> packet_;  // reader thread: the message copied out of the slot
};

// The role's entry (Main's mode table).
int RunHostSideRole(HINSTANCE instance);

}  // namespace torvix

// The "--display" process: the on-screen display of this machine's incoming sessions.
//
// Threads: the UI thread runs Run (the windows, the message loop and every listener call,
// which write to the background process). The reader thread waits for the background
// process's records, copies each one out of the mailbox, acknowledges it at once and hands
// the copy to the UI thread through a small queue and a posted wake-up message, so it never
// waits for the UI thread to handle a record (the UI thread may already have left its loop).
// The queue is bounded: while it is full the reader waits, and that wait ends when Run stops
// the reader.
//
// Waits of the UI thread on the channel are bounded: a command waits at most 2000 ms for the
// mailbox slot (a time-out is logged and, for the reversal of the direction, shown), the
// close record at the end at most 5 s for the background process to read it.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "apps/win/DisplayWindow.h"
#include "core/win/ServiceConnection.h"
#include "platform/ISystemSettings.h"

namespace torvix {

inline constexpr DWORD kDisplayCommandWaitMs = 2000;
inline constexpr DWORD kDisplayCloseRecordWaitMs = 5000;
inline constexpr size_t kDisplayRecordQueueLimit = 64;

class DisplayApplication final : public DisplayWindowListener {
 public:
  explicit DisplayApplication(std::unique_ptr<ISystemSettings> systemSettings);
  ~DisplayApplication() override;

  int Run(HINSTANCE instance);

  void AcceptSession(uint64_t sessionId, bool asAdministrator) override;
  void DeclineSession(uint64_t sessionId) override;
  void EndSession(uint64_t sessionId) override;
  void ReverseDirection(uint64_t sessionId) override;
  void SelectMonitor(uint64_t sessionId, uint32_t monitorIndex) override;

 private:
  // One record as the reader copied it.
  struct CopiedRecord {
    uint8_t kind = 0;
    std::unique_ptr<SessionStatusRecord> status;
    PictureChunkHeader chunkHeader{};
    std::vector<uint8_t> chunk;
  };

  void BackendReaderThread();
  bool CopyOut(std::span<const uint8_t> slot, CopiedRecord& out);
  void HandleWaitingRecords();  // UI thread
  void HandleRecord(const CopiedRecord& record);
  void SendCommand(uint32_t command, uint64_t sessionId);
  void StopReader();

  std::unique_ptr<ISystemSettings> systemSettings_;
  std::unique_ptr<DisplayWindow> window_;
  ServiceConnection connection_;
  std::thread reader_;

  std::mutex queueLock_;
  std::condition_variable queueRoom_;
  std::deque<CopiedRecord> queue_;
  bool stopping_ = false;
  HWND windowHandle_ = nullptr;  // written before the reader starts
};

}  // namespace torvix

// A real host session and a real viewer session joined by a link emulator, each end with
// the threads its process gives it:
// - host: the SenderSession (its send and file send threads), a stream thread that runs the
//   host's stream round every millisecond, and the link's delivery thread as its channel
//   reader;
// - viewer: the ReceiverSession (its send and file-data threads), a probe thread that asks
//   the rate meter every millisecond whether to send a latency probe, and the other
//   direction's delivery thread as its channel reader.
// The host's machine is a LoopbackDisplay of scenes, a mouse whose user has been idle for
// long, and a keyboard, a window tracker and clipboards that record; its files are the
// machine's own. The viewer's window is a recorder of
// what its listener is told (pictures with their frame numbers, cursor, clipboard).
//
// Contract: the test thread builds the loopback, drives it through the members below and
// destroys it; RestartHost replaces the host end (a new host-side process on the same link).
// Every wait is bounded by kLoopbackWaitMs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "codec/MotionSearch.h"
#include "core/BlockingQueue.h"
#include "platform/IInputDesktop.h"
#include "session/FileTransferManager.h"
#include "session/HostStreamRound.h"
#include "session/ReceiverSession.h"
#include "session/SenderSession.h"
#include "tests/loopback/FrameSource.h"
#include "tests/loopback/LinkEmulator.h"

namespace torvix::loopback {

inline constexpr int kLoopbackWaitMs = 60000;

// What the viewer window is told, with the frame numbers of the pictures.
class ViewerWindow final : public ReceiverSessionListener, public ReceiverSessionFileSystemListener {
 public:
  struct Shown {
    uint32_t number = 0;
    uint64_t atNs = 0;
  };

  explicit ViewerWindow(std::function<uint64_t()> clock) : clock_(std::move(clock)) {}

  void OnStreamStarted(int32_t screen, int32_t width, int32_t height, const std::vector<ScreenInfo>& screens,
                       uint8_t captureFlag) override;
  void OnSessionInit(bool, const std::vector<ScreenInfo>&, uint8_t, const uint8_t*, size_t) override;
  void OnFrame(const uint32_t* picture, const std::vector<ChangedRect>& changed) override;
  void OnStateChanged(uint8_t) override {}
  void OnCursorImage(int32_t, int32_t, int32_t, int32_t, std::vector<uint32_t>, uint8_t) override { ++cursors; }
  void OnCursorPosition(int32_t, int32_t, bool) override { ++positions; }
  void OnSessionEndRequested() override {}
  void OnRemoteStatistics(uint32_t hostLatencyMs, double hostWindow, int32_t ownLatencyMs, double ownWindow) override;
  void OnReverseDirection(bool, const uint8_t*, size_t, const uint8_t*, size_t) override {}

  void OnPathList(std::string_view, const std::vector<PathStruct>&) override {}
  void OnPathError(std::string_view, TransferResult) override {}
  void OnCreateFolderError(std::string_view, uint8_t) override {}
  void OnDeleteError(std::string_view, uint8_t) override {}
  void OnTransferAdded(uint8_t, std::string_view, std::string_view, bool) override {}
  void OnTransferFinished(uint8_t id, TransferResult result) override;
  void OnTransferProgress(uint8_t id, uint64_t bytesDone) override;
  void OnTransferQuestion(uint8_t, bool, std::string_view, bool) override {}
  void OnTransferTotals(uint8_t, uint64_t, uint32_t, uint32_t) override {}

  // Waits until a picture that satisfies `done` (number, pixels) was shown.
  bool WaitForPicture(const std::function<bool(uint32_t number, const std::vector<uint32_t>& pixels)>& done);
  bool WaitForStreams(size_t count);
  // Waits for the first result of the transfer.
  std::optional<TransferResult> WaitForTransfer(uint8_t id);
  std::vector<Shown> ShownNumbers() const;
  // The congestion windows the host reported, in order.
  std::vector<double> HostWindows() const;
  // Bytes done of the transfer so far, and when the last progress came.
  uint64_t TransferBytes(uint8_t id) const;
  uint64_t TransferLastProgressNs(uint8_t id) const;
  std::vector<uint32_t> LastPicture() const;
  uint32_t LastNumber() const;
  int32_t StreamedScreenIndex() const;
  size_t Streams() const;
  void Reset();

  // Set: every picture is copied (small screens); otherwise only the frame number is read.
  std::atomic<bool> keepPictures{true};
  std::atomic<int> cursors{0};
  std::atomic<int> positions{0};
  std::atomic<int> sessionInits{0};

 private:
  const std::function<uint64_t()> clock_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t screen_ = -1;
  size_t streams_ = 0;
  std::vector<uint32_t> picture_;
  uint32_t lastNumber_ = 0;
  std::vector<Shown> shown_;  // every picture whose number differs from the one before
  std::map<uint8_t, TransferResult> finished_;
  std::vector<double> hostWindows_;
  std::map<uint8_t, std::pair<uint64_t, uint64_t>> progress_;  // bytes, time
};

// Clipboard of one machine in memory; `onWritten` plays the window that hears the change.
class MemoryClipboard final : public IClipboardIntegrator {
 public:
  bool HasText() override;
  std::string GetText(size_t maxBytes) override;
  std::optional<std::string> ReadText(size_t maxBytes) override;
  bool SetText(const char* utf8, size_t length) override;
  // Changes the text (none: an empty clipboard) without anyone hearing of it, and without
  // counting it as a write.
  void SetQuietly(std::optional<std::string> text);
  std::optional<std::string> Text();
  int Writes();
  std::function<void()> onWritten;
  // Set: every SetText fails and changes nothing, as a clipboard another program holds open.
  std::atomic<bool> refuses{false};
  // Set: every read finds the clipboard held by another program; writes still go through.
  std::atomic<bool> busy{false};

 private:
  std::mutex lock_;
  std::optional<std::string> text_;
  int writes_ = 0;
};

struct LoopbackOptions {
  LinkProfile hostToViewer;
  LinkProfile viewerToHost;
  int32_t encoderWorkers = 1;
  // The files the viewer's transfer engine reads and writes (none: the machine's own); the
  // host side always works on the machine's own.
  ITransferFileSystem* viewerFiles = nullptr;
  uint64_t restartDrainLimitNs = 2000000000;
};

class SessionLoopback {
 public:
  // The display must have its screens set; it outlives the loopback.
  SessionLoopback(LoopbackDisplay& display, LoopbackOptions options);
  ~SessionLoopback();

  ReceiverSession& Viewer() { return *viewer_; }
  SenderSession& Host();
  ViewerWindow& Window() { return window_; }
  LinkDirection& HostToViewer() { return hostToViewer_; }
  LinkDirection& ViewerToHost() { return viewerToHost_; }

  // Host machine, as the host's user and devices see it.
  MemoryClipboard& HostClipboard();
  MemoryClipboard& ViewerClipboard() { return viewerClipboard_; }
  std::vector<std::string> HostInput();
  void PushHostEvent(HostEvent event);

  // The viewer's user copies a text (the window sends it unless it was the session's own).
  void ViewerCopies(const std::string& text);
  // The host's user copies a text.
  void HostCopies(const std::string& text);

  // A new host-side process on the same link (the old one is stopped first).
  void RestartHost();

  // An upload as the file explorer starts it: the id, or -1.
  int StartUpload(const std::string& localFolder, const std::string& remoteFolder,
                  const std::vector<std::string>& names);

 private:
  struct HostEnd;
  std::unique_ptr<HostEnd> MakeHost();
  void ProbeThread();

  LoopbackDisplay& display_;
  const LoopbackOptions options_;
  LinkDirection hostToViewer_;
  LinkDirection viewerToHost_;
  ViewerWindow window_;
  MemoryClipboard viewerClipboard_;
  class ViewerKeyboard final : public IKeyboardIntegrator {
   public:
    void Init() override {}
    void SendKey(bool, uint32_t, bool) override {}
    void TypeText(bool, const char16_t*, size_t, uint32_t) override {}
    uint64_t GetLayout() override { return 0x04070407; }
  } viewerKeyboard_;
  std::unique_ptr<ReceiverSession> viewer_;
  std::unique_ptr<HostEnd> host_;
  std::atomic<bool> probing_{true};
  std::thread probeThread_;
};

}  // namespace torvix::loopback

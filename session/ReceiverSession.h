// The supporter's end of a running session, in the viewer process: answers the host's
// announcement with a stream request, decodes the announced stream and the cursor pictures,
// passes frames, cursor, access state, statistics and the partner's requests to the viewer
// window, puts the partner's clipboard text on the local clipboard, drives the file-transfer
// engine both ways and acknowledges what it receives.
//
// Threads, and what each of them calls:
// - The viewer's channel reader: OnPacket, and with it every ReceiverSessionListener call,
//   the listing and folder results and the transfer events of received records.
// - The window thread: SelectScreen, RequestStream, RequestPath, RequestElevation,
//   StartFileTransfer, CancelFileTransfer, SetFileSystemListener, StreamState, SendPacket.
//   The explorer reaches the engine through WithTransfers (uploads, answers to questions).
// - The viewer's probe thread: Meter().TryStartProbe, then SendPacket with a probe.
// - The session's send thread hands every queued message to the tunnel, in order; its
//   file-data thread scans uploads and fills file data within the congestion window. Both
//   run inside the crash guard ("ReceiverSession").
// - Any thread: SendPacket, Meter, the flags.
//
// Locks: the meter has its own; the send queue its own; the stream-state lock guards the
// copies handed to the window (parameters, screen index, screens, capture flag); the
// file-transfer lock (recursive, so that listener calls may call the file operations again)
// guards the engine and the file-system listener pointer. SendPacket takes no lock of the
// session's beyond the meter's and the queue's, so it may be called with any of them held.
// Order where two are held: the file-transfer lock, then the engine's own.
//
// Call order: construct (both threads start) → the viewer starts its reader → ... → the
// reader has ended → Stop → destroy. Messages still queued at Stop are not sent.
//
// Ownership: the tunnel, the listener, the integrators and the file system are the viewer
// process's and outlive the session's threads; the session owns its queue, the engine, the
// decoder, the tile cache and the cursor palette.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codec/CursorImageCoding.h"
#include "codec/EncodingParams.h"
#include "codec/VideoDecoder.h"
#include "codec/Vp8StreamDecoder.h"
#include "core/BlockPool.h"
#include "core/BlockingQueue.h"
#include "core/ScreenInfo.h"
#include "platform/IClipboardIntegrator.h"
#include "platform/IKeyboardIntegrator.h"
#include "session/FileTransferManager.h"
#include "session/FileTransferManagerListener.h"
#include "session/Packet.h"
#include "session/PathStruct.h"
#include "session/RateMeter.h"
#include "session/ReceiverSessionListener.h"
#include "session/Tunnel.h"

namespace torvix {

// What the session reaches the machine through; in the product the Windows integrators.
struct ReceiverSessionPlatform {
  IClipboardIntegrator* clipboard = nullptr;
  IKeyboardIntegrator* keyboard = nullptr;
  // The files the engine reads and writes; none: the machine's own.
  ITransferFileSystem* files = nullptr;
  // Steady clock, nanoseconds.
  std::function<uint64_t()> clock = SteadyClockNanoseconds;
};

struct ReceiverSessionOptions {
  // The most entries one listing collects over its packets; more are dropped and the listing
  // ends as too large.
  size_t maxListingEntries = 1000000;
};

// The stream as the window sees it, copied under the stream-state lock.
struct ReceiverStreamState {
  EncodingParams params;
  int32_t screenIndex = -1;
  std::vector<ScreenInfo> screens;
  uint8_t captureFlag = 0;
};

class ReceiverSession final : public ITunnelIncoming, public FileTransferManagerListener {
 public:
  static constexpr size_t kClipboardReadLimit = 999900;
  static constexpr int kScanCallsPerRound = 11;
  static constexpr int kFileMessagesPerRound = 8;
  // Modes of RequestStream.
  static constexpr int kStreamModeStandard = 1;
  static constexpr int kStreamModeVp8 = 2;  // any other mode: the high-quality stream

  ReceiverSession(ITunnelOutgoing& tunnel, ReceiverSessionListener& listener, ReceiverSessionPlatform platform,
                  ReceiverSessionOptions options = {});
  ~ReceiverSession();
  ReceiverSession(const ReceiverSession&) = delete;
  ReceiverSession& operator=(const ReceiverSession&) = delete;

  // Channel reader: one whole message from the partner, type byte first.
  void OnPacket(const uint8_t* message, size_t length) override;

  // Any thread: queues one serialised message for the send thread (counted unless the
  // message says otherwise); the session owns it from now on.
  void SendPacket(QueuedMessage message);

  // Window thread. The current parameters and screen change only when the host announces
  // the new stream.
  void SelectScreen(int32_t screenIndex);
  void RequestStream(int mode);
  void RequestElevation();
  // Kinds 1 drive list, 2 Downloads, 3 profile folder, 4 Desktop, 5 Documents.
  void RequestPath(uint8_t kind);
  // A download of `names` in the host's `remoteFolder` into the local folder. False, with
  // nothing started, when all transfer ids are in use or the request would not fit one
  // message of the channel.
  bool StartFileTransfer(const std::string& localFolder, const std::string& remoteFolder,
                         const std::vector<std::string>& names);
  void CancelFileTransfer(uint8_t id);

  // Window thread: the file explorer opened (listener) or closed (null). Clearing waits for
  // a call that is running.
  void SetFileSystemListener(ReceiverSessionFileSystemListener* listener);
  // Any thread: `body` runs with the file-transfer lock held (uploads, answers).
  void WithTransfers(const std::function<void(FileTransferManager&)>& body);

  ReceiverStreamState StreamState() const;
  RateMeter& Meter() { return meter_; }
  IClipboardIntegrator& Clipboard() { return *platform_.clipboard; }
  // Set by the window when it asks the partner to reverse the direction.
  std::atomic<bool>& ReverseRequested() { return reverseRequested_; }
  // Set just before the session puts the partner's text on the local clipboard; the window
  // takes it on the clipboard change that follows and sends nothing then.
  bool TakeIgnoreNextClipboardUpdate() { return ignoreNextUpdate_.exchange(false); }
  bool IgnoreNextClipboardUpdate() const { return ignoreNextUpdate_.load(); }
  bool ElevationPossible() const { return elevationPossible_.load(); }

  // Ends and joins both threads; once, after the channel reader has ended.
  void Stop();

  // FileTransferManagerListener: each event goes to the file-system listener, when one is set.
  void OnTransferFinished(uint8_t id, TransferResult result) override;
  void OnTransferProgress(uint8_t id, uint64_t bytesDone) override;
  void OnTransferQuestion(uint8_t id, bool folder, std::string_view relativePath, bool local) override;
  void OnTransferTotals(uint8_t id, uint64_t totalBytes, uint32_t files, uint32_t folders) override;

 private:
  // Packet handlers (channel reader).
  void OnInit(const uint8_t* message, size_t length);
  void OnStreamAnnouncement(const uint8_t* message, size_t length);
  void ReinitDecoder(const std::vector<ScreenInfo>& screens, int32_t screenIndex, const EncodingParams& params,
                     uint8_t captureFlag);
  void OnCursorImagePacket(const uint8_t* message, size_t length);
  void OnFrameSlice(const uint8_t* message, size_t length);
  void OnMousePacket(const uint8_t* message, size_t length);
  void OnReverseDirectionPacket(const uint8_t* message, size_t length);
  void OnAccessPacket(const uint8_t* message, size_t length);
  void OnClipboardText(const uint8_t* message, size_t length);
  void OnTransferAck(const uint8_t* message, size_t length);
  void OnPathResponse(const uint8_t* message, size_t length);
  void OnCreateFolder(const uint8_t* message, size_t length);
  void OnKeepAlive(const uint8_t* message, size_t length);
  void OnCongestionInfo(const uint8_t* message, size_t length);
  void DropTruncated(const char* what, size_t length);

  void CountReceived(uint8_t type, size_t length);
  void SendStreamRequest(const EncodingParams& params, uint8_t screen);

  void SendThread();
  void FileSendThread();
  void SendFileData();

  ITunnelOutgoing& tunnel_;
  ReceiverSessionListener& listener_;
  const ReceiverSessionPlatform platform_;
  const ReceiverSessionOptions options_;
  const CursorCodingParams cursorParams_;

  RateMeter meter_;
  BlockingQueue<QueuedMessage> outgoing_;
  std::atomic<bool> running_{true};
  std::atomic<bool> stop_{false};
  std::atomic<bool> ignoreNextUpdate_{false};
  std::atomic<bool> reverseRequested_{false};
  std::atomic<bool> elevationPossible_{false};
  std::atomic<int32_t> cursorX_{0};
  std::atomic<int32_t> cursorY_{0};

  mutable std::mutex stateMutex_;
  ReceiverStreamState state_;  // stateMutex_; written by the channel reader only
  EncodingParams lastAnnounced_{0, 0, false, false};  // stateMutex_

  // File-transfer lock: the engine and the explorer.
  std::recursive_mutex transferLock_;
  FileTransferManager engine_;
  ReceiverSessionFileSystemListener* fileSystemListener_ = nullptr;

  // Channel reader only.
  BlockPool tileCache_;
  int32_t cursorLevels_ = kCursorColourLevels;
  std::unique_ptr<ColorCube> cursorCube_;
  bool cursorLevelsWarned_ = false;
  // At most one of the two exists.
  std::unique_ptr<VideoDecoder> decoder_;
  std::unique_ptr<Vp8StreamDecoder> vp8Decoder_;
  bool refusedFrameWarned_ = false;
  std::vector<PathStruct> listing_;
  bool listingOverflow_ = false;
  uint64_t hostLayout_ = 0;
  bool initSeen_ = false;

  std::thread sendThread_;
  std::thread fileSendThread_;
};

}  // namespace torvix

// The viewer session's file side: the host's listings and folder results (channel reader),
// starting and cancelling downloads (window thread), the engine's events for the explorer,
// and the file-data thread.
#include <algorithm>
#include <chrono>
#include <thread>

#include "core/ChannelRecords.h"
#include "core/Log.h"
#include "session/Packets.h"
#include "session/ReceiverSession.h"

#define RECEIVER_LOG(level, ...) ::torvix::WriteLog("ReceiverSession", (level), __VA_ARGS__)

namespace torvix {

namespace {
// Goes out as the mode of a TransferStartPacket, so both ends must agree on the value.
constexpr uint8_t kModeDownload = 1;
}  // namespace

void ReceiverSession::SetFileSystemListener(ReceiverSessionFileSystemListener* listener) {
  // Once this returns, the previous listener gets no further event, because each call to it tests
  // the pointer under this lock. Called from inside a listener call on the same thread, it does
  // not wait, since the lock is recursive.
  std::lock_guard<std::recursive_mutex> lock(transferLock_);
  fileSystemListener_ = listener;
}

void ReceiverSession::WithTransfers(const std::function<void(FileTransferManager&)>& body) {
  // The channel reader and the file-data thread wait for this lock, so the body should be short
  // and must not keep the engine reference for later use.
  std::lock_guard<std::recursive_mutex> lock(transferLock_);
  body(engine_);
}

// ---- channel reader ----

void ReceiverSession::OnTransferAck(const uint8_t* message, size_t length) {
  TransferAckPacket packet;
  if (!ReadPacket(message, length, packet)) return DropTruncated("Transfer acknowledgement", length);
  // Only an upload that still waits for it starts counting: a late or repeated one must not
  // restart a transfer that is already sending.
  std::lock_guard<std::recursive_mutex> lock(transferLock_);
  engine_.AcknowledgeUpload(packet.transferId);
}

void ReceiverSession::OnPathResponse(const uint8_t* message, size_t length) {
  PathResponsePacket packet;
  if (!ReadPacket(message, length, packet)) return DropTruncated("Folder listing", length);
  const size_t cap = options_.maxListingEntries;
  // The inner min keeps the subtraction from wrapping below zero. With a cap of 1000000, 999990
  // entries held and 25 arriving, room is 10: ten are taken, fifteen dropped and the overflow is
  // noted.
  const size_t room = cap - std::min(cap, listing_.size());
  if (packet.entries.size() > room) listingOverflow_ = true;
  const size_t taken = std::min(room, packet.entries.size());
  listing_.insert(listing_.end(), std::make_move_iterator(packet.entries.begin()),
                  std::make_move_iterator(packet.entries.begin() + static_cast<std::ptrdiff_t>(taken)));
  // Entries gather over several packets, and the listener hears nothing before the last one, whose
  // path and error code stand for the whole listing. No lock is needed so far, as only the channel
  // reader touches these fields.
  if (packet.more) return;

  std::vector<PathStruct> entries;
  // Both listing fields are cleared before any way out below, so the next listing starts empty
  // even if no explorer is open to take this one.
  entries.swap(listing_);
  const bool overflow = listingOverflow_;
  listingOverflow_ = false;
  if (overflow) {
    RECEIVER_LOG(kLogWarning, "Listing of more than %u entries refused", static_cast<unsigned>(cap));
  }
  std::lock_guard<std::recursive_mutex> lock(transferLock_);
  if (fileSystemListener_ == nullptr) return;
  // Overflow is tested ahead of the error code, so a shortened listing is not shown as a complete
  // one.
  if (overflow) {
    fileSystemListener_->OnPathError(packet.path, TransferResult::kTooLarge);
  } else if (packet.errorCode == 0) {
    fileSystemListener_->OnPathList(packet.path, entries);
  } else {
    fileSystemListener_->OnPathError(packet.path, static_cast<TransferResult>(packet.errorCode));
  }
}

void ReceiverSession::OnCreateFolder(const uint8_t* message, size_t length) {
  CreateFolderPacket packet;
  if (!ReadPacket(message, length, packet)) return DropTruncated("Folder creation result", length);
  std::lock_guard<std::recursive_mutex> lock(transferLock_);
  if (fileSystemListener_ != nullptr) fileSystemListener_->OnCreateFolderError(packet.path, packet.result);
}

// ---- window thread ----

bool ReceiverSession::StartFileTransfer(const std::string& localFolder, const std::string& remoteFolder,
                                        const std::vector<std::string>& names) {
  TransferStartPacket start;
  start.mode = kModeDownload;
  start.path = remoteFolder;
  start.names = names;
  // A request that does not fit one data record of the channel never reaches the host, and
  // the transfer would wait for good.
  if (start.GetSize() > kMaxDataPayload) {
    RECEIVER_LOG(kLogWarning, "Download of %u names refused: the request takes %u bytes",
                 static_cast<unsigned>(names.size()), static_cast<unsigned>(start.GetSize()));
    return false;
  }
  {
    // Finding the id and registering it happen under one lock; otherwise an upload started through
    // WithTransfers could be given the same id in between.
    std::lock_guard<std::recursive_mutex> lock(transferLock_);
    const int id = engine_.FindFreeId();
    if (id < 0) return false;
    start.transferId = static_cast<uint8_t>(id);
    engine_.AddIncomingTransfer(start.transferId, localFolder);
    if (fileSystemListener_ != nullptr) {
      fileSystemListener_->OnTransferAdded(start.transferId, remoteFolder, localFolder, false);
    }
  }
  // Sent only after the transfer is registered, so the host's first data finds it in the engine.
  // The result true means that the request was queued, not that the host accepted it.
  SendPacket(SerializePacket(start));
  return true;
}

void ReceiverSession::CancelFileTransfer(uint8_t id) {
  std::lock_guard<std::recursive_mutex> lock(transferLock_);
  engine_.CancelTransfer(id);
}

// ---- the engine's events ----

void ReceiverSession::OnTransferFinished(uint8_t id, TransferResult result) {
  // These events arrive on whichever thread is driving the engine. The lock spans both the test
  // and the call, so the listener cannot be cleared between them; the other three events follow
  // the same pattern.
  std::lock_guard<std::recursive_mutex> lock(transferLock_);
  if (fileSystemListener_ != nullptr) fileSystemListener_->OnTransferFinished(id, result);
}

void ReceiverSession::OnTransferProgress(uint8_t id, uint64_t bytesDone) {
  std::lock_guard<std::recursive_mutex> lock(transferLock_);
  if (fileSystemListener_ != nullptr) fileSystemListener_->OnTransferProgress(id, bytesDone);
}

void ReceiverSession::OnTransferQuestion(uint8_t id, bool folder, std::string_view relativePath, bool local) {
  std::lock_guard<std::recursive_mutex> lock(transferLock_);
  // The path is a view, so a listener that keeps it until the user answers must copy it.
  if (fileSystemListener_ != nullptr) fileSystemListener_->OnTransferQuestion(id, folder, relativePath, local);
}

void ReceiverSession::OnTransferTotals(uint8_t id, uint64_t totalBytes, uint32_t files, uint32_t folders) {
  std::lock_guard<std::recursive_mutex> lock(transferLock_);
  if (fileSystemListener_ != nullptr) fileSystemListener_->OnTransferTotals(id, totalBytes, files, folders);
}

// ---- file-data thread ----

void ReceiverSession::FileSendThread() {
  while (running_) {
    {
      std::lock_guard<std::recursive_mutex> lock(transferLock_);
      // The condition does the work: scanning stops when ScanUploads returns false or after 11
      // calls, which then frees the lock for the other threads.
      for (int call = 0; call < kScanCallsPerRound && engine_.ScanUploads(); ++call) {
      }
    }
    SendFileData();
    // Keeps the loop from spinning when there is nothing to send or the window is full, and leaves
    // the lock free for a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void ReceiverSession::SendFileData() {
  auto budget = [this] {
    // Window and bytes in flight come from one snapshot, so they belong together. A window of
    // 750000 with 700000 in flight leaves 50000. A late acknowledgement can shrink the window
    // below what is in flight; the result is then 0, not negative.
    const RateMeterSnapshot meter = meter_.Snapshot();
    const double free = meter.window - static_cast<double>(meter.BytesInFlight());
    return free > 0 ? free : 0.0;
  };
  double b = budget();
  for (int round = 0; round < kFileMessagesPerRound && b > 0; ++round) {
    const size_t limit = std::min(static_cast<size_t>(b), kMaxSliceBytes);
    // A budget between 0 and 1 passes the loop test but truncates to a limit of 0.
    if (limit == 0) break;
    QueuedMessage message;
    {
      // The engine's message holds a whole record past the limit (its real capacity).
      std::lock_guard<std::recursive_mutex> lock(transferLock_);
      message = engine_.FillMessage(limit);
    }
    // The engine has nothing to send at present, so the remaining rounds are skipped.
    if (message.Size() == 0) break;
    SendPacket(std::move(message));
    // Read afresh because SendPacket may have just counted this message and acknowledgements may
    // have arrived meanwhile. If the message overshot the window, the budget is 0 and the loop
    // ends.
    b = budget();
  }
}

}  // namespace torvix

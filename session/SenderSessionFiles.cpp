// The host session's file side: the viewer's folder and transfer requests (packet reader)
// and the file send thread.
#include <algorithm>
#include <chrono>
#include <thread>

#include "core/Log.h"
#include "session/Packets.h"
#include "session/SenderSession.h"

#define SENDER_LOG(level, ...) ::torvix::WriteLog("SenderSession", (level), __VA_ARGS__)

namespace torvix {

namespace {
constexpr int kScanCallsPerRound = 11;
constexpr int kFileMessagesPerRound = 8;
constexpr uint8_t kListPath = 0;
constexpr uint8_t kListDrives = 1;
constexpr uint8_t kLastKnownFolder = 5;
constexpr uint8_t kModeUpload = 0;
constexpr uint8_t kModeDownload = 1;
}  // namespace

void SenderSession::OnFileData(const uint8_t* message, size_t length) {
  std::lock_guard<std::mutex> lock(transferLock_);
  engine_.HandleIncoming(message + 1, length - 1);
}

void SenderSession::OnTransferStart(const uint8_t* message, size_t length) {
  TransferStartPacket packet;
  if (!ReadPacket(message, length, packet)) {
    SENDER_LOG(kLogWarning, "Transfer start of %u bytes dropped: truncated", static_cast<unsigned>(length));
    return;
  }
  if (packet.mode != kModeUpload && packet.mode != kModeDownload) {
    SENDER_LOG(kLogWarning, "Transfer %u with mode %u dropped", packet.transferId, packet.mode);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(transferLock_);
    // The viewer chose an id that is still in use here: that transfer is stale (the viewer
    // has forgotten it), so it goes first, with its files closed.
    if (engine_.RemoveTransfer(packet.transferId)) {
      SENDER_LOG(kLogWarning, "Transfer %u was still in use; the old one is removed", packet.transferId);
    }
    if (packet.mode == kModeDownload) {
      engine_.AddOutgoingTransfer(packet.transferId, packet.path, packet.names, true);
      return;
    }
    engine_.AddIncomingTransfer(packet.transferId, packet.path);
  }
  TransferAckPacket ack;
  ack.transferId = packet.transferId;
  QueuePacket(SerializePacket(ack));
}

void SenderSession::OnPathRequest(const uint8_t* message, size_t length) {
  PathRequestPacket request;
  if (!ReadPacket(message, length, request)) {
    SENDER_LOG(kLogWarning, "Folder request of %u bytes dropped: truncated", static_cast<unsigned>(length));
    return;
  }
  std::vector<PathStruct> entries;
  std::string path;
  auto notFound = [&](const char* why) {
    SENDER_LOG(kLogWarning, "Folder request of kind %u refused: %s", request.kind, why);
    entries.clear();
    SendListing(static_cast<uint8_t>(TransferResult::kNotFound), std::string(), entries);
  };
  if (request.kind > kLastKnownFolder) return notFound("unknown kind");
  if (request.kind == kListPath && request.path.empty()) return notFound("empty path");
  TransferResult result = TransferResult::kSuccess;
  if (request.kind == kListPath) {
    path = request.path;
    result = files_.ListDirectory(path, entries);
  } else if (request.kind == kListDrives) {
    files_.ListDrives(entries);
  } else {
    if (!files_.GetKnownFolderPath(request.kind, path) || path.empty()) return notFound("no such folder");
    result = files_.ListDirectory(path, entries);
  }
  SendListing(static_cast<uint8_t>(result), path, entries);
}

void SenderSession::SendListing(uint8_t errorCode, const std::string& path, std::vector<PathStruct>& entries) {
  PathResponsePacket packet;
  packet.path = path;
  for (PathStruct& entry : entries) {
    if (!packet.entries.empty() && packet.GetSize() + PathStructSize(entry) > kMaxListingPacket) {
      packet.more = true;
      QueuePacket(SerializePacket(packet));
      packet.entries.clear();
    }
    packet.entries.push_back(std::move(entry));
  }
  packet.more = false;
  packet.errorCode = errorCode;
  QueuePacket(SerializePacket(packet));
}

void SenderSession::OnCreateFolder(const uint8_t* message, size_t length) {
  CreateFolderPacket packet;
  if (!ReadPacket(message, length, packet)) {
    SENDER_LOG(kLogWarning, "Folder creation of %u bytes dropped: truncated", static_cast<unsigned>(length));
    return;
  }
  TransferResult result = TransferResult::kNotFound;
  if (packet.path.empty()) {
    SENDER_LOG(kLogWarning, "Folder creation without a path refused");
  } else {
    result = files_.CreateFolder(packet.path);
  }
  packet.result = static_cast<uint8_t>(result);
  QueuePacket(SerializePacket(packet));
}

void SenderSession::FileSendThread() {
  while (running_) {
    SendFileData();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void SenderSession::SendFileData() {
  {
    std::lock_guard<std::mutex> lock(transferLock_);
    for (int call = 0; call < kScanCallsPerRound && engine_.ScanUploads(); ++call) {
    }
  }
  // The screen goes first: no file data while a frame waits to be sliced, nor while capture
  // waits for the pipeline to drain (file data would keep it from ever draining). While a
  // stream captures, file data leaves half of the window to the frames.
  if (queuedFrames_ != 0 || (captureActive_ && !readyToCapture_)) return;
  for (int round = 0; round < kFileMessagesPerRound && running_; ++round) {
    const RateMeterSnapshot s = meter_.Snapshot();
    const double window = captureActive_ ? s.window / 2 : s.window;
    const double budget = window - static_cast<double>(s.BytesInFlight());
    if (budget < 1) return;
    // The message's buffer holds the limit and the longest record that may start below it.
    QueuedMessage message;
    {
      std::lock_guard<std::mutex> lock(transferLock_);
      message = engine_.FillMessage(std::min(kMaxSliceBytes, static_cast<size_t>(budget)));
    }
    if (message.Size() == 0) return;
    QueuePacket(std::move(message));
    if (queuedFrames_ != 0) return;
  }
}

}  // namespace torvix

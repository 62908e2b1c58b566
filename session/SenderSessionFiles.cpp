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
// A transfer record that starts below the fill limit is written whole: at most a path
// record (6 bytes and a path of up to 65535 bytes) passes the limit.
constexpr size_t kRecordOverrun = 6 + 0xFFFF;
constexpr uint8_t kListPath = 0;
constexpr uint8_t kListDrives = 1;
constexpr uint8_t kLastKnownFolder = 5;
constexpr uint8_t kModeUpload = 0;
constexpr uint8_t kModeDownload = 1;
}  // namespace

void SenderSession::OnFileData(const uint8_t* message, size_t length) {
  if (platform_.files == nullptr) {
    SENDER_LOG(kLogWarning, "File data dropped: no file transfer in this process");
    return;
  }
  std::lock_guard<std::mutex> lock(transferLock_);
  platform_.files->HandleIncoming(message + 1, length - 1);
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
  if (platform_.files == nullptr) {
    SENDER_LOG(kLogWarning, "Transfer %u dropped: no file transfer in this process", packet.transferId);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(transferLock_);
    // The viewer chose an id that is still in use here: that transfer is stale (the viewer
    // has forgotten it), so it goes first, with its files closed.
    if (platform_.files->RemoveTransfer(packet.transferId)) {
      SENDER_LOG(kLogWarning, "Transfer %u was still in use; the old one is removed", packet.transferId);
    }
    if (packet.mode == kModeDownload) {
      platform_.files->AddOutgoingTransfer(packet.transferId, packet.path, packet.names);
      return;
    }
    platform_.files->AddIncomingTransfer(packet.transferId, packet.path);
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
  if (platform_.files == nullptr) return notFound("no file access in this process");
  TransferResult result = TransferResult::kSuccess;
  if (request.kind == kListPath) {
    path = request.path;
    result = platform_.files->ListDirectory(path, entries);
  } else if (request.kind == kListDrives) {
    platform_.files->ListDrives(entries);
  } else {
    if (!platform_.files->GetKnownFolderPath(request.kind, path) || path.empty()) return notFound("no such folder");
    result = platform_.files->ListDirectory(path, entries);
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
  } else if (platform_.files == nullptr) {
    SENDER_LOG(kLogWarning, "Folder creation refused: no file access in this process");
  } else {
    result = platform_.files->CreateFolder(packet.path);
  }
  packet.result = static_cast<uint8_t>(result);
  QueuePacket(SerializePacket(packet));
}

void SenderSession::FileSendThread() {
  if (platform_.files == nullptr) return;  // no transfer can start: nothing to poll for
  fileBuffer_.resize(kMaxSliceBytes + kRecordOverrun);
  while (running_) {
    SendFileData();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void SenderSession::SendFileData() {
  {
    std::lock_guard<std::mutex> lock(transferLock_);
    for (int call = 0; call < kScanCallsPerRound && platform_.files->ScanUploads(); ++call) {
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
    const size_t limit = std::min(kMaxSliceBytes, static_cast<size_t>(budget));
    size_t written = 0;
    {
      std::lock_guard<std::mutex> lock(transferLock_);
      written = platform_.files->FillOutgoing(fileBuffer_.data(), fileBuffer_.size(), limit);
    }
    if (written == 0) return;
    QueuePacket(SerializeRawMessage(packet_type::kTransferData, fileBuffer_.data(), std::min(written, fileBuffer_.size())));
    if (queuedFrames_ != 0) return;
  }
}

}  // namespace torvix

/*
 * Plays the host's file side for a ReceiverSession inside the test process, with the real transfer
 * engine behind it. Send queues the viewer's messages; one thread takes them, acknowledges and
 * handles them, and delivers answers and file data through OnPacket. lock_ guards the queues,
 * counts and planned failures, and engineMutex_ guards the engine. Neither is held during
 * OnPacket, so the viewer may call Send from inside it without a deadlock.
 */
#include "tests/support/win/FakeFilePartner.h"

#include <chrono>

#include "core/win/FileSystem.h"
#include "session/Packets.h"

namespace torvix::test {

namespace {
constexpr uint8_t kListPath = 0;
constexpr uint8_t kListDrives = 1;
constexpr uint8_t kModeUpload = 0;
constexpr uint8_t kModeDownload = 1;
// Upper bounds for one ServeFiles call, so that a long transfer cannot keep the thread from
// incoming messages.
constexpr int kScanCallsPerRound = 11;
constexpr int kFileMessagesPerRound = 8;
}  // namespace

FakeFilePartner::FakeFilePartner(Places places)
    : places_(std::move(places)), engine_(FileTransferManager::Options{false, nullptr}) {}

FakeFilePartner::~FakeFilePartner() { Stop(); }

void FakeFilePartner::Attach(ReceiverSession& viewer) {
  // Set before the thread starts, since the thread uses it without a check. The viewer must stay
  // alive until Stop has returned.
  viewer_ = &viewer;
  thread_ = std::thread([this] { PartnerThread(); });
}

// Ends the thread after its current round; messages still queued are dropped. It may be called
// again, or without Attach, because only a joinable thread is joined. It must not be called from
// the partner thread, which would then join itself.
void FakeFilePartner::Stop() {
  {
    std::lock_guard<std::mutex> l(lock_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool FakeFilePartner::Send(const QueuedMessage& message) {
  // Empty messages are dropped here, which is why Handle can read the type byte unchecked.
  if (message.Size() == 0) return true;
  {
    std::lock_guard<std::mutex> l(lock_);
    if (stop_) return false;
    incoming_.emplace_back(message.Data(), message.Data() + message.Size());
  }
  changed_.notify_all();
  return true;
}

void FakeFilePartner::Pause(bool paused) {
  // Holds back only ServeFiles; requests are still answered and uploads still acknowledged.
  paused_ = paused;
  changed_.notify_all();
}

// The limit applies to all file message bytes sent since the start, not to one transfer, and 0
// means no limit.
void FakeFilePartner::PauseAfter(uint64_t bytes) { pauseAfter_ = bytes; }

void FakeFilePartner::FailNextFolderCreation(TransferResult code) {
  std::lock_guard<std::mutex> l(lock_);
  failFolder_ = code;
}

void FakeFilePartner::FailNextListing(TransferResult code) {
  std::lock_guard<std::mutex> l(lock_);
  failListing_ = code;
}

void FakeFilePartner::KeepTransfersStarted(bool keep) { keepTransfers_ = keep; }

void FakeFilePartner::SendToViewer(Bytes message) {
  {
    std::lock_guard<std::mutex> l(lock_);
    toViewer_.push_back(std::move(message));
  }
  changed_.notify_all();
}

// Puts the type byte in front and passes the records on as given, so a test can send data the
// engine would not produce.
void FakeFilePartner::SendRecords(const Bytes& records) {
  Bytes message{packet_type::kTransferData};
  message.insert(message.end(), records.begin(), records.end());
  SendToViewer(std::move(message));
}

size_t FakeFilePartner::Received(uint8_t type) const {
  std::lock_guard<std::mutex> l(lock_);
  const auto it = received_.find(type);
  return it == received_.end() ? 0 : it->second;
}

// `done` runs without lock_, so it may call Received or LastTransferId, which take that lock. The
// 5 ms limit on each wait also catches conditions that change without a notification. `done` is
// tested at least once, even with a limit of 0.
bool FakeFilePartner::WaitUntil(const std::function<bool()>& done, int limitMs) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::unique_lock<std::mutex> l(lock_);
    changed_.wait_for(l, std::chrono::milliseconds(5));
  }
  return true;
}

int FakeFilePartner::LastTransferId() const {
  std::lock_guard<std::mutex> l(lock_);
  return lastTransferId_;
}

bool FakeFilePartner::HoldsAnyTransfer() {
  std::lock_guard<std::mutex> l(engineMutex_);
  return engine_.HoldsAnyTransfer();
}

void FakeFilePartner::PartnerThread() {
  for (;;) {
    std::deque<Bytes> incoming;
    std::deque<Bytes> outgoing;
    {
      std::unique_lock<std::mutex> l(lock_);
      // The 1 ms limit keeps rounds going without new messages, as the engine may still have data
      // to send.
      changed_.wait_for(l, std::chrono::milliseconds(1), [&] { return stop_ || !incoming_.empty() || !toViewer_.empty(); });
      if (stop_) return;
      // Both queues are emptied under the lock and worked off outside it. Within a round, the
      // viewer's messages are handled before those from SendToViewer go out.
      incoming.swap(incoming_);
      outgoing.swap(toViewer_);
    }
    for (const Bytes& message : incoming) Handle(message);
    for (const Bytes& message : outgoing) ToViewer(message.data(), message.size());
    if (!paused_) ServeFiles();
    changed_.notify_all();
  }
}

void FakeFilePartner::ToViewer(const uint8_t* data, size_t size) { viewer_->OnPacket(data, size); }

void FakeFilePartner::Handle(const Bytes& message) {
  const uint8_t type = message[0];
  // Acknowledged as the host does, so that the viewer's window for its uploads stays open.
  for (uint32_t n = meter_.OnMessageReceived(type, message.size()); n > 0; --n) {
    const QueuedMessage ack = SerializePacket(ECNPacket{});
    ToViewer(ack.Data(), ack.Size());
  }
  switch (type) {
    case packet_type::kPathRequest: OnPathRequest(message); break;
    case packet_type::kCreateFolder: OnCreateFolder(message); break;
    case packet_type::kTransferStart: OnTransferStart(message); break;
    case packet_type::kTransferData: {
      std::lock_guard<std::mutex> l(engineMutex_);
      engine_.HandleIncoming(message.data() + 1, message.size() - 1);
      break;
    }
    default: break;
  }
  std::lock_guard<std::mutex> l(lock_);
  // Counted only after handling, so a test that sees the count knows that the direct answer has
  // already been delivered.
  ++received_[type];
}

void FakeFilePartner::OnPathRequest(const Bytes& message) {
  PathRequestPacket request;
  if (!ReadPacket(message.data(), message.size(), request)) return;
  PathResponsePacket answer;
  TransferResult failure = TransferResult::kSuccess;
  {
    std::lock_guard<std::mutex> l(lock_);
    // Takes the planned failure and leaves kSuccess behind, so it affects one request only. An
    // unreadable request has returned earlier and does not use it up.
    std::swap(failure, failListing_);
  }
  TransferResult result = TransferResult::kSuccess;
  if (request.kind == kListPath) {
    answer.path = request.path;
  } else if (request.kind != kListDrives) {
    const std::string* places[] = {&places_.downloads, &places_.profile, &places_.desktop, &places_.documents};
    // Kinds 2 to 5 pick a configured place: 4 gives places[2], the desktop. Another kind, or a
    // place left empty, ends as kNotFound.
    if (request.kind >= 2 && request.kind <= 5) answer.path = *places[request.kind - 2];
    if (answer.path.empty()) result = TransferResult::kNotFound;
  }
  if (failure != TransferResult::kSuccess) {
    result = failure;
  } else if (result == TransferResult::kSuccess) {
    if (request.kind == kListDrives) ListDrives(answer.entries);
    else result = ListDirectory(answer.entries, answer.path);
  }
  answer.errorCode = static_cast<uint8_t>(result);
  // A failed listing carries no entries, even if some were gathered before the error.
  if (result != TransferResult::kSuccess) answer.entries.clear();
  const QueuedMessage m = SerializePacket(answer);
  ToViewer(m.Data(), m.Size());
}

void FakeFilePartner::OnCreateFolder(const Bytes& message) {
  CreateFolderPacket packet;
  if (!ReadPacket(message.data(), message.size(), packet)) return;
  TransferResult failure = TransferResult::kSuccess;
  {
    std::lock_guard<std::mutex> l(lock_);
    std::swap(failure, failFolder_);
  }
  // With a planned failure the folder is not created at all. The request itself goes back as the
  // answer, with its result filled in.
  const TransferResult result = failure != TransferResult::kSuccess ? failure : CreateDirectories(false, packet.path);
  packet.result = static_cast<uint8_t>(result);
  const QueuedMessage m = SerializePacket(packet);
  ToViewer(m.Data(), m.Size());
}

void FakeFilePartner::OnTransferStart(const Bytes& message) {
  TransferStartPacket start;
  if (!ReadPacket(message.data(), message.size(), start)) return;
  {
    std::lock_guard<std::mutex> l(lock_);
    // Noted before the keepTransfers_ check, so a test can learn the id of a transfer that is left
    // without an answer.
    lastTransferId_ = start.transferId;
  }
  if (keepTransfers_) return;
  // The mode is seen from the viewer: for a download the partner sends.
  if (start.mode == kModeDownload) {
    std::lock_guard<std::mutex> l(engineMutex_);
    engine_.AddOutgoingTransfer(start.transferId, start.path, start.names, true);
    return;
  }
  if (start.mode != kModeUpload) return;
  {
    std::lock_guard<std::mutex> l(engineMutex_);
    // Registered before the acknowledgement goes out, so that data the viewer sends in reply finds
    // its transfer.
    engine_.AddIncomingTransfer(start.transferId, start.path);
  }
  TransferAckPacket ack;
  ack.transferId = start.transferId;
  const QueuedMessage m = SerializePacket(ack);
  ToViewer(m.Data(), m.Size());
}

void FakeFilePartner::ServeFiles() {
  {
    std::lock_guard<std::mutex> l(engineMutex_);
    for (int call = 0; call < kScanCallsPerRound && engine_.ScanUploads(); ++call) {
    }
  }
  for (int round = 0; round < kFileMessagesPerRound && !paused_; ++round) {
    QueuedMessage message;
    {
      std::lock_guard<std::mutex> l(engineMutex_);
      // The engine is locked only while a message is filled, not while it is delivered.
      message = engine_.FillMessage(kMaxSliceBytes);
    }
    if (message.Size() == 0) return;
    ToViewer(message.Data(), message.Size());
    const uint64_t sent = fileBytesSent_ += message.Size();
    const uint64_t limit = pauseAfter_;
    // The message that reaches the limit is still sent whole: with a limit of 100 and messages of
    // 40 bytes, the pause comes after the third, at 120. The total is not reset, so after
    // Pause(false) one more message goes out before the next pause.
    if (limit != 0 && sent >= limit) paused_ = true;
  }
}

}  // namespace torvix::test

#include "apps/win/DisplayApplication.h"

#include <cstring>

#include "apps/win/PendingRoles.h"
#include "core/ConfigFiles.h"
#include "core/Log.h"
#include "core/ThreadGuard.h"
#include "core/win/AppFolders.h"
#include "core/win/ProcessUtils.h"
#include "platform/win/WinScreenIntegrator.h"
#include "platform/win/WinSystemSettings.h"
#include "ui/win/Toolkit.h"

namespace torvix {

DisplayApplication::DisplayApplication(std::unique_ptr<ISystemSettings> systemSettings)
    : systemSettings_(std::move(systemSettings)) {}

DisplayApplication::~DisplayApplication() { StopReader(); }

int DisplayApplication::Run(HINSTANCE instance) {
  InitLog(true, log_tag::kDisplay);
  InitDpiSupport();
  RegisterWindowClass(instance);
  if (connection_.Connect(kProcessDisplay) != kConnectDone) return 0;

  window_ = std::make_unique<DisplayWindow>(*this, std::make_unique<WinScreenIntegrator>());
  window_->onRecordsReady = [this] { HandleWaitingRecords(); };
  if (!window_->Create(nullptr)) {
    connection_.SignalClosed();
    connection_.Close();
    return 0;
  }
  windowHandle_ = window_->hwnd;
  reader_ = StartGuardedThread("DisplayApplication", [this] { BackendReaderThread(); });

  MSG message;
  while (!window_->Ending() && ::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }

  if (window_->ClosedByUser()) {
    const uint8_t close = kRecordClose;
    // On a closed channel (the background process went first) this fails at once, quietly.
    if (connection_.Upstream().Write(&close, sizeof close) == kChannelDone &&
        connection_.Upstream().WaitWritable(kDisplayCloseRecordWaitMs) == kChannelTimeout) {
      TLOG(kLogWarning, "The background process did not take the close record within %lu ms", kDisplayCloseRecordWaitMs);
    }
  }
  StopReader();
  connection_.Close();
  window_.reset();
  if (systemSettings_->IsActive()) systemSettings_->Restore();
  return 0;
}

void DisplayApplication::StopReader() {
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    stopping_ = true;
  }
  queueRoom_.notify_all();
  connection_.SignalClosed();
  if (reader_.joinable()) reader_.join();
}

bool DisplayApplication::CopyOut(std::span<const uint8_t> slot, CopiedRecord& out) {
  out.kind = RecordKindOf(slot);
  switch (out.kind) {
    case kRecordSessionStatus:
      out.status = std::make_unique<SessionStatusRecord>();
      if (CopyRecord(slot, *out.status)) return true;
      TLOG(kLogWarning, "A session status record that does not fit its mailbox is dropped");
      return false;
    case kRecordPictureChunk: {
      std::span<const uint8_t> chunk;
      if (!ParsePictureChunk(slot, out.chunkHeader, chunk)) {
        TLOG(kLogWarning, "A picture chunk record that does not parse is dropped");
        return false;
      }
      // No partner picture is larger; the display would refuse it anyway.
      if (chunk.size() > kMaxProfilePicture || out.chunkHeader.totalSize > kMaxProfilePicture) {
        TLOG(kLogWarning, "A picture chunk of %u bytes for a picture of %u bytes is dropped", static_cast<unsigned>(chunk.size()),
             out.chunkHeader.totalSize);
        return false;
      }
      out.chunk.assign(chunk.begin(), chunk.end());
      return true;
    }
    default: return false;
  }
}

void DisplayApplication::BackendReaderThread() {
  while (connection_.WaitForRecord()) {
    CopiedRecord record;
    const bool keep = CopyOut(connection_.Record(), record);
    connection_.Acknowledge();
    if (!keep) continue;
    std::unique_lock<std::mutex> lock(queueLock_);
    queueRoom_.wait(lock, [this] { return stopping_ || queue_.size() < kDisplayRecordQueueLimit; });
    if (stopping_) break;
    const bool wasEmpty = queue_.empty();
    queue_.push_back(std::move(record));
    lock.unlock();
    // One wake-up per batch: the UI thread takes records until the queue is empty.
    if (wasEmpty) ::PostMessageW(windowHandle_, kRecordsReadyMessage, 0, 0);
  }
  ::PostMessageW(windowHandle_, WM_CLOSE, 0, 0);
}

void DisplayApplication::HandleWaitingRecords() {
  // One batch per wake-up, so that a background process writing without pause never keeps
  // the message loop from the user's input or from Windows ending the session.
  std::deque<CopiedRecord> batch;
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    batch.swap(queue_);
  }
  queueRoom_.notify_all();
  for (const CopiedRecord& record : batch) {
    if (window_->hwnd == nullptr || window_->Ending()) return;  // closed while handling
    HandleRecord(record);
  }
}

void DisplayApplication::HandleRecord(const CopiedRecord& record) {
  if (record.kind == kRecordPictureChunk) {
    window_->OnPictureChunk(record.chunkHeader.sessionId, record.chunkHeader.totalSize, record.chunk);
    return;
  }
  if (record.kind != kRecordSessionStatus || !record.status) return;
  const DisplayStatus status = ReadDisplayStatus(*record.status);
  if (status.show) window_->Show();
  switch (status.action) {
    case StatusAction::kRemove: window_->RemoveSession(status.sessionId); return;
    case StatusAction::kRequest: window_->OnSessionRecord(status); return;
    case StatusAction::kActive:
      if (status.switchDesktopOff && !systemSettings_->IsActive()) systemSettings_->Apply();
      window_->OnSessionRecord(status);
      return;
    case StatusAction::kIgnore: return;
  }
}

void DisplayApplication::SendCommand(uint32_t command, uint64_t sessionId) {
  const int slot = connection_.Upstream().WaitWritable(kDisplayCommandWaitMs);
  if (slot != kChannelDone) {
    TLOG(kLogWarning, "Session command %u was not sent: the mailbox did not become free (%d)", command, slot);
    return;
  }
  if (!connection_.SendSessionCommand(command, sessionId)) TLOG(kLogWarning, "Session command %u was not sent", command);
}

void DisplayApplication::AcceptSession(uint64_t sessionId, bool asAdministrator) {
  SendCommand(asAdministrator ? kCommandAcceptAsAdmin : kCommandAccept, sessionId);
}

void DisplayApplication::DeclineSession(uint64_t sessionId) { SendCommand(kCommandDecline, sessionId); }

void DisplayApplication::EndSession(uint64_t sessionId) { SendCommand(kCommandEnd, sessionId); }

void DisplayApplication::ReverseDirection(uint64_t sessionId) {
  ServiceChannel& upstream = connection_.Upstream();
  const int slot = upstream.WaitWritable(kDisplayCommandWaitMs);
  if (slot == kChannelTimeout) {
    TLOG(kLogWarning, "The direction was not reversed: the background process did not take the request within %lu ms",
         kDisplayCommandWaitMs);
    ::MessageBoxW(window_ ? window_->hwnd : nullptr,
                  L"Die Zugriffsrichtung konnte nicht umgekehrt werden, weil Torvix im Hintergrund nicht antwortet.",
                  L"Torvix", MB_OK | MB_ICONWARNING);
    return;
  }
  if (slot != kChannelDone) return;  // closed or gone: nothing to write to

  std::string name;
  {
    LocalConfig config;
    std::lock_guard<std::mutex> lock(config.mutex);
    config.Load();
    name = config.displayName;
  }
  if (name.empty()) name = GetInteractiveUserName();
  const int written = upstream.WriteInPlace([&](std::span<uint8_t> to) -> size_t {
    if (to.size() < sizeof(SessionControlRecord) + kProfilePictureLimit) return 0;
    SessionControlRecord header;
    header.command = kCommandReverseOwnIdentity;
    header.sessionId = sessionId;
    SetFieldText(header.displayName, name);
    // The picture goes straight into the record's picture area.
    header.pictureLength = static_cast<uint32_t>(ReadProfilePicture(to.data() + sizeof header));
    if (header.pictureLength > kMaxProfilePicture) header.pictureLength = 0;
    std::memcpy(to.data(), &header, sizeof header);
    return sizeof header + header.pictureLength;
  });
  if (written != kChannelDone) TLOG(kLogWarning, "The reversal of the direction was not sent (%d)", written);
}

void DisplayApplication::SelectMonitor(uint64_t sessionId, uint32_t monitorIndex) {
  MonitorChoiceRecord choice;
  choice.sessionId = sessionId;
  choice.monitorIndex = monitorIndex;
  const int written = connection_.Upstream().Write(&choice, sizeof choice);
  if (written != kChannelDone) TLOG(kLogWarning, "The monitor choice %u was not sent (%d)", monitorIndex, written);
}

int RunDisplayRole(HINSTANCE instance) {
  DisplayApplication application(std::make_unique<WinSystemSettings>());
  return application.Run(instance);
}

}  // namespace torvix

#include "apps/win/ControllerApplication.h"

#include <timeapi.h>

#include <ctime>

#include "apps/win/ReversalRequest.h"
#include "codec/MotionSearch.h"
#include "core/Log.h"
#include "core/ThreadGuard.h"
#include "session/Packets.h"

namespace torvix {

namespace {

constexpr ShellRole kViewerRole{log_tag::kController, kProcessViewer, true};

// Sleep(1) takes up to 15.6 ms at the default timer resolution; the probe thread asks the
// meter every millisecond.
class FineTimer {
 public:
  FineTimer() : raised_(::timeBeginPeriod(1) == TIMERR_NOERROR) {}
  ~FineTimer() {
    if (raised_) ::timeEndPeriod(1);
  }
  FineTimer(const FineTimer&) = delete;
  FineTimer& operator=(const FineTimer&) = delete;

 private:
  bool raised_;
};

}  // namespace

int RunViewerRole(HINSTANCE instance) {
  ControllerApplication application(instance);
  // Before the loop runs, so that the first key already goes to the partner; it stays until
  // the process ends.
  InstallKeyboardHook(&application.Window());
  const int result = application.Run();
  SetKeyboardHookListener(nullptr);
  return result;
}

ControllerApplication::ControllerApplication(HINSTANCE instance, ControllerApplicationSeams seams)
    : instance_(instance), shell_(kViewerRole), window_(*this, std::move(seams.window)) {}

ControllerApplication::~ControllerApplication() { Shutdown(); }

int ControllerApplication::Run() {
  if (shell_.Start(instance_) != kConnectDone) return 1;
  SeedProcessRandom(static_cast<uint32_t>(std::time(nullptr)));
  FineTimer timer;

  ReceiverSessionPlatform platform;
  platform.clipboard = &clipboard_;
  platform.keyboard = &keyboard_;
  session_ = std::make_unique<ReceiverSession>(*this, window_, std::move(platform));
  sessionView_ = session_.get();
  window_.SetSession(session_.get());
  // Reading starts before the window exists (making the drawing can take seconds): what the
  // session hands the window meanwhile waits in its inbox.
  reader_.Start("ControllerApplication", shell_.Connection(), *session_,
                [this](std::span<const uint8_t> slot) { OnRecord(slot); },
                [this] {
                  if (!stopping_) window_.Close(1);
                });

  if (!window_.Create(nullptr)) {
    // No window to show the partner's screen in: the session ends at once instead of
    // streaming to nowhere while the main window stays hidden.
    TLOG(kLogError, "The viewer's picture could not be set up: the session is ended");
    EndSession();
    Shutdown();
    return 1;
  }
  clipboard_.SetOwner(window_.hwnd);
  probe_ = StartGuardedThread("ControllerApplication", [this] { KeepAliveThread(); });

  shell_.RunMessageLoop(window_.hwnd);
  Shutdown();
  return 0;
}

void ControllerApplication::Shutdown() {
  if (finished_) return;
  finished_ = true;
  explorer_.CloseForExit();
  stopping_ = true;
  shell_.Connection().SignalClosed();
  reader_.Join();
  if (probe_.joinable()) probe_.join();
  if (session_) session_->Stop();
  shell_.Finish();
}

void ControllerApplication::KeepAliveThread() {
  while (!stopping_ && shell_.Connection().IsAlive()) {
    if (session_->Meter().TryStartProbe()) session_->SendPacket(SerializePacket(KeepAlivePacket{}));
    ::Sleep(1);
  }
  if (!stopping_) window_.Close(1);
}

void ControllerApplication::OnRecord(std::span<const uint8_t> slot) {
  switch (RecordKindOf(slot)) {
    case kRecordSessionStatus: {
      SessionStatusRecord status;
      if (!CopyRecord(slot, status)) {
        TLOG(kLogWarning, "Session status record of %u bytes dropped", static_cast<unsigned>(slot.size()));
        return;
      }
      requestedHere_ = status.initiator != 0;
      sessionId_ = status.sessionId;
      window_.SetDeviceRequestAllowed(status.initiator != 0);
      return;
    }
    case kRecordDeviceSessionRequest: {
      DeviceSessionRequestRecord record;
      if (!CopyRecord(slot, record)) {
        TLOG(kLogWarning, "Device session record of %u bytes dropped", static_cast<unsigned>(slot.size()));
        return;
      }
      if (record.cancel != 0) {
        session_->SendPacket(SerializePacket(DeviceSessionCancelPacket{}));
        return;
      }
      DeviceSessionRequestPacket packet;
      std::copy(std::begin(record.token), std::end(record.token), packet.token.begin());
      // Read within their fields, also when a text fills its field without a terminator.
      packet.firstLink = FieldText(record.firstLink);
      packet.secondLink = FieldText(record.secondLink);
      session_->SendPacket(SerializePacket(packet));
      return;
    }
    default: return;
  }
}

bool ControllerApplication::Send(const QueuedMessage& message) {
  return shell_.Connection().SendData(std::span<const uint8_t>(message.Data(), message.Size()));
}

void ControllerApplication::OpenFileExplorer() { explorer_.Open(); }

void ControllerApplication::SendDeviceSessionRequest() {
  if (!requestedHere_) return;
  DeviceSessionRequestRecord record;
  record.request = 1;
  shell_.Connection().Upstream().Write(&record, sizeof record);
}

void ControllerApplication::EndSession() {
  const uint8_t record = kRecordClose;
  shell_.Connection().Upstream().Write(&record, sizeof record);
}

void ControllerApplication::StartReverseSession(bool given, const uint8_t* name, size_t nameLength,
                                                const uint8_t* picture, size_t pictureLength) {
  // A session requested here turns around only when this viewer asked for it.
  if (requestedHere_ && !session_->ReverseRequested()) return;
  WriteReversalRequest(shell_.Connection(), sessionId_, given,
                       std::string_view(reinterpret_cast<const char*>(name), name != nullptr ? nameLength : 0),
                       std::span<const uint8_t>(picture, picture != nullptr ? pictureLength : 0));
}

}  // namespace torvix

#include "session/HostStreamRound.h"

#include "core/Log.h"
#include "session/Packets.h"

namespace torvix {

void HostStreamRound::Run() {
  while (std::optional<HostEvent> event = events_.TryPop()) {
    switch (event->kind) {
      case HostEvent::kDisplayChanged: restartPending_ = true; break;
      case HostEvent::kScreenChosen:
        restartPending_ = true;
        chosenScreen_ = event->value;
        break;
      case HostEvent::kClipboardChanged: clipboardPending_ = true; break;
    }
  }

  bool regained = false;
  if (!FollowInputDesktop(regained)) return;

  if (session_.StreamRestartRequested() || restartPending_) {
    session_.ReinitStreamer(chosenScreen_);
    restartPending_ = false;
    chosenScreen_ = -1;
  } else if (session_.CapturerRestartRequested() || regained) {
    session_.ReinitCapturer();
  }

  if (clipboardPending_) {
    clipboardPending_ = false;
    // A change this session made itself with the viewer's text does not go back.
    IClipboardIntegrator& clipboard = session_.Clipboard();
    if (!session_.TakeClipboardEcho() && clipboard.HasText()) {
      ClipboardTextPacket packet;
      packet.text = clipboard.GetText(SenderSession::kClipboardReadLimit);
      if (!packet.text.empty()) session_.QueuePacket(SerializePacket(packet));
    }
  }

  session_.Tick();
}

bool HostStreamRound::FollowInputDesktop(bool& regained) {
  const bool access = session_.Access();
  bool now = access;
  bool attachedNew = false;
  std::string name;
  if (desktop_.Open(name)) {
    if (!name.empty() && name != attached_) {
      // Stored only on success, so a failed attach is tried again next round.
      attachedNew = desktop_.Attach();
      if (attachedNew) attached_ = name;
      now = attachedNew;
    } else if (!name.empty()) {
      now = true;
    }
  } else if (!attached_.empty()) {
    // The secure desktop of a UAC prompt or the logon screen, out of this process's reach.
    attached_.clear();
    now = false;
  }
  if (!attachedNew && now == access) return true;

  session_.SetAccess(now);
  WriteLog("SenderSession", kLogInfo, "Access state switched %d", now ? 1 : 0);
  AccessPacket packet;
  packet.state = now ? 0 : 1;
  session_.QueuePacket(SerializePacket(packet));
  regained = now;
  return now;
}

}  // namespace torvix

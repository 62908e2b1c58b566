// One round of the host's stream loop, run about every millisecond on the stream thread:
// take the window's events, follow the input desktop, restart the stream or the capturer
// when something asked for it, report a local clipboard change, then SenderSession::Tick.
//
// Contract:
// - The stream thread owns the round object and calls Run; the window thread (and the
//   channel reader, for screen choices) push events into the queue, which Run drains
//   without ever blocking.
// - The round reaches the desktop only through IInputDesktop, so it runs unchanged in the
//   host process and in tests and loopbacks with a stand-in desktop.
// - The session, the desktop and the queue outlive the round.
#pragma once

#include <cstdint>
#include <string>

#include "core/BlockingQueue.h"
#include "platform/IInputDesktop.h"
#include "session/SenderSession.h"

namespace torvix {

struct HostEvent {
  enum Kind : uint8_t {
    kDisplayChanged = 0,    // the display configuration changed: a new stream on the current screen
    kClipboardChanged = 2,  // the local clipboard changed
    kScreenChosen = 3,      // the background process chose a screen (value: its number)
  };
  Kind kind = kDisplayChanged;
  int32_t value = 0;
};

class HostStreamRound {
 public:
  HostStreamRound(SenderSession& session, IInputDesktop& desktop, BlockingQueue<HostEvent>& events)
      : session_(session), desktop_(desktop), events_(events) {}

  void Run();

  // The desktop the stream thread is attached to (empty before the first attach).
  const std::string& AttachedDesktop() const { return attached_; }

 private:
  // Follows the input desktop; false when this round found access lost (no streaming then).
  // `regained` is set when capture must start over on a newly attached desktop.
  bool FollowInputDesktop(bool& regained);

  SenderSession& session_;
  IInputDesktop& desktop_;
  BlockingQueue<HostEvent>& events_;
  std::string attached_;  // stored only once attaching to it succeeded
  // Asked for by events and not acted on yet (a round without access keeps them).
  bool restartPending_ = false;
  int32_t chosenScreen_ = -1;
  bool clipboardPending_ = false;
};

}  // namespace torvix

/*
 * Remembers the latest published status and answers session requests with a log line or nothing at
 * all. PublishState replaces last_ and Last copies it out, both under mutex_, so a reader gets one
 * whole status and never a mix of two. The session methods keep no state, which is why every
 * session id they are given is logged as unknown.
 */
#include "net/ControllerStateRecorder.h"

#include <cinttypes>

#include "core/Log.h"

namespace torvix {

void ControllerStateRecorder::PublishState(const ControllerStatus& status) {
  bool changed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Compared before last_ is overwritten. Only these four fields decide whether a line is
    // logged; the status is stored either way. The first call compares with a default-constructed
    // status.
    changed = status.state != last_.state || status.reason != last_.reason || status.address != last_.address ||
              status.alias != last_.alias;
    last_ = status;
  }
  // Logging uses the caller's status and the local result, so the lock is not held while the line
  // is written.
  if (changed) {
    TLOG(kLogInfo, "Control-server state %u reason %d address %s alias %s", status.state, status.reason,
         status.address.c_str(), status.alias.c_str());
  }
}

ControllerStatus ControllerStateRecorder::Last() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_;
}

uint64_t ControllerStateRecorder::AddIncomingSession(IncomingSession) {
  TLOG(kLogWarning, "Incoming session request not served: sessions are not available in this build");
  return 0;
}

void ControllerStateRecorder::AssignRelay(uint64_t sessionId, const RelayAddress&, const RelayToken&) {
  TLOG(kLogWarning, "Relay for unknown session (%" PRIu64 ") ignored", sessionId);
}

void ControllerStateRecorder::AcceptSession(uint64_t sessionId, bool) {
  TLOG(kLogWarning, "Acceptance of unknown session (%" PRIu64 ") ignored", sessionId);
}

void ControllerStateRecorder::CloseSession(uint64_t sessionId, uint32_t) {
  TLOG(kLogWarning, "Close of unknown session (%" PRIu64 ") ignored", sessionId);
}

void ControllerStateRecorder::CloseSessionByToken(const RelayToken&, uint32_t) {
  TLOG(kLogWarning, "Close of an unknown session ignored");
}

void ControllerStateRecorder::CreateDeviceSession(uint64_t originalSessionId, const RelayToken&, const RelayToken&,
                                                  const std::string&, const std::string&, const std::string&,
                                                  const std::string&) {
  TLOG(kLogWarning, "Device session for unknown session (%" PRIu64 ") ignored", originalSessionId);
}

void ControllerStateRecorder::OnUpdatePending() {}

void ControllerStateRecorder::AnswerAlias(uint64_t, uint32_t) {}

}  // namespace torvix

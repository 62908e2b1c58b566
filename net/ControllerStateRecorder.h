// The control-server client's listener while this build has no session handler: it keeps
// the last published state for whoever asks and logs what the server asks for, so that the
// background process registers, stays connected and reports its state, but brokers no
// session.
//
// Thread use as in IControllerSessions; Last may be called from any thread.
#pragma once

#include <mutex>

#include "net/ControllerSeams.h"

namespace torvix {

class ControllerStateRecorder final : public IControllerSessions {
 public:
  bool StartListening() override { return true; }
  void Dispatch() override {}
  void PublishState(const ControllerStatus& status) override;
  uint64_t AddIncomingSession(IncomingSession session) override;
  void AssignRelay(uint64_t sessionId, const RelayAddress& relay, const RelayToken& token) override;
  void AcceptSession(uint64_t sessionId, bool administrator) override;
  void CloseSession(uint64_t sessionId, uint32_t reason) override;
  void CloseSessionByToken(const RelayToken& token, uint32_t reason) override;
  void CreateDeviceSession(uint64_t originalSessionId, const RelayToken& relayToken, const RelayToken& deviceToken,
                           const std::string& relayHost, const std::string& relayPort,
                           const std::string& firstLinkText, const std::string& secondLinkText) override;
  void OnUpdatePending() override;
  void AnswerAlias(uint64_t frontendId, uint32_t result) override;

  ControllerStatus Last() const;

 private:
  mutable std::mutex mutex_;
  ControllerStatus last_;
};

}  // namespace torvix

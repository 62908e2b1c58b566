// The partner's host side of a session, for a real viewer session in the test process: it
// plays the host's file duties (folder listings, folder creation, both directions of the
// file transfer with a real engine that has no user) over folders of the test's choosing,
// and nothing else.
//
// It is the viewer session's outgoing tunnel: what the session's send thread writes is
// queued, and the partner's own thread handles it and answers with the viewer's OnPacket,
// the one thread that does, as the viewer's channel reader would. It acknowledges what it
// receives as the host does (one ECNPacket per 4096 bytes), so the viewer's uploads flow.
//
// The places a folder request names map to the test's folders; the drive list and every
// listed path are the machine's own. Tests can pause the file data it sends (also after a
// number of bytes), make the next folder creation or listing fail, keep the transfers the
// viewer starts to themselves and send any message to the viewer.
//
// Call order: construct, hand it to the ReceiverSession as its tunnel, Attach(session)
// (the thread starts), ..., Stop() before the session is stopped (the session's send thread
// may still call Send afterwards: the message is dropped), destroy. Every wait is bounded.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/TransferResult.h"
#include "session/FileTransferManager.h"
#include "session/RateMeter.h"
#include "session/ReceiverSession.h"
#include "session/Tunnel.h"

namespace torvix::test {

class FakeFilePartner final : public ITunnelOutgoing {
 public:
  using Bytes = std::vector<uint8_t>;
  // The folders of the known places (folder request kinds 2 to 5); an empty one is not found.
  struct Places {
    std::string downloads;
    std::string profile;
    std::string desktop;
    std::string documents;
  };

  explicit FakeFilePartner(Places places);
  ~FakeFilePartner();
  FakeFilePartner(const FakeFilePartner&) = delete;
  FakeFilePartner& operator=(const FakeFilePartner&) = delete;

  void Attach(ReceiverSession& viewer);
  void Stop();

  // The viewer session's send thread.
  bool Send(const QueuedMessage& message) override;

  // No file data (nor the engine's replies) leaves while paused; requests are still handled.
  void Pause(bool paused);
  // Pauses once this many bytes of type-20 messages have gone to the viewer in all (0: never).
  void PauseAfter(uint64_t bytes);
  bool Paused() const { return paused_; }
  // The next folder creation, or the next listing, is answered with `code` and nothing else.
  void FailNextFolderCreation(TransferResult code);
  void FailNextListing(TransferResult code);
  // Transfers the viewer starts are only noted, not served: the test speaks for the partner.
  void KeepTransfersStarted(bool keep);
  // A whole message (type byte first) to the viewer, from the partner's thread.
  void SendToViewer(Bytes message);
  // A type-20 message with these records to the viewer.
  void SendRecords(const Bytes& records);

  // What arrived so far, by message type.
  size_t Received(uint8_t type) const;
  // Waits (bounded) until `done` holds; true when it did.
  bool WaitUntil(const std::function<bool()>& done, int limitMs = 30000) const;
  // The id and mode of the last transfer the viewer started (-1 before the first).
  int LastTransferId() const;
  uint64_t FileBytesSent() const { return fileBytesSent_; }
  bool HoldsAnyTransfer();

 private:
  void PartnerThread();
  void Handle(const Bytes& message);
  void OnPathRequest(const Bytes& message);
  void OnCreateFolder(const Bytes& message);
  void OnTransferStart(const Bytes& message);
  void ServeFiles();
  void ToViewer(const uint8_t* data, size_t size);

  const Places places_;
  ReceiverSession* viewer_ = nullptr;
  FileTransferManager engine_;  // partner thread, engineMutex_
  std::mutex engineMutex_;
  RateMeter meter_;

  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::deque<Bytes> incoming_;       // lock_
  std::deque<Bytes> toViewer_;       // lock_
  std::map<uint8_t, size_t> received_;  // lock_
  int lastTransferId_ = -1;          // lock_
  TransferResult failFolder_ = TransferResult::kSuccess;   // lock_
  TransferResult failListing_ = TransferResult::kSuccess;  // lock_
  bool stop_ = false;                // lock_

  std::atomic<bool> paused_{false};
  std::atomic<uint64_t> pauseAfter_{0};
  std::atomic<bool> keepTransfers_{false};
  std::atomic<uint64_t> fileBytesSent_{0};
  std::thread thread_;
};

}  // namespace torvix::test

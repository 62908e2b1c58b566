// What a file-transfer engine tells its owner (the viewer's session, which passes it on to
// the file explorer; the host's engine has no listener).
//
// Every call runs on the thread that called into the engine, with the owner's file-transfer
// lock held: it must not block on the user (queue a dialog instead). From inside a call the
// owner may call the engine again on the same thread, without taking its lock a second time:
// AnswerQuestion (a scripted or remembered answer), CancelTransfer.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/TransferResult.h"

namespace torvix {

class FileTransferManagerListener {
 public:
  // The transfer ended: kSuccess when it is complete. After a failure this side raised, a
  // second call with kCancelled follows when the partner acknowledges it; keep the first.
  virtual void OnTransferFinished(uint8_t id, TransferResult result) = 0;
  // Bytes sent or received so far over the whole transfer.
  virtual void OnTransferProgress(uint8_t id, uint64_t bytesDone) = 0;
  // A name conflict: `relativePath` (valid during the call only) exists already as a file or
  // folder, on this machine (local) or on the partner's. Answer with AnswerQuestion, now or
  // later; the transfer waits.
  virtual void OnTransferQuestion(uint8_t id, bool folder, std::string_view relativePath, bool local) = 0;
  // What the whole transfer holds, once the sender has counted it.
  virtual void OnTransferTotals(uint8_t id, uint64_t totalBytes, uint32_t files, uint32_t folders) = 0;

 protected:
  ~FileTransferManagerListener() = default;
};

}  // namespace torvix

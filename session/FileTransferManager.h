// The file-transfer engine of one side of a session: copies files and folder trees between
// the viewer and the host inside the session's type-20 messages (records in
// session/TransferRecords.h).
//
// Contract for the session that owns it:
// - One engine per side. The viewer's asks its user (asksUser): name conflicts become
//   questions to its listener, and the partner's overwrite flag is not obeyed: files are
//   replaced only on the user's answer. The host's has no user and no listener: it reports
//   conflicts to the viewer, which asks there, and obeys the viewer's overwrite flag.
// - Locks: the owner holds its file-transfer lock around every call, whatever the thread
//   (file-data thread: ScanUploads, FillOutgoing/FillMessage; packet thread: HandleIncoming
//   and the packets 21 and 22; window thread: FindFreeId, the add calls, AnswerQuestion,
//   CancelTransfer). The engine's own mutex, taken after it, guards only its queue of
//   control records. Listener calls run inside these calls, on the calling thread, with the
//   lock held; from inside one the owner may call AnswerQuestion or CancelTransfer directly.
// - Starting a download (the viewer receives): viewer: id = FindFreeId() (-1: start nothing),
//   AddIncomingTransfer(id, local folder), send TransferStartPacket(id, mode 1, remote folder,
//   names). Host on it: AddOutgoingTransfer(id, folder, names, scanNow true).
// - Starting an upload (the viewer sends): viewer: id = FindFreeId(),
//   AddOutgoingTransfer(id, local folder, names, scanNow false), send TransferStartPacket(id,
//   mode 0, remote folder). Host on it: AddIncomingTransfer(id, folder), answer
//   TransferAckPacket(id). Viewer on that: AcknowledgeUpload(id).
// - Every received type-20 message: HandleIncoming(bytes after the type byte, length - 1).
// - The file-data round, over and over with a short sleep between rounds: ScanUploads() once,
//   then again while it returns true, at most ten more times; then, while the congestion
//   budget is positive and at most 8 times: m = FillMessage(min(budget, kMaxSliceBytes));
//   stop when m is empty, else queue m (counted) and recompute the budget.
//   FillOutgoing is the same for a buffer of the owner's: a record that starts below the
//   limit is written whole (so the result may pass the limit by one record) but never past
//   the capacity; a buffer with kTransferRecordSpare bytes past the limit holds any record.
// - The user's answer to a question: AnswerQuestion. Cancelling: CancelTransfer (an upload
//   ends at once, a download when the host answers). The explorer may close while
//   HoldsAnyTransfer() is false. When the session ends: FinishAll(code).
//
// Transfers are kept in the order they were added; lookups by id take the first match, so
// an id reused before the partner saw the end of its former transfer still finds the right
// one. A transfer lives from its add call until its end record, an error record either way,
// a cancel, or FinishAll.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/TransferResult.h"
#include "session/FileTransferManagerListener.h"
#include "session/IncomingTransfer.h"
#include "session/OutgoingTransfer.h"
#include "session/Packet.h"
#include "session/TransferFileSystem.h"
#include "session/TransferRecords.h"

namespace torvix {

enum class TransferAnswer : uint8_t {
  kSkip = 0,
  kOverwrite = 1,  // files; for a folder it means merge
  kMerge = 2,      // folders; for a file it means overwrite
};

class FileTransferManager {
 public:
  struct Options {
    bool asksUser = false;  // set in the viewer
    // The files the engine reads and writes; none: the machine's own (tests pass a wrapper).
    ITransferFileSystem* files = nullptr;
  };

  explicit FileTransferManager(const Options& options);
  FileTransferManager(const FileTransferManager&) = delete;
  FileTransferManager& operator=(const FileTransferManager&) = delete;

  // None to stop the calls. The viewer's session sets itself once it is built.
  void SetListener(FileTransferManagerListener* listener) { listener_ = listener; }

  // The lowest id no transfer uses, or -1 when all 256 are in use.
  int FindFreeId() const;
  void AddIncomingTransfer(uint8_t id, const std::string& targetFolder);
  // scanNow: the host's download starts counting at once; an upload waits for AcknowledgeUpload.
  void AddOutgoingTransfer(uint8_t id, const std::string& sourceFolder, const std::vector<std::string>& names,
                           bool scanNow);
  // The host acknowledged an upload (TransferAckPacket): the first transfer with the id, when
  // it is an upload still waiting for it, starts counting. Anything else changes nothing.
  void AcknowledgeUpload(uint8_t id);
  // Removes the first transfer with the id: its open file, its folder searches and all else.
  // False when no transfer had the id.
  bool RemoveTransfer(uint8_t id);

  // One counting step for every transfer that is counting its entries; true while at least
  // one of them still is. A transfer whose folders cannot be listed ends here, before any
  // of its data is sent.
  bool ScanUploads();
  // Appends records to `out` (`capacity` bytes): queued control records, then the data of
  // the first sending transfer, while the bytes appended are below `limit`. Returns the bytes
  // appended.
  size_t FillOutgoing(uint8_t* out, size_t capacity, size_t limit);
  // A whole type-20 message filled by FillOutgoing with up to `limit` record bytes (one record
  // may pass it); an empty message (Size() 0) when there was nothing to send.
  QueuedMessage FillMessage(size_t limit);
  // The records of one received type-20 message. Records for an id that no transfer has, or
  // that do not fit its direction, are passed over; a record that cannot be measured (an
  // unknown command, or one that runs past the end) drops the rest of the message.
  void HandleIncoming(const uint8_t* bytes, size_t length);

  // The user's answer to the open question of the transfer; for-all answers also decide
  // later conflicts of the same kind (files or folders) in the same transfer. Without an
  // open question, or with an unknown answer, nothing happens.
  void AnswerQuestion(uint8_t id, TransferAnswer answer, bool forAll);
  // Tells the partner that the transfer is cancelled. An outgoing transfer is finished with
  // kCancelled and removed at once; an incoming one passes over what still arrives and ends
  // when the partner acknowledges.
  void CancelTransfer(uint8_t id);
  // Ends every transfer with `result` (OnTransferFinished each) and drops the records not sent
  // yet: the session is over.
  void FinishAll(TransferResult result);
  bool HoldsAnyTransfer() const { return !transfers_.empty(); }

 private:
  struct ControlRecord {
    std::array<uint8_t, kMaxControlRecord> bytes{};
    uint8_t length = 0;
  };
  struct Produced {
    size_t bytes = 0;
    bool blocked = false;  // the next record does not fit this message; it waits for the next
  };

  Transfer* Find(uint8_t id) const;
  bool Exists(const Transfer* transfer) const;
  void Erase(const Transfer* transfer);
  bool HasSendingTransfer() const;

  void QueueControl(std::initializer_list<uint8_t> bytes);
  void QueueError(uint8_t id, TransferResult code);
  void QueueReply(uint8_t id, uint8_t value);

  void Finished(uint8_t id, TransferResult result);
  void Progress(uint8_t id, uint64_t bytes);
  void Ask(uint8_t id, bool folder, const std::string& relative, bool local);

  // Sending.
  Produced ReadUploadData(uint8_t* out, size_t room, size_t space);
  // A failure the sender found: error record to the partner, transfer removed, finished.
  void FailOutgoing(OutgoingTransfer& transfer, TransferResult code);
  void HandleReport(OutgoingTransfer& transfer, TransferResult code);
  void HandleReply(OutgoingTransfer& transfer, uint8_t value);
  void ApplyAnswer(OutgoingTransfer& transfer, TransferAnswer answer, bool forAll);

  // Receiving.
  void HandleRecord(const uint8_t* record, size_t length);
  void HandleIncomingRecord(IncomingTransfer& transfer, const uint8_t* record, size_t length);
  void CreateCurrentPath(IncomingTransfer& transfer);
  void OnFileConflict(IncomingTransfer& transfer, TransferResult code);
  void OnFolderConflict(IncomingTransfer& transfer, TransferResult code);
  void ApplyAnswer(IncomingTransfer& transfer, TransferAnswer answer, bool forAll);
  // A failure the receiver found: error record to the partner, finished; the transfer stays
  // until the partner acknowledges (or ends it) and passes over its records meanwhile.
  void FailIncoming(IncomingTransfer& transfer, TransferResult code);

  const bool asksUser_;
  ITransferFileSystem& files_;
  FileTransferManagerListener* listener_ = nullptr;
  std::vector<std::unique_ptr<Transfer>> transfers_;  // owner's lock

  std::mutex controlMutex_;
  std::deque<ControlRecord> control_;  // controlMutex_
};

}  // namespace torvix

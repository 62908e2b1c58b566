/*
 * Moves each transfer through its states in small steps that the owner's calls trigger.
 * ScanUploads counts the entries of uploads, FillOutgoing writes waiting control records and then
 * upload data, and replies, reports and user answers put a waiting upload back to sending by
 * setting the flags that ReadUploadData acts on. Both directions share the list transfers_ and the
 * queue control_. Erasing a transfer frees it, and a listener may do so from inside a call, so the
 * code copies the id first and does not touch the transfer after such a call.
 */
#include "session/FileTransferManager.h"

#include <algorithm>
#include <cstring>

#include "core/Log.h"
#include "session/TransferPath.h"

namespace torvix {
namespace {

// High byte first: 300 is written as 1, 44. Bits above the sixteenth are lost, so callers check
// the value against kMaxRecordPayload beforehand.
void PutU16(uint8_t* at, size_t value) {
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value);
}

}  // namespace

// The file system is kept as a reference, so one passed in the options has to outlive the engine.
FileTransferManager::FileTransferManager(const Options& options)
    : asksUser_(options.asksUser), files_(options.files != nullptr ? *options.files : SystemFileSystem()) {}

// ---- transfers ----

Transfer* FileTransferManager::Find(uint8_t id) const {
  for (const auto& transfer : transfers_) {
    if (transfer->Id() == id) return transfer.get();
  }
  return nullptr;
}

// Compares addresses only and does not look inside `transfer`, so the pointer may belong to one
// that has been freed meanwhile.
bool FileTransferManager::Exists(const Transfer* transfer) const {
  return std::any_of(transfers_.begin(), transfers_.end(), [&](const auto& t) { return t.get() == transfer; });
}

// Destroys the transfer, which leaves references to it dangling. One that is no longer in the list
// is ignored.
void FileTransferManager::Erase(const Transfer* transfer) {
  const auto at = std::find_if(transfers_.begin(), transfers_.end(), [&](const auto& t) { return t.get() == transfer; });
  if (at != transfers_.end()) transfers_.erase(at);
}

bool FileTransferManager::HasSendingTransfer() const {
  return std::any_of(transfers_.begin(), transfers_.end(), [](const auto& t) {
    return t->IsOutgoing() && static_cast<const OutgoingTransfer&>(*t).state == OutgoingState::kSending;
  });
}

// Returns int so that -1 stays distinct from id 255. With ids 0, 1 and 3 in use the result is 2.
int FileTransferManager::FindFreeId() const {
  std::array<bool, 256> used{};
  for (const auto& transfer : transfers_) used[transfer->Id()] = true;
  for (int id = 0; id < 256; ++id) {
    if (!used[static_cast<size_t>(id)]) return id;
  }
  return -1;
}

void FileTransferManager::AddIncomingTransfer(uint8_t id, const std::string& targetFolder) {
  transfers_.push_back(std::make_unique<IncomingTransfer>(id, targetFolder));
}

void FileTransferManager::AddOutgoingTransfer(uint8_t id, const std::string& sourceFolder,
                                              const std::vector<std::string>& names, bool scanNow) {
  transfers_.push_back(std::make_unique<OutgoingTransfer>(id, sourceFolder, names, scanNow));
}

void FileTransferManager::AcknowledgeUpload(uint8_t id) {
  Transfer* transfer = Find(id);
  if (transfer == nullptr || !transfer->IsOutgoing()) return;
  auto& outgoing = static_cast<OutgoingTransfer&>(*transfer);
  // Only a waiting upload moves on, so a repeated acknowledgement cannot send one that is already
  // sending back to counting.
  if (outgoing.state == OutgoingState::kWaitingForPartner) outgoing.state = OutgoingState::kScanning;
}

bool FileTransferManager::RemoveTransfer(uint8_t id) {
  Transfer* transfer = Find(id);
  if (transfer == nullptr) return false;
  Erase(transfer);
  return true;
}

void FileTransferManager::FinishAll(TransferResult result) {
  // The list is emptied before the listener hears anything: calls it makes from inside
  // OnTransferFinished find none of these transfers and cannot disturb the loop. The transfers
  // themselves are freed when `ended` goes out of scope.
  std::vector<std::unique_ptr<Transfer>> ended;
  ended.swap(transfers_);
  {
    std::lock_guard lock(controlMutex_);
    control_.clear();
  }
  for (const auto& transfer : ended) Finished(transfer->Id(), result);
}

// ---- control records and listener ----

void FileTransferManager::QueueControl(std::initializer_list<uint8_t> bytes) {
  // The list has to fit kMaxControlRecord, as the copy does not check it. The longest record built
  // here is the totals record with 18 bytes.
  ControlRecord record;
  std::copy(bytes.begin(), bytes.end(), record.bytes.begin());
  record.length = static_cast<uint8_t>(bytes.size());
  std::lock_guard lock(controlMutex_);
  control_.push_back(record);
}

void FileTransferManager::QueueError(uint8_t id, TransferResult code) {
  QueueControl({id, transfer_command::kError, static_cast<uint8_t>(code)});
}

void FileTransferManager::QueueReply(uint8_t id, uint8_t value) { QueueControl({id, transfer_command::kReply, value}); }

void FileTransferManager::Finished(uint8_t id, TransferResult result) {
  if (listener_ != nullptr) listener_->OnTransferFinished(id, result);
}

void FileTransferManager::Progress(uint8_t id, uint64_t bytes) {
  if (listener_ != nullptr) listener_->OnTransferProgress(id, bytes);
}

void FileTransferManager::Ask(uint8_t id, bool folder, const std::string& relative, bool local) {
  // The listener may answer or cancel from inside the call, which can free the transfer.
  const std::string path = relative;
  if (listener_ != nullptr) listener_->OnTransferQuestion(id, folder, path, local);
}

// ---- scanning and sending ----

bool FileTransferManager::ScanUploads() {
  // Collected first because a listener call or a failure below can erase from transfers_, which
  // would invalidate an iterator running over it.
  std::vector<OutgoingTransfer*> scanning;
  for (const auto& transfer : transfers_) {
    if (!transfer->IsOutgoing()) continue;
    auto* outgoing = static_cast<OutgoingTransfer*>(transfer.get());
    if (outgoing->state == OutgoingState::kScanning) scanning.push_back(outgoing);
  }
  bool more = false;
  for (OutgoingTransfer* outgoing : scanning) {
    // A listener call for an earlier one may have ended this one.
    if (!Exists(outgoing) || outgoing->state != OutgoingState::kScanning) continue;
    TransferResult failure = TransferResult::kSuccess;
    switch (outgoing->ScanStep(files_, failure)) {
      case OutgoingTransfer::ScanProgress::kMore: more = true; break;
      case OutgoingTransfer::ScanProgress::kDone: {
        const uint8_t id = outgoing->Id();
        const uint64_t bytes = outgoing->totalBytes;
        const uint32_t files = outgoing->fileCount;
        const uint32_t folders = outgoing->folderCount;
        // Totals, high bytes first: id, command, eight bytes of size, four of file count, four of
        // folder count. A size of 300 ends in 1, 44. The record is queued before the listener is
        // told, so a cancel from inside that call goes out after it.
        QueueControl({id, transfer_command::kTotals, static_cast<uint8_t>(bytes >> 56), static_cast<uint8_t>(bytes >> 48),
                      static_cast<uint8_t>(bytes >> 40), static_cast<uint8_t>(bytes >> 32),
                      static_cast<uint8_t>(bytes >> 24), static_cast<uint8_t>(bytes >> 16),
                      static_cast<uint8_t>(bytes >> 8), static_cast<uint8_t>(bytes), static_cast<uint8_t>(files >> 24),
                      static_cast<uint8_t>(files >> 16), static_cast<uint8_t>(files >> 8), static_cast<uint8_t>(files),
                      static_cast<uint8_t>(folders >> 24), static_cast<uint8_t>(folders >> 16),
                      static_cast<uint8_t>(folders >> 8), static_cast<uint8_t>(folders)});
        if (listener_ != nullptr) listener_->OnTransferTotals(id, bytes, files, folders);
        break;
      }
      case OutgoingTransfer::ScanProgress::kFailed:
        TLOG(kLogWarning, "Transfer %u: a folder of \"%s\" cannot be listed (%u)", unsigned{outgoing->Id()},
             outgoing->folder.c_str(), static_cast<unsigned>(failure));
        // Frees the transfer, so `outgoing` must not be used after this.
        FailOutgoing(*outgoing, failure);
        break;
    }
  }
  // Only an unfinished count asks for another step; transfers that completed or failed in this
  // pass do not.
  return more;
}

size_t FileTransferManager::FillOutgoing(uint8_t* out, size_t capacity, size_t limit) {
  size_t appended = 0;
  {
    std::lock_guard lock(controlMutex_);
    // The limit is checked before a record and the capacity for the whole of it. At limit 100 with
    // 99 bytes appended, a record of 3 bytes is still written and gives 102, provided the buffer
    // has the space.
    while (appended < limit && !control_.empty() && control_.front().length <= capacity - appended) {
      const ControlRecord& record = control_.front();
      std::memcpy(out + appended, record.bytes.data(), record.length);
      appended += record.length;
      control_.pop_front();
    }
  }
  // Runs after the control lock is released, because a failure in ReadUploadData queues an error
  // record and takes that same mutex. A result of zero bytes that is not blocked means the
  // transfer changed its state or flags, so the loop simply asks again.
  while (appended < limit && HasSendingTransfer()) {
    const Produced produced = ReadUploadData(out + appended, limit - appended, capacity - appended);
    if (produced.blocked) break;
    appended += produced.bytes;
  }
  return appended;
}

QueuedMessage FileTransferManager::FillMessage(size_t limit) {
  QueuedMessage message;
  const size_t capacity = limit + kTransferRecordSpare;
  // The file content of the first record starts a cache line.
  message.buffer = PacketBuffer::AllocateForOverwrite(1 + capacity, 1 + kDataRecordHeader);
  uint8_t* bytes = message.buffer.MutableData();
  bytes[0] = packet_type::kTransferData;
  const size_t appended = FillOutgoing(bytes + 1, capacity, limit);
  // The type byte alone is not a message: with no records the buffer shrinks to nothing, which
  // tells the caller to stop its round.
  message.buffer.Shorten(appended == 0 ? 0 : 1 + appended);
  return message;
}

// The next record of the first sending transfer. The flags decide in this order: data (the
// file's content), proceed (open the accepted file, or pass the accepted folder), resend (the
// current path record), end, next entry. Each entry costs one round trip: after its path
// record the transfer waits for the receiver's reply.
FileTransferManager::Produced FileTransferManager::ReadUploadData(uint8_t* out, size_t room, size_t space) {
  // `room` is what the limit leaves and `space` what the buffer leaves. Only the first sending
  // transfer is served, so a later one gets its turn when the earlier ones are waiting or gone.
  OutgoingTransfer* transfer = nullptr;
  for (const auto& t : transfers_) {
    if (t->IsOutgoing() && static_cast<OutgoingTransfer&>(*t).state == OutgoingState::kSending) {
      transfer = static_cast<OutgoingTransfer*>(t.get());
      break;
    }
  }
  if (transfer == nullptr) return {};
  const uint8_t id = transfer->Id();

  if (transfer->data) {
    if (space <= kDataRecordHeader) return {0, true};
    // The record header counts against `space` but not against `room`, so a data record can pass
    // the limit by its header. Both bounds are above zero here, hence a count of zero can only
    // come from bytesLeft.
    const size_t count = static_cast<size_t>(
        std::min<uint64_t>({transfer->bytesLeft, room, kMaxRecordPayload, space - kDataRecordHeader}));
    if (count == 0) {  // an empty file: no data record at all
      transfer->data = false;
      transfer->file.Close();
      return {};
    }
    size_t read = 0;
    const TransferResult result = transfer->file.Read(out + kDataRecordHeader, count, read);
    // A short read is a failure as well, since the file no longer supplies what bytesLeft still
    // counts. The bytes already read into `out` are not reported as produced and so are not sent.
    if (result != TransferResult::kSuccess || read != count) {
      TLOG(kLogWarning, "Transfer %u: reading \"%s\" failed (%u, %u of %u bytes)", unsigned{id},
           transfer->currentPath.c_str(), static_cast<unsigned>(result), static_cast<unsigned>(read),
           static_cast<unsigned>(count));
      FailOutgoing(*transfer, TransferResult::kOtherFailure);
      return {};
    }
    transfer->bytesLeft -= count;
    transfer->bytesSent += count;
    if (transfer->bytesLeft == 0) {
      transfer->data = false;
      transfer->file.Close();
    }
    out[0] = id;
    out[1] = transfer_command::kData;
    PutU16(out + 2, count);
    // Comes last because the listener may cancel from inside the call and free the transfer; the
    // return value needs only `count`.
    Progress(id, transfer->bytesSent);
    return {kDataRecordHeader + count};
  }

  if (transfer->proceed) {
    if (transfer->currentIsFolder) {
      transfer->proceed = false;  // its first entry comes next
      return {};
    }
    const TransferResult opened = transfer->OpenCurrentFile(files_);
    if (opened != TransferResult::kSuccess) {
      TLOG(kLogWarning, "Transfer %u: \"%s\" cannot be opened (%u)", unsigned{id}, transfer->currentPath.c_str(),
           static_cast<unsigned>(opened));
      FailOutgoing(*transfer, opened);
    }
    return {};
  }

  if (transfer->resend) {
    const std::string& path = transfer->currentRelative;
    // Tested before the space check: a path over the payload limit has to end the transfer rather
    // than be put off to another message as if it merely did not fit this one.
    if (path.size() > kMaxRecordPayload) {
      TLOG(kLogWarning, "Transfer %u: a path of %u bytes is too long to send", unsigned{id},
           static_cast<unsigned>(path.size()));
      FailOutgoing(*transfer, TransferResult::kTooLarge);
      return {};
    }
    const size_t length = kPathRecordHeader + path.size();
    // `resend` stays set, so the next message tries the same path record again.
    if (length > space) return {0, true};
    out[0] = id;
    out[1] = transfer_command::kPath;
    out[2] = transfer->currentIsFolder ? 1 : 0;
    out[3] = transfer->overwrite ? 1 : 0;
    PutU16(out + 4, path.size());
    std::memcpy(out + kPathRecordHeader, path.data(), path.size());
    transfer->resend = false;
    // Leaving kSending takes this transfer out of the search above, so another sending transfer
    // can use the rest of the message while this one waits for its reply.
    transfer->state = OutgoingState::kWaitingForReply;
    return {length};
  }

  if (transfer->AtLastEntry()) {
    if (space < 2) return {0, true};
    out[0] = id;
    out[1] = transfer_command::kEnd;
    // The sender is finished once the end record is written and waits for no answer to it. `id`
    // was copied earlier because Erase frees the transfer.
    Erase(transfer);
    Finished(id, TransferResult::kSuccess);
    return {2};
  }

  const TransferResult moved = transfer->NextPath(files_);
  if (moved != TransferResult::kSuccess) {
    TLOG(kLogWarning, "Transfer %u: a folder of \"%s\" cannot be listed (%u)", unsigned{id}, transfer->folder.c_str(),
         static_cast<unsigned>(moved));
    FailOutgoing(*transfer, moved);
    return {};
  }
  transfer->resend = true;  // its path record: in this message, or the next one when it does not fit
  return {};
}

// Frees `transfer`, so callers return or leave their step right after it. The error record is
// queued and the transfer removed before the listener is told, which lets the listener see the
// list without it.
void FileTransferManager::FailOutgoing(OutgoingTransfer& transfer, TransferResult code) {
  const uint8_t id = transfer.Id();
  QueueError(id, code);
  Erase(&transfer);
  Finished(id, code);
}

void FileTransferManager::HandleReport(OutgoingTransfer& transfer, TransferResult code) {
  // A report counts only while a path record awaits its answer. A late one, or a second one while
  // the user is still being asked, changes nothing.
  if (transfer.state != OutgoingState::kWaitingForReply || transfer.questionOpen) return;
  // A folder the receiver could not create is asked about whatever the reason.
  const bool folder = transfer.currentIsFolder;
  if (!folder && code != TransferResult::kAlreadyExists) {
    FailOutgoing(transfer, code);
    return;
  }
  // An earlier for-all answer settles the conflict without a question. It is passed on with forAll
  // false because it is already remembered.
  switch (folder ? transfer.forAllFolders : transfer.forAllFiles) {
    case ForAllAnswer::kGoOn:
      ApplyAnswer(transfer, folder ? TransferAnswer::kMerge : TransferAnswer::kOverwrite, false);
      break;
    case ForAllAnswer::kSkip: ApplyAnswer(transfer, TransferAnswer::kSkip, false); break;
    case ForAllAnswer::kNone:
      // Set before asking: the listener may answer from inside the call, and AnswerQuestion
      // ignores a transfer without an open question. After the call `transfer` may be gone.
      transfer.questionOpen = true;
      Ask(transfer.Id(), folder, transfer.currentRelative, false);
      break;
  }
}

void FileTransferManager::HandleReply(OutgoingTransfer& transfer, uint8_t value) {
  if (transfer.state != OutgoingState::kWaitingForReply || transfer.questionOpen) return;
  switch (value) {
    case transfer_reply::kSkip:
      transfer.overwrite = false;
      transfer.SkipCurrent();
      transfer.state = OutgoingState::kSending;
      break;
    case transfer_reply::kCancel: {
      const uint8_t id = transfer.Id();
      Erase(&transfer);
      Finished(id, TransferResult::kCancelled);
      break;
    }
    // The receiver accepted the path. `proceed` makes the next ReadUploadData open the file, or
    // step past the folder record to what is inside it.
    case transfer_reply::kGoOn:
      transfer.overwrite = false;
      transfer.proceed = true;
      transfer.state = OutgoingState::kSending;
      break;
    // The receiver wants the path once more, so content in progress is abandoned and the record is
    // repeated with the overwrite flag set.
    case transfer_reply::kResend:
      transfer.resend = true;
      transfer.data = false;
      transfer.file.Close();
      transfer.overwrite = true;
      transfer.state = OutgoingState::kSending;
      break;
    // An unknown value leaves the transfer waiting for a reply.
    default: break;
  }
}

void FileTransferManager::ApplyAnswer(OutgoingTransfer& transfer, TransferAnswer answer, bool forAll) {
  const bool folder = transfer.currentIsFolder;
  // Fits the answer to the kind of entry: overwrite on a folder becomes merge, and merge on a file
  // becomes overwrite. The cases below can therefore rely on the kind.
  if (answer != TransferAnswer::kSkip) answer = folder ? TransferAnswer::kMerge : TransferAnswer::kOverwrite;
  // Files and folders are remembered apart, so skipping all existing files does not skip folders
  // that conflict.
  ForAllAnswer& remembered = folder ? transfer.forAllFolders : transfer.forAllFiles;
  transfer.questionOpen = false;
  transfer.state = OutgoingState::kSending;
  switch (answer) {
    case TransferAnswer::kSkip:
      if (forAll) remembered = ForAllAnswer::kSkip;
      transfer.overwrite = false;
      transfer.SkipCurrent();
      break;
    case TransferAnswer::kOverwrite:  // the path record again, with the overwrite flag
      if (forAll) remembered = ForAllAnswer::kGoOn;
      transfer.overwrite = true;
      transfer.resend = true;
      transfer.data = false;
      transfer.file.Close();
      break;
    case TransferAnswer::kMerge:  // the partner's folder is there: on with what is inside it
      if (forAll) remembered = ForAllAnswer::kGoOn;
      transfer.overwrite = false;
      transfer.proceed = true;
      break;
  }
}

// ---- the user's part ----

void FileTransferManager::AnswerQuestion(uint8_t id, TransferAnswer answer, bool forAll) {
  // Unknown values must be stopped here, because ApplyAnswer for an upload turns whatever is not a
  // skip into overwrite or merge.
  if (answer != TransferAnswer::kSkip && answer != TransferAnswer::kOverwrite && answer != TransferAnswer::kMerge) return;
  Transfer* transfer = Find(id);
  if (transfer == nullptr) return;
  if (transfer->IsOutgoing()) {
    auto& outgoing = static_cast<OutgoingTransfer&>(*transfer);
    if (outgoing.questionOpen) ApplyAnswer(outgoing, answer, forAll);
  } else {
    auto& incoming = static_cast<IncomingTransfer&>(*transfer);
    if (incoming.questionOpen) ApplyAnswer(incoming, answer, forAll);
  }
}

void FileTransferManager::CancelTransfer(uint8_t id) {
  // Queued before the lookup, so the partner is told even when this side has no transfer with the
  // id.
  QueueError(id, TransferResult::kCancelled);
  Transfer* transfer = Find(id);
  if (transfer == nullptr) return;
  if (transfer->IsOutgoing()) {
    Erase(transfer);
    Finished(id, TransferResult::kCancelled);
    return;
  }
  // A download stays in the list so that records still arriving for its id find it and are passed
  // over. Its file is closed at once, and with the question closed a later answer has no effect.
  auto& incoming = static_cast<IncomingTransfer&>(*transfer);
  incoming.file.Close();
  incoming.questionOpen = false;
  // The first failure is kept: a download that had already failed for another reason does not turn
  // into a cancelled one.
  if (incoming.failure == TransferResult::kSuccess) incoming.failure = TransferResult::kCancelled;
}

}  // namespace torvix

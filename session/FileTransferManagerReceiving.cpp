// FileTransferManager, receiving side: the records of the partner's messages, the paths the
// receiver creates, its conflicts and its failures.
#include "session/FileTransferManager.h"

#include <string>

#include "core/Log.h"
#include "session/TransferPath.h"

namespace torvix {
namespace {

// Multi-byte numbers in the records are big-endian: bytes 0x01 0x02 read as 258. These readers
// check no bounds, so the caller must first make sure the bytes are there.
uint16_t ReadU16(const uint8_t* at) { return static_cast<uint16_t>((at[0] << 8) | at[1]); }
uint32_t ReadU32(const uint8_t* at) {
  // Each byte is widened before its shift; as a plain int, a first byte of 0x80 or more would be
  // shifted into the sign bit.
  return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
}
uint64_t ReadU64(const uint8_t* at) { return (uint64_t{ReadU32(at)} << 32) | ReadU32(at + 4); }

// The length of the record at `record` (`available` bytes from there to the end of the
// message); false when it cannot be told or does not fit.
bool MeasureRecord(const uint8_t* record, size_t available, size_t& length) {
  // The id and the command take two bytes, which is all that the shortest record, kEnd, consists
  // of.
  if (available < 2) return false;
  switch (record[1]) {
    case transfer_command::kData:
      // The whole header must be present before its length field is read; whether the payload fits
      // is checked once, at the end.
      if (available < kDataRecordHeader) return false;
      length = kDataRecordHeader + ReadU16(record + 2);
      break;
    case transfer_command::kPath:
      if (available < kPathRecordHeader) return false;
      length = kPathRecordHeader + ReadU16(record + 4);
      break;
    case transfer_command::kEnd: length = 2; break;
    case transfer_command::kReport:
    case transfer_command::kReply:
    case transfer_command::kError: length = 3; break;
    // Id and command (2), total bytes (8), files (4) and folders (4) make 18.
    case transfer_command::kTotals: length = 18; break;
    default: return false;
  }
  return length <= available;
}

// A path from the partner as a log line may show it: no line breaks or other control bytes.
std::string Printable(std::string text) {
  for (char& c : text) {
    // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and would
    // turn into '?' as well.
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  }
  return text;
}

}  // namespace

// Walks the records packed one after another in a message. The start of a record is known only
// from the length of the one before, so an unreadable record costs the rest of the message, while
// the records already handled keep their effect.
void FileTransferManager::HandleIncoming(const uint8_t* bytes, size_t length) {
  for (size_t offset = 0; offset < length;) {
    size_t recordLength = 0;
    if (!MeasureRecord(bytes + offset, length - offset, recordLength)) {
      // A single leftover byte has no command to show, so -1 is logged instead.
      TLOG(kLogWarning, "Transfer message of %u bytes: record at %u cannot be read (command %d); rest dropped",
           static_cast<unsigned>(length), static_cast<unsigned>(offset),
           length - offset >= 2 ? int{bytes[offset + 1]} : -1);
      return;
    }
    HandleRecord(bytes + offset, recordLength);
    offset += recordLength;
  }
}

void FileTransferManager::HandleRecord(const uint8_t* record, size_t length) {
  const uint8_t id = record[0];
  // Looked up anew for each record, since an earlier record in the same message may have ended the
  // transfer.
  Transfer* transfer = Find(id);
  if (transfer == nullptr) return;  // data still in flight for a transfer that has ended
  if (!transfer->IsOutgoing()) {
    HandleIncomingRecord(static_cast<IncomingTransfer&>(*transfer), record, length);
    return;
  }
  auto& outgoing = static_cast<OutgoingTransfer&>(*transfer);
  switch (record[1]) {
    case transfer_command::kReport: HandleReport(outgoing, static_cast<TransferResult>(record[2])); break;
    case transfer_command::kReply: HandleReply(outgoing, record[2]); break;
    case transfer_command::kError:
      QueueError(id, TransferResult::kCancelled);  // the acknowledgement, which ends the partner's side
      // Erased before the listener hears of it, so a call back into the engine no longer finds
      // this transfer. From here on only the copied id is used.
      Erase(&outgoing);
      Finished(id, static_cast<TransferResult>(record[2]));
      break;
    default: break;  // a sender's record: not for this direction
  }
}

void FileTransferManager::HandleIncomingRecord(IncomingTransfer& transfer, const uint8_t* record, size_t length) {
  const uint8_t id = transfer.Id();
  switch (record[1]) {
    case transfer_command::kData: {
      // The partner goes on sending until it sees this side's error; such data is neither written
      // nor counted.
      if (transfer.failure != TransferResult::kSuccess) return;
      const uint8_t* data = record + kDataRecordHeader;
      const size_t count = length - kDataRecordHeader;
      if (transfer.file.IsOpen()) {
        size_t written = 0;
        const TransferResult result = transfer.file.Write(data, count, written);
        if (result != TransferResult::kSuccess || written != count) {
          // A short write can come with kSuccess, for example 1000 of 4096 bytes. It needs a
          // failure code of its own, because a transfer whose failure is kSuccess counts as still
          // running.
          const TransferResult code = result != TransferResult::kSuccess ? result : TransferResult::kOtherFailure;
          TLOG(kLogWarning, "Transfer %u: writing \"%s\" failed (%u, %u of %u bytes)", unsigned{id},
               transfer.file.Path().c_str(), static_cast<unsigned>(code), static_cast<unsigned>(written),
               static_cast<unsigned>(count));
          FailIncoming(transfer, code);
          return;
        }
      }
      transfer.bytesReceived += count;
      Progress(id, transfer.bytesReceived);
      return;
    }
    case transfer_command::kPath: {
      if (transfer.failure != TransferResult::kSuccess) return;
      std::string relative(reinterpret_cast<const char*>(record + kPathRecordHeader), length - kPathRecordHeader);
      // Checked before the path is joined to the target folder or reaches the file system. One
      // refused path fails the whole transfer, not just that entry.
      if (!IsAcceptablePartnerPath(relative)) {
        TLOG(kLogWarning, "Transfer %u: path \"%s\" from the partner refused", unsigned{id},
             Printable(relative).c_str());
        FailIncoming(transfer, TransferResult::kOtherFailure);
        return;
      }
      // The folder and overwrite flags are set afresh by each path record, so an overwrite answer
      // given for one file does not carry over to the next; lasting answers are kept in
      // forAllFiles and forAllFolders.
      transfer.currentIsFolder = record[2] == 1;
      // With a user, files are replaced only on the user's word, never on the partner's.
      transfer.overwrite = !asksUser_ && record[3] == 1;
      transfer.currentRelative = std::move(relative);
      // Must come before CreateCurrentPath, which may open a new question for this path.
      transfer.questionOpen = false;
      CreateCurrentPath(transfer);
      return;
    }
    case transfer_command::kEnd: {
      // Copied out because the transfer must not be used after Erase.
      const TransferResult failure = transfer.failure;
      if (failure != TransferResult::kSuccess && failure != TransferResult::kCancelled) {
        // The partner ended before it saw this side's error (the last write of a file failed):
        // it counts the transfer as complete.
        TLOG(kLogWarning, "Transfer %u: ended by the partner after failure %u", unsigned{id},
             static_cast<unsigned>(failure));
      }
      Erase(&transfer);
      Finished(id, failure);
      return;
    }
    case transfer_command::kError:
      // Either the partner's own failure or its acknowledgement of an error sent from here. Unlike
      // the sending side, the receiver sends no error back, so the two sides do not keep
      // acknowledging each other.
      Erase(&transfer);
      Finished(id, static_cast<TransferResult>(record[2]));
      return;
    case transfer_command::kTotals:
      if (transfer.failure != TransferResult::kSuccess || listener_ == nullptr) return;
      listener_->OnTransferTotals(id, ReadU64(record + 2), ReadU32(record + 10), ReadU32(record + 14));
      return;
    default: return;  // a receiver's record: not for this direction
  }
}

// Runs for a new path record and again after an overwrite answer. Success tells the sender to go
// on; any other result goes to the conflict handler for a file or a folder, which replies,
// reports, fails the transfer or asks.
void FileTransferManager::CreateCurrentPath(IncomingTransfer& transfer) {
  const std::string path = JoinTransferPath(transfer.folder, transfer.currentRelative);
  TransferResult result;
  if (transfer.currentIsFolder) {
    transfer.file.Close();
    result = files_.CreateDirectories(false, path);
  } else {
    result = transfer.OpenTargetFile(files_, path);
  }
  if (result == TransferResult::kSuccess) {
    QueueReply(transfer.Id(), transfer_reply::kGoOn);
  } else if (transfer.currentIsFolder) {
    OnFolderConflict(transfer, result);
  } else {
    OnFileConflict(transfer, result);
  }
}

void FileTransferManager::OnFileConflict(IncomingTransfer& transfer, TransferResult code) {
  // Without a user here the code goes back to the sender as a report, and its HandleReport takes
  // over; the transfer stays alive.
  if (!asksUser_) {
    QueueControl({transfer.Id(), transfer_command::kReport, static_cast<uint8_t>(code)});
    return;
  }
  // Only an existing file is a matter for the user. Any other reason ends the transfer, whereas
  // OnFolderConflict puts every reason to the user.
  if (code != TransferResult::kAlreadyExists) {
    TLOG(kLogWarning, "Transfer %u: \"%s\" cannot be created (%u)", unsigned{transfer.Id()},
         transfer.file.Path().c_str(), static_cast<unsigned>(code));
    FailIncoming(transfer, code);
    return;
  }
  // A remembered answer is applied at once, with forAll false because it is already stored.
  switch (transfer.forAllFiles) {
    case ForAllAnswer::kGoOn: ApplyAnswer(transfer, TransferAnswer::kOverwrite, false); break;
    case ForAllAnswer::kSkip: ApplyAnswer(transfer, TransferAnswer::kSkip, false); break;
    case ForAllAnswer::kNone:
      // Set before Ask, because the listener may answer from inside the call; set afterwards, it
      // would mark an answered question as open.
      transfer.questionOpen = true;
      Ask(transfer.Id(), false, transfer.currentRelative, true);
      break;
  }
}

void FileTransferManager::OnFolderConflict(IncomingTransfer& transfer, TransferResult code) {
  if (!asksUser_) {
    QueueControl({transfer.Id(), transfer_command::kReport, static_cast<uint8_t>(code)});
    return;
  }
  switch (transfer.forAllFolders) {  // asked whatever the reason it could not be created
    case ForAllAnswer::kGoOn: ApplyAnswer(transfer, TransferAnswer::kMerge, false); break;
    case ForAllAnswer::kSkip: ApplyAnswer(transfer, TransferAnswer::kSkip, false); break;
    case ForAllAnswer::kNone:
      transfer.questionOpen = true;
      Ask(transfer.Id(), true, transfer.currentRelative, true);
      break;
  }
}

void FileTransferManager::ApplyAnswer(IncomingTransfer& transfer, TransferAnswer answer, bool forAll) {
  const bool folder = transfer.currentIsFolder;
  // Anything but a skip is fitted to the current entry: kOverwrite given for a folder becomes
  // kMerge, and kMerge given for a file becomes kOverwrite.
  if (answer != TransferAnswer::kSkip) answer = folder ? TransferAnswer::kMerge : TransferAnswer::kOverwrite;
  ForAllAnswer& remembered = folder ? transfer.forAllFolders : transfer.forAllFiles;
  transfer.questionOpen = false;
  switch (answer) {
    case TransferAnswer::kSkip:
      if (forAll) remembered = ForAllAnswer::kSkip;
      QueueReply(transfer.Id(), transfer_reply::kSkip);
      break;
    case TransferAnswer::kOverwrite:
      if (forAll) remembered = ForAllAnswer::kGoOn;
      // OpenTargetFile reads this flag, so it must be set before the second attempt to create the
      // file.
      transfer.overwrite = true;
      CreateCurrentPath(transfer);
      break;
    case TransferAnswer::kMerge:
      if (forAll) remembered = ForAllAnswer::kGoOn;
      QueueReply(transfer.Id(), transfer_reply::kGoOn);
      break;
  }
}

// Ends the transfer on this side but does not erase it: the record stays, marked as failed, until
// the partner's end or error record arrives and reports a second finish.
void FileTransferManager::FailIncoming(IncomingTransfer& transfer, TransferResult code) {
  transfer.file.Close();
  transfer.questionOpen = false;
  // Set before the listener is called, so that the transfer already counts as failed if the owner
  // calls back into the engine.
  transfer.failure = code;
  QueueError(transfer.Id(), code);
  Finished(transfer.Id(), code);
}

}  // namespace torvix

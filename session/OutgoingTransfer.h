// The sending side of one transfer: a source folder and the names selected in it, sent one
// entry after the other (a folder with everything inside it, depth first). The engine drives
// it; see FileTransferManager.h for the records and the order of the flags.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/TransferResult.h"
#include "session/DirectoryWalker.h"
#include "session/Transfer.h"
#include "session/TransferFile.h"
#include "session/TransferFileSystem.h"

namespace torvix {

enum class OutgoingState : uint8_t {
  kWaitingForPartner = 0,  // an upload until the host acknowledges it
  kSending = 1,            // served by FillOutgoing
  kWaitingForReply = 3,    // a path record is out: the receiver's reply or a user's answer decides
  kScanning = 5,           // one entry per ScanUploads call, for the totals
};

class OutgoingTransfer final : public Transfer {
 public:
  enum class ScanProgress { kMore, kDone, kFailed };

  OutgoingTransfer(uint8_t id, std::string sourceFolder, std::vector<std::string> entryNames, bool scanNow)
      : Transfer(id, true),
        folder(std::move(sourceFolder)),
        names(std::move(entryNames)),
        state(scanNow ? OutgoingState::kScanning : OutgoingState::kWaitingForPartner) {}

  // Counts one entry into the totals; kDone once every name is counted (the state is then
  // kSending), kFailed with `failure` when a folder cannot be listed.
  ScanProgress ScanStep(ITransferFileSystem& files, TransferResult& failure);
  // Moves to the next entry (there must be one): its path, folder flag and relative path.
  // A failure is that of listing a folder on the way.
  TransferResult NextPath(ITransferFileSystem& files);
  // Opens the current file and notes its size as the bytes left.
  TransferResult OpenCurrentFile(ITransferFileSystem& files);
  // Passes over the current entry; for a folder everything inside it too.
  void SkipCurrent();
  // No entry is left after the current one.
  bool AtLastEntry() const {
    return currentName + 1 >= static_cast<int64_t>(names.size()) && (walker == nullptr || !walker->HasCurrent());
  }

  const std::string folder;
  const std::vector<std::string> names;
  int64_t currentName = -1;
  TransferFile file;
  uint64_t bytesLeft = 0;
  OutgoingState state;
  bool data = false;          // the current file is open and its content is being sent
  bool proceed = false;       // the receiver accepted the current path
  bool currentIsFolder = false;
  bool overwrite = false;     // goes into the next path record
  bool resend = false;        // the current entry's path record is due (again)
  bool questionOpen = false;  // the user was asked about the current entry
  uint64_t totalBytes = 0;
  uint64_t bytesSent = 0;
  uint32_t fileCount = 0;
  uint32_t folderCount = 0;
  std::unique_ptr<DirectoryWalker> walker;  // the scan's, then the sending phase's
  std::string currentPath;                  // full path of the current entry
  std::string currentRelative;
  bool currentIsTopLevel = false;           // one of the names, not an entry inside one
  size_t scanIndex = 0;
  ForAllAnswer forAllFiles = ForAllAnswer::kNone;
  ForAllAnswer forAllFolders = ForAllAnswer::kNone;

 private:
  void CountEntry(ITransferFileSystem& files, const std::string& path, bool isFolder);
};

}  // namespace torvix

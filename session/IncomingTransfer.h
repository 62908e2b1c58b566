// The receiving side of one transfer: a target folder, and the path and file the sender's
// records are working on. It has no state of its own: it follows the records.
#pragma once

#include <cstdint>
#include <string>

#include "core/TransferResult.h"
#include "session/Transfer.h"
#include "session/TransferFile.h"
#include "session/TransferFileSystem.h"

namespace torvix {

class IncomingTransfer final : public Transfer {
 public:
  IncomingTransfer(uint8_t id, std::string targetFolder) : Transfer(id, false), folder(std::move(targetFolder)) {}

  // Creates (or with the overwrite flag replaces) the current file below the folder.
  TransferResult OpenTargetFile(ITransferFileSystem& files, const std::string& fullPath) {
    file.Close();
    file = TransferFile(fullPath);
    return file.OpenForWriting(files, overwrite);
  }

  const std::string folder;
  TransferFile file;
  bool overwrite = false;  // from the path record (engines without a user) or the user's answer
  uint64_t bytesReceived = 0;
  bool currentIsFolder = false;
  bool questionOpen = false;
  ForAllAnswer forAllFiles = ForAllAnswer::kNone;
  ForAllAnswer forAllFolders = ForAllAnswer::kNone;
  std::string currentRelative;
  // Set once this side has ended the transfer (a failure it sent to the partner, or the
  // user's cancel): the partner's records are then passed over until its end or error record.
  TransferResult failure = TransferResult::kSuccess;
};

}  // namespace torvix

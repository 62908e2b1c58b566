// What the host's session needs of the file-transfer engine and of the file system, to
// answer the viewer's folder requests and to carry its transfers.
//
// Contract:
// - The transfer operations (the first group) run with the session's transfer lock held:
//   RemoveTransfer, the adds and HandleIncoming on the session's packet reader thread,
//   ScanUploads and FillOutgoing on its file send thread. Never two at once.
// - The file-system operations run on the packet reader thread without that lock.
// - Paths and names are UTF-8 as the viewer sent them; codes are TransferResult values.
// - Owned by the process shell; outlives the session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/TransferResult.h"
#include "session/PathStruct.h"

namespace torvix {

class IHostFileAccess {
 public:
  virtual ~IHostFileAccess() = default;

  // Removes the transfer with `id`, closing its files; false when there was none.
  virtual bool RemoveTransfer(uint8_t id) = 0;
  // The viewer uploads into `folder`.
  virtual void AddIncomingTransfer(uint8_t id, const std::string& folder) = 0;
  // The viewer downloads `names` from `folder`; the scan starts at once.
  virtual void AddOutgoingTransfer(uint8_t id, const std::string& folder, const std::vector<std::string>& names) = 0;
  // The transfer records of one received file-data message (after its type byte).
  virtual void HandleIncoming(const uint8_t* records, size_t length) = 0;
  // One scan step of every scanning download; true while one of them still scans.
  virtual bool ScanUploads() = 0;
  // Appends transfer records at `out` while fewer than `limit` bytes are written. The record
  // that starts below the limit is written whole and may pass it, but nothing is ever
  // written past `capacity` (a record that would not fit waits for the next call).
  // Returns the bytes written.
  virtual size_t FillOutgoing(uint8_t* out, size_t capacity, size_t limit) = 0;

  // The entries of `folder`, in the file system's order.
  virtual TransferResult ListDirectory(const std::string& folder, std::vector<PathStruct>& entries) = 0;
  virtual void ListDrives(std::vector<PathStruct>& entries) = 0;
  // Kinds 2 Downloads, 3 the user profile, 4 Desktop, 5 Documents; false when unknown.
  virtual bool GetKnownFolderPath(uint8_t kind, std::string& path) = 0;
  // Creates the folder and its missing parents; kAlreadyExists when it exists.
  virtual TransferResult CreateFolder(const std::string& path) = 0;
};

}  // namespace torvix

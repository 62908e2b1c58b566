// The host's files as its session reaches them: the files its file-transfer engine reads and
// writes, and the folder helpers that answer the viewer's folder requests (listings, drives,
// known folders, folder creation).
//
// Contract:
// - The session calls the folder helpers on its packet reader thread; the engine calls
//   TransferFiles() under the session's file-transfer lock. Implementations keep no state
//   between calls (or guard it), so either thread may call.
// - Paths and names are UTF-8 as the viewer sent them ("\" between their parts); codes are
//   TransferResult values; nothing throws.
// - SystemHostFileAccess() is the machine's own: the Win32 helpers on Windows
//   (core/win/FileSystem.h), the build host's stand-in elsewhere (for the native tests). It
//   lives for the whole process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/PathStruct.h"
#include "core/TransferResult.h"
#include "session/TransferFileSystem.h"

namespace torvix {

class IHostFileAccess {
 public:
  virtual ~IHostFileAccess() = default;

  // The files the session's transfer engine reads and writes.
  virtual ITransferFileSystem& TransferFiles() = 0;

  // The entries of `folder`, in the file system's order; on failure the list is empty.
  virtual TransferResult ListDirectory(const std::string& folder, std::vector<PathStruct>& entries) = 0;
  virtual void ListDrives(std::vector<PathStruct>& drives) = 0;
  // Kinds 2 Downloads, 3 the user profile, 4 Desktop, 5 Documents; false for any other kind
  // or when the folder cannot be named.
  virtual bool GetKnownFolderPath(uint8_t kind, std::string& path) = 0;
  // Creates the folder and its missing parents; kAlreadyExists, creating nothing, when it exists.
  virtual TransferResult CreateFolder(const std::string& path) = 0;
};

IHostFileAccess& SystemHostFileAccess();

}  // namespace torvix

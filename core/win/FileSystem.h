// File-system helpers shared by the application folders, the installer and the file transfer.
// Paths are UTF-8.
#pragma once

#include <string>

#include "core/TransferResult.h"

namespace torvix {

// Maps the calling thread's last Windows error.
TransferResult MapLastError();

// Creates a folder with all missing parents. When the path already exists (or cannot be
// examined) nothing is created and the result is kAlreadyExists. With cutToParent the part
// from the last "\" on is dropped first, so a file path creates its folder.
TransferResult CreateDirectories(bool cutToParent, const std::string& path);

}  // namespace torvix

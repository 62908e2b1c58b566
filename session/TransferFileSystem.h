// The files the transfer engine reads and writes, behind a small interface so that the
// engine itself stays portable.
//
// Paths are UTF-8 in the form the partner sends them, with "\" between their parts.
// Implementations:
// - session/win: Win32 on Utf8ToPath paths (no length limit; files opened with share mode
//   read, as the rest of the program does);
// - session/posix: the host stand-in for the native tests and the benchmark: "\" is "/",
//   errno goes through MapFileErrorCode, symbolic links are listed as reparse points;
// - tests wrap either one to inject failures.
//
// Results are TransferResults; nothing throws. An object may serve several engines; the
// engine calls it only under its owner's lock, so implementations need no lock of their own
// unless they share state between calls. An open file or search belongs to the one object
// that holds it and is closed when it goes (a failing close is ignored).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/TransferResult.h"

namespace torvix {

// Attributes of a search entry, with the system's values.
namespace file_attribute {
inline constexpr uint32_t kDirectory = 0x10;
inline constexpr uint32_t kReparsePoint = 0x400;  // a link or junction
}  // namespace file_attribute

struct TransferFileStatus {
  bool folder = false;
  uint64_t size = 0;  // bytes; 0 for a folder
};

class IOpenFile {
 public:
  virtual ~IOpenFile() = default;
  // Reads up to `count` bytes; `done` is what arrived (fewer than asked at the end of the file).
  virtual TransferResult Read(uint8_t* buffer, size_t count, size_t& done) = 0;
  // Writes `count` bytes; `done` is what was written (fewer without a failure: a short write).
  virtual TransferResult Write(const uint8_t* bytes, size_t count, size_t& done) = 0;
};

class IFolderSearch {
 public:
  virtual ~IFolderSearch() = default;
  // The next entry of the folder ("." and ".." are never entries), its name and attributes
  // (links not followed): kSuccess with end false. kSuccess with end true: no more entries.
  // Anything else: the folder could not be read further.
  virtual TransferResult Next(std::string& name, uint32_t& attributes, bool& end) = 0;
};

enum class CreateMode {
  kNew,     // fails when the file exists
  kAlways,  // replaces an existing file
};

class ITransferFileSystem {
 public:
  virtual ~ITransferFileSystem() = default;
  // The status with links followed; kNotFound when the path does not exist.
  virtual TransferResult QueryStatus(const std::string& path, TransferFileStatus& status) = 0;
  // An existing file for reading; others may read it meanwhile.
  virtual TransferResult OpenForReading(const std::string& path, std::unique_ptr<IOpenFile>& file) = 0;
  // A file for writing; others may read it meanwhile.
  virtual TransferResult CreateForWriting(const std::string& path, CreateMode mode,
                                          std::unique_ptr<IOpenFile>& file) = 0;
  // A search over the folder's entries. A folder that cannot be listed fails here (or in a
  // later Next); it never passes for an empty one.
  virtual TransferResult OpenSearch(const std::string& folder, std::unique_ptr<IFolderSearch>& search) = 0;
  // Creates the folder and its missing parents (with cutToParent: those of a file path).
  // kAlreadyExists, creating nothing, when the path exists or cannot be examined.
  virtual TransferResult CreateDirectories(bool cutToParent, const std::string& path) = 0;
};

// The machine's own files (Win32 on Windows, the stand-in elsewhere); it has no state, so
// every engine may use the one object.
ITransferFileSystem& SystemFileSystem();

}  // namespace torvix

// One file of a transfer: its full path and, while open, its handle. Closing (also by
// destruction) drops the handle; a failing close is ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/TransferResult.h"
#include "session/TransferFileSystem.h"

namespace torvix {

class TransferFile {
 public:
  TransferFile() = default;
  explicit TransferFile(std::string path) : path_(std::move(path)) {}

  const std::string& Path() const { return path_; }
  bool IsOpen() const { return handle_ != nullptr; }

  TransferResult OpenForReading(ITransferFileSystem& files);
  // Creates the file and its missing folders. Without `overwrite` an existing file is
  // kAlreadyExists and stays untouched; with it the file is replaced.
  TransferResult OpenForWriting(ITransferFileSystem& files, bool overwrite);
  TransferResult Read(uint8_t* buffer, size_t count, size_t& done) { return handle_->Read(buffer, count, done); }
  TransferResult Write(const uint8_t* bytes, size_t count, size_t& done) { return handle_->Write(bytes, count, done); }
  void Close() { handle_.reset(); }

 private:
  std::string path_;
  std::unique_ptr<IOpenFile> handle_;
};

}  // namespace torvix

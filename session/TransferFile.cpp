#include "session/TransferFile.h"

namespace torvix {

TransferResult TransferFile::OpenForReading(ITransferFileSystem& files) {
  Close();
  return files.OpenForReading(path_, handle_);
}

TransferResult TransferFile::OpenForWriting(ITransferFileSystem& files, bool overwrite) {
  Close();
  TransferFileStatus status;
  // A status that cannot be read counts as an existing file: nothing is replaced unasked.
  if (!overwrite && files.QueryStatus(path_, status) != TransferResult::kNotFound) return TransferResult::kAlreadyExists;

  // The folders the file lies in; one that exists already is the usual case.
  const size_t slash = path_.find_last_of("\\/");
  if (slash != std::string::npos && slash > 0) {
    const TransferResult folders = files.CreateDirectories(false, path_.substr(0, slash));
    if (overwrite && folders != TransferResult::kSuccess && folders != TransferResult::kAlreadyExists) return folders;
  }
  return files.CreateForWriting(path_, overwrite ? CreateMode::kAlways : CreateMode::kNew, handle_);
}

}  // namespace torvix

/*
 * Walks the chosen names twice: ScanStep first counts files, folders and bytes, one entry per
 * call, then NextPath goes through the same names again for sending. Each pass has its own index
 * but both use the one walker, so the scan must run to kDone, which leaves the walker empty,
 * before NextPath starts. OpenCurrentFile and SkipCurrent act on the path NextPath chose last.
 */
#include "session/OutgoingTransfer.h"

#include "session/TransferPath.h"

namespace torvix {

void OutgoingTransfer::CountEntry(ITransferFileSystem& files, const std::string& path, bool isFolder) {
  if (isFolder) {
    ++folderCount;
    return;
  }
  TransferFileStatus status;
  // A file whose status cannot be read still counts as a file, but adds no bytes.
  if (files.QueryStatus(path, status) == TransferResult::kSuccess) totalBytes += status.size;
  ++fileCount;
}

OutgoingTransfer::ScanProgress OutgoingTransfer::ScanStep(ITransferFileSystem& files, TransferResult& failure) {
  if (walker != nullptr && walker->HasCurrent()) {
    const DirectoryWalker::Entry entry = walker->NextPath();
    if (walker->Failure() != TransferResult::kSuccess) {
      failure = walker->Failure();
      return ScanProgress::kFailed;
    }
    CountEntry(files, entry.path, entry.folder);
    return ScanProgress::kMore;
  }
  walker.reset();
  if (scanIndex >= names.size()) {
    state = OutgoingState::kSending;
    return ScanProgress::kDone;
  }
  const std::string path = JoinTransferPath(folder, names[scanIndex++]);
  TransferFileStatus status;
  const bool isFolder = files.QueryStatus(path, status) == TransferResult::kSuccess && status.folder;
  if (isFolder) {
    walker = std::make_unique<DirectoryWalker>(files, path);
    if (walker->Failure() != TransferResult::kSuccess) {
      failure = walker->Failure();
      return ScanProgress::kFailed;
    }
    // The walker yields only what lies below the folder, so the folder itself is counted here: one
    // holding a subfolder and two files gives 2 folders and 2 files.
    ++folderCount;
  } else {
    totalBytes += status.size;
    ++fileCount;
  }
  return ScanProgress::kMore;
}

// Needs a walker entry or a further name to be left, as the next name is indexed directly. A
// top-level folder is returned as a path of its own before its contents.
TransferResult OutgoingTransfer::NextPath(ITransferFileSystem& files) {
  file.Close();
  data = false;
  proceed = false;
  for (;;) {
    if (walker == nullptr) {
      const std::string& name = names[static_cast<size_t>(++currentName)];
      currentPath = JoinTransferPath(folder, name);
      currentRelative = name;
      currentIsTopLevel = true;
      TransferFileStatus status;
      currentIsFolder = files.QueryStatus(currentPath, status) == TransferResult::kSuccess && status.folder;
      if (currentIsFolder) {
        walker = std::make_unique<DirectoryWalker>(files, currentPath);
        return walker->Failure();
      }
      return TransferResult::kSuccess;
    }
    if (walker->HasCurrent()) {
      DirectoryWalker::Entry entry = walker->NextPath();
      currentPath = std::move(entry.path);
      // Keeps the chosen name in front: "docs" and the entry "a\b.txt" give "docs\a\b.txt".
      currentRelative = names[static_cast<size_t>(currentName)] + "\\" + entry.relative;
      currentIsTopLevel = false;
      currentIsFolder = entry.folder;
      return walker->Failure();
    }
    walker.reset();
  }
}

TransferResult OutgoingTransfer::OpenCurrentFile(ITransferFileSystem& files) {
  file.Close();
  data = false;
  proceed = false;
  TransferFileStatus status;
  const TransferResult found = files.QueryStatus(currentPath, status);
  if (found != TransferResult::kSuccess) return found;
  // The size is read again at opening, as the file may have changed since the scan.
  bytesLeft = status.size;
  file = TransferFile(currentPath);
  const TransferResult opened = file.OpenForReading(files);
  if (opened == TransferResult::kSuccess) data = true;
  return opened;
}

void OutgoingTransfer::SkipCurrent() {
  file.Close();
  proceed = false;
  if (!currentIsFolder || walker == nullptr) return;
  if (currentIsTopLevel) {
    walker.reset();  // it walks exactly this folder
  } else if (walker->HasCurrent() && walker->CurrentLevelPath() == currentPath) {
    // The walker has just entered the folder; an empty folder or a link it never entered
    // leaves nothing to pass over.
    walker->LeaveLevel();
  }
  if (walker != nullptr && !walker->HasCurrent()) walker.reset();
}

}  // namespace torvix

// Depth-first, pre-order walk over one folder tree with the system's directory search: a
// folder comes before everything inside it, the entries of a folder in the order the search
// returns them ("." and ".." never; a name that merely begins with a dot always).
//
// A folder that is a reparse point (a link or junction) is an entry like any other folder but
// is not entered: links lead out of the tree or into loops (profile folders carry such
// junctions, which also deny listing). The walker's own folder is walked even when it is one.
//
// A search that cannot be started or continued stops the walk: Failure() then tells why and
// there is no current entry. Not thread-safe; it belongs to its transfer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/TransferResult.h"
#include "session/TransferFileSystem.h"

namespace torvix {

class DirectoryWalker {
 public:
  struct Entry {
    std::string path;      // full path
    std::string relative;  // below the walker's folder, "\" between the parts
    bool folder = false;
  };

  // Opens the first level on `folder`.
  DirectoryWalker(ITransferFileSystem& files, const std::string& folder);
  DirectoryWalker(const DirectoryWalker&) = delete;
  DirectoryWalker& operator=(const DirectoryWalker&) = delete;

  bool HasCurrent() const { return !levels_.empty(); }
  TransferResult Failure() const { return failure_; }

  // Takes the current entry and moves on: into it when it is a folder to be entered,
  // else to the next entry. Only with HasCurrent().
  Entry NextPath();

  // The full path of the folder whose entries are being walked; only with HasCurrent().
  const std::string& CurrentLevelPath() const { return levels_.back().path; }
  // Passes over the rest of the current folder (and what lies inside it), continuing with
  // the entry after it in its parent. Only with HasCurrent().
  void LeaveLevel();

 private:
  struct Level {
    std::string path;
    std::string relative;  // "" for the walker's folder, else "a\b\"
    std::unique_ptr<IFolderSearch> search;
    std::string name;  // the current entry
    uint32_t attributes = 0;
  };

  void OpenLevel(std::string path, std::string relative);
  // The next entry of the innermost level; exhausted levels are closed and their parents
  // continue.
  void Advance();
  void Fail(TransferResult failure);

  ITransferFileSystem& files_;
  std::vector<Level> levels_;
  TransferResult failure_ = TransferResult::kSuccess;
};

}  // namespace torvix

/*
 * Walks a folder tree with a stack of open searches, one level per folder from the starting one
 * down to the folder being listed. The entry to hand out next is fetched ahead into the innermost
 * level, so an empty stack means the walk is over, by exhaustion or by the failure kept in
 * failure_.
 */
#include "session/DirectoryWalker.h"

#include "session/TransferPath.h"

namespace torvix {

DirectoryWalker::DirectoryWalker(ITransferFileSystem& files, const std::string& folder) : files_(files) {
  OpenLevel(folder, std::string());
}

void DirectoryWalker::OpenLevel(std::string path, std::string relative) {
  Level level;
  const TransferResult opened = files_.OpenSearch(path, level.search);
  if (opened != TransferResult::kSuccess) {
    Fail(opened);
    return;
  }
  level.path = std::move(path);
  level.relative = std::move(relative);
  levels_.push_back(std::move(level));
  Advance();
}

void DirectoryWalker::Advance() {
  while (!levels_.empty()) {
    Level& level = levels_.back();
    bool end = false;
    const TransferResult next = level.search->Next(level.name, level.attributes, end);
    if (next != TransferResult::kSuccess) {
      Fail(next);
      return;
    }
    if (!end) return;
    levels_.pop_back();  // closes its search; the parent's current entry is the folder just walked
  }
}

DirectoryWalker::Entry DirectoryWalker::NextPath() {
  Level& level = levels_.back();
  Entry entry;
  entry.path = JoinTransferPath(level.path, level.name);
  entry.relative = level.relative + level.name;
  entry.folder = (level.attributes & file_attribute::kDirectory) != 0;
  if (entry.folder && (level.attributes & file_attribute::kReparsePoint) == 0) {
    // Entry is filled before this call because pushing or popping levels leaves `level` dangling.
    // Entering "b" below "a\" gives relative "a\b" and the new level's prefix "a\b\".
    OpenLevel(entry.path, entry.relative + "\\");
  } else {
    Advance();
  }
  return entry;
}

void DirectoryWalker::LeaveLevel() {
  levels_.pop_back();
  Advance();
}

void DirectoryWalker::Fail(TransferResult failure) {
  failure_ = failure;
  levels_.clear();
}

}  // namespace torvix

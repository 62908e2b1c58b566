// Files for the transfer tests: folder trees written and read back through the engine's own
// file interface (so the same test runs on the stand-in natively and on Win32 under Wine),
// and a wrapper around the machine's files that injects failures and stands in for files
// too large to keep.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "session/TransferFileSystem.h"

namespace torvix::test {

// One entry of a tree: a folder (path ends in "\") or a file with its content.
struct TreeEntry {
  std::string relative;  // "\" between the parts
  std::string content;
};
using Tree = std::vector<TreeEntry>;

// Writes the entries below `root` (created when missing). Folders need not be listed
// before their files.
void WriteTree(ITransferFileSystem& files, const std::string& root, const Tree& tree);
// Everything below `root`: relative path → content, folders as "<path>\" → "".
std::map<std::string, std::string> ReadTree(ITransferFileSystem& files, const std::string& root);
// The map ReadTree gives for a tree written by WriteTree (with the parent folders of each file).
std::map<std::string, std::string> Expected(const Tree& tree);
bool Exists(ITransferFileSystem& files, const std::string& path);
// The host's own calls on a path in the engine's form ("\" between the parts below a folder).
bool RemoveFile(const std::string& path);
bool MakeReadOnly(const std::string& path);
std::string ReadContent(ITransferFileSystem& files, const std::string& path);

// A pattern that is cheap to make and check at any offset: every 4096-byte block holds one
// byte value that depends on the block's number.
void FillPattern(uint64_t offset, uint8_t* bytes, size_t count);
bool MatchesPattern(uint64_t offset, const uint8_t* bytes, size_t count);

class FaultyFileSystem final : public ITransferFileSystem {
 public:
  explicit FaultyFileSystem(ITransferFileSystem& inner = SystemFileSystem()) : inner_(inner) {}

  // Rules match a path by its end ("big.bin", "d\sub"); the engine's paths use "\" below the
  // transfer's folder on every platform. `nth` counts the calls on files of that path, from 1.
  void FailRead(const std::string& pathEnd, int nth) { reads_.push_back({pathEnd, nth, false}); }
  void ShortRead(const std::string& pathEnd, int nth) { reads_.push_back({pathEnd, nth, true}); }
  // The nth write fails as on a full disk (the system's code for it maps to kOtherFailure).
  void DiskFullOnWrite(const std::string& pathEnd, int nth) { writes_.push_back({pathEnd, nth, false}); }
  // The nth write writes one byte less and reports no failure.
  void ShortWrite(const std::string& pathEnd, int nth) { writes_.push_back({pathEnd, nth, true}); }
  // Listing the folder fails with `result`: at the start of its search, or after `entries` entries.
  void Unlistable(const std::string& pathEnd, TransferResult result, int entries = -1) {
    folders_.push_back({pathEnd, result, entries});
  }
  // A file that exists only here, `size` bytes of the pattern.
  void AddGeneratedFile(const std::string& path, uint64_t size) { generated_[path] = size; }
  // Writes to a file of this path are checked against the pattern and dropped.
  void CheckWritesAgainstPattern(const std::string& pathEnd) { sinkEnd_ = pathEnd; }
  uint64_t CheckedBytes() const { return checkedBytes_; }
  bool CheckedBytesMatch() const { return checkedMatch_; }

  TransferResult QueryStatus(const std::string& path, TransferFileStatus& status) override;
  TransferResult OpenForReading(const std::string& path, std::unique_ptr<IOpenFile>& file) override;
  TransferResult CreateForWriting(const std::string& path, CreateMode mode, std::unique_ptr<IOpenFile>& file) override;
  TransferResult OpenSearch(const std::string& folder, std::unique_ptr<IFolderSearch>& search) override;
  TransferResult CreateDirectories(bool cutToParent, const std::string& path) override;

 private:
  struct FileRule {
    std::string pathEnd;
    int nth;
    bool shortOnly;
  };
  struct FolderRule {
    std::string pathEnd;
    TransferResult result;
    int entries;
  };
  class Sink;

  ITransferFileSystem& inner_;
  std::vector<FileRule> reads_;
  std::vector<FileRule> writes_;
  std::vector<FolderRule> folders_;
  std::map<std::string, uint64_t> generated_;
  std::string sinkEnd_;
  uint64_t checkedBytes_ = 0;
  bool checkedMatch_ = true;
};

}  // namespace torvix::test

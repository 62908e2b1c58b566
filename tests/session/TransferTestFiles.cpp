/*
 * Puts failures, short reads and writes, and huge files in front of another file system, and
 * writes and reads back folder trees through the same interface. Opening a path first picks what
 * lies behind it (generated file, checking sink or the inner system's file), then wraps that in a
 * call counter holding the rules that match the path. Rules are copied at that moment, so they
 * must be added before the open, and counting starts at 1 with each open. Generated files and the
 * sink share one pattern, so a large transfer can be checked without being stored.
 */
#include "tests/session/TransferTestFiles.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <functional>

#include "session/TransferPath.h"

namespace torvix::test {
namespace {

constexpr uint64_t kPatternBlock = 4096;

// Neighbouring blocks differ, so a block that is lost or swapped with its neighbour shows. Blocks
// 0, 1 and 2 give 7, 138 and 13 (269 - 256); the values repeat after 256 blocks, which is 1 MiB.
uint8_t PatternByte(uint64_t block) { return static_cast<uint8_t>(block * 131 + 7); }

// The size test comes first because the subtraction would wrap for a text shorter than `end`. An
// empty `end` matches any text.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Reads a file's bytes (or writes them) and counts the calls, so that a rule can hit the nth.
class FaultyFile final : public IOpenFile {
 public:
  FaultyFile(std::unique_ptr<IOpenFile> inner, std::vector<int> failingReads, std::vector<int> shortReads,
             std::vector<int> failingWrites, std::vector<int> shortWrites)
      : inner_(std::move(inner)),
        failingReads_(std::move(failingReads)),
        shortReads_(std::move(shortReads)),
        failingWrites_(std::move(failingWrites)),
        shortWrites_(std::move(shortWrites)) {}

  TransferResult Read(uint8_t* buffer, size_t count, size_t& done) override {
    // Counted before the rules are looked up, so the first call is number 1.
    ++reads_;
    done = 0;
    // The inner file is not touched, so its position stays and a repeated read gets the bytes this
    // one would have given. A failure rule wins over a short one for the same call.
    if (Contains(failingReads_, reads_)) return TransferResult::kOtherFailure;
    // The byte left out is not lost: the inner position stops before it and the next read begins
    // there. The test for 0 keeps `count - 1` from wrapping.
    const size_t asked = Contains(shortReads_, reads_) && count > 0 ? count - 1 : count;
    return inner_->Read(buffer, asked, done);
  }

  TransferResult Write(const uint8_t* bytes, size_t count, size_t& done) override {
    ++writes_;
    done = 0;
    if (Contains(failingWrites_, writes_)) return TransferResult::kOtherFailure;  // ERROR_DISK_FULL's mapping
    // The last byte never reaches the inner file, and the result is still the inner one's. Only
    // `done` tells the caller, who has to compare it with `count`.
    const size_t given = Contains(shortWrites_, writes_) && count > 0 ? count - 1 : count;
    return inner_->Write(bytes, given, done);
  }

 private:
  static bool Contains(const std::vector<int>& list, int value) {
    return std::find(list.begin(), list.end(), value) != list.end();
  }

  std::unique_ptr<IOpenFile> inner_;
  std::vector<int> failingReads_, shortReads_, failingWrites_, shortWrites_;
  int reads_ = 0;
  int writes_ = 0;
};

class GeneratedFile final : public IOpenFile {
 public:
  explicit GeneratedFile(uint64_t size) : size_(size) {}
  TransferResult Read(uint8_t* buffer, size_t count, size_t& done) override {
    // `offset_` never passes `size_`, so the subtraction cannot wrap. A size of 10000 read in
    // steps of 4096 gives 4096, 4096, 1808 and then 0 with kSuccess, which ReadContent takes as
    // the end.
    done = static_cast<size_t>(std::min<uint64_t>(count, size_ - offset_));
    FillPattern(offset_, buffer, done);
    offset_ += done;
    return TransferResult::kSuccess;
  }
  TransferResult Write(const uint8_t*, size_t, size_t& done) override {
    done = 0;
    return TransferResult::kAccessDenied;
  }

 private:
  uint64_t size_;
  uint64_t offset_ = 0;
};

class FailingSearch final : public IFolderSearch {
 public:
  FailingSearch(std::unique_ptr<IFolderSearch> inner, TransferResult result, int entries)
      : inner_(std::move(inner)), result_(result), left_(entries) {}
  TransferResult Next(std::string& name, uint32_t& attributes, bool& end) override {
    // With 2 entries, two calls go through and the third fails; with 0 the first fails although
    // the search opened. The call that would report the end counts too, so a folder of exactly 2
    // names still fails.
    if (left_-- <= 0) return result_;
    return inner_->Next(name, attributes, end);
  }

 private:
  std::unique_ptr<IFolderSearch> inner_;
  TransferResult result_;
  int left_;
};

}  // namespace

// Checks what is written against the pattern, keeps nothing.
class FaultyFileSystem::Sink final : public IOpenFile {
 public:
  explicit Sink(FaultyFileSystem& owner) : owner_(owner) {}
  TransferResult Read(uint8_t*, size_t, size_t& done) override {
    done = 0;
    return TransferResult::kAccessDenied;
  }
  TransferResult Write(const uint8_t* bytes, size_t count, size_t& done) override {
    // The running total is also the offset of these bytes, so the check must come before the
    // addition, and writes must arrive in file order. One mismatch stays recorded, but the write
    // still reports success so that the transfer runs to its end.
    if (!MatchesPattern(owner_.checkedBytes_, bytes, count)) owner_.checkedMatch_ = false;
    owner_.checkedBytes_ += count;
    done = count;
    return TransferResult::kSuccess;
  }

 private:
  // The tally is kept there so the test can read it after the file is gone; the owner must outlive
  // its sinks.
  FaultyFileSystem& owner_;
};

void FillPattern(uint64_t offset, uint8_t* bytes, size_t count) {
  while (count > 0) {
    const uint64_t block = offset / kPatternBlock;
    // Stops at the end of the block or of the buffer, whichever is nearer. Offset 4000 with 200
    // bytes gives 96 bytes of 7, then 104 bytes of 138.
    const size_t run = static_cast<size_t>(std::min<uint64_t>(count, (block + 1) * kPatternBlock - offset));
    std::memset(bytes, PatternByte(block), run);
    bytes += run;
    offset += run;
    count -= run;
  }
}

bool MatchesPattern(uint64_t offset, const uint8_t* bytes, size_t count) {
  // One prepared block per byte value, 1 MiB in all, built on the first call and held on the heap
  // because it is large for a stack. It lets memcmp compare whole runs.
  static const auto blocks = [] {
    auto all = std::make_unique<std::array<std::array<uint8_t, kPatternBlock>, 256>>();
    for (size_t value = 0; value < 256; ++value) (*all)[value].fill(static_cast<uint8_t>(value));
    return all;
  }();
  while (count > 0) {
    const uint64_t block = offset / kPatternBlock;
    const size_t run = static_cast<size_t>(std::min<uint64_t>(count, (block + 1) * kPatternBlock - offset));
    // The prepared block is compared from its start whatever the offset, since its bytes are all
    // equal.
    if (std::memcmp(bytes, (*blocks)[PatternByte(block)].data(), run) != 0) return false;
    bytes += run;
    offset += run;
    count -= run;
  }
  return true;
}

TransferResult FaultyFileSystem::QueryStatus(const std::string& path, TransferFileStatus& status) {
  // Generated files match by their whole path, not by its end, and hide an inner file of the same
  // path. OpenSearch does not list them.
  if (const auto it = generated_.find(path); it != generated_.end()) {
    status = {false, it->second};
    return TransferResult::kSuccess;
  }
  return inner_.QueryStatus(path, status);
}

TransferResult FaultyFileSystem::OpenForReading(const std::string& path, std::unique_ptr<IOpenFile>& file) {
  std::unique_ptr<IOpenFile> opened;
  if (const auto it = generated_.find(path); it != generated_.end()) {
    opened = std::make_unique<GeneratedFile>(it->second);
  } else if (const TransferResult result = inner_.OpenForReading(path, opened); result != TransferResult::kSuccess) {
    return result;
  }
  std::vector<int> failing, shortened;
  for (const FileRule& rule : reads_) {
    if (EndsWith(path, rule.pathEnd)) (rule.shortOnly ? shortened : failing).push_back(rule.nth);
  }
  file = std::make_unique<FaultyFile>(std::move(opened), failing, shortened, std::vector<int>{}, std::vector<int>{});
  return TransferResult::kSuccess;
}

TransferResult FaultyFileSystem::CreateForWriting(const std::string& path, CreateMode mode,
                                                  std::unique_ptr<IOpenFile>& file) {
  std::unique_ptr<IOpenFile> opened;
  // The test for an empty end is needed: it would match any path and send all writes to the sink.
  // A sink file is never created in the inner system, so `mode` has no effect on it.
  if (!sinkEnd_.empty() && EndsWith(path, sinkEnd_)) {
    opened = std::make_unique<Sink>(*this);
  } else if (const TransferResult result = inner_.CreateForWriting(path, mode, opened);
             result != TransferResult::kSuccess) {
    return result;
  }
  std::vector<int> failing, shortened;
  // These rules cover the sink as well, so a short write there leaves its total one byte behind.
  for (const FileRule& rule : writes_) {
    if (EndsWith(path, rule.pathEnd)) (rule.shortOnly ? shortened : failing).push_back(rule.nth);
  }
  file = std::make_unique<FaultyFile>(std::move(opened), std::vector<int>{}, std::vector<int>{}, failing, shortened);
  return TransferResult::kSuccess;
}

TransferResult FaultyFileSystem::OpenSearch(const std::string& folder, std::unique_ptr<IFolderSearch>& search) {
  // The first matching rule in the order of adding decides; later ones are not looked at.
  for (const FolderRule& rule : folders_) {
    if (!EndsWith(folder, rule.pathEnd)) continue;
    if (rule.entries < 0) return rule.result;
    std::unique_ptr<IFolderSearch> inner;
    if (const TransferResult result = inner_.OpenSearch(folder, inner); result != TransferResult::kSuccess) return result;
    search = std::make_unique<FailingSearch>(std::move(inner), rule.result, rule.entries);
    return TransferResult::kSuccess;
  }
  return inner_.OpenSearch(folder, search);
}

TransferResult FaultyFileSystem::CreateDirectories(bool cutToParent, const std::string& path) {
  return inner_.CreateDirectories(cutToParent, path);
}

void WriteTree(ITransferFileSystem& files, const std::string& root, const Tree& tree) {
  files.CreateDirectories(false, root);
  for (const TreeEntry& entry : tree) {
    const std::string path = JoinTransferPath(root, entry.relative);
    if (!entry.relative.empty() && entry.relative.back() == '\\') {
      // Drops the closing "\", so "a\b\" is created as "a\b".
      files.CreateDirectories(false, path.substr(0, path.size() - 1));
      continue;
    }
    files.CreateDirectories(true, path);
    std::unique_ptr<IOpenFile> file;
    if (files.CreateForWriting(path, CreateMode::kAlways, file) != TransferResult::kSuccess) continue;
    size_t done = 0;
    file->Write(reinterpret_cast<const uint8_t*>(entry.content.data()), entry.content.size(), done);
  }
}

std::string ReadContent(ITransferFileSystem& files, const std::string& path) {
  std::unique_ptr<IOpenFile> file;
  if (files.OpenForReading(path, file) != TransferResult::kSuccess) return "<missing>";
  std::string content;
  uint8_t buffer[65536];
  // A failed read ends the loop just as the end of the file does, and the text read so far is
  // returned.
  for (size_t done = 0; file->Read(buffer, sizeof buffer, done) == TransferResult::kSuccess && done > 0;) {
    content.append(reinterpret_cast<const char*>(buffer), done);
  }
  return content;
}

namespace {
std::filesystem::path HostPath(const std::string& path) {
  std::string host = path;
  if (std::filesystem::path::preferred_separator == '/') std::replace(host.begin(), host.end(), '\\', '/');
  // Going through u8string makes the bytes count as UTF-8; a plain string would be read in the
  // host's own narrow encoding, which on Windows is often another one.
  return std::filesystem::path(std::u8string(host.begin(), host.end()));
}
}  // namespace

bool RemoveFile(const std::string& path) {
  std::error_code ec;
  // False both when nothing was there and when removal failed; the error code keeps it from
  // throwing.
  return std::filesystem::remove(HostPath(path), ec);
}

bool MakeReadOnly(const std::string& path) {
  std::error_code ec;
  std::filesystem::permissions(HostPath(path),
                               std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                   std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove, ec);
  return !ec;
}

bool Exists(ITransferFileSystem& files, const std::string& path) {
  TransferFileStatus status;
  // Any answer but kNotFound counts as existing, a denied query included.
  return files.QueryStatus(path, status) != TransferResult::kNotFound;
}

std::map<std::string, std::string> ReadTree(ITransferFileSystem& files, const std::string& root) {
  std::map<std::string, std::string> found;
  // A std::function because the lambda has to call itself by name.
  const std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& folder,
                                                                                const std::string& prefix) {
    std::unique_ptr<IFolderSearch> search;
    if (files.OpenSearch(folder, search) != TransferResult::kSuccess) return;
    std::string name;
    uint32_t attributes = 0;
    for (bool end = false; search->Next(name, attributes, end) == TransferResult::kSuccess && !end;) {
      const std::string path = JoinTransferPath(folder, name);
      if (attributes & file_attribute::kDirectory) {
        found[prefix + name + "\\"] = "";
        // Links to folders are listed but not entered, so one that points back up cannot make the
        // walk endless.
        if ((attributes & file_attribute::kReparsePoint) == 0) walk(path, prefix + name + "\\");
      } else {
        found[prefix + name] = ReadContent(files, path);
      }
    }
  };
  walk(root, "");
  return found;
}

std::map<std::string, std::string> Expected(const Tree& tree) {
  std::map<std::string, std::string> expected;
  for (const TreeEntry& entry : tree) {
    const bool folder = !entry.relative.empty() && entry.relative.back() == '\\';
    if (!folder) expected[entry.relative] = entry.content;
    // Enters every prefix that ends in "\": "a\b\c.txt" gives "a\" and "a\b\". For a folder entry
    // the last prefix is the folder itself, and the map merges parents that several entries share.
    for (size_t slash = entry.relative.find('\\'); slash != std::string::npos;
         slash = entry.relative.find('\\', slash + 1)) {
      expected[entry.relative.substr(0, slash + 1)] = "";
    }
  }
  return expected;
}

}  // namespace torvix::test

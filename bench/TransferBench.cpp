// File-transfer benchmark: the engine beside a plain copy of the same files, in memory
// (/dev/shm), so that the engine's own cost shows rather than the disk's.
//
//   TransferBench [--runs N] [--folder DIR]
//
// It makes a tree of about 1 GiB in a fresh folder below DIR (default /dev/shm): 4 files of
// 192 MiB and 16,384 files of 0 to 32 KiB in 64 folders, and removes it at the end. Then, for
// the large files and for the small ones, it alternates a plain copy (64 KiB reads and
// writes, mkdir for the folders) with a transfer between two engines in this one thread (the
// host's sending, the viewer's receiving, messages of at most 16000 record bytes handed over
// at once, no sleeps); each N times (default 3). Every copy goes to a fresh folder that is
// removed after it. For the large files a copy in the engine's chunks (16000 bytes, where a
// message holds them) shows on stderr what the system allows at that size.
//
// Output, for scripts (medians over the runs; MB = 2^20 bytes):
//   phase=large engine_mb_s=<rate> copy_mb_s=<rate> ratio=<engine/copy>
//   phase=small engine_files_s=<rate> copy_files_s=<rate>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "session/FileTransferManager.h"
#include "session/TransferPath.h"

namespace torvix::bench {
namespace {

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

constexpr size_t kLargeFiles = 4;
constexpr uint64_t kLargeSize = 192ull << 20;
constexpr size_t kSmallFolders = 64;
constexpr size_t kSmallFiles = 16384;
constexpr size_t kSmallMax = 32 << 10;
constexpr size_t kCopyBuffer = 64 << 10;

struct Tree {
  std::string root;
  std::vector<std::string> largeNames;  // below root/large
  std::vector<std::string> smallFolders;  // below root/small
  uint64_t largeBytes = 0;
  uint64_t smallBytes = 0;
};

bool WriteFile(const std::string& path, const uint8_t* bytes, size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t done = 0; done < size && ok;) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    ok = n > 0;
    done += ok ? static_cast<size_t>(n) : 0;
  }
  ::close(fd);
  return ok;
}

bool MakeTree(Tree& tree) {
  // Bytes without long runs, so nothing in between can take a short cut.
  std::vector<uint8_t> noise(kLargeSize / 16 + kSmallMax);
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (uint8_t& b : noise) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    b = static_cast<uint8_t>(state >> 32);
  }
  const std::string large = tree.root + "/large";
  const std::string small = tree.root + "/small";
  if (::mkdir(large.c_str(), 0755) != 0 || ::mkdir(small.c_str(), 0755) != 0) return false;
  for (size_t i = 0; i < kLargeFiles; ++i) {
    const std::string name = "large-" + std::to_string(i) + ".bin";
    const int fd = ::open((large + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    for (uint64_t done = 0; done < kLargeSize; done += kLargeSize / 16) {
      if (::write(fd, noise.data() + (done / 4096 + i) % 4096, kLargeSize / 16) != static_cast<ssize_t>(kLargeSize / 16)) {
        ::close(fd);
        return false;
      }
    }
    ::close(fd);
    tree.largeNames.push_back(name);
    tree.largeBytes += kLargeSize;
  }
  for (size_t f = 0; f < kSmallFolders; ++f) {
    const std::string folder = "folder-" + std::to_string(f);
    if (::mkdir((small + "/" + folder).c_str(), 0755) != 0) return false;
    tree.smallFolders.push_back(folder);
  }
  for (size_t i = 0; i < kSmallFiles; ++i) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    const size_t size = static_cast<size_t>(state % (kSmallMax + 1));
    const std::string path = small + "/" + tree.smallFolders[i % kSmallFolders] + "/file-" + std::to_string(i) + ".dat";
    if (!WriteFile(path, noise.data() + i % 4096, size)) return false;
    tree.smallBytes += size;
  }
  return true;
}

// ---- plain copy ----

// The copy's buffer, page-aligned so that the system's copies into and out of it run at
// their best.
struct CopyBuffer {
  alignas(4096) uint8_t bytes[kCopyBuffer + 64];
};

// `chunk` bytes per read and write (at most kCopyBuffer), from `offset` into the buffer.
bool CopyFile(const std::string& from, const std::string& to, CopyBuffer& buffer, size_t chunk = kCopyBuffer,
              size_t offset = 0) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  bool ok = out >= 0;
  while (ok) {
    const ssize_t n = ::read(in, buffer.bytes + offset, chunk);
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = ::write(out, buffer.bytes + offset, static_cast<size_t>(n)) == n;
  }
  ::close(in);
  if (out >= 0) ::close(out);
  return ok;
}

// Copies the folder `from` (one level of sub-folders, as the tree has) into `to`.
bool CopyFolder(const std::string& from, const std::string& to, CopyBuffer& buffer) {
  if (::mkdir(to.c_str(), 0755) != 0) return false;
  DIR* dir = ::opendir(from.c_str());
  if (dir == nullptr) return false;
  bool ok = true;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    ok = entry->d_type == DT_DIR ? CopyFolder(from + "/" + name, to + "/" + name, buffer)
                                 : CopyFile(from + "/" + name, to + "/" + name, buffer);
    if (!ok) break;
  }
  ::closedir(dir);
  return ok;
}

// ---- the engines ----

// The host's engine sends `names` of `source` to the viewer's engine, which writes them
// into `target`; true when both report the transfer complete.
bool Transfer(const std::string& source, const std::vector<std::string>& names, const std::string& target) {
  struct Result final : FileTransferManagerListener {
    TransferResult result = TransferResult::kOtherFailure;
    bool finished = false;
    void OnTransferFinished(uint8_t, TransferResult r) override {
      result = r;
      finished = true;
    }
    void OnTransferProgress(uint8_t, uint64_t) override {}
    void OnTransferQuestion(uint8_t, bool, std::string_view, bool) override {}
    void OnTransferTotals(uint8_t, uint64_t, uint32_t, uint32_t) override {}
  } viewerResult;
  FileTransferManager viewer({.asksUser = true});
  FileTransferManager host({.asksUser = false});
  viewer.SetListener(&viewerResult);
  viewer.AddIncomingTransfer(0, target);
  host.AddOutgoingTransfer(0, source, names, true);

  const auto round = [](FileTransferManager& from, FileTransferManager& to) {
    bool more = from.ScanUploads();
    for (int i = 0; i < 10 && more; ++i) more = from.ScanUploads();
    for (int i = 0; i < 8; ++i) {
      const QueuedMessage message = from.FillMessage(kMaxSliceBytes);
      if (message.Size() == 0) break;
      to.HandleIncoming(message.Data() + 1, message.Size() - 1);
    }
  };
  while (viewer.HoldsAnyTransfer() || host.HoldsAnyTransfer()) {
    round(host, viewer);
    round(viewer, host);
  }
  return viewerResult.finished && viewerResult.result == TransferResult::kSuccess;
}

double Seconds(double start) { return Now() - start; }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void Remove(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

}  // namespace
}  // namespace torvix::bench

int main(int argc, char** argv) {
  using namespace torvix::bench;
  int runs = 3;
  std::string base = "/dev/shm";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--folder") == 0 && i + 1 < argc) {
      base = argv[++i];

    } else {
      std::fprintf(stderr, "usage: TransferBench [--runs N] [--folder DIR]\n");
      return 2;
    }
  }
  std::string pattern = base + "/torvix-bench.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(stderr, "cannot make a folder below %s\n", base.c_str());
    return 1;
  }
  Tree tree;
  tree.root = pattern;
  std::fprintf(stderr, "making the tree in %s ...\n", tree.root.c_str());
  if (!MakeTree(tree)) {
    std::fprintf(stderr, "cannot write the tree (is there 2 GiB free below %s?)\n", base.c_str());
    Remove(tree.root);
    return 1;
  }

  auto copyBuffer = std::make_unique<CopyBuffer>();
  CopyBuffer& buffer = *copyBuffer;
  std::vector<double> engineLarge, copyLarge, chunkLarge, engineSmall, copySmall;
  bool ok = true;
  const std::string large = tree.root + "/large";
  const std::string small = tree.root + "/small";
  const std::string target = tree.root + "/copy";
  constexpr double kMb = 1 << 20;
  for (int run = 0; run < runs && ok; ++run) {
    double start = Now();
    ok = CopyFolder(large, target, buffer);
    copyLarge.push_back(static_cast<double>(tree.largeBytes) / kMb / Seconds(start));
    Remove(target);

    // The engine's ceiling: the same copy in the engine's chunks, from where a message holds them.
    start = Now();
    ok = ok && ::mkdir(target.c_str(), 0755) == 0;
    for (const std::string& name : tree.largeNames) {
      ok = ok && CopyFile(large + "/" + name, target + "/" + name, buffer, torvix::kMaxSliceBytes, 64);
    }
    chunkLarge.push_back(static_cast<double>(tree.largeBytes) / kMb / Seconds(start));
    Remove(target);

    start = Now();
    ok = ok && Transfer(large, tree.largeNames, target);
    engineLarge.push_back(static_cast<double>(tree.largeBytes) / kMb / Seconds(start));
    Remove(target);

    start = Now();
    ok = ok && CopyFolder(small, target, buffer);
    copySmall.push_back(kSmallFiles / Seconds(start));
    Remove(target);

    start = Now();
    ok = ok && Transfer(small, tree.smallFolders, target);
    engineSmall.push_back(kSmallFiles / Seconds(start));
    Remove(target);
    std::fprintf(stderr, "run %d: large engine %.0f copy %.0f (16000-byte copy %.0f) MB/s, small engine %.0f copy %.0f files/s\n",
                 run + 1, engineLarge.back(), copyLarge.back(), chunkLarge.back(), engineSmall.back(), copySmall.back());
  }
  Remove(tree.root);
  if (!ok) {
    std::fprintf(stderr, "a copy or a transfer failed\n");
    return 1;
  }
  const double engine = Median(engineLarge), copy = Median(copyLarge);
  std::printf("phase=large engine_mb_s=%.0f copy_mb_s=%.0f ratio=%.2f\n", engine, copy, engine / copy);
  std::printf("phase=small engine_files_s=%.0f copy_files_s=%.0f\n", Median(engineSmall), Median(copySmall));
  std::fprintf(stderr, "a copy in 16000-byte chunks ran at %.2f of the 64 KiB copy, the engine at %.2f of it\n",
               Median(chunkLarge) / copy, engine / Median(chunkLarge));
  return 0;
}

// A scratch folder with "viewer" and "host" below it, for tests that run a transfer both
// ways (download: the host sends; upload: the viewer sends).
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "session/TransferPath.h"
#include "tests/session/TransferLoopback.h"
#include "tests/support/TestSupport.h"

namespace torvix::test {

enum class Direction { kDownload, kUpload };
inline const auto kBothDirections = ::testing::Values(Direction::kDownload, Direction::kUpload);
inline void PrintTo(Direction direction, std::ostream* out) {
  *out << (direction == Direction::kDownload ? "download" : "upload");
}
inline std::string DirectionName(const ::testing::TestParamInfo<Direction>& info) {
  return info.param == Direction::kDownload ? "Download" : "Upload";
}

using Results = std::vector<TransferResult>;

// Bytes that differ from one position to the next.
inline std::string Binary(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919 + i / 251) & 0xFF);
  return bytes;
}

class TwoSides : public ::testing::TestWithParam<Direction> {
 protected:
  std::string ViewerRoot() const { return JoinTransferPath(dir_.Path(), "viewer"); }
  std::string HostRoot() const { return JoinTransferPath(dir_.Path(), "host"); }
  bool Download() const { return GetParam() == Direction::kDownload; }
  // The sending side's root and the receiving side's.
  std::string SourceRoot() const { return Download() ? HostRoot() : ViewerRoot(); }
  std::string TargetRoot() const { return Download() ? ViewerRoot() : HostRoot(); }
  std::string Target(const std::string& relative) const { return JoinTransferPath(TargetRoot(), relative); }
  std::string Source(const std::string& relative) const { return JoinTransferPath(SourceRoot(), relative); }

  // Starts a transfer of `names` from the sending side's folder (SourceRoot unless given)
  // into the receiving side's (TargetRoot unless given).
  int Start(TransferLoopback& loop, const std::vector<std::string>& names, const std::string& from = {},
            const std::string& to = {}) {
    const std::string source = from.empty() ? SourceRoot() : from;
    const std::string target = to.empty() ? TargetRoot() : to;
    return Download() ? loop.StartDownload(target, source, names) : loop.StartUpload(source, names, target);
  }
  TransferLoopback::Side& Sender(TransferLoopback& loop) const { return Download() ? loop.host : loop.viewer; }
  TransferLoopback::Side& Receiver(TransferLoopback& loop) const { return Download() ? loop.viewer : loop.host; }
  // Options with `sender` and `receiver` as the two sides' files.
  TransferLoopback::Options FilesOf(ITransferFileSystem* sender, ITransferFileSystem* receiver) const {
    TransferLoopback::Options options;
    options.hostFiles = Download() ? sender : receiver;
    options.viewerFiles = Download() ? receiver : sender;
    return options;
  }

  ScratchDir dir_;
  ITransferFileSystem& files_ = SystemFileSystem();
};

}  // namespace torvix::test

// tests/fakes/ChannelService as a test drives it: the stand-in background process of the
// test's own prefix, started with a cue file, writing one line per event to its output
// file (see ChannelService.cpp for the cues and the lines). Every wait is bounded.
#pragma once

#include <windows.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.h"

namespace torvix::test {

// Waits (bounded) until `predicate` holds; whether it did.
template <typename Predicate>
bool WaitUntil(Predicate&& predicate, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (predicate()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

class ChannelServiceProcess {
 public:
  // `options`: more options of ChannelService (--global, --drop, --limited, ...).
  explicit ChannelServiceProcess(const std::vector<std::string>& options = {}) {
    out_ = folder_.File("service.txt");
    cue_ = folder_.File("cue.txt");
    WriteFileBytes(cue_, "");
    std::vector<std::string> args{out_, "--script", cue_, "--lifetime", "600"};
    args.insert(args.end(), options.begin(), options.end());
    process_ = ChildProcess::Start(TestProgram("ChannelService"), args);
  }
  ~ChannelServiceProcess() { Kill(); }
  ChannelServiceProcess(const ChannelServiceProcess&) = delete;
  ChannelServiceProcess& operator=(const ChannelServiceProcess&) = delete;

  // It started and listens on the local channel.
  bool Listening() const { return process_ != nullptr && WaitLine("listen ") == "listen 1"; }

  // Appends a cue line and waits until the stand-in carried it out.
  bool Cue(const std::string& line) {
    const std::string text = ReadFileBytes(cue_) + line + "\n";
    // Written whole under another name and moved in place, so the stand-in never reads a part;
    // the move waits for a read that is under way.
    const std::string next = cue_ + ".next";
    WriteFileBytes(next, text);
    WaitUntil([&] { return ::MoveFileExA(next.c_str(), cue_.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE; },
              std::chrono::seconds(5));
    return !WaitLine("cue " + std::to_string(++cues_), 1, std::chrono::seconds(20)).empty();
  }

  // The lines that start with `prefix` ("cue N" lines are matched whole).
  std::vector<std::string> Lines(const std::string& prefix) const {
    const bool whole = prefix.compare(0, 4, "cue ") == 0;
    std::vector<std::string> lines;
    std::istringstream text(ReadFileBytes(out_));
    std::string line;
    while (std::getline(text, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (whole ? line == prefix : line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
    }
    return lines;
  }
  // Waits until `count` such lines exist; the `count`th, or empty.
  std::string WaitLine(const std::string& prefix, size_t count = 1,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const std::vector<std::string> lines = Lines(prefix);
      if (lines.size() >= count) return lines[count - 1];
      if (std::chrono::steady_clock::now() >= end) return {};
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::string Output() const { return ReadFileBytes(out_); }

  // Ends it at once, as a background process that crashes.
  void Kill() {
    if (process_) process_->Kill();
  }

 private:
  ScratchDir folder_;
  std::string out_;
  std::string cue_;
  size_t cues_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace torvix::test

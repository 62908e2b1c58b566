// A process launcher for Windows tests that records every start instead of starting
// anything. With a record file it also appends one line per start to that file
// ("<kind>|<elevate>|<program>|<arguments>"), so a helper process that ends right after
// launching can be checked by the test that started it.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "core/win/ProcessUtils.h"
#include "core/win/WinText.h"

namespace torvix::test {

struct RecordedLaunch {
  std::string kind;  // "LaunchSelf", "RunSelfAndWait", "LaunchInConsoleSession", "StartSessionProcessAsSystem",
                     // "LaunchProgram"
  bool elevate = false;  // LaunchSelf: the elevate flag; LaunchInConsoleSession: the own-token flag
  std::string program;   // empty where the product starts itself
  std::string arguments;
};

class RecordingLauncher final : public IProcessLauncher {
 public:
  RecordingLauncher() = default;
  explicit RecordingLauncher(std::string recordFile) : recordFile_(std::move(recordFile)) {}

  bool LaunchSelf(bool elevate, const std::string& arguments) override {
    return Record({"LaunchSelf", elevate, {}, arguments});
  }
  void RunSelfAndWait(const std::string& arguments) override { Record({"RunSelfAndWait", false, {}, arguments}); }
  bool LaunchInConsoleSession(bool ownToken, const std::wstring& program, const std::string& arguments) override {
    return Record({"LaunchInConsoleSession", ownToken, WideToUtf8String(program), arguments});
  }
  bool StartSessionProcessAsSystem() override { return Record({"StartSessionProcessAsSystem", false, {}, "--session"}); }
  bool LaunchProgram(const std::wstring& program, const std::string& arguments) override {
    return Record({"LaunchProgram", false, WideToUtf8String(program), arguments});
  }

  std::vector<RecordedLaunch> Launches() const {
    std::lock_guard lock(mutex_);
    return launches_;
  }
  // What the next starts report (true: a process was started).
  void SetResult(bool result) {
    std::lock_guard lock(mutex_);
    result_ = result;
  }

 private:
  bool Record(RecordedLaunch launch) {
    std::lock_guard lock(mutex_);
    if (!recordFile_.empty()) {
      if (FILE* f = std::fopen(recordFile_.c_str(), "ab")) {
        std::fprintf(f, "%s|%d|%s|%s\n", launch.kind.c_str(), launch.elevate ? 1 : 0, launch.program.c_str(),
                     launch.arguments.c_str());
        std::fclose(f);
      }
    }
    launches_.push_back(std::move(launch));
    return result_;
  }

  std::string recordFile_;
  mutable std::mutex mutex_;
  std::vector<RecordedLaunch> launches_;
  bool result_ = true;
};

}  // namespace torvix::test

// Puts this prefix's per-user "settings.conf" back as a test found it: tests that point the
// real file at a fake server leave nothing behind for the tests after them.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "core/win/AppFolders.h"
#include "tests/support/TestSupport.h"

namespace torvix::test {

class SettingsFileGuard {
 public:
  SettingsFileGuard() {
    if (!GetAppDataFilePath(path_, false, "settings.conf")) return;
    if (::GetFileAttributesA(path_.c_str()) != INVALID_FILE_ATTRIBUTES) before_ = ReadFileBytes(path_);
  }
  ~SettingsFileGuard() {
    if (path_.empty()) return;
    if (before_) {
      WriteFileBytes(path_, *before_);
    } else {
      ::DeleteFileA(path_.c_str());
    }
  }
  SettingsFileGuard(const SettingsFileGuard&) = delete;
  SettingsFileGuard& operator=(const SettingsFileGuard&) = delete;
  bool Found() const { return !path_.empty(); }

 private:
  std::string path_;
  std::optional<std::string> before_;
};

}  // namespace torvix::test

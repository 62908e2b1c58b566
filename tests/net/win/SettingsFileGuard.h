// This prefix's "settings.conf" in tests (per user, or machine-wide as the service reads it):
// PointSettingsAt makes it name a fake control server, SettingsFileGuard puts it back as a
// test found it, so that nothing is left behind for the tests after it.
#pragma once

#include <windows.h>

#include <mutex>
#include <optional>
#include <string>

#include "core/ConfigFiles.h"
#include "core/win/AppFolders.h"
#include "net/ServerEndpoints.h"
#include "tests/support/TestSupport.h"

namespace torvix::test {

class SettingsFileGuard {
 public:
  explicit SettingsFileGuard(bool machineWide = false) {
    if (!GetAppDataFilePath(path_, machineWide, "settings.conf")) return;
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

// Names `server` as the control server, without a proxy, and with `forgetToken` without an
// address token (a machine that never registered); the other settings stay.
inline bool PointSettingsAt(const std::string& server, bool forgetToken = false, bool machineWide = false) {
  GlobalConfig file(machineWide);
  std::lock_guard<std::mutex> lock(file.mutex);
  file.Load();
  file.proxyMode = 0;
  if (forgetToken) file.addressToken.clear();
  file.SetExtraValue(kControlServerKey, server);
  return file.Save();
}

}  // namespace torvix::test

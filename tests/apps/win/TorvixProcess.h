// Starting Torvix.exe from a test and reading what it logged.
#pragma once

#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/win/AppFolders.h"
#include "core/win/WinHandle.h"
#include "tests/support/TestSupport.h"
#include "tests/support/win/CrashWatch.h"

namespace torvix::test {

inline std::string TorvixExe() { return test::TestBinDir() + "\\..\\bin\\Torvix.exe"; }

inline std::string UserLogPath() {
  std::string path;
  EXPECT_TRUE(GetAppDataFilePath(path, false, "debug\\torvix.log"));
  return path;
}

inline std::string ServiceLogPath() {
  std::string path;
  EXPECT_TRUE(GetAppDataFilePath(path, true, "debug\\torvix-service.log"));
  return path;
}

// Crashes of Torvix.exe processes in this prefix, from now on: both logs and the dumps.
inline CrashWatch WatchTorvixCrashes() { return CrashWatch({UserLogPath(), ServiceLogPath()}); }

// The current end of the per-user log: lines are looked for only after such a mark,
// because Wine reuses process ids quickly and the log outlives every process.
inline size_t LogMark() { return test::ReadFileBytes(UserLogPath()).size(); }

// The log lines after `mark` whose process-id field (the sixth) is `pid`.
inline std::vector<std::string> LinesOf(uint32_t pid, size_t mark) {
  std::vector<std::string> out;
  const std::string text = test::ReadFileBytes(UserLogPath());
  const std::string wanted = std::to_string(pid);
  size_t start = mark;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    size_t field = 0, pos = 0;
    while (field < 5 && pos != std::string::npos) {
      pos = line.find(' ', pos);
      if (pos != std::string::npos) ++pos;
      ++field;
    }
    if (pos != std::string::npos && line.compare(pos, wanted.size() + 1, wanted + " ") == 0) out.push_back(line);
    start = end + 1;
  }
  return out;
}

inline std::vector<DWORD> ChildrenOf(DWORD parent) {
  std::vector<DWORD> out;
  UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL ok = ::Process32FirstW(snapshot.Get(), &entry); ok; ok = ::Process32NextW(snapshot.Get(), &entry)) {
    if (entry.th32ParentProcessID == parent) out.push_back(entry.th32ProcessID);
  }
  return out;
}

}  // namespace torvix::test

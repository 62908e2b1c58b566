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

namespace torvix::test {

inline std::string TorvixExe() { return test::TestBinDir() + "\\..\\bin\\Torvix.exe"; }

inline std::string UserLogPath() {
  std::string path;
  EXPECT_TRUE(GetAppDataFilePath(path, false, "debug\\torvix.log"));
  return path;
}

// The log lines that a process with this id wrote.
inline std::vector<std::string> LinesOf(uint32_t pid) {
  std::vector<std::string> out;
  const std::string text = test::ReadFileBytes(UserLogPath());
  const std::string marker = " " + std::to_string(pid) + " ";
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.find(marker) != std::string::npos) out.push_back(line);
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

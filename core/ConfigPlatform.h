// What the configuration files need from the platform: whole-file reads and replacing
// writes, the data-folder paths, the system's secret protection and the system proxy.
// Implemented in core/win/ConfigPlatform.cpp and core/posix/ConfigPlatform.cpp (plain
// files for the native build, which has no data folder, no protection and no proxy).
#pragma once

#include <memory>
#include <string>

#include "core/ConfigText.h"

namespace torvix::config_platform {

inline constexpr size_t kConfigFileLimit = 1 << 20;  // bytes read at most; the rest is ignored

enum class ReadResult { kOk, kMissing, kFailed };

// Reads the file, shared with readers and writers and with a replacing save. `error` is the
// C error number of a failure.
ReadResult ReadWholeFile(const std::string& path, std::string& bytes, int& error);
// Creates the file holding only a byte-order mark (an empty text file); an existing file is kept.
bool CreateEmptyTextFile(const std::string& path, int& error);
// Writes `bytes` to "<path>.tmp" and moves it over `path` in one step, so a crash during a
// save leaves the old file or the new one, never a part of either.
bool ReplaceWholeFile(const std::string& path, const std::string& bytes, int& error);

bool DataFilePath(bool machineWide, const char* name, std::string& path);

// Machine scope: every account of this machine can open it; user scope: only this account.
std::unique_ptr<ISecretProtector> CreateProtector(bool machineScope);

// The current user's proxy text (may be empty); false when it cannot be read.
bool QuerySystemProxy(std::string& proxyText);

void SleepMs(unsigned ms);

}  // namespace torvix::config_platform

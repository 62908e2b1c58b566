// What the log needs from the platform. Implemented in core/win/LogPlatform.cpp (named
// mutex, shared file handle) and core/posix/LogPlatform.cpp (the native test build).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/Log.h"

namespace torvix {

// A lock shared by every process that writes one log file.
class ILogMutex {
 public:
  virtual ~ILogMutex() = default;
  virtual bool Lock() = 0;  // waits without time-out; an abandoned lock counts as acquired
  virtual void Unlock() = 0;
};

namespace log_platform {
std::unique_ptr<ILogMutex> CreateLogMutex(const std::string& name);
std::unique_ptr<ILogFile> OpenLogFile(const std::string& path);  // opened shared for read and write
bool DefaultLogPath(bool perUser, std::string& path);
void LocalTimeText(char* out, size_t size);  // "%Y-%m-%d %H:%M:%S"
uint32_t ProcessId();
}  // namespace log_platform

}  // namespace torvix

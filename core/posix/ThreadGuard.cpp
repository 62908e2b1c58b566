// The guard on the build host: no dumps and no relaunch, but an escaping exception is
// logged with the thread's tag and aborts, so the sanitizer builds never swallow one.
#include "core/ThreadGuardPlatform.h"

#include <cstdlib>

#include "core/Log.h"

namespace torvix::guard_platform {

void InstallCrashHandlers() {}

void OnEscapedException(const char* sourceTag) {
  WriteLog(sourceTag, kLogCritical, "Uncaught exception in a guarded thread");
  std::abort();
}

}  // namespace torvix::guard_platform

/*
 * Runs a body under a tag kept per thread and hands any C++ exception that escapes it to the
 * platform layer. The first guard in the process installs the crash handlers before its body
 * starts, and threads started here take the same path. The relaunch switch is shared by all
 * threads and can only be turned off.
 */
#include "core/ThreadGuard.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "core/ThreadGuardPlatform.h"

namespace torvix {
namespace {

thread_local const char* currentTag = nullptr;
std::atomic<bool> relaunchEnabled{true};
std::once_flag handlersOnce;

}  // namespace

void RunGuarded(const char* sourceTag, const std::function<void()>& body) {
  std::call_once(handlersOnce, guard_platform::InstallCrashHandlers);
  const char* outer = currentTag;
  currentTag = sourceTag;
  try {
    body();
  } catch (...) {
    guard_platform::OnEscapedException(sourceTag);
  }
  // Gives an enclosing guard its tag back. An escaped exception never gets here, since
  // OnEscapedException does not return.
  currentTag = outer;
}

std::thread StartGuardedThread(const char* sourceTag, std::function<void()> body) {
  return std::thread([sourceTag, body = std::move(body)] { RunGuarded(sourceTag, body); });
}

const char* CurrentGuardTag() { return currentTag; }

void DisableCrashRelaunch() { relaunchEnabled = false; }
bool CrashRelaunchEnabled() { return relaunchEnabled; }

std::string CrashDumpPath(const std::string& debugFolder, const CrashTime& t, uint32_t processId, uint32_t threadId) {
  char name[96];
  std::snprintf(name, sizeof name, "%s-%04d%02d%02d-%02d%02d%02d-%ld-%ld.dmp", kCrashDumpVersion, t.year, t.month, t.day,
                t.hour, t.minute, t.second, static_cast<long>(processId), static_cast<long>(threadId));
  return debugFolder + "dumps\\" + name;
}

}  // namespace torvix

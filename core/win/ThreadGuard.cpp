// MinGW g++ has no __try/__except, so the guard is built from two halves that end in the
// same place: processor exceptions of a guarded thread reach the process-wide unhandled
// exception filter (the thread-local tag says whether, and as what, the thread is guarded),
// and C++ exceptions are caught at the guard itself. Both dump, relaunch and exit.
#include "core/ThreadGuardPlatform.h"

#include <windows.h>

#include <exception>

#include "core/ThreadGuard.h"
#include "core/win/CrashDump.h"
#include "core/win/ProcessUtils.h"

namespace torvix::guard_platform {
namespace {

[[noreturn]] void DumpRelaunchAndExit(EXCEPTION_POINTERS* exception, const char* sourceTag) {
  WriteCrashDump(exception, sourceTag);
  if (CrashRelaunchEnabled()) LaunchSelf(false, "--crash_report");
  ::ExitProcess(0);
}

LONG WINAPI GuardFilter(EXCEPTION_POINTERS* exception) {
  const char* tag = CurrentGuardTag();
  if (tag == nullptr) return EXCEPTION_CONTINUE_SEARCH;  // unguarded threads crash as they always would
  DumpRelaunchAndExit(exception, tag);
}

// An exception that leaves a noexcept function inside a guarded body never reaches the
// guard's catch; std::terminate then runs here on the same thread.
[[noreturn]] void GuardTerminate() {
  const char* tag = CurrentGuardTag();
  if (tag != nullptr) DumpRelaunchAndExit(nullptr, tag);
  std::abort();
}

}  // namespace

void InstallCrashHandlers() {
  ::SetUnhandledExceptionFilter(&GuardFilter);
  std::set_terminate(&GuardTerminate);
}

void OnEscapedException(const char* sourceTag) { DumpRelaunchAndExit(nullptr, sourceTag); }

}  // namespace torvix::guard_platform

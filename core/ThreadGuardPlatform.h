// What the thread guard needs from the platform (core/win/ThreadGuard.cpp, and
// core/posix/ThreadGuard.cpp for the build host).
#pragma once

namespace torvix::guard_platform {

// Called once per process before the first guarded body runs.
void InstallCrashHandlers();

// A C++ exception left the body guarded with `sourceTag`. Does not return.
[[noreturn]] void OnEscapedException(const char* sourceTag);

}  // namespace torvix::guard_platform

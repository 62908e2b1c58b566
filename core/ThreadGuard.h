// The guard around every thread body and around the main function of every process.
//
// RunGuarded(tag, body) runs `body` on the calling thread. When anything escapes it (an
// access violation or other processor exception on Windows, or a C++ exception), the
// process writes a crash dump, logs "CRASH Report at <path>" at level Critical with `tag`
// as the source, starts a copy of itself with "--crash_report" and ends with exit code 0.
// The report roles call DisableCrashRelaunch first, so a crash there only dumps and ends.
//
// `tag` must be a text with static lifetime (a literal): the name of the guarded function's
// source file, e.g. "ThreadPool". Guards nest; the innermost tag of a thread is the one used.
// Threads that are not inside a guard keep the system's default crash behaviour.
//
// On the build host there are no dumps: an escaping exception is logged and aborts, so the
// sanitizer builds fail loudly.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace torvix {

void RunGuarded(const char* sourceTag, const std::function<void()>& body);

// A new thread that runs `body` inside RunGuarded(sourceTag, ...).
std::thread StartGuardedThread(const char* sourceTag, std::function<void()> body);

// The tag of the calling thread's innermost guard; nullptr outside every guard.
const char* CurrentGuardTag();

// No "--crash_report" copy is started after a crash from now on (the report roles).
void DisableCrashRelaunch();
bool CrashRelaunchEnabled();

inline constexpr const char* kCrashDumpVersion = "3.1";

struct CrashTime {
  int year, month, day, hour, minute, second;
};
// "<debugFolder>dumps\<version>-YYYYMMDD-HHMMSS-<pid>-<tid>.dmp"; debugFolder ends in "\".
std::string CrashDumpPath(const std::string& debugFolder, const CrashTime& time, uint32_t processId,
                          uint32_t threadId);

}  // namespace torvix

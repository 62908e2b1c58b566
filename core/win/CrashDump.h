// The crash dump written by the thread guard (core/ThreadGuard.h).
#pragma once

#include <windows.h>

namespace torvix {

// Writes a minidump (MiniDumpWithDataSegs) of this process into the per-user
// "debug\dumps" folder, named "3.1-YYYYMMDD-HHMMSS-<pid>-<tid>.dmp" from the local time and
// the calling thread, and logs "CRASH Report at <path>" (Critical) with `sourceTag` as the
// source. `exception` may be null (a C++ exception, whose context is gone). Folder or file
// failures do not stop it. Returns 1 (EXCEPTION_EXECUTE_HANDLER).
LONG WriteCrashDump(EXCEPTION_POINTERS* exception, const char* sourceTag);

}  // namespace torvix

#include "core/win/CrashDump.h"

#include <dbghelp.h>

#include <string>

#include "core/Log.h"
#include "core/ThreadGuard.h"
#include "core/win/AppFolders.h"
#include "core/win/FileSystem.h"
#include "core/win/WinHandle.h"
#include "core/win/WinText.h"

namespace torvix {

LONG WriteCrashDump(EXCEPTION_POINTERS* exception, const char* sourceTag) {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  std::string debugFolder;
  GetAppDataFilePath(debugFolder, false, "debug\\");  // creates "debug"; on failure the path stays relative
  CreateDirectories(false, debugFolder + "dumps");
  const CrashTime time{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
  const std::string path = CrashDumpPath(debugFolder, time, ::GetCurrentProcessId(), ::GetCurrentThreadId());

  UniqueHandle file(::CreateFileW(Utf8ToWideString(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                  nullptr));
  WriteLog(sourceTag, kLogCritical, "CRASH Report at %s", path.c_str());

  // The dump needs no symbols. A symbol handler opened here without walking the modules
  // keeps the dump writer from opening one that loads the debug information of every
  // module first (Wine's does, which takes many seconds).
  ::SymSetOptions(::SymGetOptions() | SYMOPT_DEFERRED_LOADS);
  ::SymInitializeW(::GetCurrentProcess(), nullptr, FALSE);
  MINIDUMP_EXCEPTION_INFORMATION info{};
  info.ThreadId = ::GetCurrentThreadId();
  info.ExceptionPointers = exception;
  info.ClientPointers = TRUE;
  ::MiniDumpWriteDump(::GetCurrentProcess(), ::GetCurrentProcessId(), file.Get(), MiniDumpWithDataSegs,
                      exception != nullptr ? &info : nullptr, nullptr, nullptr);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace torvix

// Torvix.exe: one executable, many processes; the first argument chooses the role.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "apps/win/Main.h"
#include "core/ThreadGuard.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (argv == nullptr) return 0;
  std::vector<std::wstring> args(argv, argv + count);
  ::LocalFree(argv);
  int result = 0;
  torvix::RunGuarded("Main", [&] { result = torvix::RunMode(args, instance); });
  return result;
}

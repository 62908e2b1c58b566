// Another program that holds a file open without sharing it, as an editor or a virus scanner
// may. Usage: FileHolder <file> <event name>
// Opens (or creates) the file for reading and writing with share mode 0, then sets the event
// "<event name>-held" and holds the file until "<event name>-release" is set, at most 60 s.
// Exit code 0; 2 for bad arguments, 3 when the file cannot be opened.
#include <windows.h>
#include <shellapi.h>

#include <string>

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr || argc != 3) return 2;
  const std::wstring name = argv[2];
  HANDLE held = ::CreateEventW(nullptr, TRUE, FALSE, (name + L"-held").c_str());
  HANDLE release = ::CreateEventW(nullptr, TRUE, FALSE, (name + L"-release").c_str());
  if (held == nullptr || release == nullptr) return 2;
  HANDLE file = ::CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  ::SetEvent(held);
  ::WaitForSingleObject(release, 60000);
  ::CloseHandle(file);
  ::CloseHandle(release);
  ::CloseHandle(held);
  return 0;
}

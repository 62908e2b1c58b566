// What a person at a simulated machine sees and does that is not a click or a key: run
// inside the machine's Wine prefix (WINEPREFIX=<prefix> DISPLAY=<its display> wine
// UiProbe.exe COMMAND ...), it reads windows of every process there, the clipboard and the
// process list, and ends or closes what it is told to. Clicks and typing are xdotool's, on
// the machine's display (scripts/lib/two-machines.sh).
//
// WINDOW names a visible top-level window by one or more "key=value" fields joined by ";":
//   title=TEXT  its title     class=NAME  its window class     has=ID  it holds a control
//   with that id (any depth), e.g. "has=102" (the main window), "title=Torvix - Sitzungen".
// CONTROL is a control id, or the class name of the window's first control of that class.
// Commands (answers on standard output, UTF-8, one line each unless said otherwise):
//   settings SERVER              writes the per-user settings.conf: SERVER as the control
//                                server, no proxy (the other settings stay)
//   desktop SECONDS              until a window can be made: Wine brings a machine's desktop
//                                up with its first window, which a loaded machine may not
//                                manage in time for a program that starts with several at once
//   monitors                     "left top right bottom" of every monitor, one a line
//   find WINDOW                  "<window handle> <process id>"
//   rect WINDOW [CONTROL]        the window's (or the control's) screen rectangle
//                                "left top right bottom"
//   client WINDOW                the window's client area in screen coordinates, the same way
//   text WINDOW CONTROL          the control's text (an edit field's, a button's, a status
//                                bar's first part)
//   tabs WINDOW                  the titles of the window's first tab control, one a line
//   wait-text WINDOW CONTROL TEXT SECONDS   until the control reads TEXT; prints what it read
//   wait-tab WINDOW TEXT SECONDS            until a tab is titled TEXT
//   wait-control WINDOW CONTROL SECONDS    until the control is shown and enabled (a
//                                button that can be clicked); prints its rectangle
//   wait-window WINDOW SECONDS / wait-gone WINDOW SECONDS
//   clip-set TEXT / clip-get     the clipboard's Unicode text
//   procs                        "<process id> <first argument>" of every Torvix.exe process
//                                ("-" for one started without arguments)
//   kill PID                     ends that process (exit code 1)
//   close WINDOW                 posts WM_CLOSE to the window
// Exit code 0 when it did or found what was asked, 1 when not (the wait ran out, no such
// window, ...), 2 on a usage error.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "core/win/WinHandle.h"
#include "core/win/WinText.h"
#include "tests/net/win/SettingsFileGuard.h"

namespace torvix {
namespace {

constexpr int kDone = 0;
constexpr int kNotFound = 1;
constexpr int kUsage = 2;

void Print(const std::string& line) {
  const std::string text = line + "\n";
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}
void Print(const std::wstring& line) { Print(WideToUtf8String(line)); }

std::string RectText(const RECT& r) {
  return std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) + " " +
         std::to_string(r.bottom);
}

std::wstring ClassOf(HWND window) {
  wchar_t name[256] = {};
  ::GetClassNameW(window, name, 256);
  return name;
}

// Text of a window of any process: WM_GETTEXT is carried across processes.
std::wstring TextOf(HWND window) {
  std::vector<wchar_t> buffer(32768);
  DWORD_PTR length = 0;
  if (!::SendMessageTimeoutW(window, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()), SMTO_NORMAL,
                             5000, &length)) {
    return {};
  }
  return std::wstring(buffer.data(), std::min<size_t>(length, buffer.size()));
}

struct WindowSpec {
  std::wstring title;
  std::wstring className;
  int has = -1;
  bool valid = true;
};

WindowSpec ParseSpec(const std::wstring& text) {
  WindowSpec spec;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(L';', start);
    if (end == std::wstring::npos) end = text.size();
    const std::wstring field = text.substr(start, end - start);
    const size_t eq = field.find(L'=');
    const std::wstring key = eq == std::wstring::npos ? L"" : field.substr(0, eq);
    const std::wstring value = eq == std::wstring::npos ? L"" : field.substr(eq + 1);
    if (key == L"title") {
      spec.title = value;
    } else if (key == L"class") {
      spec.className = value;
    } else if (key == L"has") {
      spec.has = _wtoi(value.c_str());
    } else {
      spec.valid = false;
    }
    start = end + 1;
  }
  return spec;
}

// The first control below `parent` (any depth) with the id, or of the class when `control`
// is no number.
HWND FindControl(HWND parent, const std::wstring& control) {
  struct Search {
    int id;
    std::wstring className;
    HWND found;
  } search{-1, {}, nullptr};
  if (!control.empty() && control.find_first_not_of(L"0123456789") == std::wstring::npos) {
    search.id = _wtoi(control.c_str());
  } else {
    search.className = control;
  }
  ::EnumChildWindows(
      parent,
      [](HWND child, LPARAM data) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(data);
        const bool match = s.id >= 0 ? ::GetDlgCtrlID(child) == s.id : _wcsicmp(ClassOf(child).c_str(), s.className.c_str()) == 0;
        if (!match) return TRUE;
        s.found = child;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND FindWindowBySpec(const WindowSpec& spec) {
  struct Search {
    const WindowSpec* spec;
    HWND found;
  } search{&spec, nullptr};
  ::EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(data);
        if (!::IsWindowVisible(window)) return TRUE;
        if (!s.spec->className.empty() && ClassOf(window) != s.spec->className) return TRUE;
        if (!s.spec->title.empty() && TextOf(window) != s.spec->title) return TRUE;
        if (s.spec->has >= 0 && FindControl(window, std::to_wstring(s.spec->has)) == nullptr) return TRUE;
        s.found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

template <typename Condition>
bool Within(double seconds, Condition condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Memory in another process for messages that carry a pointer the system does not carry
// across (tab items): allocated there, read back, freed.
class RemoteBuffer {
 public:
  RemoteBuffer(HWND owner, size_t size) : size_(size) {
    DWORD processId = 0;
    ::GetWindowThreadProcessId(owner, &processId);
    process_.Reset(::OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, processId));
    if (process_) address_ = ::VirtualAllocEx(process_.Get(), nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  }
  ~RemoteBuffer() {
    if (address_ != nullptr) ::VirtualFreeEx(process_.Get(), address_, 0, MEM_RELEASE);
  }
  RemoteBuffer(const RemoteBuffer&) = delete;
  RemoteBuffer& operator=(const RemoteBuffer&) = delete;
  void* Address() const { return address_; }
  bool Write(size_t offset, const void* bytes, size_t size) const {
    return offset + size <= size_ && ::WriteProcessMemory(process_.Get(), static_cast<char*>(address_) + offset, bytes, size, nullptr);
  }
  bool Read(size_t offset, void* bytes, size_t size) const {
    return offset + size <= size_ && ::ReadProcessMemory(process_.Get(), static_cast<char*>(address_) + offset, bytes, size, nullptr);
  }

 private:
  UniqueHandle process_;
  void* address_ = nullptr;
  size_t size_;
};

std::vector<std::wstring> TabTitles(HWND tabs) {
  std::vector<std::wstring> titles;
  constexpr size_t kTextUnits = 260;
  RemoteBuffer remote(tabs, sizeof(TCITEMW) + kTextUnits * sizeof(wchar_t));
  if (remote.Address() == nullptr) return titles;
  const LRESULT count = ::SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = reinterpret_cast<wchar_t*>(static_cast<char*>(remote.Address()) + sizeof(TCITEMW));
    item.cchTextMax = kTextUnits;
    const wchar_t nothing = 0;
    remote.Write(sizeof(TCITEMW), &nothing, sizeof nothing);
    if (!remote.Write(0, &item, sizeof item)) break;
    ::SendMessageW(tabs, TCM_GETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(remote.Address()));
    std::vector<wchar_t> text(kTextUnits + 1, 0);
    remote.Read(sizeof(TCITEMW), text.data(), kTextUnits * sizeof(wchar_t));
    titles.emplace_back(text.data());
  }
  return titles;
}

// The command line of another process, read from its process parameters.
std::wstring CommandLineOf(DWORD processId) {
  UniqueHandle process(::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId));
  if (!process) return {};
  using QueryProcess = NTSTATUS(WINAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
  const auto query = reinterpret_cast<QueryProcess>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
  PROCESS_BASIC_INFORMATION basic{};
  if (query == nullptr || query(process.Get(), ProcessBasicInformation, &basic, sizeof basic, nullptr) != 0) return {};
  PEB peb{};
  RTL_USER_PROCESS_PARAMETERS parameters{};
  if (!::ReadProcessMemory(process.Get(), basic.PebBaseAddress, &peb, sizeof peb, nullptr) ||
      !::ReadProcessMemory(process.Get(), peb.ProcessParameters, &parameters, sizeof parameters, nullptr)) {
    return {};
  }
  std::wstring line(parameters.CommandLine.Length / sizeof(wchar_t), L'\0');
  if (!::ReadProcessMemory(process.Get(), parameters.CommandLine.Buffer, line.data(), parameters.CommandLine.Length,
                           nullptr)) {
    return {};
  }
  return line;
}

// The first argument after the program's (quoted) path, "-" when there is none.
std::wstring FirstArgument(const std::wstring& commandLine) {
  int count = 0;
  LPWSTR* words = ::CommandLineToArgvW(commandLine.c_str(), &count);
  std::wstring first = L"-";
  if (words != nullptr && count > 1 && words[1][0] != L'\0') first = words[1];
  if (words != nullptr) ::LocalFree(words);
  return first;
}

bool SetClipboardText(const std::wstring& text) {
  // Another process may hold the clipboard for a moment (a clipboard listener reading it).
  if (!Within(5, [] { return ::OpenClipboard(nullptr) != 0; })) return false;
  ::EmptyClipboard();
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes);
  bool set = false;
  if (memory != nullptr) {
    std::memcpy(::GlobalLock(memory), text.c_str(), bytes);
    ::GlobalUnlock(memory);
    set = ::SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
    if (!set) ::GlobalFree(memory);
  }
  ::CloseClipboard();
  return set;
}

bool GetClipboardText(std::wstring& text) {
  if (!Within(5, [] { return ::OpenClipboard(nullptr) != 0; })) return false;
  bool found = false;
  if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* chars = static_cast<const wchar_t*>(::GlobalLock(data))) {
      text.assign(chars, wcsnlen(chars, ::GlobalSize(data) / sizeof(wchar_t)));
      found = true;
      ::GlobalUnlock(data);
    }
  }
  ::CloseClipboard();
  return found;
}

int Run(const std::vector<std::wstring>& args) {
  if (args.empty()) return kUsage;
  const std::wstring& command = args[0];
  const auto arg = [&](size_t i) { return i < args.size() ? args[i] : std::wstring(); };
  const auto seconds = [&](size_t i) { return _wtof(arg(i).c_str()); };
  const auto window = [&](size_t i) -> HWND {
    const WindowSpec spec = ParseSpec(arg(i));
    return spec.valid ? FindWindowBySpec(spec) : nullptr;
  };

  if (command == L"settings" && args.size() == 2) {
    return test::PointSettingsAt(WideToUtf8String(args[1])) ? kDone : kNotFound;
  }
  if (command == L"desktop" && args.size() == 2) {
    return Within(seconds(1), [] {
      HWND probe = ::CreateWindowExW(0, L"Static", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
      if (probe == nullptr) return false;
      ::DestroyWindow(probe);
      return true;
    }) ? kDone : kNotFound;
  }
  if (command == L"monitors" && args.size() == 1) {
    ::EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR, HDC, LPRECT r, LPARAM) -> BOOL {
          Print(RectText(*r));
          return TRUE;
        },
        0);
    return kDone;
  }
  if (command == L"find" && args.size() == 2) {
    HWND found = window(1);
    if (found == nullptr) return kNotFound;
    DWORD processId = 0;
    ::GetWindowThreadProcessId(found, &processId);
    char line[64];
    std::snprintf(line, sizeof line, "%llx %lu", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(found)),
                  processId);
    Print(std::string(line));
    return kDone;
  }
  if (command == L"rect" && (args.size() == 2 || args.size() == 3)) {
    HWND target = window(1);
    if (target != nullptr && args.size() == 3) target = FindControl(target, args[2]);
    RECT r{};
    if (target == nullptr || !::GetWindowRect(target, &r)) return kNotFound;
    Print(RectText(r));
    return kDone;
  }
  if (command == L"client" && args.size() == 2) {
    HWND target = window(1);
    RECT r{};
    if (target == nullptr || !::GetClientRect(target, &r)) return kNotFound;
    ::MapWindowPoints(target, nullptr, reinterpret_cast<POINT*>(&r), 2);
    Print(RectText(r));
    return kDone;
  }
  if (command == L"text" && args.size() == 3) {
    HWND target = window(1);
    if (target != nullptr) target = FindControl(target, args[2]);
    if (target == nullptr) return kNotFound;
    Print(TextOf(target));
    return kDone;
  }
  if (command == L"wait-text" && args.size() == 5) {
    std::wstring last;
    const bool became = Within(seconds(4), [&] {
      HWND target = window(1);
      if (target != nullptr) target = FindControl(target, args[2]);
      last = target != nullptr ? TextOf(target) : L"";
      return target != nullptr && last == args[3];
    });
    Print(last);
    return became ? kDone : kNotFound;
  }
  if (command == L"tabs" && args.size() == 2) {
    HWND target = window(1);
    if (target != nullptr) target = FindControl(target, WC_TABCONTROLW);
    if (target == nullptr) return kNotFound;
    for (const std::wstring& title : TabTitles(target)) Print(title);
    return kDone;
  }
  if (command == L"wait-tab" && args.size() == 4) {
    std::vector<std::wstring> last;
    const bool found = Within(seconds(3), [&] {
      HWND target = window(1);
      if (target != nullptr) target = FindControl(target, WC_TABCONTROLW);
      last = target != nullptr ? TabTitles(target) : std::vector<std::wstring>();
      for (const std::wstring& title : last) {
        if (title == args[2]) return true;
      }
      return false;
    });
    for (const std::wstring& title : last) Print(title);
    return found ? kDone : kNotFound;
  }
  if (command == L"wait-control" && args.size() == 4) {
    RECT r{};
    const bool ready = Within(seconds(3), [&] {
      HWND target = window(1);
      if (target != nullptr) target = FindControl(target, args[2]);
      return target != nullptr && ::IsWindowVisible(target) && ::IsWindowEnabled(target) && ::GetWindowRect(target, &r);
    });
    if (ready) Print(RectText(r));
    return ready ? kDone : kNotFound;
  }
  if (command == L"wait-window" && args.size() == 3) {
    return Within(seconds(2), [&] { return window(1) != nullptr; }) ? kDone : kNotFound;
  }
  if (command == L"wait-gone" && args.size() == 3) {
    return Within(seconds(2), [&] { return window(1) == nullptr; }) ? kDone : kNotFound;
  }
  if (command == L"clip-set" && args.size() == 2) return SetClipboardText(args[1]) ? kDone : kNotFound;
  if (command == L"clip-get" && args.size() == 1) {
    std::wstring text;
    if (!GetClipboardText(text)) return kNotFound;
    Print(text);
    return kDone;
  }
  if (command == L"procs" && args.size() == 1) {
    UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL ok = ::Process32FirstW(snapshot.Get(), &entry); ok; ok = ::Process32NextW(snapshot.Get(), &entry)) {
      if (_wcsicmp(entry.szExeFile, L"Torvix.exe") != 0) continue;
      Print(std::to_wstring(entry.th32ProcessID) + L" " + FirstArgument(CommandLineOf(entry.th32ProcessID)));
    }
    return kDone;
  }
  if (command == L"kill" && args.size() == 2) {
    UniqueHandle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(_wtoi(args[1].c_str()))));
    if (!process || !::TerminateProcess(process.Get(), 1)) return kNotFound;
    ::WaitForSingleObject(process.Get(), 10000);
    return kDone;
  }
  if (command == L"close" && args.size() == 2) {
    HWND target = window(1);
    return target != nullptr && ::PostMessageW(target, WM_CLOSE, 0, 0) ? kDone : kNotFound;
  }
  return kUsage;
}

}  // namespace
}  // namespace torvix

int main() {
  int count = 0;
  LPWSTR* words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::wstring> args;
  for (int i = 1; words != nullptr && i < count; ++i) args.emplace_back(words[i]);
  if (words != nullptr) ::LocalFree(words);
  const int result = torvix::Run(args);
  if (result == torvix::kUsage) std::fprintf(stderr, "UiProbe: unknown command or wrong arguments (see UiProbe.cpp)\n");
  return result;
}

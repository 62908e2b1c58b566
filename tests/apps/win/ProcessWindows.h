// The windows of another process as a test drives them: controls found by id or text,
// texts and states read through messages with a bound, tab rectangles read through memory
// of that process, clicks and typing as a user gives them (SendInput), message boxes found
// and answered.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/win/WinHandle.h"
#include "tests/apps/win/ChannelServiceProcess.h"
#include "tests/apps/win/TorvixProcess.h"
#include "tests/apps/win/WindowShots.h"
#include "tests/ui/display/InputDriver.h"

namespace torvix::test {

// Every descendant of `root` (any depth), in z-order per parent.
inline std::vector<HWND> Descendants(HWND root) {
  std::vector<HWND> all;
  ::EnumChildWindows(
      root,
      [](HWND child, LPARAM data) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(data)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  return all;
}

inline std::wstring ClassOf(HWND window) {
  wchar_t name[64] = {};
  ::GetClassNameW(window, name, 64);
  return name;
}

// The descendant with this control id (the first one), or empty.
inline HWND ControlById(HWND root, int id) {
  for (HWND child : Descendants(root)) {
    if (::GetDlgCtrlID(child) == id) return child;
  }
  return nullptr;
}

// The descendant with exactly this text, or empty.
inline HWND ControlByText(HWND root, const std::wstring& text) {
  for (HWND child : Descendants(root)) {
    if (WindowTextOf(child) == text) return child;
  }
  return nullptr;
}

// A shown top-level window of the process of this class and title (either may be empty:
// any), once there is one (bounded wait); empty otherwise.
inline HWND WaitForShownTopLevel(DWORD processId, const wchar_t* className, const wchar_t* title,
                                 std::chrono::milliseconds limit) {
  HWND found = nullptr;
  WaitUntil(
      [&] {
        for (HWND w = ::FindWindowExW(nullptr, nullptr, className, title); w != nullptr;
             w = ::FindWindowExW(nullptr, w, className, title)) {
          DWORD pid = 0;
          ::GetWindowThreadProcessId(w, &pid);
          if (pid == processId && ::IsWindowVisible(w)) found = w;
        }
        return found != nullptr;
      },
      limit);
  return found;
}

// The top-level window of the process with this title, once it is shown.
inline HWND WaitForShownWindow(DWORD processId, const std::wstring& title,
                               std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  return WaitForShownTopLevel(processId, nullptr, title.c_str(), limit);
}

// Waits until the window's thread has handled what was sent and posted to it before, and
// its process waits for input again (input is taken after sent and posted messages).
inline void Settle(HWND window) {
  DWORD_PTR ignored = 0;
  DWORD pid = 0;
  ::GetWindowThreadProcessId(window, &pid);
  UniqueHandle process(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid));
  for (int round = 0; round < 2; ++round) {
    if (process) ::WaitForInputIdle(process.Get(), 5000);
    ::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &ignored);
  }
}

inline LRESULT SendBounded(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
  DWORD_PTR result = 0;
  ::SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL, 5000, &result);
  return static_cast<LRESULT>(result);
}

inline bool IsChecked(HWND button) { return SendBounded(button, BM_GETCHECK) == BST_CHECKED; }

inline void ClickControl(HWND control) {
  RECT r{};
  ::GetWindowRect(control, &r);
  ClickAt((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  Settle(control);
}

// The control that has the keyboard focus in the window's thread.
inline HWND FocusOf(HWND window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  return ::GetGUIThreadInfo(::GetWindowThreadProcessId(window, nullptr), &info) ? info.hwndFocus : nullptr;
}

// Clicks into the field and empties it as a user does: all selected, then Delete. The click
// is taken (the field has the focus) before the selection, which the click would undo.
inline void ClickAndEmpty(HWND field) {
  ClickControl(field);
  WaitUntil([&] { return FocusOf(field) == field; }, std::chrono::seconds(5));
  for (int attempt = 0; attempt < 3 && !WindowTextOf(field).empty(); ++attempt) {
    ::Sleep(100);
    SendBounded(field, EM_SETSEL, 0, -1);
    TapKey(VK_DELETE);
    WaitUntil([&] { return WindowTextOf(field).empty(); }, std::chrono::seconds(2));
  }
}

// Clicks into the field, empties it and types `text`.
inline void TypeOver(HWND field, const std::wstring& text) {
  ClickAndEmpty(field);
  if (!text.empty()) TypeText(text);
  WaitUntil([&] { return WindowTextOf(field) == text; }, std::chrono::seconds(10));
  Settle(field);
}

// Puts `text` on the clipboard, empties the field and pastes the text into it with Ctrl+V.
inline void PasteOver(HWND field, const std::wstring& text) {
  if (::OpenClipboard(nullptr)) {
    ::EmptyClipboard();
    const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    if (HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes)) {
      std::memcpy(::GlobalLock(memory), text.c_str(), bytes);
      ::GlobalUnlock(memory);
      if (::SetClipboardData(CF_UNICODETEXT, memory) == nullptr) ::GlobalFree(memory);
    }
    ::CloseClipboard();
  }
  ClickAndEmpty(field);
  Key(VK_CONTROL, true);
  TapKey('V');
  Key(VK_CONTROL, false);
  WaitUntil([&] { return !WindowTextOf(field).empty(); }, std::chrono::seconds(5));
  Settle(field);
}

// The rectangle (screen pixels) of tab `index` of a tab control of another process.
inline RECT TabRect(HWND tabs, int index) {
  RECT rect{};
  DWORD pid = 0;
  ::GetWindowThreadProcessId(tabs, &pid);
  HANDLE process = ::OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
  if (process == nullptr) return rect;
  void* remote = ::VirtualAllocEx(process, nullptr, sizeof rect, MEM_COMMIT, PAGE_READWRITE);
  if (remote != nullptr) {
    if (SendBounded(tabs, TCM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(remote)) != 0) {
      ::ReadProcessMemory(process, remote, &rect, sizeof rect, nullptr);
      ::MapWindowPoints(tabs, HWND_DESKTOP, reinterpret_cast<POINT*>(&rect), 2);
    }
    ::VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  }
  ::CloseHandle(process);
  return rect;
}

inline void ClickTab(HWND tabs, int index) {
  const RECT r = TabRect(tabs, index);
  ClickAt((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  Settle(tabs);
}

// A message box ("#32770") of the process, once shown, or empty.
inline HWND WaitForMessageBox(DWORD processId, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  return WaitForShownTopLevel(processId, L"#32770", nullptr, limit);
}

// The texts of a message box's static children (its message).
inline std::wstring MessageBoxText(HWND box) {
  std::wstring text;
  for (HWND child : Descendants(box)) {
    if (_wcsicmp(ClassOf(child).c_str(), L"Static") == 0) text += WindowTextOf(child);
  }
  return text;
}

// One Torvix.exe started by the test, with its log lines from its start on. The destructor
// closes its windows (WM_CLOSE to each top-level window) and waits for it, bounded.
class RunningTorvix {
 public:
  explicit RunningTorvix(const std::vector<std::string>& args) {
    mark_ = LogMark();
    process_ = ChildProcess::Start(TorvixExe(), args);
    if (process_) handle_.Reset(::OpenProcess(SYNCHRONIZE, FALSE, process_->Id()));
  }
  ~RunningTorvix() {
    if (!process_) return;
    if (!Ended(0)) {
      for (HWND w = ::GetTopWindow(nullptr); w != nullptr; w = ::GetWindow(w, GW_HWNDNEXT)) {
        DWORD pid = 0;
        ::GetWindowThreadProcessId(w, &pid);
        if (pid == Id()) ::PostMessageW(w, WM_CLOSE, 0, 0);
      }
    }
    process_->Wait(10000);
  }
  RunningTorvix(const RunningTorvix&) = delete;
  RunningTorvix& operator=(const RunningTorvix&) = delete;

  bool Started() const { return process_ != nullptr; }
  uint32_t Id() const { return process_ ? process_->Id() : 0; }
  // Whether it ended within `ms` (left running otherwise).
  bool Ended(DWORD ms) const { return handle_ && ::WaitForSingleObject(handle_.Get(), ms) == WAIT_OBJECT_0; }
  // Its exit code once ended (waits at most `ms`), -1 otherwise.
  int ExitCode(DWORD ms) { return Ended(ms) ? process_->Wait(0) : -1; }
  void Kill() { process_->Kill(); }
  HWND Window(const std::wstring& title) const { return WaitForShownWindow(Id(), title); }
  std::string Log() const {
    std::string all;
    for (const std::string& line : LinesOf(Id(), mark_)) all += line + "\n";
    return all;
  }
  bool Crashed() const { return Log().find("CRASH Report") != std::string::npos; }

 private:
  std::unique_ptr<ChildProcess> process_;
  UniqueHandle handle_;
  size_t mark_ = 0;
};

}  // namespace torvix::test

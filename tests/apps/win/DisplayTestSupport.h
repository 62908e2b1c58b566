// Helpers for the tests of the on-screen display: screens of the test's own, a listener that
// records what the display asks for, message pumping with a bound, clicks on a control and
// QR codes read back from a screenshot by zbarimg (a host program, started through bash).
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/win/DisplayWindow.h"
#include "platform/IScreenIntegrator.h"
#include "tests/support/TestSupport.h"

namespace torvix::test {

// Screens the test sets; the display enumerates them like the real ones.
class FakeScreens final : public IScreenIntegrator {
 public:
  explicit FakeScreens(std::shared_ptr<std::vector<ScreenInfo>> screens) : screens_(std::move(screens)) {}
  void EnumerateScreens(int) override { ++enumerations; }
  std::vector<ScreenInfo> GetScreens() const override { return *screens_; }
  int enumerations = 0;

 private:
  std::shared_ptr<std::vector<ScreenInfo>> screens_;
};

struct ListenerCall {
  std::string what;  // "accept", "accept-admin", "decline", "end", "reverse", "monitor"
  uint64_t sessionId = 0;
  uint32_t monitor = 0;
};

class RecordingListener final : public DisplayWindowListener {
 public:
  void AcceptSession(uint64_t id, bool admin) override { calls.push_back({admin ? "accept-admin" : "accept", id}); }
  void DeclineSession(uint64_t id) override { calls.push_back({"decline", id}); }
  void EndSession(uint64_t id) override { calls.push_back({"end", id}); }
  void ReverseDirection(uint64_t id) override { calls.push_back({"reverse", id}); }
  void SelectMonitor(uint64_t id, uint32_t monitor) override { calls.push_back({"monitor", id, monitor}); }
  std::vector<ListenerCall> calls;
};

// Dispatches this thread's messages until `done` holds or `limitMs` pass; true when it held.
inline bool PumpUntil(const std::function<bool()>& done, int limitMs = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
}
inline void PumpFor(int ms) {
  PumpUntil([] { return false; }, ms);
}

inline RECT ScreenRectOf(HWND window) {
  RECT r{};
  ::GetWindowRect(window, &r);
  return r;
}

// The visible child with this control id somewhere under `root`.
inline HWND FindVisibleControl(HWND root, int id) {
  struct Search {
    int id;
    HWND found;
  } search{id, nullptr};
  ::EnumChildWindows(
      root,
      [](HWND child, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        if (::GetDlgCtrlID(child) == s->id && ::IsWindowVisible(child)) {
          s->found = child;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The test run's folder (a host folder) as Wine shows it on drive Z:.
inline std::string RunFolderOnZ() {
  const char* run = std::getenv("TORVIX_RUN_DIR");
  std::string folder = std::string("Z:") + (run != nullptr && *run == '/' ? run : "/tmp");
  for (char& c : folder) {
    if (c == '/') c = '\\';
  }
  return folder;
}

// Runs a shell line on the host and returns what it printed (stdout and stderr). A host
// program started from Wine runs on its own, so the line's end is told by a marker file.
inline std::string RunHostShell(const std::string& line) {
  const std::string stem = RunFolderOnZ() + "\\host-" + UniqueStem();
  std::string unixStem = stem.substr(2);
  for (char& c : unixStem) {
    if (c == '\\') c = '/';
  }
  WriteFileBytes(stem + ".sh", "exec >'" + unixStem + ".out' 2>&1\n" + line + "\ntouch '" + unixStem + ".done'\n");
  auto process = ChildProcess::Start("Z:\\usr\\bin\\bash", {unixStem + ".sh"});
  if (!process) return "(bash did not start)";
  const std::string done = stem + ".done";
  for (int i = 0; i < 3000 && ::GetFileAttributesA(done.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) ::Sleep(10);
  process->Wait(10000);
  return ReadFileBytes(stem + ".out");
}

// The text of the QR code in a PNG file kept under a Wine path on drive Z:, as zbarimg reads
// it; empty when it finds none.
inline std::string DecodeQrFile(const std::string& windowsPath) {
  if (windowsPath.size() < 3) return {};
  std::string unix = windowsPath.substr(2);
  for (char& c : unix) {
    if (c == '\\') c = '/';
  }
  std::string text = RunHostShell("/usr/bin/zbarimg --raw -q '" + unix + "' 2>/dev/null");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Clicks the middle of a window with xdotool, as a user's pointer would.
inline void ClickWithXdotool(HWND window) {
  const RECT r = ScreenRectOf(window);
  const int x = (r.left + r.right) / 2;
  const int y = (r.top + r.bottom) / 2;
  RunHostShell("/usr/bin/xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
}

// The first direct child of `parent` whose class has this name (compared by name: a class of
// another process's activation context has an atom of its own).
inline HWND ChildOfClass(HWND parent, const wchar_t* className) {
  for (HWND child = ::GetWindow(parent, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
    wchar_t name[64] = {};
    ::GetClassNameW(child, name, 64);
    if (_wcsicmp(name, className) == 0) return child;
  }
  return nullptr;
}

// A top-level window of the process with exactly this class and title (visible or not);
// empty when there is none.
inline HWND FindProcessWindow(DWORD processId, const std::wstring& className, const std::wstring& title) {
  struct Search {
    DWORD pid;
    const std::wstring* className;
    const std::wstring* title;
    HWND found;
  } search{processId, &className, &title, nullptr};
  ::EnumWindows(
      [](HWND w, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        DWORD pid = 0;
        ::GetWindowThreadProcessId(w, &pid);
        wchar_t cls[64] = {}, text[64] = {};
        ::GetClassNameW(w, cls, 64);
        ::GetWindowTextW(w, text, 64);
        if (pid != s->pid || *s->className != cls || *s->title != text) return TRUE;
        s->found = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace torvix::test

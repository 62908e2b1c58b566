// The updater's window on the screen, with steps of the test's own that wait to be let on:
// the status of each step, the window closed by the worker when the update ends (also when it
// fails at once), the update running on after the window was closed early, and a session end
// refused meanwhile. The mutex name and the settings file are the test's own.
#include "maintenance/win/UpdatingApplication.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "core/win/WinHandle.h"
#include "core/win/WinText.h"
#include "tests/apps/win/WindowShots.h"
#include "tests/support/RecordingLauncher.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/win/ToolkitSetup.h"
#include "ui/Units.h"

namespace torvix {
namespace {

ConfigSeams FileSeams(const std::string& path) {
  ConfigSeams seams;
  seams.filePath = path;
  return seams;
}

using namespace std::chrono_literals;

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    ::Sleep(20);
  }
  return true;
}

HWND ChildOfClass(HWND parent, const wchar_t* className) {
  for (HWND child = ::GetWindow(parent, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
    wchar_t name[64] = {};
    ::GetClassNameW(child, name, 64);
    if (_wcsicmp(name, className) == 0) return child;
  }
  return nullptr;
}

// The updater's shown window of this process, once there is one.
HWND FindUpdaterWindow(std::chrono::milliseconds limit) {
  HWND found = nullptr;
  WaitUntil(
      [&] {
        for (HWND w = ::FindWindowExW(nullptr, nullptr, L"TorvixWindow", L"Torvix v3.1"); w != nullptr;
             w = ::FindWindowExW(nullptr, w, L"TorvixWindow", L"Torvix v3.1")) {
          DWORD pid = 0;
          ::GetWindowThreadProcessId(w, &pid);
          if (pid == ::GetCurrentProcessId() && ::IsWindowVisible(w)) found = w;
        }
        return found != nullptr;
      },
      limit);
  return found;
}

LRESULT SendBounded(HWND window, UINT message) {
  DWORD_PTR result = 0;
  ::SendMessageTimeoutW(window, message, 0, 0, SMTO_NORMAL, 5000, &result);
  return static_cast<LRESULT>(result);
}

// Each step waits for its event (bounded), then gives its result.
class GatedSteps final : public IUpdateSteps {
 public:
  GatedSteps(int downloadResult, int installResult) : downloadResult_(downloadResult), installResult_(installResult) {}
  int Download(const std::string&) override {
    ::WaitForSingleObject(downloadGo_.Get(), 30000);
    ++downloads;
    return downloadResult_;
  }
  int Install(const std::string&) override {
    ::WaitForSingleObject(installGo_.Get(), 30000);
    ++installs;
    return installResult_;
  }
  void LetDownloadEnd() { ::SetEvent(downloadGo_.Get()); }
  void LetInstallEnd() { ::SetEvent(installGo_.Get()); }
  std::atomic<int> downloads{0};
  std::atomic<int> installs{0};

 private:
  const int downloadResult_;
  const int installResult_;
  UniqueHandle downloadGo_{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  UniqueHandle installGo_{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

// The updater runs on the test's thread, as on its process's main thread; a helper thread
// plays the user and the steps' progress and notes what it saw, and closes a window that
// would otherwise stay, so that a failing test never hangs.
class UpdatingWindowShown : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(test::PrepareToolkit()); }

  void RunUpdaterWith(IUpdateSteps& steps, const std::function<void()>& helper) {
    UpdaterSeams seams;
    seams.mutexName = L"TorvixUpdateWindowTest-" + std::to_wstring(::GetCurrentProcessId());
    seams.steps = &steps;
    seams.client.folder = Utf8ToWideString(scratch_.Path());
    seams.config.filePath = scratch_.File("settings.conf");
    seams.stopBackgroundProcess = false;
    returned_ = false;
    std::thread helping([&] {
      helper();
      // A window still there after its update ended stays for good: close it.
      if (!WaitUntil([&] { return returned_.load(); }, 15s)) {
        stayed_ = true;
        if (HWND window = FindUpdaterWindow(0ms)) ::PostMessageW(window, WM_CLOSE, 0, 0);
      }
    });
    RunUpdater(::GetModuleHandleW(nullptr), {false, "/u/new.exe", "Torvix.exe"}, seams);
    returned_ = true;
    helping.join();
  }
  static std::wstring Status(HWND window) { return test::WindowTextOf(ChildOfClass(window, L"Static")); }
  static bool StatusBecomes(HWND window, const wchar_t* text) {
    return WaitUntil([&] { return Status(window) == text; }, 10s);
  }
  std::string Flags() {
    GlobalConfig config(false, FileSeams(scratch_.File("settings.conf")));
    config.Load();
    return std::to_string(config.justUpdated) + " " + std::to_string(config.justUpdateFailed);
  }

  test::ScratchDir scratch_;
  test::RecordingLauncher launcher_;
  ScopedProcessLauncher scoped_{launcher_};
  std::atomic<bool> returned_{false};
  std::atomic<bool> stayed_{false};
};

TEST_F(UpdatingWindowShown, ShowsEachStepAndClosesWhenTheUpdateEnds) {
  GatedSteps steps(kUpdateDone, kUpdateDone);
  struct Seen {
    bool window = false;
    LONG width = 0, height = 0;
    LONG_PTR style = 0;
    bool downloading = false, installing = false;
    LRESULT endSession = -1;
    bool gone = false;
  } seen;
  RunUpdaterWith(steps, [&] {
    HWND window = FindUpdaterWindow(10s);
    seen.window = window != nullptr;
    if (window == nullptr) return;
    RECT outer{};
    ::GetWindowRect(window, &outer);
    seen.width = outer.right - outer.left;
    seen.height = outer.bottom - outer.top;
    seen.style = ::GetWindowLongPtrW(window, GWL_STYLE);
    seen.downloading = StatusBecomes(window, L"Update wird heruntergeladen ...");
    test::KeepWindowShot(window, "updater-downloading");
    // Windows must not end the session while the executable is being replaced.
    seen.endSession = SendBounded(window, WM_QUERYENDSESSION);
    steps.LetDownloadEnd();
    seen.installing = StatusBecomes(window, L"Update wird installiert ...");
    test::KeepWindowShot(window, "updater-installing");
    steps.LetInstallEnd();
    seen.gone = WaitUntil([&] { return !::IsWindow(window); }, 10s);
  });
  ASSERT_TRUE(seen.window);
  const UINT dpi = test::ScreenDpi();
  EXPECT_EQ(seen.width, UnitsToPixels(380, dpi));
  EXPECT_EQ(seen.height, UnitsToPixels(240, dpi));
  EXPECT_EQ(seen.style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX), WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX);
  EXPECT_EQ(seen.style & (WS_THICKFRAME | WS_MAXIMIZEBOX), 0);
  EXPECT_TRUE(seen.downloading);
  EXPECT_TRUE(seen.installing);
  EXPECT_EQ(seen.endSession, 0);
  EXPECT_TRUE(seen.gone);
  EXPECT_FALSE(stayed_) << "the window stayed after the update ended";
  EXPECT_EQ(Flags(), "1 0");
  const auto launches = launcher_.Launches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].program, scratch_.File("Torvix.exe"));
  EXPECT_EQ(launches[0].arguments, "--local_service");
}

// The worker may end before the window has even been drawn: the window goes all the same,
// every time, and the program is started again with the failure noted.
TEST_F(UpdatingWindowShown, AnUpdateThatFailsAtOnceClosesTheWindowEveryTime) {
  int stayed = 0;
  for (int round = 1; round <= 20; ++round) {
    GatedSteps steps(kUpdateConnectionFailed, kUpdateDone);
    steps.LetDownloadEnd();
    stayed_ = false;
    RunUpdaterWith(steps, [] {});
    if (stayed_) ++stayed;
    EXPECT_EQ(steps.installs, 0);
  }
  EXPECT_EQ(stayed, 0) << "rounds whose window stayed";
  EXPECT_EQ(Flags(), "0 1");
  EXPECT_EQ(launcher_.Launches().size(), 20u);
}

// Closing the window ends only the window: the update runs to its end before the program
// starts again.
TEST_F(UpdatingWindowShown, ClosedEarlyTheUpdateStillRunsToItsEnd) {
  GatedSteps steps(kUpdateDone, kUpdateFileFailed);
  bool closed = false, returnedEarly = true;
  size_t launchedEarly = 1;
  RunUpdaterWith(steps, [&] {
    HWND window = FindUpdaterWindow(10s);
    if (window != nullptr) {
      ::PostMessageW(window, WM_CLOSE, 0, 0);
      closed = WaitUntil([&] { return !::IsWindow(window); }, 10s);
    }
    ::Sleep(500);
    returnedEarly = returned_;
    launchedEarly = launcher_.Launches().size();
    steps.LetDownloadEnd();
    steps.LetInstallEnd();
  });
  EXPECT_TRUE(closed);
  EXPECT_FALSE(returnedEarly) << "the updater ended before its update";
  EXPECT_EQ(launchedEarly, 0u);
  EXPECT_EQ(steps.installs, 1);
  EXPECT_EQ(Flags(), "0 1");
  EXPECT_EQ(launcher_.Launches().size(), 1u);
}

}  // namespace
}  // namespace torvix

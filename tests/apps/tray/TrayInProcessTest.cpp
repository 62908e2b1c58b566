// The tray in this process against tests/fakes/ChannelService as the background process, its
// starts recorded instead of made, so that the elevation of each start shows (Wine runs
// every process elevated). The icon is Wine's, clicked through xdotool.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "apps/win/TrayApplication.h"
#include "core/win/ProcessUtils.h"
#include "tests/apps/tray/WineTray.h"
#include "tests/apps/win/TorvixProcess.h"
#include "tests/apps/win/WindowShots.h"

namespace torvix {
namespace {

using namespace std::chrono_literals;

// Records every start ("<arguments>" and " runas" when elevated) and, for the settings, whether
// the background process had already taken the open-settings record when it came.
class WatchingLauncher final : public IProcessLauncher {
 public:
  explicit WatchingLauncher(const test::ChannelServiceProcess& service) : service_(service) {}
  bool LaunchSelf(bool elevate, const std::string& arguments) override {
    std::lock_guard lock(mutex_);
    starts_.push_back(arguments + (elevate ? " runas" : ""));
    if (arguments == "--settings") openTakenFirst_ = !service_.Lines("open ").empty();
    return true;
  }
  void RunSelfAndWait(const std::string&) override {}
  bool LaunchInConsoleSession(bool, const std::wstring&, const std::string&) override { return false; }
  bool StartSessionProcessAsSystem() override { return false; }

  std::vector<std::string> Starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
  }
  bool OpenTakenFirst() const {
    std::lock_guard lock(mutex_);
    return openTakenFirst_;
  }

 private:
  const test::ChannelServiceProcess& service_;
  mutable std::mutex mutex_;
  std::vector<std::string> starts_;
  bool openTakenFirst_ = false;
};

// TrayApplication::Run on a thread of its own (its UI thread), ended by closing its window.
class TrayThread {
 public:
  explicit TrayThread(ITrayIconShell& shell) : tray_(shell) {
    thread_ = std::thread([this] {
      tray_.Run(::GetModuleHandleW(nullptr));
      ended_ = true;
    });
  }
  ~TrayThread() { Stop(); }
  // The hidden window once it exists (bounded wait).
  HWND Window() {
    test::WaitUntil([&] { return tray_.Window() != nullptr || ended_; }, 20s);
    return tray_.Window();
  }
  bool Ended() const { return ended_; }
  void Stop() {
    if (!thread_.joinable()) return;
    if (HWND window = tray_.Window()) ::PostMessageW(window, WM_CLOSE, 0, 0);
    thread_.join();
  }

 private:
  TrayApplication tray_;
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

class TrayInProcess : public ::testing::TestWithParam<bool> {
 protected:
  TrayInProcess()
      : service_(GetParam() ? std::vector<std::string>{"--global"} : std::vector<std::string>{}), launcher_(service_) {}
  void SetUp() override { ASSERT_TRUE(service_.Listening()) << service_.Output(); }
  void TearDown() override {
    tray_.reset();
    // The icon goes with the tray.
    EXPECT_TRUE(test::WaitForIcons(0, 10s));
  }
  // The tray is up, connected and its one icon shown; the icon's window.
  HWND StartTray(ITrayIconShell& shell = SystemTrayIconShell()) {
    tray_ = std::make_unique<TrayThread>(shell);
    if (tray_->Window() == nullptr) return nullptr;
    if (service_.WaitLine("accepted type=7").empty()) return nullptr;
    if (!test::WaitForIcons(1)) return nullptr;
    return test::TrayIcons().front();
  }

  test::ChannelServiceProcess service_;
  WatchingLauncher launcher_;
  ScopedProcessLauncher scopedLauncher_{launcher_};
  std::unique_ptr<TrayThread> tray_;
};

TEST_P(TrayInProcess, ADoubleClickOpensTheMainWindowOnceAndSlowClicksDoNothing) {
  HWND icon = StartTray();
  ASSERT_NE(icon, nullptr) << service_.Output();
  test::XdotoolAt(test::CentreOf(icon), "click --repeat 2 --delay 60 1");
  EXPECT_TRUE(test::WaitUntil([&] { return !launcher_.Starts().empty(); }, 10s));
  ::Sleep(500);
  EXPECT_EQ(launcher_.Starts(), std::vector<std::string>{"--app"});

  // Two clicks further apart than the double-click time are two single clicks.
  test::XdotoolAt(test::CentreOf(icon), "click 1");
  ::Sleep(::GetDoubleClickTime() + 300);
  test::XdotoolAt(test::CentreOf(icon), "click 1");
  ::Sleep(1000);
  EXPECT_EQ(launcher_.Starts(), std::vector<std::string>{"--app"});
}

// Each item of the menu, opened at the pointer, starts its process; with the Windows service
// the two that need administrator rights ask for them. "Globale Einstellungen" first hands
// the background process the wish to open the proxy page.
TEST_P(TrayInProcess, EveryMenuItemStartsItsProcess) {
  const bool service = GetParam();
  HWND icon = StartTray();
  ASSERT_NE(icon, nullptr) << service_.Output();
  struct Item {
    int position;  // in the menu, the separator counted
    std::string start;
  };
  const Item items[] = {{0, "--app"},
                        {1, "--local_settings"},
                        {2, service ? "--settings runas" : "--settings"},
                        {4, service ? "--exit runas" : "--exit"}};
  std::vector<std::string> expected;
  for (const Item& item : items) {
    const POINT at = test::CentreOf(icon);
    test::XdotoolAt(at, "click 3");
    HWND menu = test::WaitForMenu();
    ASSERT_NE(menu, nullptr) << "no menu after a right click on the icon";
    const RECT r = test::ScreenRectOf(menu);
    // Near the top left of the screen the menu drops down and to the right of the pointer.
    EXPECT_LE(std::abs(r.left - at.x), 2) << r.left << " " << at.x;
    EXPECT_LE(std::abs(r.top - at.y), 2) << r.top << " " << at.y;
    if (item.position == 0 && !service) test::KeepWindowShot(menu, "tray-menu");
    const size_t before = launcher_.Starts().size();
    ASSERT_TRUE(test::ChooseMenuItem(menu, item.position));
    ASSERT_TRUE(test::WaitUntil([&] { return launcher_.Starts().size() == before + 1; }, 10s)) << item.start;
    expected.push_back(item.start);
    EXPECT_TRUE(test::WaitUntil([] { return test::ShownMenu() == nullptr; }, 5s));
  }
  EXPECT_EQ(launcher_.Starts(), expected);
  EXPECT_EQ(service_.Lines("open ").size(), 1u) << service_.Output();
  const std::string open = service_.WaitLine("open ");
  EXPECT_NE(open.find(" alias=0 proxy=1"), std::string::npos) << open;
  EXPECT_TRUE(launcher_.OpenTakenFirst());
}

// A point left of the screen (a monitor left of the primary one has negative coordinates)
// keeps its sign: the menu opens at the left edge, not at the far right.
// What does not depend on the kind of background process, with the local one.
class TrayInProcessLocal : public TrayInProcess {};

TEST_P(TrayInProcessLocal, AMenuLeftOfThePrimaryScreenOpensAtItsLeftEdge) {
  ASSERT_NE(StartTray(), nullptr) << service_.Output();
  ::PostMessageW(tray_->Window(), kTrayIconMessage, MAKEWPARAM(static_cast<WORD>(-50), 100),
                 MAKELPARAM(WM_CONTEXTMENU, 0));
  HWND menu = test::WaitForMenu();
  ASSERT_NE(menu, nullptr);
  const RECT r = test::ScreenRectOf(menu);
  EXPECT_EQ(r.left, 0);
  EXPECT_LT(r.right, ::GetSystemMetrics(SM_CXSCREEN) / 2);
  // Closed as a user does: a click elsewhere.
  test::XdotoolAt(POINT{::GetSystemMetrics(SM_CXSCREEN) - 20, ::GetSystemMetrics(SM_CYSCREEN) - 20}, "click 1");
  EXPECT_TRUE(test::WaitUntil([] { return test::ShownMenu() == nullptr; }, 5s));
  EXPECT_TRUE(launcher_.Starts().empty());
}

// Every call to the shell, as a recorder in front of the real one sees it; the first delete
// reports success, as it does when a crashed tray left its icon behind.
class RecordingShell final : public ITrayIconShell {
 public:
  bool Notify(DWORD message, NOTIFYICONDATAW& data) override {
    std::lock_guard lock(mutex_);
    calls_.push_back({message, data});
    if (message == NIM_DELETE && !leftoverReported_) {
      leftoverReported_ = true;
      SystemTrayIconShell().Notify(message, data);
      return true;
    }
    return SystemTrayIconShell().Notify(message, data);
  }
  std::vector<std::pair<DWORD, NOTIFYICONDATAW>> Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<DWORD, NOTIFYICONDATAW>> calls_;
  bool leftoverReported_ = false;
};

TEST_P(TrayInProcessLocal, RemovesALeftoverIconBeforeAddingItsOwnAndNamesItsWindowInEveryCall) {
  RecordingShell shell;
  const size_t mark = test::LogMark();
  ASSERT_NE(StartTray(shell), nullptr) << service_.Output();
  HWND window = tray_->Window();
  tray_->Stop();
  const auto calls = shell.Calls();
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[0].first, static_cast<DWORD>(NIM_DELETE));
  EXPECT_EQ(calls[1].first, static_cast<DWORD>(NIM_ADD));
  EXPECT_EQ(calls[2].first, static_cast<DWORD>(NIM_SETVERSION));
  EXPECT_EQ(calls[2].second.uVersion, static_cast<UINT>(NOTIFYICON_VERSION_4));
  EXPECT_EQ(calls.back().first, static_cast<DWORD>(NIM_DELETE));
  const GUID guid = calls[1].second.guidItem;
  for (const auto& [message, data] : calls) {
    EXPECT_EQ(data.cbSize, sizeof(NOTIFYICONDATAW));
    EXPECT_EQ(data.hWnd, window) << "call " << message;
    EXPECT_EQ(data.uID, 0u) << "call " << message;
    EXPECT_NE(data.uFlags & NIF_GUID, 0u) << "call " << message;
    EXPECT_TRUE(IsEqualGUID(data.guidItem, guid)) << "call " << message;
  }
  EXPECT_EQ(calls[1].second.uCallbackMessage, kTrayIconMessage);
  EXPECT_EQ(std::wstring(calls[1].second.szTip), L"Torvix v3.1");
  const std::string log = test::ReadFileBytes(test::UserLogPath()).substr(mark);
  EXPECT_NE(log.find("A leftover tray icon of this id was removed"), std::string::npos) << log;
  EXPECT_NE(log.find("The tray icon was removed"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Background, TrayInProcess, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& background) {
                           return std::string(background.param ? "WindowsService" : "LocalBackgroundProcess");
                         });
INSTANTIATE_TEST_SUITE_P(Background, TrayInProcessLocal, ::testing::Values(false),
                         [](const ::testing::TestParamInfo<bool>&) { return std::string("LocalBackgroundProcess"); });

}  // namespace
}  // namespace torvix

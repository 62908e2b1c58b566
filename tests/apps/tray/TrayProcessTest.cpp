// The real "Torvix.exe --tray": against tests/fakes/ChannelService, and against the real
// background process (tests/fakes/win/MachineStandIn --local_service, registered with the
// fake control server) for "Beenden". The icon is Wine's, clicked through xdotool.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <memory>
#include <string>

#include "apps/win/TrayApplication.h"
#include "core/ConfigFiles.h"
#include "core/win/WinHandle.h"
#include "core/win/WinText.h"
#include "tests/apps/tray/WineTray.h"
#include "tests/apps/win/ProcessWindows.h"
#include "tests/apps/win/RealBackground.h"
#include "tests/apps/win/TorvixProcess.h"
#include "tests/apps/win/WindowShots.h"

namespace torvix {
namespace {

using namespace std::chrono_literals;

// One Torvix.exe --tray.
class TrayProcess : public test::RunningTorvix {
 public:
  TrayProcess() : RunningTorvix({"--tray"}) {}
  // Its hidden window (bounded wait), or empty.
  HWND Window(std::chrono::milliseconds limit = 0ms) const {
    HWND found = nullptr;
    test::WaitUntil(
        [&] {
          for (HWND w = ::FindWindowExW(nullptr, nullptr, kTrayWindowClass, nullptr); w != nullptr;
               w = ::FindWindowExW(nullptr, w, kTrayWindowClass, nullptr)) {
            DWORD pid = 0;
            ::GetWindowThreadProcessId(w, &pid);
            if (pid == Id()) found = w;
          }
          return found != nullptr || Ended(0);
        },
        limit);
    return found;
  }
};

std::string StoredTrayId() {
  LocalConfig config;
  std::lock_guard lock(config.mutex);
  config.Load();
  return config.trayUuid;
}

void StoreTrayId(const std::string& id) {
  LocalConfig config;
  std::lock_guard lock(config.mutex);
  config.Load();
  config.trayUuid = id;
  config.Save();
}

bool IsGuidText(const std::string& text) {
  GUID guid{};
  return text.size() == 36 && SUCCEEDED(::CLSIDFromString(Utf8ToWideString("{" + text + "}").c_str(), &guid));
}

class TrayAgainstStandIn : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service_.Listening()) << service_.Output(); }
  void TearDown() override { EXPECT_TRUE(test::WaitForIcons(0, 10s)); }
  test::ChannelServiceProcess service_;
};

TEST_F(TrayAgainstStandIn, KeepsItsIconIdAcrossRunsAndReplacesOneThatIsNoId) {
  StoreTrayId("xyz");
  std::string first;
  {
    TrayProcess tray;
    ASSERT_NE(tray.Window(20s), nullptr);
    ASSERT_TRUE(test::WaitForIcons(1)) << tray.Log();
    test::KeepWindowShot(test::WineTrayWindow(), "tray-icon");
    first = StoredTrayId();
    EXPECT_TRUE(IsGuidText(first)) << first;
    EXPECT_NE(tray.Log().find("The stored tray icon id is not valid and is replaced"), std::string::npos) << tray.Log();
  }
  ASSERT_TRUE(test::WaitForIcons(0, 10s));
  TrayProcess again;
  ASSERT_NE(again.Window(20s), nullptr);
  ASSERT_TRUE(test::WaitForIcons(1)) << again.Log();
  EXPECT_EQ(StoredTrayId(), first);
}

// A new taskbar (the shell started anew) has no icons: the tray adds its own again.
TEST_F(TrayAgainstStandIn, AddsItsIconAgainWhenTheTaskbarIsMadeAnew) {
  TrayProcess tray;
  HWND window = tray.Window(20s);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(test::WaitForIcons(1)) << tray.Log();
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = 0;
  ASSERT_TRUE(::Shell_NotifyIconW(NIM_DELETE, &data));
  ASSERT_TRUE(test::WaitForIcons(0, 10s));
  ::PostMessageW(window, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(test::WaitForIcons(1)) << tray.Log();
  // The icon that came back works: a right click opens the menu of this tray.
  test::XdotoolAt(test::CentreOf(test::TrayIcons().front()), "click 3");
  HWND menu = test::WaitForMenu();
  ASSERT_NE(menu, nullptr);
  DWORD owner = 0;
  ::GetWindowThreadProcessId(menu, &owner);
  EXPECT_EQ(owner, tray.Id());
  test::XdotoolAt(POINT{::GetSystemMetrics(SM_CXSCREEN) - 20, ::GetSystemMetrics(SM_CYSCREEN) - 20}, "click 1");
  EXPECT_TRUE(test::WaitUntil([] { return test::ShownMenu() == nullptr; }, 5s));
}

// One tray per session: a second one ends at once, and after a crash the next tray is the
// only one, with a working icon.
TEST_F(TrayAgainstStandIn, OnlyOneTrayRunsAndOneStartedAfterACrashWorks) {
  auto tray = std::make_unique<TrayProcess>();
  ASSERT_NE(tray->Window(20s), nullptr);
  ASSERT_TRUE(test::WaitForIcons(1)) << tray->Log();
  {
    TrayProcess second;
    EXPECT_TRUE(second.Ended(5000)) << second.Log();
    EXPECT_NE(second.Log().find("A tray already runs in this session; this one ends"), std::string::npos)
        << second.Log();
  }
  EXPECT_EQ(test::TrayIcons().size(), 1u);
  EXPECT_EQ(service_.Lines("accepted type=7").size(), 1u) << service_.Output();

  tray->Kill();
  tray.reset();
  // Wine drops the icons of a window that is gone with its process.
  TrayProcess restarted;
  ASSERT_NE(restarted.Window(20s), nullptr) << restarted.Log();
  EXPECT_FALSE(service_.WaitLine("accepted type=7", 2).empty()) << service_.Output();
  ASSERT_TRUE(test::WaitForIcons(1)) << restarted.Log();
  ::Sleep(500);
  ASSERT_EQ(test::TrayIcons().size(), 1u);
  test::XdotoolAt(test::CentreOf(test::TrayIcons().front()), "click 3");
  HWND menu = test::WaitForMenu();
  ASSERT_NE(menu, nullptr);
  DWORD owner = 0;
  ::GetWindowThreadProcessId(menu, &owner);
  EXPECT_EQ(owner, restarted.Id());
  test::XdotoolAt(POINT{::GetSystemMetrics(SM_CXSCREEN) - 20, ::GetSystemMetrics(SM_CYSCREEN) - 20}, "click 1");
  EXPECT_TRUE(test::WaitUntil([] { return test::ShownMenu() == nullptr; }, 5s));
}

// "Beenden" stops the real background process; the tray follows it and takes its icon along.
TEST(TrayWithBackgroundProcess, EndingStopsTheBackgroundProcessAndTheTray) {
  test::RealBackground background("tray");
  ASSERT_TRUE(background.Start());
  test::StandInMachine& machine = background.Machine();

  TrayProcess tray;
  ASSERT_NE(tray.Window(20s), nullptr) << machine.Log();
  ASSERT_TRUE(test::WaitForIcons(1)) << tray.Log();
  test::XdotoolAt(test::CentreOf(test::TrayIcons().front()), "click 3");
  HWND menu = test::WaitForMenu();
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(test::ChooseMenuItem(menu, 4, 1));  // "Beenden", after the separator
  ASSERT_TRUE(machine.WaitLine("background", "ended", 20s)) << machine.Log();
  EXPECT_TRUE(tray.Ended(5000)) << tray.Log();
  EXPECT_NE(tray.Log().find("The tray icon was removed"), std::string::npos) << tray.Log();
  EXPECT_TRUE(test::WaitForIcons(0, 5s));
  machine.Stop();
}

}  // namespace
}  // namespace torvix

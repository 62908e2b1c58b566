// The info dialog: the real "Torvix.exe --install_dialog" against tests/fakes/ChannelService
// as the background process of the prefix, and the standalone dialog in this process driven
// by real input (clicks and keys through the system's input queue).
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "apps/win/DialogApplication.h"
#include "apps/win/InfoDialogWindow.h"
#include "tests/apps/win/ChannelServiceProcess.h"
#include "tests/apps/win/DisplayTestSupport.h"
#include "tests/apps/win/TorvixProcess.h"
#include "tests/apps/win/WindowShots.h"
#include "tests/ui/display/InputDriver.h"
#include "tests/ui/display/ScreenPixels.h"
#include "tests/ui/win/ToolkitSetup.h"
#include "ui/Units.h"

namespace torvix {
namespace {

using namespace std::chrono_literals;

constexpr wchar_t kTitle[] = L"Torvix v3.1";

using test::ChildOfClass;
using test::ScreenDpi;
using test::StillShot;

std::wstring TextOf(HWND window) { return test::WindowTextOf(window); }

// What the dialog window and its children look like, checked the same for every dialog.
void ExpectDialogShape(HWND dialog, const std::wstring& message) {
  const UINT dpi = ScreenDpi();
  const RECT outer = test::ScreenRectOf(dialog);
  EXPECT_EQ(outer.right - outer.left, UnitsToPixels(kInfoDialogWidth, dpi));
  EXPECT_EQ(outer.bottom - outer.top, UnitsToPixels(kInfoDialogHeight, dpi));
  const LONG_PTR style = ::GetWindowLongPtrW(dialog, GWL_STYLE);
  EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX), WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX);
  EXPECT_EQ(style & (WS_THICKFRAME | WS_MAXIMIZEBOX), 0);
  HWND text = ChildOfClass(dialog, L"Static");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(TextOf(text), message);
  const RECT textRect = test::ScreenRectOf(text);
  EXPECT_EQ(textRect.bottom - textRect.top, UnitsToPixels(60, dpi));
  HWND okay = ::GetDlgItem(dialog, kInfoDialogOkay);
  ASSERT_NE(okay, nullptr);
  EXPECT_EQ(TextOf(okay), L"Okay");
  const RECT okayRect = test::ScreenRectOf(okay);
  EXPECT_EQ(okayRect.right - okayRect.left, UnitsToPixels(80, dpi));
  EXPECT_EQ(okayRect.bottom - okayRect.top, UnitsToPixels(28, dpi));
  // The logo is drawn over the top of the window: far more than a few pixels are not white.
  HWND picture = ChildOfClass(dialog, L"TorvixWindow");
  ASSERT_NE(picture, nullptr);
  const RECT pictureRect = test::ScreenRectOf(picture);
  EXPECT_EQ(pictureRect.bottom - pictureRect.top, UnitsToPixels(110, dpi));
  const test::ScreenShot shot = StillShot(pictureRect);
  const PixelRect area{pictureRect.left, pictureRect.top, pictureRect.right, pictureRect.bottom};
  EXPECT_GT(test::CountDiffering(shot, area, test::Rgb{255, 255, 255}, 40), 500);
}

// ---- tied to the background process: the real program ----

class TiedDialog : public ::testing::Test {
 protected:
  // Starts the dialog role; its window once it appeared (bounded), else empty.
  HWND StartDialog(const char* role = "--install_dialog") {
    mark_ = test::LogMark();
    dialog_ = test::ChildProcess::Start(test::TorvixExe(), {role});
    if (!dialog_) return nullptr;
    handle_.Reset(::OpenProcess(SYNCHRONIZE, FALSE, dialog_->Id()));
    HWND window = nullptr;
    test::WaitUntil(
        [&] {
          // Shown once its controls exist.
          window = test::FindProcessWindow(dialog_->Id(), L"TorvixWindow", kTitle);
          if (window != nullptr && !::IsWindowVisible(window)) window = nullptr;
          return window != nullptr || Ended(0);
        },
        20s);
    return window;
  }
  // Whether the process ended within `ms` (it is left running otherwise).
  bool Ended(DWORD ms) const { return handle_ && ::WaitForSingleObject(handle_.Get(), ms) == WAIT_OBJECT_0; }
  std::vector<std::string> CrashLines() const {
    std::vector<std::string> crashes;
    for (const std::string& line : test::LinesOf(dialog_->Id(), mark_)) {
      if (line.find("CRASH Report") != std::string::npos) crashes.push_back(line);
    }
    return crashes;
  }

  std::unique_ptr<test::ChildProcess> dialog_;
  UniqueHandle handle_;
  size_t mark_ = 0;
};

TEST_F(TiedDialog, ShowsTheInstallMessageAndClosesWhenTheBackgroundProcessEnds) {
  test::ChannelServiceProcess service;
  ASSERT_TRUE(service.Listening()) << service.Output();
  HWND window = StartDialog();
  ASSERT_NE(window, nullptr) << service.Output();
  EXPECT_FALSE(service.WaitLine("accepted type=9").empty()) << service.Output();
  ExpectDialogShape(window, L"Torvix wurde installiert.");
  StillShot(test::ScreenRectOf(window)).Keep("info-dialog-installed", ScreenDpi());

  // It stays while the background process lives, and goes with it.
  EXPECT_FALSE(Ended(1000));
  service.Kill();
  EXPECT_TRUE(Ended(5000));
  EXPECT_EQ(dialog_->Wait(1000), 0);
  EXPECT_TRUE(CrashLines().empty());
}

// After an update the restarted background process shows the new version; "Okay" closes it.
TEST_F(TiedDialog, ShowsTheUpdatedVersionUntilOkay) {
  test::ChannelServiceProcess service;
  ASSERT_TRUE(service.Listening()) << service.Output();
  HWND window = StartDialog("--update_dialog");
  ASSERT_NE(window, nullptr) << service.Output();
  EXPECT_FALSE(service.WaitLine("accepted type=9").empty()) << service.Output();
  ExpectDialogShape(window, L"Torvix wurde aktualisiert.\nNeue Version: 3.1");
  test::KeepWindowShot(window, "update-done-dialog");
  EXPECT_FALSE(Ended(500));
  test::ClickWithXdotool(::GetDlgItem(window, kInfoDialogOkay));
  EXPECT_TRUE(Ended(10000)) << "Okay did not close it";
  EXPECT_EQ(dialog_->Wait(1000), 0);
  EXPECT_TRUE(CrashLines().empty());
}

TEST_F(TiedDialog, ShowsNothingWithoutABackgroundProcess) {
  EXPECT_EQ(StartDialog(), nullptr);
  EXPECT_TRUE(Ended(10000));
  EXPECT_EQ(dialog_->Wait(1000), kConnectFailed);
}

// The background process drops each channel right after accepting it: wherever that falls
// (during the handshake, before the window, after it), the dialog always ends, and soon.
TEST_F(TiedDialog, EndsWheneverTheChannelIsDropped) {
  test::ChannelServiceProcess service({"--drop"});
  ASSERT_TRUE(service.Listening()) << service.Output();
  for (int round = 1; round <= 20; ++round) {
    mark_ = test::LogMark();
    dialog_ = test::ChildProcess::Start(test::TorvixExe(), {"--install_dialog"});
    ASSERT_TRUE(dialog_);
    handle_.Reset(::OpenProcess(SYNCHRONIZE, FALSE, dialog_->Id()));
    // The bound covers the start of a Wine process on a busy machine; a dialog that stays
    // (waiting for a window or a record that never comes) stays for good.
    ASSERT_TRUE(Ended(15000)) << "round " << round << " still runs after 15 s\n" << service.Output();
    const int code = dialog_->Wait(1000);
    EXPECT_TRUE(code == 0 || code == kConnectFailed) << "round " << round << ": " << code;
    EXPECT_TRUE(CrashLines().empty()) << "round " << round;
  }
  EXPECT_EQ(service.Lines("dropped ").size(), 20u) << service.Output();
}

// ---- standalone: the dialog in this process ----

// Runs the standalone dialog on this thread while `act` runs on a helper thread with the
// dialog's window; a helper that cannot close it closes it after 10 s, so the test never hangs.
struct StandaloneRun {
  int result = -2;
  bool closedByUser = false;
};
StandaloneRun RunStandalone(const std::string& message, const std::function<void(HWND)>& act) {
  EXPECT_TRUE(test::PrepareToolkit());
  const DWORD thread = ::GetCurrentThreadId();
  std::atomic<bool> finished{false};
  std::atomic<bool> forced{false};
  std::thread helper([&] {
    HWND window = nullptr;
    test::WaitUntil(
        [&] {
          window = ::FindWindowW(L"TorvixWindow", kTitle);
          return window != nullptr && ::GetWindowThreadProcessId(window, nullptr) == thread && ::IsWindowVisible(window);
        },
        10s);
    if (window == nullptr) return;
    act(window);
    if (!test::WaitUntil([&] { return finished.load(); }, 10s)) {
      forced = true;
      ::PostMessageW(window, WM_CLOSE, 0, 0);
    }
  });
  StandaloneRun run;
  run.result = RunInfoDialog(::GetModuleHandleW(nullptr), message, DialogTie::kStandalone);
  finished = true;
  helper.join();
  run.closedByUser = !forced;
  return run;
}

// The dialog stays until the user closes it, whichever way.
struct CloseWay {
  const char* name;
  std::function<void(HWND)> close;
};

POINT CloseBoxOf(HWND window) {
  const RECT r = test::ScreenRectOf(window);
  for (LONG y = r.top; y < r.top + 60; ++y) {
    for (LONG x = r.right - 1; x > r.right - 80; --x) {
      DWORD_PTR hit = 0;
      ::SendMessageTimeoutW(window, WM_NCHITTEST, 0, MAKELPARAM(x, y), SMTO_NORMAL, 2000, &hit);
      if (hit == HTCLOSE) return POINT{x - 3, y + 3};
    }
  }
  return POINT{-1, -1};
}

class StandaloneDialog : public ::testing::TestWithParam<CloseWay> {};

TEST_P(StandaloneDialog, StaysUntilTheUserClosesIt) {
  const StandaloneRun run = RunStandalone("Torvix wurde entfernt.", [](HWND window) {
    ::Sleep(1000);
    EXPECT_TRUE(::IsWindowVisible(window)) << "gone before the user closed it";
    GetParam().close(window);
  });
  EXPECT_TRUE(run.closedByUser) << GetParam().name << " did not close the dialog";
  EXPECT_EQ(run.result, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, StandaloneDialog,
    ::testing::Values(
        CloseWay{"Okay", [](HWND window) { test::ClickWithXdotool(::GetDlgItem(window, kInfoDialogOkay)); }},
        CloseWay{"Space", [](HWND window) {
                   // The focus is on "Okay" from the start.
                   GUITHREADINFO thread{};
                   thread.cbSize = sizeof thread;
                   ::GetGUIThreadInfo(::GetWindowThreadProcessId(window, nullptr), &thread);
                   EXPECT_EQ(thread.hwndFocus, ::GetDlgItem(window, kInfoDialogOkay));
                   ::SetForegroundWindow(window);
                   test::TapKey(VK_SPACE);
                 }},
        CloseWay{"CloseBox", [](HWND window) {
                   const POINT box = CloseBoxOf(window);
                   ASSERT_GE(box.x, 0) << "no close box found";
                   test::ClickAt(box.x, box.y);
                 }}),
    [](const ::testing::TestParamInfo<CloseWay>& way) { return std::string(way.param.name); });

// A message longer than its 60 units is cut there: nothing of it shows below its area.
TEST(StandaloneDialogLook, ClipsALongMessageToItsArea) {
  std::string message;
  for (int line = 1; line <= 12; ++line) message += "Zeile " + std::to_string(line) + " einer langen Meldung\n";
  RunStandalone(message, [&](HWND window) {
    std::wstring wide;
    for (char c : message) wide.push_back(static_cast<wchar_t>(c));
    ExpectDialogShape(window, wide);
    HWND text = ChildOfClass(window, L"Static");
    const RECT textRect = test::ScreenRectOf(text);
    const RECT okay = test::ScreenRectOf(::GetDlgItem(window, kInfoDialogOkay));
    const RECT all = test::ScreenRectOf(window);
    const test::ScreenShot shot = StillShot(all);
    shot.Keep("info-dialog-long-message", ScreenDpi());
    const PixelRect below{textRect.left, textRect.bottom + 1, textRect.right, okay.top - 1};
    EXPECT_EQ(test::CountDiffering(shot, below, test::Rgb{255, 255, 255}, 40), 0);
    test::ClickWithXdotool(::GetDlgItem(window, kInfoDialogOkay));
  });
}

}  // namespace
}  // namespace torvix

// The main window's buttons with MainApplication::Run in the test process, so that the
// starts of other copies of the program are recorded (tests/support/RecordingLauncher.h)
// instead of made: Wine runs every process elevated, so an elevated start can only be seen
// this way. The stand-in background process plays the local background process or the
// Windows service; the service "TorvixService" is created in the prefix where a case needs it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/win/Main.h"
#include "apps/win/MainApplication.h"
#include "core/win/ProcessUtils.h"
#include "core/win/WinHandle.h"
#include "core/win/WinText.h"
#include "tests/support/RecordingLauncher.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/display/InputDriver.h"
#include "ui/win/ProcessUi.h"

namespace torvix {
namespace {

// Ids passed to GetDlgItem for the main window's buttons. They must match the ids the window gives
// its buttons, or the lookup returns null.
constexpr int kInstallId = 166;
constexpr int kSettingsId = 103;

// Tests the predicate before the clock, so it runs at least once even with a limit of zero, and
// once more after the sleep that crosses the deadline.
template <typename Predicate>
bool WaitUntil(Predicate&& predicate, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (predicate()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Matches on process id and exact title, so a window of the same title in another process is
// passed over. Returning FALSE from the callback ends the enumeration; null comes back when
// nothing matched.
HWND OwnMainWindow() {
  struct Found {
    HWND window = nullptr;
  } found;
  ::EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        DWORD pid = 0;
        ::GetWindowThreadProcessId(window, &pid);
        wchar_t title[32] = {};
        ::GetWindowTextW(window, title, 32);
        if (pid == ::GetCurrentProcessId() && std::wstring(title) == L"Torvix v3.1") {
          reinterpret_cast<Found*>(data)->window = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found.window;
}

// For a window of the same process GetWindowTextW sends a message to the window's thread, so this
// waits until the UI thread answers. Text beyond 127 characters is cut.
std::wstring TextOf(HWND window) {
  wchar_t text[128] = {};
  ::GetWindowTextW(window, text, 128);
  return text;
}

// One thread of the test process on which every case runs its window. A thread that ends
// takes its thread-local toolkit state with it; under MinGW and Wine that teardown can fault
// at the thread's exit, so this thread lives as long as the process.
class UiThread {
 public:
  static UiThread& Get() {
    static UiThread* thread = new UiThread();  // never joined: it ends with the process
    return *thread;
  }
  // Jobs run one after another in the order posted. A job that runs a window holds the thread
  // until that window has ended, and a later case's window waits behind it.
  void Post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    wake_.notify_one();
  }

 private:
  // The thread starts in the constructor's body, when the mutex, the condition and the queue it
  // uses are already constructed.
  UiThread() {
    std::thread([this] {
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock lock(mutex_);
          wake_.wait(lock, [&] { return !jobs_.empty(); });
          job = std::move(jobs_.front());
          jobs_.erase(jobs_.begin());
        }
        // Runs after the lock's scope has ended; otherwise Post would block for as long as the
        // window is open.
        job();
      }
    }).detach();
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::function<void()>> jobs_;
};

// The stand-in background process and MainApplication::Run on the test process's UI thread.
class InProcessMainWindow {
 public:
  InProcessMainWindow(std::vector<std::string> options, double version = kChannelVersion) {
    out_ = folder_.File("service.txt");
    std::vector<std::string> args{out_};
    args.insert(args.end(), options.begin(), options.end());
    service_ = test::ChildProcess::Start(test::TestProgram("ChannelService"), args);
    listening_ = WaitUntil([&] { return Output().find("listen 1") != std::string::npos; });
    if (!listening_) return;
    started_ = true;
    UiThread::Get().Post([this, version] {
      MainApplication application(version);
      // Stored before ended_, so a thread that sees ended_ true also reads the final refused_.
      refused_ = application.Run(::GetModuleHandleW(nullptr));
      ended_ = true;
    });
  }
  ~InProcessMainWindow() {
    if (HWND main = OwnMainWindow()) ::PostMessageW(main, WM_CLOSE, 0, 0);
    if (started_) WaitUntil([&] { return ended_.load(); }, std::chrono::seconds(30));
    if (service_) service_->Kill();
  }
  bool Listening() const { return listening_; }
  std::string Output() const { return test::ReadFileBytes(out_); }
  HWND WaitForWindow() {
    HWND main = nullptr;
    // Looking at ended_ as well lets a run that ends without a window return null at once instead
    // of after ten seconds.
    WaitUntil([&] { return (main = OwnMainWindow()) != nullptr || ended_; });
    return main;
  }
  bool WaitEnded() { return WaitUntil([&] { return ended_.load(); }); }
  bool Refused() const { return refused_; }

 private:
  test::ScratchDir folder_;
  std::string out_;
  std::unique_ptr<test::ChildProcess> service_;
  bool listening_ = false;
  // Set only when a job was posted; otherwise the destructor would wait 30 seconds for an ended_
  // that nobody sets.
  bool started_ = false;
  // Both flags are written on the UI thread and read on the test's thread, hence atomic.
  std::atomic<bool> ended_{false};
  std::atomic<bool> refused_{false};
};

// A case's InProcessMainWindow is a local of the test body, so it is destroyed before TearDown
// removes the service and before the launcher members go.
class MainWindowButtons : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InstallControlClasses();
    InitComAndWic();
  }
  void TearDown() override { RemoveService(); }

  void CreateService() {
    ASSERT_TRUE(InstallService(kServiceName, Utf8ToWideString(test::TestProgram("ServiceStub")), "TorvixService", false,
                               false));
  }
  // Runs after every case, also those that created no service: OpenServiceW then gives no handle
  // and nothing is deleted. DeleteService only marks the service; it disappears once its open
  // handles are closed, which the handle wrappers do on return.
  static void RemoveService() {
    UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) return;
    UniqueServiceHandle service(::OpenServiceW(manager.Get(), kServiceName, DELETE));
    if (service) ::DeleteService(service.Get());
  }
  static void Click(HWND button) {
    RECT r{};
    ::GetWindowRect(button, &r);
    test::ClickAt((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  }

  // Declared before scopedLauncher_, which is built from it, so it is constructed first and
  // destroyed last.
  test::RecordingLauncher launcher_;
  ScopedProcessLauncher scopedLauncher_{launcher_};
};

// The argument string must match as a whole, and launches of another kind than "LaunchSelf" do not
// count.
bool Recorded(const test::RecordingLauncher& launcher, bool elevate, const std::string& arguments) {
  for (const test::RecordedLaunch& launch : launcher.Launches()) {
    if (launch.kind == "LaunchSelf" && launch.elevate == elevate && launch.arguments == arguments) return true;
  }
  return false;
}

TEST_F(MainWindowButtons, WithoutServiceInstallAsksTheBackgroundProcess) {
  InProcessMainWindow app({});
  ASSERT_TRUE(app.Listening()) << app.Output();
  HWND main = app.WaitForWindow();
  ASSERT_NE(main, nullptr) << app.Output();
  HWND install = ::GetDlgItem(main, kInstallId);
  ASSERT_NE(install, nullptr);
  EXPECT_EQ(TextOf(install), L"Installieren");
  Click(install);
  // The spaces on both sides keep a longer number such as kind=80 from matching.
  EXPECT_TRUE(WaitUntil([&] { return app.Output().find(" kind=8 ") != std::string::npos; })) << app.Output();
  EXPECT_TRUE(launcher_.Launches().empty());

  Click(::GetDlgItem(main, kSettingsId));
  EXPECT_TRUE(WaitUntil([&] { return Recorded(launcher_, false, "--local_settings"); }));
}

TEST_F(MainWindowButtons, WithServiceAndLocalBackgroundProcessReplaceIt) {
  CreateService();
  InProcessMainWindow app({});
  ASSERT_TRUE(app.Listening()) << app.Output();
  HWND main = app.WaitForWindow();
  ASSERT_NE(main, nullptr) << app.Output();
  HWND install = ::GetDlgItem(main, kInstallId);
  ASSERT_NE(install, nullptr);
  EXPECT_EQ(TextOf(install), L"Service starten");
  Click(install);
  EXPECT_TRUE(WaitUntil([&] { return Recorded(launcher_, true, "--service_replace_local"); }));
  // Checked after the launch was recorded, when the click has already had its effect.
  EXPECT_EQ(app.Output().find(" kind=8 "), std::string::npos);
}

// The service is created as in the case above; only "--global" differs, and with it the button is
// absent altogether, not just disabled.
TEST_F(MainWindowButtons, ConnectedToTheServiceNoButton) {
  CreateService();
  InProcessMainWindow app({"--global"});
  ASSERT_TRUE(app.Listening()) << app.Output();
  HWND main = app.WaitForWindow();
  ASSERT_NE(main, nullptr) << app.Output();
  EXPECT_EQ(::GetDlgItem(main, kInstallId), nullptr);
}

// WaitEnded comes before Refused because the flag gets its value only when Run returns.
TEST_F(MainWindowButtons, NewerThanTheBackgroundProcessRunsNoWindow) {
  InProcessMainWindow app({}, kChannelVersion + 0.1);
  ASSERT_TRUE(app.Listening()) << app.Output();
  ASSERT_TRUE(app.WaitEnded());
  EXPECT_TRUE(app.Refused());
  EXPECT_EQ(OwnMainWindow(), nullptr);
}

}  // namespace
}  // namespace torvix

// Torvix.exe --app against the real background process: the product's runner as
// tests/fakes/win/MachineStandIn --local_service in the test's own prefix, registered with the
// fake control server. The main window shows the address the server assigned and ends when
// it is closed.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/win/WinHandle.h"
#include "core/win/WinText.h"
#include "tests/apps/serial-display/MainWindowDriver.h"
#include "tests/apps/win/StandInMachine.h"
#include "tests/apps/win/TorvixProcess.h"
#include "tests/net/win/FakeControlServerProcess.h"
#include "tests/net/win/SettingsFileGuard.h"
#include "tests/ui/display/InputDriver.h"
#include "tests/ui/display/ScreenPixels.h"
#include "ui/win/ProcessUi.h"

namespace torvix {
namespace {

template <typename Predicate>
bool WaitUntil(Predicate&& predicate, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (predicate()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

HWND MainWindowOf(DWORD pid) {
  struct Found {
    DWORD pid;
    HWND window = nullptr;
  } found{pid};
  ::EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* f = reinterpret_cast<Found*>(data);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        wchar_t title[32] = {};
        ::GetWindowTextW(window, title, 32);
        if (owner == f->pid && std::wstring(title) == L"Torvix v3.1") {
          f->window = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found.window;
}

std::wstring TextOf(HWND window) {
  wchar_t text[1024] = {};
  DWORD_PTR length = 0;
  ::SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_NORMAL, 5000, &length);
  return std::wstring(text, length);
}

TEST(MainWindowWithBackgroundProcess, ShowsTheAssignedAddressAndEndsWhenClosed) {
  InitComAndWic();
  const test::TestPkiFiles& pki = test::TestPki();
  ASSERT_TRUE(pki.ready);
  // The test's own prefix trusts the test CA, as the stand-in machines' prefixes do.
  auto trust = test::ChildProcess::Start(test::TestProgram("AddRootCertificate"), {pki.Windows("ca.pem")});
  ASSERT_TRUE(trust);
  ASSERT_EQ(trust->Wait(60000), 0);
  test::SettingsFileGuard settings;
  test::FakeControlServerProcess server({"--cert", pki.Unix("server.pem"), "--key", pki.Unix("server.key")});
  ASSERT_TRUE(server.Started());
  test::StandInMachine machine("main-window", "");
  ASSERT_TRUE(machine.Start(server.Port())) << machine.Log();

  const size_t mark = test::LogMark();
  auto app = test::ChildProcess::Start(test::TorvixExe(), {"--app"});
  ASSERT_TRUE(app);
  HWND main = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (main = MainWindowOf(app->Id())) != nullptr; }, std::chrono::seconds(30)))
      << machine.Log();
  // The window is found by its title while it may still be making its controls.
  auto status = [&] { return TextOf(::GetDlgItem(main, 110)); };
  EXPECT_TRUE(WaitUntil([&] { return status() == L"Bereit"; }, std::chrono::seconds(30)))
      << WideToUtf8String(status()) << "\n"
      << machine.Log();
  // The status and the fields change in one step of the window's thread: wait for both.
  std::wstring address;
  EXPECT_TRUE(WaitUntil(
      [&] {
        address = TextOf(::GetDlgItem(main, 111));
        return !address.empty() && address != L"-";
      },
      std::chrono::seconds(10)));
  EXPECT_EQ(address.find_first_not_of(L"0123456789 "), std::wstring::npos) << WideToUtf8String(address);
  // The window has painted what it shows once its thread is idle again.
  UniqueHandle process(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, app->Id()));
  auto settle = [&] {
    DWORD_PTR ignored = 0;
    ::SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &ignored);
    if (process) ::WaitForInputIdle(process.Get(), 5000);
  };
  settle();
  RECT r{};
  ::GetWindowRect(main, &r);
  HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  test::SettledShot(RECT{std::max(0L, r.left), std::max(0L, r.top), r.right, r.bottom})
      .Keep("main-registered-with-background-process", static_cast<uint32_t>(dpi));

  // An address the server does not know: the request ends with the reason the server gives.
  const std::wstring unknown = L"999999999";
  DWORD_PTR ignored = 0;
  ::SendMessageTimeoutW(::GetDlgItem(main, 113), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(unknown.c_str()), SMTO_NORMAL,
                        5000, &ignored);
  ::GetWindowRect(::GetDlgItem(main, 102), &r);
  test::ClickAt((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  EXPECT_TRUE(WaitUntil([&] { return status() == L"Sitzungsfehler: Unbekannte Adresse"; }, std::chrono::seconds(30)))
      << WideToUtf8String(status()) << "\n"
      << machine.Log();
  settle();
  ::GetWindowRect(main, &r);
  test::SettledShot(RECT{std::max(0L, r.left), std::max(0L, r.top), r.right, r.bottom})
      .Keep("main-unknown-address-with-background-process", static_cast<uint32_t>(dpi));

  ::PostMessageW(main, WM_CLOSE, 0, 0);
  EXPECT_EQ(app->Wait(10000), 0);
  for (const std::string& line : test::LinesOf(app->Id(), mark)) {
    EXPECT_EQ(line.find("CRASH Report"), std::string::npos) << line;
  }
  machine.Stop();
}

}  // namespace
}  // namespace torvix

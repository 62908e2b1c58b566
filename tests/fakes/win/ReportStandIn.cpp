// The problem-report window of the product, run on a test's own files and pointed at the
// fake web server, as Torvix.exe runs it with "--problem_report" or "--crash_report".
//
//   ReportStandIn --problem_report|--crash_report
// Environment:
//   TORVIX_REPORT_DIR    a folder holding "torvix.log", "torvix-service.log", "dumps\" and
//                        "settings.conf" (the upload host, account and proxy)
//   TORVIX_REPORT_PORT   the fake web server's port (the product's is fixed)
//   TORVIX_REPORT_WAITS  "<receive ms>,<whole request ms>" in place of the product's waits
//   TORVIX_REPORT_DPI    a dpi the window is moved to once it is shown, as by a monitor of
//                        that dpi (Wine sends no WM_DPICHANGED of its own)
// The archive goes to the temporary folder (TMP). The program links the product's resources
// (icon, logo, manifest), so the window looks as it does in Torvix.exe.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <thread>

#include "core/ThreadGuard.h"
#include "maintenance/win/ProblemReportApplication.h"
#include "ui/win/ProcessUi.h"

namespace {

// This process's shown report window, or none yet.
HWND OwnReportWindow() {
  struct Search {
    HWND found = nullptr;
  } search;
  ::EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        DWORD process = 0;
        ::GetWindowThreadProcessId(window, &process);
        wchar_t name[32] = {};
        ::GetClassNameW(window, name, 32);
        if (process != ::GetCurrentProcessId() || std::wcscmp(name, L"TorvixWindow") != 0 || !::IsWindowVisible(window)) {
          return TRUE;
        }
        reinterpret_cast<Search*>(data)->found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace torvix;
  const char* dir = std::getenv("TORVIX_REPORT_DIR");
  if (argc < 2 || dir == nullptr) return 2;
  DisableCrashRelaunch();
  // As every start of Torvix.exe: the program's own control classes, COM and WIC.
  InstallControlClasses();
  if (!InitComAndWic()) return 3;
  ReportSeams seams;
  if (const char* port = std::getenv("TORVIX_REPORT_PORT")) seams.port = port;
  if (const char* waits = std::getenv("TORVIX_REPORT_WAITS")) {
    long receive = 0, whole = 0;
    if (std::sscanf(waits, "%ld,%ld", &receive, &whole) == 2) {
      seams.timings.receiveWait = std::chrono::milliseconds(receive);
      seams.timings.whole = std::chrono::milliseconds(whole);
    }
  }
  const std::string folder = dir;
  seams.config.filePath = folder + "\\settings.conf";
  seams.sources = ReportSources{folder + "\\torvix.log", folder + "\\torvix-service.log", folder + "\\dumps"};
  ProblemReportApplication application(std::strcmp(argv[1], "--crash_report") == 0, seams);
  std::thread dpiChange;
  if (const char* dpi = std::getenv("TORVIX_REPORT_DPI")) {
    const UINT newDpi = static_cast<UINT>(std::atoi(dpi));
    dpiChange = std::thread([newDpi] {
      HWND window = nullptr;
      for (int i = 0; i < 600 && window == nullptr; ++i) {
        window = OwnReportWindow();
        if (window == nullptr) ::Sleep(50);
      }
      RECT r{};
      if (window == nullptr || !::GetWindowRect(window, &r)) return;
      // As from a monitor of that dpi at the screen's top left: the size scaled, the whole
      // window on the (test) screen.
      RECT suggested{20, 20, 20 + ::MulDiv(r.right - r.left, static_cast<int>(newDpi), 96),
                     20 + ::MulDiv(r.bottom - r.top, static_cast<int>(newDpi), 96)};
      ::SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(newDpi, newDpi), reinterpret_cast<LPARAM>(&suggested));
    });
  }
  int result = 0;
  RunGuarded("ReportStandIn", [&] { result = application.Run(::GetModuleHandleW(nullptr)); });
  if (dpiChange.joinable()) dpiChange.join();
  return result;
}

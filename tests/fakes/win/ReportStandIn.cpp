// The problem-report window of the product, run on a test's own files and pointed at the
// fake web server, as Torvix.exe runs it with "--problem_report" or "--crash_report".
//
//   ReportStandIn --problem_report|--crash_report
// Environment:
//   TORVIX_REPORT_DIR    a folder holding "torvix.log", "torvix-service.log", "dumps\" and
//                        "settings.conf" (the upload host, account and proxy)
//   TORVIX_REPORT_PORT   the fake web server's port (the product's is fixed)
//   TORVIX_REPORT_WAITS  "<receive ms>,<whole request ms>" in place of the product's waits
// The archive goes to the temporary folder (TMP). The program links the product's resources
// (icon, logo, manifest), so the window looks as it does in Torvix.exe.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/ThreadGuard.h"
#include "maintenance/win/ProblemReportApplication.h"
#include "ui/win/ProcessUi.h"

int main(int argc, char** argv) {
  using namespace torvix;
  const char* dir = std::getenv("TORVIX_REPORT_DIR");
  if (argc < 2 || dir == nullptr) return 2;
  DisableCrashRelaunch();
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
  int result = 0;
  RunGuarded("ReportStandIn", [&] { result = application.Run(::GetModuleHandleW(nullptr)); });
  return result;
}

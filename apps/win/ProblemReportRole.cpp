// "--problem_report" and "--crash_report": the problem-report window, on its own (no
// background process, no log).
#include "apps/win/PendingRoles.h"
#include "maintenance/win/ProblemReportApplication.h"

namespace torvix {

int RunProblemReportRole(HINSTANCE instance, bool afterCrash) {
  ProblemReportApplication application(afterCrash);
  return application.Run(instance);
}

}  // namespace torvix

#include "apps/win/PendingRoles.h"

#include "core/Log.h"

namespace torvix {
namespace {

int NotAvailable(bool perUser, const char* tag, const char* what) {
  InitLog(perUser, tag);
  TLOG(kLogWarning, "%s is not available in this build of Torvix", what);
  return 0;
}

}  // namespace

int RunSessionElevatorRole() { return 0; }
int RunUpdateDialogRole(HINSTANCE) { return NotAvailable(true, log_tag::kDialog, "The update message"); }
int RunUpdaterWindow(HINSTANCE, bool, const std::string&, const std::string&) {
  return NotAvailable(true, log_tag::kUpdater, "Updating");
}

}  // namespace torvix

/*
 * Ends the session elevator role at once with exit code 0.
 */
#include "apps/win/PendingRoles.h"

namespace torvix {

int RunSessionElevatorRole() { return 0; }

}  // namespace torvix

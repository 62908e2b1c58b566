#include "apps/win/ControllerFileExplorer.h"

#include "core/Log.h"

namespace torvix {

void ControllerFileExplorer::Open() {
  TLOG(kLogWarning, "The file explorer is not available in this build of Torvix");
}

void ControllerFileExplorer::CloseForExit() {}

}  // namespace torvix

// The roles of the program's processes, chosen by the first command-line argument.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace torvix {

enum class Mode {
  kDefaultStart,       // no argument, or one that is not in the table
  kDebug,
  kProblemReport,
  kCrashReport,
  kNoServiceStart,
  kLocalService,
  kService,
  kSessionElevator,
  kDebugEncodeDecode,
  kDeviceViewer,
  kTray,
  kSession,
  kController,
  kApp,
  kDisplay,
  kSettings,
  kLocalSettings,
  kInstall,
  kUninstall,
  kServiceReplaceLocal,
  kExit,
  kUninstallGo,
  kServiceStart,
  kUpdateDialog,
  kInstallDialog,
  kUpdatingService,
  kUpdatingPortable,
  kInstallDone,
  kUpdateDone,
};

// `args` is the whole argument vector, the program path first (UTF-8). The first argument
// is compared case-sensitively, as a whole, in the table's order; the two updater modes
// need at least four arguments in all.
Mode FindMode(const std::vector<std::string>& args);

// The argument text of a mode ("--tray"); empty for kDefaultStart.
std::string_view ModeArgument(Mode mode);

}  // namespace torvix

/*
 * Translates between command-line arguments and process roles through one constant table, searched
 * from the top in both directions. Since both functions read the same entries, a mode added to the
 * enum needs an entry here: without it FindMode cannot return it and ModeArgument gives an empty
 * text.
 */
#include "core/ModeTable.h"

#include <array>
#include <utility>

namespace torvix {
namespace {

struct Entry {
  std::string_view argument;
  Mode mode;
  // Counts the program path and the mode argument too, so 2 asks for nothing further and 4 asks
  // for two more arguments.
  size_t minimumArguments;
};

// In the order of recognition.
constexpr std::array kModes = {
    Entry{"--debug", Mode::kDebug, 2},
    Entry{"--problem_report", Mode::kProblemReport, 2},
    Entry{"--crash_report", Mode::kCrashReport, 2},
    Entry{"--no_service_start", Mode::kNoServiceStart, 2},
    Entry{"--local_service", Mode::kLocalService, 2},
    Entry{"--service", Mode::kService, 2},
    Entry{"--session_elevator", Mode::kSessionElevator, 2},
    Entry{"--debug_encode_decode", Mode::kDebugEncodeDecode, 2},
    Entry{"--device_viewer", Mode::kDeviceViewer, 2},
    Entry{"--tray", Mode::kTray, 2},
    Entry{"--session", Mode::kSession, 2},
    Entry{"--controller", Mode::kController, 2},
    Entry{"--app", Mode::kApp, 2},
    Entry{"--display", Mode::kDisplay, 2},
    Entry{"--settings", Mode::kSettings, 2},
    Entry{"--local_settings", Mode::kLocalSettings, 2},
    Entry{"--install", Mode::kInstall, 2},
    Entry{"--uninstall", Mode::kUninstall, 2},
    Entry{"--service_replace_local", Mode::kServiceReplaceLocal, 2},
    Entry{"--exit", Mode::kExit, 2},
    Entry{"--uninstall_go", Mode::kUninstallGo, 2},
    Entry{"--service_start", Mode::kServiceStart, 2},
    Entry{"--update_dialog", Mode::kUpdateDialog, 2},
    Entry{"--install_dialog", Mode::kInstallDialog, 2},
    Entry{"--updating_service", Mode::kUpdatingService, 4},
    Entry{"--updating_portable", Mode::kUpdatingPortable, 4},
    Entry{"--install_done", Mode::kInstallDone, 2},
    Entry{"--update_done", Mode::kUpdateDone, 2},
};

}  // namespace

Mode FindMode(const std::vector<std::string>& args) {
  if (args.size() < 2) return Mode::kDefaultStart;
  for (const Entry& e : kModes) {
    // A match with too few arguments does not count: "--updating_service" with one further
    // argument makes 3, below 4, so the search runs on and ends in kDefaultStart.
    if (args[1] == e.argument && args.size() >= e.minimumArguments) return e.mode;
  }
  return Mode::kDefaultStart;
}

std::string_view ModeArgument(Mode mode) {
  for (const Entry& e : kModes) {
    if (e.mode == mode) return e.argument;
  }
  return {};
}

}  // namespace torvix

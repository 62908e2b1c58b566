/*
 * Checks how a command line becomes a role: FindMode gets the whole argument vector, program path
 * included, and answers with one mode, while ModeArgument leads from a mode back to its text. Args
 * builds the vectors, so a case states just what follows the program path. The cases cover known
 * arguments in both directions, near misses, an absent or unknown argument, the two updating modes
 * that depend on the argument count, and surplus arguments.
 */
#include "core/ModeTable.h"

#include <gtest/gtest.h>

namespace torvix {
namespace {

// Index 0 holds a program path, as in a real command line, so the argument under test sits at
// index 1.
std::vector<std::string> Args(std::initializer_list<const char*> rest) {
  std::vector<std::string> v{"C:\\Torvix\\Torvix.exe"};
  for (const char* a : rest) v.emplace_back(a);
  return v;
}

TEST(ModeTable, EveryArgumentReachesItsRole) {
  const struct { const char* arg; Mode mode; } cases[] = {
      {"--debug", Mode::kDebug}, {"--problem_report", Mode::kProblemReport}, {"--crash_report", Mode::kCrashReport},
      {"--no_service_start", Mode::kNoServiceStart}, {"--local_service", Mode::kLocalService},
      {"--service", Mode::kService}, {"--session_elevator", Mode::kSessionElevator},
      {"--debug_encode_decode", Mode::kDebugEncodeDecode}, {"--device_viewer", Mode::kDeviceViewer},
      {"--tray", Mode::kTray}, {"--session", Mode::kSession}, {"--controller", Mode::kController},
      {"--app", Mode::kApp}, {"--display", Mode::kDisplay}, {"--settings", Mode::kSettings},
      {"--local_settings", Mode::kLocalSettings}, {"--install", Mode::kInstall}, {"--uninstall", Mode::kUninstall},
      {"--service_replace_local", Mode::kServiceReplaceLocal}, {"--exit", Mode::kExit},
      {"--uninstall_go", Mode::kUninstallGo}, {"--service_start", Mode::kServiceStart},
      {"--update_dialog", Mode::kUpdateDialog}, {"--install_dialog", Mode::kInstallDialog},
      {"--install_done", Mode::kInstallDone}, {"--update_done", Mode::kUpdateDone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindMode(Args({c.arg})), c.mode) << c.arg;
    EXPECT_EQ(ModeArgument(c.mode), c.arg);
  }
}

TEST(ModeTable, MatchIsWholeAndCaseSensitive) {
  // The blank at the end shows that nothing is trimmed; "--tra" and "--sessions" show that neither
  // a shortened nor a lengthened argument matches.
  for (const char* a : {"--TRAY", "--tray ", "--tra", "-tray", "--sessions", "", "tray"}) {
    EXPECT_EQ(FindMode(Args({a})), Mode::kDefaultStart) << a;
  }
}

TEST(ModeTable, NoArgumentOrAnUnknownOneIsTheDefaultStart) {
  EXPECT_EQ(FindMode(Args({})), Mode::kDefaultStart);
  // Without even a program path there is no index 1 to read, and the lookup has to cope with that.
  EXPECT_EQ(FindMode({}), Mode::kDefaultStart);
  EXPECT_EQ(FindMode(Args({"--whatever"})), Mode::kDefaultStart);
}

TEST(ModeTable, UpdaterModesNeedFourArguments) {
  // The count includes the program path: one value makes three elements and falls back to the
  // default start, two make four and select the mode.
  EXPECT_EQ(FindMode(Args({"--updating_service", "a"})), Mode::kDefaultStart);
  EXPECT_EQ(FindMode(Args({"--updating_service", "a", "b"})), Mode::kUpdatingService);
  EXPECT_EQ(FindMode(Args({"--updating_portable", "a"})), Mode::kDefaultStart);
  EXPECT_EQ(FindMode(Args({"--updating_portable", "a", "b", "c"})), Mode::kUpdatingPortable);
}

TEST(ModeTable, ExtraArgumentsDoNotChangeTheRole) {
  EXPECT_EQ(FindMode(Args({"--tray", "--debug"})), Mode::kTray);
}

}  // namespace
}  // namespace torvix

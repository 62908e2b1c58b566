// Installing and removing the real Torvix.exe, each scenario in a Wine prefix of its own (a
// fresh machine), looked at from inside that prefix by tests/fakes/win/InstallProbe.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/maintenance/win/ScenarioPrefix.h"

namespace torvix {
namespace {

using Facts = std::map<std::string, std::string>;
using test::ParseFacts;
using test::ScenarioPrefix;

constexpr char kInstalledExe[] = R"(C:\Program Files\Torvix\Torvix.exe)";
constexpr char kServiceCommand[] = R"("C:\Program Files\Torvix\Torvix.exe" --service)";
constexpr char kInstallFailed[] = "Torvix konnte nicht installiert werden.";

// Two builds to install: the product and the same with other bytes at its end (a newer build
// as far as the files can tell), each in a download folder of its own, with both settings
// files pointing the background processes at an address where nothing answers.
constexpr char kDownloads[] =
    "mkdir -p \"$C/Downloads/v1\" \"$C/Downloads/v2\"\n"
    "cp \"$BIN/Torvix.exe\" \"$C/Downloads/v1/Torvix.exe\"\n"
    "cp \"$BIN/Torvix.exe\" \"$C/Downloads/v2/Torvix.exe\" && printf 'a newer build' >>\"$C/Downloads/v2/Torvix.exe\"\n"
    "wine \"$PROBE\" settings machine proxy_mode=0 control_server=127.0.0.2 >/dev/null\n"
    "wine \"$PROBE\" settings user proxy_mode=0 control_server=127.0.0.2 >/dev/null\n";

// An install that is meant to succeed; one that shows its failure message instead ends the
// script (and with it the test) after a while rather than waiting for a click.
std::string Install(const std::string& version) {
  return "timeout 90 wine 'C:\\Downloads\\" + version + "\\Torvix.exe' --install || exit 1\n";
}
// An install that shows its failure message, which the probe reads and closes.
std::string FailingInstall(const std::string& exe) {
  return "timeout 120 wine '" + exe + "' --install &\ninstall=$!\nwine \"$PROBE\" close-info 90 '" +
         std::string(kInstallFailed) + "'\nwait $install\n";
}
constexpr char kAfterInstall[] =
    "wine \"$PROBE\" wait-service running 60\nwine \"$PROBE\" wait-flag-cleared 60\nwine \"$PROBE\" state\n";
constexpr char kState[] = "wine \"$PROBE\" state\n";

std::string Fact(const Facts& facts, const std::string& key) {
  const auto found = facts.find(key);
  return found == facts.end() ? "(none)" : found->second;
}

// The service's state word and command line from "service <state> <pid> <start> <type>|<command>".
std::string ServiceState(const Facts& facts) { return Fact(facts, "service").substr(0, Fact(facts, "service").find(' ')); }
std::string ServicePid(const Facts& facts) {
  const std::string line = Fact(facts, "service");
  const size_t first = line.find(' ');
  return first == std::string::npos ? std::string() : line.substr(first + 1, line.find(' ', first + 1) - first - 1);
}

// Every piece of an installation, the service in `serviceState`.
void ExpectComplete(const Facts& facts, const std::string& serviceState) {
  const std::string service = Fact(facts, "service");
  EXPECT_EQ(ServiceState(facts), serviceState) << service;
  EXPECT_NE(service.find(" 2 16|"), std::string::npos) << "automatic start, own process: " << service;
  EXPECT_EQ(service.substr(service.find('|') + 1), kServiceCommand);
  EXPECT_EQ(Fact(facts, "exe"), "present");
  EXPECT_EQ(Fact(facts, "staged"), "0") << "a staged copy was left in the install folder";
  EXPECT_EQ(Fact(facts, "link startmenu"), std::string(kInstalledExe) + "||Torvix");
  EXPECT_EQ(Fact(facts, "link desktop"), std::string(kInstalledExe) + "||Torvix");
  EXPECT_EQ(Fact(facts, "link startup"), std::string(kInstalledExe) + "|--tray|Torvix");
  const std::map<std::string, std::string> values = {
      {"DisplayIcon", kInstalledExe},
      {"DisplayName", "Torvix"},
      {"DisplayVersion", "3.1"},
      {"InstallLocation", R"(C:\Program Files\Torvix\)"},
      {"Publisher", "Marlowick"},
      {"UninstallString", R"("C:\Program Files\Torvix\Torvix.exe" --uninstall)"},
  };
  // Under the first Uninstall parent that opens: the 32-bit view's where it exists (this
  // 64-bit Wine has none until something makes it), else the plain one; never both.
  const bool wow = Fact(facts, "entry wow") != "missing";
  EXPECT_NE(wow, Fact(facts, "entry plain") != "missing") << "the entry must be in exactly one place";
  for (const auto& [name, value] : values) EXPECT_EQ(test::EntryValue(facts, name), value) << name;
}

void ExpectNothingInstalled(const Facts& facts) {
  EXPECT_EQ(Fact(facts, "service"), "missing");
  EXPECT_EQ(Fact(facts, "exe"), "missing");
  EXPECT_EQ(Fact(facts, "folder install"), "missing");
  for (const char* link : {"link startmenu", "link desktop", "link startup"}) EXPECT_EQ(Fact(facts, link), "missing") << link;
  EXPECT_EQ(Fact(facts, "entry wow"), "missing");
  EXPECT_EQ(Fact(facts, "entry plain"), "missing");
}

class InstallScenario : public ::testing::Test {
 protected:
  explicit InstallScenario(const char* name) : machine_(name) {}
  void SetUp() override {
    ASSERT_TRUE(machine_.Ready()) << machine_.SetupOutput();
    const ScenarioPrefix::Result prepared = machine_.Run(kDownloads);
    ASSERT_EQ(prepared.code, 0) << prepared.output;
  }
  // Runs the commands and returns what the probe said; a script that failed fails the test.
  Facts Run(const std::string& commands) {
    const ScenarioPrefix::Result result = machine_.Run(commands);
    EXPECT_EQ(result.code, 0) << result.output;
    output_ = result.output;
    return ParseFacts(result.output);
  }
  std::string InstalledBytes() const { return test::ReadFileBytes(machine_.DriveC("Program Files/Torvix/Torvix.exe")); }
  std::string DownloadBytes(const std::string& version) const {
    return test::ReadFileBytes(machine_.DriveC("Downloads/" + version + "/Torvix.exe"));
  }

  ScenarioPrefix machine_;
  std::string output_;
};

class InstallProgram : public InstallScenario {
 protected:
  InstallProgram() : InstallScenario("install") {}
};

TEST_F(InstallProgram, InstallsAFreshMachineThenOverARunningInstallation) {
  Facts facts = Run(Install("v1") + kAfterInstall);
  SCOPED_TRACE(output_);
  ExpectComplete(facts, "running");
  EXPECT_EQ(InstalledBytes(), DownloadBytes("v1"));
  EXPECT_EQ(Fact(facts, "flag just_installed"), "0") << "the service did not take the installation's flag";

  // Over the running installation, with the user's processes that the service started and a
  // window of the installed executable that has no channel to end with: the newer build
  // replaces it and runs, and nothing of the old build runs on.
  facts = Run(std::string("wine \"$PROBE\" start 60 '") + kInstalledExe + "' --problem_report\n" + kState);
  const std::string report = Fact(facts, "started");
  ASSERT_NE(report, "(none)") << output_;
  facts = Run(Install("v2") + kAfterInstall + "wine \"$PROBE\" process " + report + "\n");
  ExpectComplete(facts, "running");
  EXPECT_EQ(InstalledBytes(), DownloadBytes("v2"));
  EXPECT_EQ(Fact(facts, "process"), "gone") << "the old build's window runs on";
}

TEST_F(InstallProgram, FailuresLeaveTheInstallationThatWasThereCompleteAndRunning) {
  Facts facts = Run(Install("v2") + kAfterInstall);
  SCOPED_TRACE(output_);
  ExpectComplete(facts, "running");
  const std::string v2 = DownloadBytes("v2");
  ASSERT_EQ(InstalledBytes(), v2);

  // The installed executable cannot install itself: refused before anything is stopped.
  const std::string pid = ServicePid(facts);
  facts = Run(FailingInstall(kInstalledExe) + kState);
  EXPECT_EQ(Fact(facts, "info"), kInstallFailed);
  ExpectComplete(facts, "running");
  EXPECT_EQ(ServicePid(facts), pid) << "the service was stopped";
  EXPECT_EQ(InstalledBytes(), v2);

  // The installed executable held open by another program: the replace fails last, after the
  // service was stopped; the service runs the old build again.
  facts = Run("wine \"$PROBE\" hold '" + std::string(kInstalledExe) +
              "' \"$SW\\\\held\" \"$SW\\\\release\" &\n"
              "wait_file \"$S/held\" 60 || exit 1\n" +
              FailingInstall("C:\\Downloads\\v1\\Torvix.exe") + "touch \"$S/release\"\nwait\n" +
              "wine \"$PROBE\" wait-service running 60\n" + kState);
  EXPECT_EQ(Fact(facts, "info"), kInstallFailed);
  ExpectComplete(facts, "running");
  EXPECT_EQ(InstalledBytes(), v2);

  // No Uninstall key that opens: the entry is the step that fails (the probe installs itself).
  facts = Run("wine \"$PROBE\" install-refused-entry\n" + std::string(kState));
  EXPECT_EQ(Fact(facts, "install"), "0");
  ExpectComplete(facts, "running");
  EXPECT_EQ(InstalledBytes(), v2);

  // A file where the start-menu folder goes: the start-menu shortcut cannot be made.
  facts = Run(
      "rm -rf \"$C/ProgramData/Microsoft/Windows/Start Menu/Programs/Torvix\"\n"
      "printf 'mine' >\"$C/ProgramData/Microsoft/Windows/Start Menu/Programs/Torvix\"\n" +
      FailingInstall("C:\\Downloads\\v1\\Torvix.exe") + "wine \"$PROBE\" wait-service running 60\n" + kState);
  EXPECT_EQ(Fact(facts, "info"), kInstallFailed);
  EXPECT_EQ(Fact(facts, "folder startmenu"), "file") << "the other program's file must stay";
  EXPECT_TRUE(ServiceState(facts) == "running" && Fact(facts, "exe") == "present" && Fact(facts, "staged") == "0");
  EXPECT_EQ(Fact(facts, "link startup"), std::string(kInstalledExe) + "|--tray|Torvix");
  EXPECT_EQ(test::EntryValue(facts, "DisplayIcon"), kInstalledExe);
  EXPECT_EQ(InstalledBytes(), v2);
}

class InstallFreshFailure : public InstallScenario {
 protected:
  InstallFreshFailure() : InstallScenario("install-fresh") {}
};

TEST_F(InstallFreshFailure, LeavesNothingOfItsOwnBehind) {
  const Facts facts = Run(
      "mkdir -p \"$C/ProgramData/Microsoft/Windows/Start Menu/Programs\"\n"
      "printf 'mine' >\"$C/ProgramData/Microsoft/Windows/Start Menu/Programs/Torvix\"\n" +
      FailingInstall("C:\\Downloads\\v1\\Torvix.exe") + kState);
  SCOPED_TRACE(output_);
  EXPECT_EQ(Fact(facts, "info"), kInstallFailed);
  ExpectNothingInstalled(facts);
  EXPECT_EQ(Fact(facts, "folder startmenu"), "file");
}

class InstallerRemoval : public InstallScenario {
 protected:
  InstallerRemoval() : InstallScenario("uninstall") {}
};

// The registered command, as the system's program list runs it.
constexpr char kRemoved[] = "Torvix wurde entfernt.";
constexpr char kNotRemoved[] = "Torvix konnte nicht entfernt werden.";
const std::string kUninstall = std::string("wine \"$PROBE\" run-uninstall-string\nwine \"$PROBE\" close-info 120 '") +
                               kRemoved + "' '" + kNotRemoved + "'\nwine \"$PROBE\" uninstaller-folders\n";

TEST_F(InstallerRemoval, TheUninstallStringRemovesEveryPieceAlsoPastOneThatStays) {
  Facts facts = Run(Install("v1") + kAfterInstall + kUninstall + kState);
  SCOPED_TRACE(output_);
  EXPECT_EQ(Fact(facts, "info"), kRemoved);
  ExpectNothingInstalled(facts);
  EXPECT_EQ(Fact(facts, "folder startmenu"), "missing");
  // The copy ran from a folder of its own that only SYSTEM and Administrators may change.
  // (Wine reads the rights back roughly: Administrators as the user it runs as.)
  std::string folders;
  for (const auto& [key, value] : facts) {
    if (key == "uninstaller") folders = value;
  }
  EXPECT_NE(folders.find("TorvixUninstall-"), std::string::npos) << output_;
  EXPECT_NE(folders.find(" present"), std::string::npos) << "no uninstaller copy: " << folders;
  EXPECT_NE(folders.find(";;;SY)"), std::string::npos) << folders;
  for (const char* user : {";;;BU)", ";;;WD)", ";;;AU)", ";;;IU)"}) EXPECT_EQ(folders.find(user), std::string::npos) << folders;

  // One piece held open stays; every other one goes.
  facts = Run(Install("v1") + kAfterInstall +
              "wine \"$PROBE\" hold 'C:\\users\\Public\\Desktop\\Torvix.lnk' \"$SW\\\\held2\" "
              "\"$SW\\\\release2\" none &\n"
              "wait_file \"$S/held2\" 60 || exit 1\n" +
              kUninstall + kState + "touch \"$S/release2\"\nwait\n");
  EXPECT_EQ(Fact(facts, "info"), kNotRemoved);
  EXPECT_NE(Fact(facts, "link desktop"), "missing") << "the held link went";
  EXPECT_EQ(Fact(facts, "service"), "missing");
  EXPECT_EQ(Fact(facts, "exe"), "missing");
  EXPECT_EQ(Fact(facts, "link startmenu"), "missing");
  EXPECT_EQ(Fact(facts, "link startup"), "missing");
  EXPECT_EQ(Fact(facts, "entry wow"), "missing");
  EXPECT_EQ(Fact(facts, "entry plain"), "missing");

  // Without the start-menu folder, and with the entry under the 32-bit view's key only (the
  // installation wrote it under the plain one, as above).
  facts = Run(Install("v1") + kAfterInstall +
              "rm -rf \"$C/ProgramData/Microsoft/Windows/Start Menu/Programs/Torvix\"\n"
              "wine \"$PROBE\" entry-move-to wow\n" +
              kUninstall + kState);
  EXPECT_EQ(Fact(facts, "move"), "done");
  EXPECT_EQ(Fact(facts, "info"), kRemoved);
  ExpectNothingInstalled(facts);
}

}  // namespace
}  // namespace torvix

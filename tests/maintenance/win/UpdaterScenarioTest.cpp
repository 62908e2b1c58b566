// Self-updates of a portable installation, each scenario in a Wine prefix of its own: the
// stand-in machine (tests/fakes/win/MachineStandIn, the product's background process and
// updater code) runs as "C:\Portable\Torvix.exe", signed by certificate A, against the fake
// control server and the fake web server on 127.0.0.1, which serves signed fixtures.
#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/maintenance/win/ScenarioPrefix.h"
#include "tests/maintenance/win/SignedFixtures.h"
#include "tests/net/win/FakeControlServerProcess.h"
#include "tests/net/win/FakeWebServerProcess.h"

namespace torvix {
namespace {

using test::ParseFacts;
using test::ScenarioPrefix;

const test::SignedFixtureFiles& StandIns() {
  static const test::SignedFixtureFiles files = test::MakeSignedFixtures("standin", test::TestProgram("MachineStandIn"));
  return files;
}

std::vector<std::string> LinesWith(const std::string& text, const std::string& part) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find(part) != std::string::npos) lines.push_back(line.substr(line.find(part)));
  }
  return lines;
}

class UpdateScenario : public ::testing::Test {
 protected:
  explicit UpdateScenario(const char* name) : machine_(name) {}

  void SetUp() override {
    ASSERT_TRUE(machine_.Ready()) << machine_.SetupOutput();
    ASSERT_TRUE(test::TestPki().ready);
    ASSERT_TRUE(StandIns().ready);
    ASSERT_TRUE(control_.Started());
    ASSERT_TRUE(web_.Started());
    const ScenarioPrefix::Result prepared = machine_.Run(
        "mkdir -p \"$C/Portable\"\n"
        "wine \"$TESTS/AddRootCertificate.exe\" '" + test::TestPki().Windows("ca.pem") + "' || exit 1\n"
        "wine \"$PROBE\" settings user proxy_mode=0 update_server=localhost >/dev/null\n");
    ASSERT_EQ(prepared.code, 0) << prepared.output;
  }
  void TearDown() override {
    // The background process ends on its stop file; the prefix's end takes whatever is left.
    test::WriteFileBytes(machine_.File("stop"), "stop");
    ::Sleep(500);
  }

  // The shell lines that set the stand-in's environment.
  std::string Environment() const {
    return "export TORVIX_STANDIN_DIR=\"$SW\" TORVIX_STANDIN_PORT=" + control_.Port() +
           " TORVIX_STANDIN_SERVER=127.0.0.1 TORVIX_STANDIN_UPDATE_PORT=" + web_.Port() +
           " TORVIX_STANDIN_UPDATE_SERVER=localhost TORVIX_STANDIN_UPDATE_WAITS=2000,8000,300\n";
  }
  // "C:\Portable\Torvix.exe" (and its updater copy, when asked) as this fixture. A running
  // executable is not written over: when Torvix.exe must change, the background process that
  // runs it is stopped first (through its stop file) and its user processes are let end.
  std::string Place(const std::string& fixture, bool withUpdaterCopy) const {
    const std::string source = "'" + StandIns().Unix(fixture) + "'";
    std::string lines =
        "count() { local n; n=$(grep -c \"$1\" \"$S/background.txt\" 2>/dev/null); echo \"${n:-0}\"; }\n"
        "if ! cmp -s " + source + " \"$C/Portable/Torvix.exe\"; then\n"
        "  if [ \"$(count started)\" -gt \"$(count ended)\" ]; then\n"
        "    touch \"$S/stop\"\n"
        "    for i in $(seq 300); do [ \"$(count ended)\" -ge \"$(count started)\" ] && break; sleep 0.1; done\n"
        "    sleep 2; rm -f \"$S/stop\"\n"
        "  fi\n"
        "  cp " + source + " \"$C/Portable/Torvix.exe\" || exit 1\n"
        "fi\n";
    if (withUpdaterCopy) lines += "cp " + source + " \"$C/Portable/TorvixUpdater.exe\" || exit 1\n";
    return lines;
  }
  void Serve(const std::string& path, const std::string& answer) { ASSERT_TRUE(web_.Answer(path, answer)); }
  std::string ServeFixture(const std::string& fixture) const {
    return R"({"status":200,"content_length":true,"body_file":)" + test::JsonString(StandIns().Unix(fixture)) + "}";
  }

  ScenarioPrefix::Result Run(const std::string& commands) {
    ScenarioPrefix::Result result = machine_.Run(commands);
    EXPECT_EQ(result.code, 0) << result.output;
    return result;
  }
  std::string Installed() const { return test::ReadFileBytes(machine_.DriveC("Portable/Torvix.exe")); }
  std::string Fixture(const std::string& name) const { return test::ReadFileBytes(StandIns().Windows(name)); }
  bool Present(const std::string& name) const {
    return ::GetFileAttributesA(machine_.DriveC("Portable/" + name).c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  std::string Log() const { return test::ReadFileBytes(machine_.File("torvix.log")); }
  std::string Launched() const { return test::ReadFileBytes(machine_.File("launched.txt")); }

  ScenarioPrefix machine_;
  test::FakeControlServerProcess control_{
      {"--cert", test::TestPki().Unix("server.pem"), "--key", test::TestPki().Unix("server.key"), "--lifetime", "900"}};
  test::FakeWebServerProcess web_;
};

class UpdateChain : public UpdateScenario {
 protected:
  UpdateChain() : UpdateScenario("update-chain") {}
};

// From the control server's request to the restarted program: the background process starts
// the updater copy, which holds the update mutex, stops the background process, installs the
// download signed by the same signer and starts the program again; that one tidies up and
// starts the message and the tray.
TEST_F(UpdateChain, FromTheServersRequestToTheRestartedProgram) {
  Serve("/u/new.exe", ServeFixture("a-new.exe"));
  Run(Place("a.exe", false) + Environment() +
      "wine 'C:\\Portable\\Torvix.exe' --local_service >/dev/null 2>&1 &\n"
      "wait_file \"$S/background.txt\" 60 || exit 1\n");
  ASSERT_FALSE(control_.WaitMessages("register", 1, 60).empty()) << Log();

  rapidjson::Document answer;
  ASSERT_TRUE(control_.Request(
      R"({"cmd":"send","client":-1,"json":{"type":"update_req","version":3.2,"path":"/u/new.exe"}})", answer));
  const ScenarioPrefix::Result watched = Run(
      "wine \"$PROBE\" watch-mutex TorvixKVTUpdate 60\n"
      "for i in $(seq 900); do grep -q -- --update_dialog \"$S/launched.txt\" 2>/dev/null && "
      "grep -q -- --tray \"$S/launched.txt\" && break; sleep 0.1; done\n"
      "wine \"$PROBE\" state\nwine \"$PROBE\" settings user\n");
  SCOPED_TRACE(watched.output + Log());
  const std::map<std::string, std::string> facts = ParseFacts(watched.output);
  EXPECT_EQ(facts.at("mutex"), "seen");
  EXPECT_EQ(Installed(), Fixture("a-new.exe"));
  EXPECT_FALSE(Present("TorvixUpdater.exe"));
  EXPECT_FALSE(Present("update.exe"));
  EXPECT_EQ(LinesWith(Log(), "Update successfully installed").size(), 1u);
  EXPECT_NE(Launched().find("--update_dialog"), std::string::npos);
  EXPECT_NE(Launched().find("--tray"), std::string::npos);
  EXPECT_EQ(facts.at("flag just_updated"), "0") << "the restarted program did not take the flag";
  EXPECT_EQ(facts.at("flag just_update_failed"), "0");
  EXPECT_EQ(test::EntryValue(facts, "DisplayIcon"), "C:\\Portable\\Torvix.exe");
  EXPECT_EQ(test::EntryValue(facts, "InstallLocation"), "C:\\Portable");
  const std::string background = test::ReadFileBytes(machine_.File("background.txt"));
  EXPECT_EQ(LinesWith(background, "started").size(), 2u) << background;
  EXPECT_EQ(LinesWith(background, "ended").size(), 1u) << "the first background process did not end: " << background;
}

struct RefusedCase {
  const char* name;
  const char* running;  // the fixture that runs as Torvix.exe and as its updater copy
  std::string answer;   // what the fake web server answers
  const char* logged;   // the updater's log line
  bool holdTarget = false;
};

class UpdateRefused : public UpdateScenario {
 protected:
  UpdateRefused() : UpdateScenario("update-refused") {}

  // Each update that must not go through leaves Torvix.exe as it was and the program started
  // again, knowing that the update failed (it starts the tray again).
  void ExpectRefused(const std::vector<RefusedCase>& cases) {
    std::vector<std::string> expected;
    for (const RefusedCase& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string path = "/u/" + std::to_string(expected.size());
      Serve(path, c.answer);
      std::string hold;
      if (c.holdTarget) {
        hold = "rm -f \"$S/held\" \"$S/release\"\n"
               "wine \"$PROBE\" hold 'C:\\Portable\\Torvix.exe' \"$SW\\\\held\" \"$SW\\\\release\" &\n"
               "wait_file \"$S/held\" 60 || exit 1\n";
      }
      const std::string trays = std::to_string(LinesWith(Launched(), "--tray").size() + 1);
      // Under a heavy load Wine can fail to start a program at all (it then exits non-zero and
      // the updater leaves no trace): such a start is tried once more. An updater that ran and
      // left no outcome fails the case.
      for (int start = 0; start < 2; ++start) {
        const size_t before = LinesWith(Log(), "Update").size();
        const ScenarioPrefix::Result ran = Run(
            Place(c.running, true) + hold + Environment() + "timeout 120 wine 'C:\\Portable\\TorvixUpdater.exe' " +
            "--updating_portable " + path + " Torvix.exe\necho \"updater exit $?\"\n" +
            (c.holdTarget ? "touch \"$S/release\"\nwait\n" : "") +
            "for i in $(seq 600); do [ \"$(grep -c -- --tray \"$S/launched.txt\" 2>/dev/null)\" -ge " + trays +
            " ] && break; sleep 0.1; done\n");
        const bool noTrace = LinesWith(Log(), "Update").size() == before;
        if (!noTrace || ran.output.find("updater exit 0") != std::string::npos) break;
        std::printf("[ update ] %s: the updater did not start (%s), once more\n", c.name, ran.output.c_str());
      }
      expected.push_back(c.logged);
      EXPECT_EQ(LinesWith(Log(), "Update failed"), expected) << Log();
      EXPECT_EQ(Installed(), Fixture(c.running));
      EXPECT_EQ(LinesWith(Launched(), "--tray").size(), expected.size()) << "not started again with the failure";
    }
    EXPECT_TRUE(LinesWith(Log(), "Update successfully installed").empty());
  }
};

TEST_F(UpdateRefused, DownloadsNotSignedByTheRunningExecutablesSigner) {
  ExpectRefused({
      {"signed B", "a.exe", ServeFixture("b.exe"), "Update failed 0"},
      {"A's twin", "a.exe", ServeFixture("twin.exe"), "Update failed 0"},
      {"unsigned", "a.exe", ServeFixture("unsigned.exe"), "Update failed 0"},
      {"one byte changed", "a.exe", ServeFixture("changed.exe"), "Update failed 0"},
      {"empty", "a.exe", R"({"status":200,"content_length":true})", "Update failed 0"},
      {"running executable unsigned", "unsigned.exe", ServeFixture("a-new.exe"), "Update failed 0"},
  });
}

TEST_F(UpdateRefused, DownloadsThatFailAndATargetThatStaysInUse) {
  ExpectRefused({
      {"no Content-Length", "a.exe", R"({"status":200,"body":"MZ"})", "Update failed 1"},
      {"404", "a.exe", R"({"status":404,"reason":"Not Found","content_length":true})", "Update failed 1"},
      {"cut mid-body", "a.exe", ServeFixture("a-new.exe").replace(1, 0, R"("cut_after":50000,)"), "Update failed 1"},
      {"silent", "a.exe", R"({"silent":true})", "Update failed 1"},
      {"target locked", "a.exe", ServeFixture("a-new.exe"), "Update failed 0", true},
  });
}

// An updater started with a name that is not a plain executable beside it stops nothing.
TEST_F(UpdateRefused, ABadTargetNameStopsNothing) {
  Run(Place("a.exe", true) + Environment() +
      "wine 'C:\\Portable\\Torvix.exe' --local_service >/dev/null 2>&1 &\n"
      "wait_file \"$S/background.txt\" 60 || exit 1\n");
  ASSERT_FALSE(control_.WaitMessages("register", 1, 60).empty()) << Log();
  for (const char* name : {"..\\\\Windows\\\\notepad.exe", "TorvixUpdater.exe", "Torvix.bat"}) {
    Run(Environment() + "timeout 60 wine 'C:\\Portable\\TorvixUpdater.exe' --updating_portable /u/new.exe '" + name +
        "'\n");
  }
  const std::string background = test::ReadFileBytes(machine_.File("background.txt"));
  EXPECT_TRUE(LinesWith(background, "ended").empty()) << background;
  EXPECT_EQ(LinesWith(Log(), "Update arguments refused").size(), 3u) << Log();
  EXPECT_EQ(Installed(), Fixture("a.exe"));
}

class UpdateServiceFlavour : public UpdateScenario {
 protected:
  UpdateServiceFlavour() : UpdateScenario("update-service") {}
};

// The service's updater: the machine-wide mutex and settings, and the service started again.
TEST_F(UpdateServiceFlavour, HoldsTheMachineWideMutexAndRecordsInTheMachineWideSettings) {
  Serve("/u/new.exe", ServeFixture("a-new.exe"));
  const ScenarioPrefix::Result result =
      Run(Place("a.exe", true) + Environment() +
          "wine \"$PROBE\" settings machine proxy_mode=0 update_server=localhost >/dev/null\n"
          "wine \"$PROBE\" watch-mutex 'Global\\TorvixKVTUpdate' 60 >\"$S/mutex.txt\" &\n"
          "timeout 120 wine 'C:\\Portable\\TorvixUpdater.exe' --updating_service /u/new.exe Torvix.exe\n"
          "wait\ncat \"$S/mutex.txt\"\n"
          "for i in $(seq 300); do grep -q -- --service_start \"$S/launched.txt\" 2>/dev/null && break; sleep 0.1; done\n"
          "wine \"$PROBE\" settings machine\n");
  SCOPED_TRACE(result.output + Log());
  const std::map<std::string, std::string> facts = ParseFacts(result.output);
  EXPECT_EQ(facts.count("mutex") ? facts.at("mutex") : "", "seen");
  EXPECT_EQ(Installed(), Fixture("a-new.exe"));
  EXPECT_EQ(facts.count("flag just_updated") ? facts.at("flag just_updated") : "", "1");
  EXPECT_EQ(facts.count("flag just_update_failed") ? facts.at("flag just_update_failed") : "", "0");
  EXPECT_NE(Launched().find("--service_start"), std::string::npos);
}

}  // namespace
}  // namespace torvix

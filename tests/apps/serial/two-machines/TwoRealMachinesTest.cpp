// The real program on two simulated machines, end to end. Each machine is a Wine prefix with
// an X display of its own (A 1920 x 1200, B 1280 x 800) running Torvix.exe as a user starts it
// (no arguments: the local background process, the main window, the tray), registered with
// the fake control server on the product's port 8020 and joined through the fake relay. The
// test drives them as a person at each machine would, with clicks and keys on that machine's
// display, and reads what each shows through tests/fakes/win/UiProbe inside its prefix; all of
// it through scripts/lib/two-machines.sh, which the demo and the session benchmark share.
// Nothing stands in for the program here, not even its rights check: under Wine every process
// is elevated, and the program must still start its own processes without those rights, or a
// session accepted without them finds no host side to take.
//
// The cases run in order on the same two machines; each session is a fresh one. Screenshots
// of both machines go to the run folder's screenshots/.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/win/WinText.h"
#include "tests/net/win/NetFakes.h"
#include "tests/support/TestSupport.h"
#include "tests/support/win/CrashWatch.h"

namespace torvix {
namespace {

using namespace std::chrono_literals;

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

struct ShellRun {
  int code = -1;  // -1: it did not end in time
  std::string out;
  std::string err;
  std::string Why() const { return "exit " + std::to_string(code) + "\n" + out + err; }
};

// The main window's controls, the display window and the session bar, as UiProbe names them.
const char* const kMain = "has=102";
constexpr int kConnectButton = 102;
constexpr int kStatusBar = 110;
constexpr int kOwnAddress = 111;
const char* const kDisplay = "title=Torvix - Sitzungen";

class TwoRealMachines : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(test::ControlPortFree());
    folder_ = test::RunDirUnix() + "/two-real-machines-" + std::to_string(::GetCurrentProcessId());
    ::CreateDirectoryA(test::UnixToWindowsPath(folder_).c_str(), nullptr);
    const ShellRun up = Shell("tm_pki && tm_fakes 1800 && tm_machine A 1920x1200 && tm_machine B 1280x800", 300s);
    ASSERT_EQ(up.code, 0) << up.Why();
    for (const char* machine : {"A", "B"}) {
      const ShellRun prefix = Shell(std::string("tm_env ") + machine + " && printf '%s' \"$TM_PREFIX\"");
      ASSERT_EQ(prefix.code, 0) << prefix.Why();
      log_[machine] = LogOf(prefix.out);
      crashes_[machine] = std::make_unique<test::CrashWatch>(std::vector<std::string>{log_[machine]},
                                                             test::CrashWatch::DumpFolderOfPrefix(prefix.out));
    }
    up_ = true;
  }
  static void TearDownTestSuite() {
    if (up_) Shell("tm_down", 240s);
    crashes_.clear();
  }
  void SetUp() override { ASSERT_TRUE(up_) << "the two machines did not come up"; }

  // Runs `commands` in bash with the two-machine library, bounded by `limit`.
  static ShellRun Shell(const std::string& commands, std::chrono::seconds limit = 120s) {
    static std::atomic<int> counter{0};
    const std::string stem = folder_ + "/step-" + std::to_string(counter++);
    test::WriteFileBytes(test::UnixToWindowsPath(stem + ".sh"),
                         ". " + Quote(std::string(TORVIX_SOURCE_DIR) + "/scripts/lib/two-machines.sh") + " || exit 99\n" +
                             commands + "\n");
    test::WriteFileBytes(test::UnixToWindowsPath(stem + ".run.sh"),
                         "export PATH=/usr/local/bin:/usr/bin:/bin:$PATH\n"
                         "export TM_BUILD=" + Quote(TORVIX_BINARY_DIR) + "\n" +
                             "timeout -k 5 " + std::to_string(limit.count()) + " bash " + Quote(stem + ".sh") + " >" +
                             Quote(stem + ".out") + " 2>" + Quote(stem + ".err") + " </dev/null\n"
                             "echo $? >" + Quote(stem + ".rc.tmp") + " && mv " + Quote(stem + ".rc.tmp") + " " +
                             Quote(stem + ".rc") + "\n");
    ShellRun run;
    // Wine gives no handle of a Unix program: its end is the result file.
    auto shell = test::ChildProcess::Start("Z:\\usr\\bin\\bash", {stem + ".run.sh"});
    if (!shell) return run;
    const std::string rc = test::UnixToWindowsPath(stem + ".rc");
    const auto end = std::chrono::steady_clock::now() + limit + 15s;
    while (std::chrono::steady_clock::now() < end) {
      const std::string code = test::ReadFileBytes(rc);
      if (!code.empty()) {
        run.code = std::atoi(code.c_str());
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
    run.out = test::ReadFileBytes(test::UnixToWindowsPath(stem + ".out"));
    run.err = test::ReadFileBytes(test::UnixToWindowsPath(stem + ".err"));
    return run;
  }

  static ShellRun Probe(const std::string& machine, const std::vector<std::string>& args,
                        std::chrono::seconds limit = 60s) {
    std::string command = "tm_probe " + machine;
    for (const std::string& a : args) command += " " + Quote(a);
    return Shell(command, limit);
  }
  static std::string Text(const std::string& machine, const char* window, int control) {
    return Trimmed(Probe(machine, {"text", window, std::to_string(control)}).out);
  }
  // Whether the control reads `text` within `seconds`; `seen` gets what it read last.
  static bool TextBecomes(const std::string& machine, const char* window, int control, const std::string& text,
                          int seconds, std::string* seen = nullptr) {
    const ShellRun run =
        Probe(machine, {"wait-text", window, std::to_string(control), text, std::to_string(seconds)}, std::chrono::seconds(seconds + 60));
    if (seen != nullptr) *seen = Trimmed(run.out);
    return run.code == 0;
  }
  static bool StatusBecomes(const std::string& machine, const std::string& text, int seconds = 30) {
    std::string seen;
    const bool became = TextBecomes(machine, kMain, kStatusBar, text, seconds, &seen);
    if (!became) ADD_FAILURE() << "machine " << machine << " shows \"" << seen << "\", not \"" << text << "\"";
    return became;
  }

  // The first arguments of the machine's Torvix.exe processes ("--app", "--session", ...).
  static std::multiset<std::string> Roles(const std::string& machine) {
    std::multiset<std::string> roles;
    std::istringstream lines(Probe(machine, {"procs"}).out);
    std::string pid, role;
    while (lines >> pid >> role) roles.insert(role);
    return roles;
  }
  static bool Runs(const std::string& machine, const std::string& role) { return Roles(machine).count(role) != 0; }
  // Whether a process of `role` runs (or, with `running` false, none does) within `seconds`.
  static bool Eventually(const std::string& machine, const std::string& role, bool running, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      if (Runs(machine, role) == running) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(200ms);
    }
  }

  // Both machines' screens, as "<name>-A.png" and "<name>-B.png".
  static void Shoot(const std::string& name) {
    const std::string folder = test::RunDirUnix() + "/screenshots";
    ::CreateDirectoryA(test::UnixToWindowsPath(folder).c_str(), nullptr);
    Shell("tm_shot A " + Quote(folder + "/two-machines-" + name + "-A.png") + "; tm_shot B " +
          Quote(folder + "/two-machines-" + name + "-B.png"));
  }

  // What B's request tab shows for a request from A: A's user name, cut after 12 characters.
  static std::string RequestTitle() {
    wchar_t name[257] = {};
    DWORD length = 257;
    ::GetUserNameW(name, &length);
    std::wstring title = name;
    if (title.size() > 12) title = title.substr(0, 12) + L"...";
    return WideToUtf8String(title);
  }

  // A asks for B; B's display shows the request with A's user name.
  static void Ask() {
    const ShellRun ask = Shell("tm_connect A B");
    ASSERT_EQ(ask.code, 0) << ask.Why();
    const ShellRun tab = Probe("B", {"wait-tab", kDisplay, RequestTitle(), "30"});
    ASSERT_EQ(tab.code, 0) << "B's display shows the tabs: " << tab.Why();
  }

  // After a session's end A is ready for the next one: its connect button can be clicked and
  // reads "Verbinden".
  static void ExpectReadyForTheNext() {
    EXPECT_TRUE(TextBecomes("A", kMain, kConnectButton, "Verbinden", 10))
        << "A's connect button reads \"" << Text("A", kMain, kConnectButton) << "\"";
    EXPECT_EQ(Probe("A", {"wait-control", kMain, std::to_string(kConnectButton), "10"}).code, 0)
        << "A's connect button is not enabled";
  }

  static std::string LogOf(const std::string& prefixUnix) {
    char user[256] = {};
    DWORD size = sizeof user;
    ::GetUserNameA(user, &size);
    return test::UnixToWindowsPath(prefixUnix + "/drive_c/users/" + user + "/AppData/Roaming/Torvix/debug/torvix.log");
  }

  static std::string folder_;
  static bool up_;
  static std::map<std::string, std::string> log_;  // each machine's program log
  static std::map<std::string, std::unique_ptr<test::CrashWatch>> crashes_;
};

std::string TwoRealMachines::folder_;
bool TwoRealMachines::up_ = false;
std::map<std::string, std::string> TwoRealMachines::log_;
std::map<std::string, std::unique_ptr<test::CrashWatch>> TwoRealMachines::crashes_;

TEST_F(TwoRealMachines, BothMainWindowsAreReadyWithTheirAddresses) {
  for (const char* machine : {"A", "B"}) {
    SCOPED_TRACE(machine);
    StatusBecomes(machine, "Bereit", 90);
  }
  const std::string address = Text("B", kMain, kOwnAddress);
  EXPECT_FALSE(address.empty());
  EXPECT_EQ(address.find_first_not_of("0123456789"), std::string::npos) << address;
  EXPECT_NE(address, Text("A", kMain, kOwnAddress));
  Shoot("ready");
}

TEST_F(TwoRealMachines, DeclinedRequestStartsNoHostSide) {
  const size_t mark = test::ReadFileBytes(log_["B"]).size();
  Ask();
  const ShellRun decline = Shell("tm_decline B");
  ASSERT_EQ(decline.code, 0) << decline.Why();
  EXPECT_TRUE(StatusBecomes("A", "Sitzungsfehler: Partner hat abgelehnt"));
  // No request is left, so B's display ends; B never started a host side.
  EXPECT_TRUE(Eventually("B", "--display", false, 10));
  EXPECT_FALSE(Runs("B", "--session"));
  const std::string log = test::ReadFileBytes(log_["B"]);
  const std::string since = log.size() >= mark ? log.substr(mark) : log;
  EXPECT_EQ(since.find("Backend connected type 1"), std::string::npos) << since;
  Shoot("declined");
  ExpectReadyForTheNext();
}

TEST_F(TwoRealMachines, CancelWhileBsRequestWaitsWithdrawsIt) {
  Ask();
  ASSERT_TRUE(TextBecomes("A", kMain, kConnectButton, "Abbrechen", 10));
  const ShellRun cancel = Shell(std::string("tm_click_control A ") + kMain + " " + std::to_string(kConnectButton));
  ASSERT_EQ(cancel.code, 0) << cancel.Why();
  EXPECT_TRUE(StatusBecomes("A", "Sitzungsfehler: Zurückgezogen"));
  // B's request tab goes, and with the last request the display.
  EXPECT_EQ(Probe("B", {"wait-gone", kDisplay, "10"}).code, 0);
  EXPECT_TRUE(Eventually("B", "--display", false, 10));
  Shoot("withdrawn");
  ExpectReadyForTheNext();
}

TEST_F(TwoRealMachines, AcceptedRequestStartsBsHostSide) {
  // Notepad on B, its pointer out of the way in the bottom-right corner.
  const ShellRun notepad = Shell("tm_launch B notepad && tm_probe B wait-window class=Notepad 30 && "
                                 "tm_xdo B mousemove 1279 799");
  ASSERT_EQ(notepad.code, 0) << notepad.Why();
  Ask();
  const ShellRun accept = Shell("tm_accept B");
  ASSERT_EQ(accept.code, 0) << accept.Why();
  EXPECT_TRUE(Eventually("B", "--session", true, 10));
  // The host side took the session, so A's viewer opens; closing it ends the session on B.
  EXPECT_EQ(Probe("A", {"wait-window", "has=157", "30"}).code, 0) << "A's viewer does not open";
  Shoot("accepted");
  const ShellRun close = Shell("tm_probe A close has=157");
  ASSERT_EQ(close.code, 0) << close.Why();
  EXPECT_TRUE(Eventually("B", "--session", false, 10));
  ExpectReadyForTheNext();
}

TEST_F(TwoRealMachines, BothMachinesExitAndNothingOfThemKeepsRunning) {
  const ShellRun down = Shell("tm_down", 240s);
  EXPECT_EQ(down.code, 0) << down.Why();
  up_ = false;
  for (auto& [machine, watch] : crashes_) EXPECT_EQ(watch->Traces(), "") << machine;
}

}  // namespace
}  // namespace torvix

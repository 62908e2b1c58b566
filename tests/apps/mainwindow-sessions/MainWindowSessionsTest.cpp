// The real main window (Torvix.exe --app) on machine A with the real background process
// (tests/fakes/win/MachineStandIn --local_service in the test's own prefix), brokered by the
// fake control server and joined through the fake relay to machine B (a further prefix whose
// stand-in display accepts, declines or watches requests). A's viewer is the stand-in
// "--controller" that A's background process starts. What the window shows follows the
// session's road: registering, asking, the partner's answer, the established session (the
// window hidden) and its end, the recent sessions and the stored password hash. At last the
// real Torvix.exe --local_service without a control server on the product's port.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <chrono>
#include <functional>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/ConstantTables.h"
#include "core/Text.h"
#include "core/win/AppFolders.h"
#include "core/win/WinText.h"
#include "net/Sha256Hex.h"
#include "tests/apps/serial-display/MainWindowDriver.h"
#include "tests/apps/win/StandInMachine.h"
#include "tests/apps/win/TorvixProcess.h"
#include "tests/net/win/FakeControlServerProcess.h"
#include "tests/net/win/SettingsFileGuard.h"
#include "tests/ui/display/InputDriver.h"

namespace torvix {
namespace {

using test::MainWindowDriver;
using namespace std::chrono_literals;

std::wstring W(const std::string& utf8) { return Utf8ToWideString(utf8); }
std::string U(const std::wstring& wide) { return WideToUtf8String(wide); }

std::string UserFile(const char* name) {
  std::string path;
  EXPECT_TRUE(GetAppDataFilePath(path, false, name));
  return path;
}

// The last "status ID STATE REASON OUT" line of a stand-in: its state and reason.
bool LastStatus(const std::vector<std::string>& lines, unsigned& state, unsigned& reason) {
  bool found = false;
  for (const std::string& line : lines) {
    std::istringstream words(line);
    std::string word;
    unsigned long long id = 0;
    unsigned s = 0, r = 0;
    if (words >> word && word == "status" && words >> id >> s >> r) {
      state = s;
      reason = r;
      found = true;
    }
  }
  return found;
}

// The "password" field of the newest session request that the server received.
std::string ForwardedPassword(test::FakeControlServerProcess& server, int count) {
  const std::vector<std::string> requests = server.WaitMessages("session_init", count, 30);
  if (static_cast<int>(requests.size()) < count) return "(no request)";
  rapidjson::Document message;
  message.Parse(requests.back().c_str());
  if (message.HasParseError() || !message.IsObject()) return "(unreadable request)";
  auto password = message.FindMember("password");
  return password != message.MemberEnd() && password->value.IsString() ? password->value.GetString() : "";
}

class MainWindowSessions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const test::TestPkiFiles& pki = test::TestPki();
    ASSERT_TRUE(pki.ready);
    // The test's own prefix is machine A: it trusts the test CA, as machine B's prefix does.
    auto trust = test::ChildProcess::Start(test::TestProgram("AddRootCertificate"), {pki.Windows("ca.pem")});
    ASSERT_TRUE(trust);
    ASSERT_EQ(trust->Wait(60000), 0);
    settings_ = new test::SettingsFileGuard();
    ::DeleteFileA(UserFile("last_connections.conf").c_str());
    relay_ = new test::PythonFake("FakeRelay.py", {"--cert", pki.Unix("server.pem"), "--key", pki.Unix("server.key"),
                                                   "--lifetime", "900"});
    int relayPort = 0, relayControl = 0;
    ASSERT_EQ(std::sscanf(relay_->Port().c_str(), "%d %d", &relayPort, &relayControl), 2);
    server_ = new test::FakeControlServerProcess({"--cert", pki.Unix("server.pem"), "--key", pki.Unix("server.key"),
                                                  "--relay", "127.0.0.1:" + std::to_string(relayPort),
                                                  "--relay-control", "127.0.0.1:" + std::to_string(relayControl)});
    ASSERT_TRUE(server_->Started());
    b_ = new test::StandInMachine("b", "machine-b");
    // B keeps a main window stand-in, so that its background process never stops for want of
    // one, and publishes its address.
    b_->Set("TORVIX_STANDIN_APP", "publish");
    StartB();
  }
  static void TearDownTestSuite() {
    delete app_;
    delete a_;
    delete b_;
    delete server_;
    delete relay_;
    ::DeleteFileA(UserFile("last_connections.conf").c_str());
    delete settings_;
  }
  void SetUp() override {
    ASSERT_NE(b_, nullptr);
    ASSERT_FALSE(bAddress_.empty());
  }

  static void StartB() {
    ++bStarts_;
    ASSERT_TRUE(b_->Start(server_->Port())) << b_->Log();
    ASSERT_TRUE(b_->WaitLine("app", "state 2 0 ", 30s, bStarts_)) << b_->Log();
    bAddress_ = test::ReadFileBytes(b_->DirWindows() + "\\address");
  }

  // Machine A's window, registered; started by the first test that needs it.
  void NeedA() {
    if (app_ != nullptr) return;
    a_ = new test::StandInMachine("a", "");
    ASSERT_TRUE(a_->Start(server_->Port())) << a_->Log();
    app_ = new MainWindowDriver(MainWindowDriver::RunningBackground{});
    ASSERT_TRUE(app_->Started()) << a_->Log();
    ASSERT_TRUE(app_->StatusBecomes(L"Bereit", 30s)) << U(app_->Status()) << "\n" << a_->Log();
  }

  // Types the partner (and a password) as a user does and clicks "Verbinden".
  void Ask(const std::string& partner, const std::wstring& password = L"") {
    app_->SetText(test::kAddressFieldId, L"");
    app_->SetText(test::kPasswordFieldId, L"");
    app_->Click(app_->Control(test::kAddressFieldId));
    app_->TypeInto(test::kAddressFieldId, W(partner));
    if (!password.empty()) {
      app_->Click(app_->Control(test::kPasswordFieldId));
      app_->TypeInto(test::kPasswordFieldId, password);
    }
    app_->Click(app_->Control(test::kConnectButtonId));
  }

  // The status texts the window showed, each once, until `until` holds (polled every 5 ms, so
  // that a short state is seen) or `limit` passes.
  std::vector<std::wstring> StatusesUntil(const std::function<bool()>& until, std::chrono::milliseconds limit) {
    std::vector<std::wstring> seen;
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const std::wstring now = app_->Status();
      if (seen.empty() || seen.back() != now) seen.push_back(now);
      if (until() || std::chrono::steady_clock::now() >= end) return seen;
      std::this_thread::sleep_for(5ms);
    }
  }
  static bool Saw(const std::vector<std::wstring>& statuses, const std::wstring& text) {
    for (const std::wstring& s : statuses) {
      if (s == text) return true;
    }
    return false;
  }
  static std::string Joined(const std::vector<std::wstring>& statuses) {
    std::string all;
    for (const std::wstring& s : statuses) all += "\"" + U(s) + "\" ";
    return all;
  }
  bool MainVisible() const { return ::IsWindowVisible(app_->Main()) != FALSE; }

  // Runs a session to its established state; A's window is hidden while it lasts.
  void Establish(const std::wstring& password) {
    b_->SetDisplayScript("accept");
    const size_t established = a_->CountLines("controller", "status ") + 1;
    Ask(bAddress_, password);
    const std::vector<std::wstring> statuses = StatusesUntil([&] { return !MainVisible(); }, 60s);
    EXPECT_TRUE(Saw(statuses, L"Sitzungsaufbau ...")) << Joined(statuses);
    EXPECT_FALSE(MainVisible()) << Joined(statuses) << "\n" << a_->Log() << b_->Log();
    // The hidden window waits while A's viewer has its session.
    EXPECT_TRUE(a_->WaitLine("controller", "status ", 30s, established)) << a_->Log();
    unsigned state = 0, reason = 0;
    ASSERT_TRUE(LastStatus(a_->Lines("controller"), state, reason)) << a_->Log();
    EXPECT_EQ(state, 4u) << a_->Log();
    EXPECT_FALSE(MainVisible());
  }

  // After a session's end A's window is in front again and shows why it ended: `expected`,
  // or (when empty) the reason of the last status that A's viewer received.
  void ExpectBackWithTheReason(std::wstring expected = L"") {
    ASSERT_TRUE(app_->Eventually([&] { return MainVisible(); }, 30s)) << a_->Log();
    const bool fromViewer = expected.empty();
    ASSERT_TRUE(app_->Eventually(
        [&] {
          unsigned state = 0, reason = 0;
          if (fromViewer) {
            if (!LastStatus(a_->Lines("controller"), state, reason) || state != 6) return false;
            expected = L"Sitzungsfehler: " + Utf16ToWide(SessionCloseReasonText(reason));
          }
          return app_->Status() == expected;
        },
        30s))
        << U(app_->Status()) << " / " << U(expected) << "\n"
        << a_->Log();
    EXPECT_EQ(MainWindowDriver::Text(app_->Control(test::kConnectButtonId)), L"Verbinden");
  }

  static std::wstring Utf16ToWide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }
  static std::wstring Utf8Text(const char* text) { return W(text); }

  static test::SettingsFileGuard* settings_;
  static test::PythonFake* relay_;
  static test::FakeControlServerProcess* server_;
  static test::StandInMachine* b_;
  static size_t bStarts_;
  static std::string bAddress_;
  static test::StandInMachine* a_;
  static MainWindowDriver* app_;
};

test::SettingsFileGuard* MainWindowSessions::settings_ = nullptr;
test::PythonFake* MainWindowSessions::relay_ = nullptr;
test::FakeControlServerProcess* MainWindowSessions::server_ = nullptr;
test::StandInMachine* MainWindowSessions::b_ = nullptr;
size_t MainWindowSessions::bStarts_ = 0;
std::string MainWindowSessions::bAddress_;
test::StandInMachine* MainWindowSessions::a_ = nullptr;
MainWindowDriver* MainWindowSessions::app_ = nullptr;

// The tests run in this order on the same two machines.

TEST_F(MainWindowSessions, RegisteringThenReadyWithTheAssignedAddress) {
  rapidjson::Document answer;
  ASSERT_TRUE(server_->Request(R"({"cmd":"set","register":"hold"})", answer));
  a_ = new test::StandInMachine("a", "");
  ASSERT_TRUE(a_->Start(server_->Port())) << a_->Log();
  app_ = new MainWindowDriver(MainWindowDriver::RunningBackground{});
  ASSERT_TRUE(app_->Started()) << a_->Log();
  EXPECT_TRUE(app_->StatusBecomes(L"Melde an ...", 30s)) << U(app_->Status()) << "\n" << a_->Log();
  EXPECT_EQ(MainWindowDriver::Text(app_->Control(test::kOwnAddressFieldId)), L"-");
  app_->Shoot("sessions-registering");
  ASSERT_TRUE(server_->Request(R"({"cmd":"release"})", answer));
  EXPECT_TRUE(app_->StatusBecomes(L"Bereit", 30s)) << U(app_->Status()) << "\n" << a_->Log();
  std::wstring own;
  EXPECT_TRUE(app_->Eventually(
      [&] {
        own = MainWindowDriver::Text(app_->Control(test::kOwnAddressFieldId));
        return own != L"-" && !own.empty();
      },
      10s));
  EXPECT_EQ(own.find_first_not_of(L"0123456789 "), std::wstring::npos) << U(own);
  app_->Shoot("sessions-ready");
}

TEST_F(MainWindowSessions, AcceptedSessionHidesTheWindowUntilThePartnerGoes) {
  NeedA();
  Establish(L"");
  // B goes away: A's session ends, and the window comes back with the reason.
  b_->Stop();
  ExpectBackWithTheReason();
  app_->Shoot("sessions-partner-gone");
  StartB();
}

TEST_F(MainWindowSessions, DeclinedRequestShowsTheReason) {
  NeedA();
  b_->SetDisplayScript("decline");
  Ask(bAddress_);
  EXPECT_TRUE(app_->StatusBecomes(L"Sitzungsfehler: Partner hat abgelehnt", 30s)) << U(app_->Status()) << "\n"
                                                                                  << a_->Log() << b_->Log();
  EXPECT_EQ(MainWindowDriver::Text(app_->Control(test::kConnectButtonId)), L"Verbinden");
  app_->Shoot("sessions-declined");
}

TEST_F(MainWindowSessions, UnknownAddressShowsTheServersReason) {
  NeedA();
  Ask("999999999");
  EXPECT_TRUE(app_->StatusBecomes(L"Sitzungsfehler: Unbekannte Adresse", 30s)) << U(app_->Status());
  app_->Shoot("sessions-unknown-address");
}

TEST_F(MainWindowSessions, CancelWhileThePartnerIsAskedWithdrawsTheRequest) {
  NeedA();
  b_->SetDisplayScript("watch");
  const size_t asked = b_->CountLines("display", "status ") + 1;
  const size_t displaysClosed = b_->CountLines("display", "closed");
  Ask(bAddress_);
  // B's display shows the request; A's button now reads "Abbrechen".
  ASSERT_TRUE(b_->WaitLine("display", "status ", 30s, asked)) << b_->Log();
  EXPECT_TRUE(app_->Eventually(
      [&] { return MainWindowDriver::Text(app_->Control(test::kConnectButtonId)) == L"Abbrechen"; }, 10s));
  EXPECT_TRUE(app_->Status() == L"Frage an ..." || app_->Status() == L"Warten auf Partner ...") << U(app_->Status());
  app_->Shoot("sessions-asking");
  app_->Click(app_->Control(test::kConnectButtonId));
  // The button turns back at once and stays so while the request's last progress still arrives.
  EXPECT_TRUE(app_->Eventually(
      [&] { return MainWindowDriver::Text(app_->Control(test::kConnectButtonId)) == L"Verbinden"; }, 10s));
  // The withdrawal reaches B: the request ends there, and with it B's display, which had no
  // other session to show.
  bool askedAgain = false;
  EXPECT_TRUE(app_->Eventually(
      [&] {
        askedAgain = askedAgain || MainWindowDriver::Text(app_->Control(test::kConnectButtonId)) != L"Verbinden";
        return b_->CountLines("display", "closed") > displaysClosed;
      },
      30s))
      << b_->Log();
  EXPECT_TRUE(app_->StatusBecomes(L"Sitzungsfehler: Zurückgezogen", 30s)) << U(app_->Status());
  EXPECT_FALSE(askedAgain) << "the withdrawn request's progress brought back \"Abbrechen\"";
  app_->Shoot("sessions-withdrawn");
}

TEST_F(MainWindowSessions, PasswordHashTravelsAndTheRecentSessionAsksAgain) {
  NeedA();
  const std::wstring password = L"Pässwörd€";
  const std::string hash = Sha256Hex(U(password));
  const int requests = static_cast<int>(server_->WaitMessages("session_init", 0, 0).size());
  Establish(password);
  EXPECT_EQ(ForwardedPassword(*server_, requests + 1), hash);
  // A's viewer leaves, as a closed viewer window does: the session ends as cancelled and the
  // window is back, B among the recent sessions.
  test::WriteFileBytes(a_->DirWindows() + "\\controller.end", "end");
  ExpectBackWithTheReason(L"Sitzungsfehler: Abgebrochen");
  const std::wstring label = W(bAddress_) + L" (mit Passwort)";
  EXPECT_TRUE(app_->Eventually(
      [&] {
        const std::vector<std::wstring> labels = app_->RecentLabels();
        return !labels.empty() && labels.front() == label;
      },
      30s))
      << (app_->RecentLabels().empty() ? std::string("no rows") : U(app_->RecentLabels().front()));
  EXPECT_TRUE(::IsWindowVisible(app_->Recent()));
  app_->Shoot("sessions-recent");

  // A double click on B's row asks B again with the stored hash; nothing is typed.
  b_->SetDisplayScript("decline");
  app_->SetText(test::kPasswordFieldId, L"");
  const std::vector<HWND> rows = app_->RecentRows();
  ASSERT_FALSE(rows.empty());
  const POINT row = MainWindowDriver::Centre(rows.front());
  test::ClickAt(row.x, row.y);
  test::ClickAt(row.x, row.y);
  EXPECT_EQ(ForwardedPassword(*server_, requests + 2), hash);
  EXPECT_TRUE(app_->StatusBecomes(L"Sitzungsfehler: Partner hat abgelehnt", 30s)) << U(app_->Status());
}

TEST_F(MainWindowSessions, ClosingTheWindowEndsTheProcessAndTheLocalBackgroundProcess) {
  NeedA();
  ::PostMessageW(app_->Main(), WM_CLOSE, 0, 0);
  EXPECT_EQ(app_->WaitExit(10000), 0);
  EXPECT_TRUE(app_->CrashLines().empty());
  // A local background process ends once no window of the user is left.
  EXPECT_TRUE(a_->WaitLine("background", "ended", 30s)) << a_->Log();
  a_->Stop();
}

// The real background process, on a machine where nothing answers on the product's control
// port: the main window says that connecting failed, and why.
TEST_F(MainWindowSessions, LocalBackgroundProcessWithoutControlServerShowsTheConnectError) {
  delete app_;
  app_ = nullptr;
  delete a_;
  a_ = nullptr;
  InitWinsock();
  {
    SOCKET probe = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(probe, INVALID_SOCKET);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = ::htons(8020);
    at.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    const bool free = ::bind(probe, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    ::closesocket(probe);
    ASSERT_TRUE(free) << "port 8020 in use: this test needs nothing listening on the product's control port";
  }
  ASSERT_TRUE(test::PointSettingsAt("127.0.0.1"));
  test::CrashWatch crashes = test::WatchTorvixCrashes();
  auto background = test::ChildProcess::Start(test::TorvixExe(), {"--local_service"});
  ASSERT_TRUE(background);
  crashes.WatchProcess(background->Id());
  MainWindowDriver app{MainWindowDriver::RunningBackground{}};
  ASSERT_TRUE(app.Started());
  crashes.WatchProcess(app.ProcessId());
  std::wstring status;
  EXPECT_TRUE(app.Eventually(
      [&] {
        status = app.Status();
        return status.rfind(L"Verbindungsfehler: ", 0) == 0;
      },
      60s))
      << U(status);
  EXPECT_EQ(status, L"Verbindungsfehler: " + Utf8Text(SocketResultText(-1))) << U(status);
  EXPECT_EQ(MainWindowDriver::Text(app.Control(test::kOwnAddressFieldId)), L"-");
  app.Shoot("sessions-no-control-server");
  ::PostMessageW(app.Main(), WM_CLOSE, 0, 0);
  EXPECT_EQ(app.WaitExit(10000), 0);
  // Without a window the local background process ends by itself.
  EXPECT_EQ(background->Wait(30000), 0);
  EXPECT_EQ(crashes.Traces(), "");
}

}  // namespace
}  // namespace torvix

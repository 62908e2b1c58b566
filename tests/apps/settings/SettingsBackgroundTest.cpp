// The real "Torvix.exe --settings" against the real background process (the product's
// runner as tests/fakes/win/MachineStandIn --local_service, registered with the fake control
// server): a proxy change is stored and the background process registers anew through that
// proxy (tests/fakes/proxy.py notes each tunnel); an alias request goes to the control server
// and its answer comes back to the window; as the Windows service, the unattended-access
// password is stored as its hash and removed again.
#include <gtest/gtest.h>

#include <windows.h>

#include <random>
#include <string>

#include "core/ConfigFiles.h"
#include "core/win/AppFolders.h"
#include "core/win/ProcessUtils.h"
#include "core/win/WinText.h"
#include "net/Sha256Hex.h"
#include "tests/apps/settings/SettingsDriver.h"
#include "tests/apps/win/RealBackground.h"
#include "tests/net/win/FakeControlServerProcess.h"
#include "tests/net/win/SettingsFileGuard.h"

namespace torvix {
namespace {

using namespace std::chrono_literals;

// What settings.conf holds now, its secrets opened.
struct Stored {
  int proxyMode = -1;
  std::string proxyHost;
  std::string proxyPort;
  std::string proxyUsername;
  std::string proxyPassword;
  std::string unattendedPassword;
};
Stored StoredSettings(bool machineWide) {
  GlobalConfig config(machineWide);
  std::lock_guard lock(config.mutex);
  config.Load();
  return {config.proxyMode,     config.proxyHost,     config.proxyPort,
          config.proxyUsername, config.proxyPassword, config.unattendedPassword};
}

bool StoreProxyMode(bool machineWide, int mode) {
  GlobalConfig config(machineWide);
  std::lock_guard lock(config.mutex);
  config.Load();
  config.proxyMode = mode;
  return config.Save();
}

// The pages open in their initial states and show the background process's records once they
// arrive, over anything typed before; with the system's proxy stored (under Wine it names no
// proxy), its button checked tells that they are there.
bool SettingsArrived(const test::SettingsDriver& settings) {
  return test::WaitUntil([&] { return test::IsChecked(settings.Mode(kProxySystem)); }, std::chrono::seconds(30));
}

std::string SettingsFileBytes(bool machineWide) {
  std::string path;
  GetAppDataFilePath(path, machineWide, "settings.conf");
  return test::ReadFileBytes(path);
}

bool ContainsUtf16(const std::string& bytes, const std::string& ascii) {
  std::string wide;
  for (char c : ascii) wide += std::string{c, '\0'};
  return bytes.find(wide) != std::string::npos;
}

void SaveManual(test::SettingsDriver& settings, const std::wstring& address, const std::wstring& port,
                const std::wstring& user, const std::wstring& password) {
  EXPECT_TRUE(settings.Choose(kProxyManual));
  test::TypeOver(settings.Control(settings_id::kAddress), address);
  test::TypeOver(settings.Control(settings_id::kPort), port);
  test::TypeOver(settings.Control(settings_id::kUser), user);
  test::TypeOver(settings.Control(settings_id::kPassword), password);
  EXPECT_TRUE(settings.PressSave());
}

int Occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

bool Request(test::FakeControlServerProcess& server, const std::string& json) {
  rapidjson::Document answer;
  return server.Request(json, answer);
}

TEST(SettingsWithBackgroundProcess, StoresEachProxyAndRegistersAnewThroughIt) {
  test::RealBackground background("settings");
  test::FakeControlServerProcess& server = background.Server();
  test::StandInMachine& machine = background.Machine();
  // The proxies are host programs: their notes go to the run folder, which both sides see.
  const std::string stem = test::RunDirUnix() + "/settings-" + test::UniqueStem();
  const std::string socksLog = stem + "-socks.txt";
  const std::string httpLog = stem + "-http.txt";
  const auto notes = [](const std::string& log) { return test::ReadFileBytes(test::UnixToWindowsPath(log)); };
  test::PythonFake socks("proxy.py", {"--kind", "socks5", "--user", "anna", "--password", "geheim", "--log", socksLog});
  test::PythonFake http("proxy.py", {"--kind", "http", "--log", httpLog});
  ASSERT_TRUE(socks.Running() && http.Running());
  ASSERT_TRUE(background.Start());
  ASSERT_EQ(server.WaitMessages("register", 1, 30).size(), 1u) << machine.Log();
  // Read at the window's greeting; written after the background process has stored the
  // address token it got, which would otherwise put the file back as it read it.
  ASSERT_TRUE(test::WaitUntil([&] { return machine.Log().find("Registered with") != std::string::npos; }, 30s))
      << machine.Log();
  ASSERT_TRUE(StoreProxyMode(false, kProxySystem));

  test::SettingsDriver settings;
  ASSERT_TRUE(settings.Shown()) << settings.Process().Log();
  ASSERT_TRUE(SettingsArrived(settings)) << machine.Log();
  test::Settle(settings.Window());
  // Each change makes the background process register anew (its answer taken in) and send
  // the stored settings, which the page then shows: the next change waits for that, as a user
  // sees it happen.
  int registrations = 1;
  const auto changed = [&] {
    ++registrations;
    const bool registered = server.WaitMessages("register", registrations, 30).size() == static_cast<size_t>(registrations) &&
                            test::WaitUntil([&] { return Occurrences(machine.Log(), "Registered with") >= registrations; }, 30s);
    test::WaitUntil([&] { return !::IsWindowEnabled(settings.Save()); }, 10s);
    ::Sleep(500);
    test::Settle(settings.Window());
    return registered;
  };

  // SOCKS5 with a user: stored (the password sealed), and the registration goes through it.
  SaveManual(settings, L"socks5://127.0.0.1", Utf8ToWideString(socks.Port()), L"anna", L"geheim");
  ASSERT_TRUE(changed()) << machine.Log();
  EXPECT_NE(notes(socksLog).find("tunnel 127.0.0.1 " + server.Port() + " anna"), std::string::npos)
      << notes(socksLog);
  Stored stored = StoredSettings(false);
  EXPECT_EQ(stored.proxyMode, 2);
  EXPECT_EQ(stored.proxyHost, "socks5://127.0.0.1");
  EXPECT_EQ(stored.proxyPort, socks.Port());
  EXPECT_EQ(stored.proxyUsername, "anna");
  EXPECT_EQ(stored.proxyPassword, "geheim");
  EXPECT_FALSE(ContainsUtf16(SettingsFileBytes(false), "geheim")) << "the proxy password is stored in the clear";
  // The page shows what was stored.
  EXPECT_TRUE(test::WaitUntil(
      [&] { return test::WindowTextOf(settings.Control(settings_id::kPort)) == Utf8ToWideString(socks.Port()); }, 10s));
  EXPECT_FALSE(::IsWindowEnabled(settings.Save()));

  // HTTP CONNECT without a user.
  SaveManual(settings, L"127.0.0.1", Utf8ToWideString(http.Port()), L"", L"");
  ASSERT_TRUE(changed()) << machine.Log();
  EXPECT_NE(notes(httpLog).find("tunnel 127.0.0.1 " + server.Port() + " -"), std::string::npos) << notes(httpLog);
  stored = StoredSettings(false);
  EXPECT_EQ(stored.proxyMode, 2);
  EXPECT_EQ(stored.proxyHost, "127.0.0.1");
  EXPECT_EQ(stored.proxyUsername, "");
  EXPECT_EQ(stored.proxyPassword, "");

  // The system's proxy, then none: the manual values are gone.
  EXPECT_TRUE(settings.Choose(kProxySystem));
  EXPECT_TRUE(settings.PressSave());
  ASSERT_TRUE(changed()) << machine.Log();
  EXPECT_EQ(StoredSettings(false).proxyMode, 1);
  EXPECT_TRUE(settings.Choose(kProxyNone));
  EXPECT_TRUE(settings.PressSave());
  ASSERT_TRUE(changed()) << machine.Log();
  EXPECT_EQ(StoredSettings(false).proxyMode, 0);
  stored = StoredSettings(false);
  EXPECT_EQ(stored.proxyHost, "");
  EXPECT_EQ(stored.proxyPort, "");
  EXPECT_EQ(stored.proxyUsername, "");
  EXPECT_EQ(stored.proxyPassword, "");
  EXPECT_TRUE(test::WaitUntil(
      [&] { return test::WindowTextOf(settings.Control(settings_id::kAddress)).empty(); }, 10s));

  // A refused input changes nothing stored.
  const std::string before = SettingsFileBytes(false);
  EXPECT_TRUE(settings.Choose(kProxyManual));
  test::TypeOver(settings.Control(settings_id::kAddress), L"127.0.0.1");
  test::TypeOver(settings.Control(settings_id::kPort), L"0");
  test::ClickControl(settings.Save());
  ASSERT_NE(test::WaitForMessageBox(settings.Process().Id()), nullptr);
  test::TapKey(VK_RETURN);
  ::Sleep(1000);
  EXPECT_EQ(SettingsFileBytes(false), before);

  // An alias: registered, refused as taken, removed, as the control server answers.
  settings.ShowTab(kAliasTab);
  HWND field = settings.Control(settings_id::kAliasField);
  HWND status = settings.Control(settings_id::kAliasStatus);
  HWND button = settings.ActionOn(kAliasTab);
  ASSERT_TRUE(test::WaitUntil([&] { return ::IsWindowEnabled(field) != FALSE; }, 30s)) << machine.Log();
  ASSERT_TRUE(Request(server, R"({"cmd":"set","alias_answer":"already_in_use"})"));
  test::TypeOver(field, L"werkstatt");
  test::ClickControl(button);
  // The hidden status holds that text from the start: only shown is it the answer.
  ASSERT_TRUE(test::WaitUntil(
      [&] { return ::IsWindowVisible(status) != FALSE && test::WindowTextOf(status) == L"Alias ist bereits vergeben."; },
      20s));
  ASSERT_TRUE(Request(server, R"({"cmd":"set","alias_answer":""})"));
  test::ClickControl(button);
  EXPECT_TRUE(test::WaitUntil([&] { return test::WindowTextOf(status) == L"Alias erfolgreich registriert"; }, 20s));
  EXPECT_NE(server.WaitMessages("register_alias", 2).back().find("\"@werkstatt\""), std::string::npos);
  // The button follows the alias the background process then reports as stored.
  EXPECT_TRUE(test::WaitUntil([&] { return test::WindowTextOf(button) == L"Alias entfernen"; }, 20s))
      << test::WindowTextOf(button).size();
  test::ClickControl(button);
  EXPECT_TRUE(test::WaitUntil([&] { return test::WindowTextOf(status) == L"Alias erfolgreich freigegeben"; }, 20s));
  EXPECT_EQ(server.WaitMessages("unregister_alias", 1).size(), 1u);
  EXPECT_FALSE(settings.Process().Crashed());
  machine.Stop();
}

TEST(SettingsWithTheService, StoresTheUnattendedPasswordAsItsHashAndRemovesIt) {
  test::SettingsFileGuard guard(true);
  ASSERT_TRUE(guard.Found());
  // Another test run may hold the control port for a while: the service must not meet it.
  test::WaitUntil([] { return static_cast<bool>(test::ControlPortFree()); }, 120s);
  ASSERT_TRUE(test::ControlPortFree());
  ASSERT_TRUE(test::PointSettingsAt("127.0.0.1", false, true));
  ASSERT_TRUE(StoreProxyMode(true, kProxySystem));
  const std::wstring name = L"TorvixSettingsTest" + std::to_wstring(std::random_device{}());
  ASSERT_TRUE(InstallService(name.c_str(), Utf8ToWideString(test::TorvixExe()), "--service", true, false));
  UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  UniqueServiceHandle service(::OpenServiceW(manager.Get(), name.c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
  ASSERT_TRUE(service);
  const auto stopService = [&] {
    SERVICE_STATUS status{};
    ::ControlService(service.Get(), SERVICE_CONTROL_STOP, &status);
    for (int i = 0; i < 400 && ::QueryServiceStatus(service.Get(), &status) && status.dwCurrentState != SERVICE_STOPPED;
         ++i) {
      ::Sleep(50);
    }
    ::DeleteService(service.Get());
  };
  {
    test::SettingsDriver settings;
    if (!settings.Shown()) {
      stopService();
      FAIL() << settings.Process().Log();
    }
    EXPECT_TRUE(SettingsArrived(settings));
    settings.ShowTab(kUnattendedTab);
    HWND field = settings.Control(settings_id::kUnattendedPassword);
    HWND button = settings.ActionOn(kUnattendedTab);
    EXPECT_TRUE(test::WaitUntil([&] { return ::IsWindowEnabled(field) != FALSE; }, 10s));
    EXPECT_FALSE(::IsWindowVisible(settings.Control(settings_id::kUnattendedNote)));
    EXPECT_EQ(test::WindowTextOf(button), L"Einrichten");
    test::TypeOver(field, L"geheim");
    test::ClickControl(button);
    EXPECT_TRUE(test::WaitUntil([] { return StoredSettings(true).unattendedPassword == Sha256Hex("geheim"); }, 20s));
    EXPECT_FALSE(ContainsUtf16(SettingsFileBytes(true), Sha256Hex("geheim"))) << "the hash is stored in the clear";
    EXPECT_TRUE(test::WaitUntil([&] { return test::WindowTextOf(button) == L"Deaktivieren"; }, 10s));
    EXPECT_EQ(test::WindowTextOf(field), L"...................");
    EXPECT_FALSE(::IsWindowEnabled(field));
    settings.Shoot("settings-unattended-set");
    test::ClickControl(button);
    EXPECT_TRUE(test::WaitUntil([] { return StoredSettings(true).unattendedPassword.empty(); }, 20s));
    EXPECT_TRUE(test::WaitUntil([&] { return test::WindowTextOf(button) == L"Einrichten"; }, 10s));
    EXPECT_EQ(test::WindowTextOf(field), L"");
    EXPECT_TRUE(::IsWindowEnabled(field));
    EXPECT_FALSE(settings.Process().Crashed());
  }
  stopService();
}

}  // namespace
}  // namespace torvix

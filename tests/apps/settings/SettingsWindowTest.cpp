// The real "Torvix.exe --settings" against tests/fakes/ChannelService as the background
// process: the records it sends on cue, the records the window writes, as ChannelService
// writes them down, and the window driven by real clicks and keys.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/Sha256Hex.h"
#include "tests/apps/settings/SettingsDriver.h"
#include "tests/ui/display/ScreenPixels.h"

namespace torvix {
namespace {

using namespace std::chrono_literals;

class SettingsWindow : public ::testing::Test {
 protected:
  // The order counts: the service has to listen before the window starts and looks for it, and the
  // last wait makes sure the window's connection was accepted, so that a cue at the start of a
  // test has a receiver.
  void SetUp() override {
    ASSERT_TRUE(service_.Listening()) << service_.Output();
    settings_ = std::make_unique<test::SettingsDriver>();
    ASSERT_TRUE(settings_->Shown()) << settings_->Process().Log();
    ASSERT_FALSE(service_.WaitLine("accepted type=4").empty()) << service_.Output();
  }
  void TearDown() override {
    // gtest calls TearDown even after a fatal failure in SetUp; if the service never listened, no
    // driver was created and there is nothing to close.
    if (!settings_) return;
    EXPECT_FALSE(settings_->Process().Crashed()) << settings_->Process().Log();
    ::PostMessageW(settings_->Window(), WM_CLOSE, 0, 0);
    // WM_CLOSE was only posted, so the call returned before the window handled it; this waits for
    // the process to really end.
    EXPECT_TRUE(settings_->Process().Ended(10000));
  }
  // The settings records the window wrote so far.
  std::vector<std::string> Sent() const { return service_.Lines("settings "); }
  // Chooses the manual proxy with these texts and presses "Speichern".
  void SaveManual(const std::wstring& address, const std::wstring& port, const std::wstring& user = L"",
                  const std::wstring& password = L"") {
    // The manual mode must be taken first, because the address field is disabled in another mode
    // such as "none" and could not be typed into.
    EXPECT_TRUE(settings_->Choose(kProxyManual));
    test::TypeOver(settings_->Control(settings_id::kAddress), address);
    test::TypeOver(settings_->Control(settings_id::kPort), port);
    test::TypeOver(settings_->Control(settings_id::kUser), user);
    test::TypeOver(settings_->Control(settings_id::kPassword), password);
    EXPECT_TRUE(settings_->PressSave());
  }

  // Declared before settings_, so it is constructed first and destroyed last: the window's process
  // never outlives its service through member destruction.
  test::ChannelServiceProcess service_{Options()};
  std::unique_ptr<test::SettingsDriver> settings_;

  virtual std::vector<std::string> Options() const { return {}; }
};

TEST_F(SettingsWindow, SendsEachProxyModeWithItsTextsOnly) {
  settings_->Shoot("settings-proxy");
  EXPECT_EQ(settings_->SelectedTab(), kProxyTab);
  EXPECT_FALSE(::IsWindowEnabled(settings_->Save()));

  EXPECT_TRUE(settings_->Choose(kProxyNone));
  EXPECT_TRUE(test::WaitUntil([&] { return ::IsWindowEnabled(settings_->Save()) != FALSE; }, 5s));
  EXPECT_FALSE(::IsWindowEnabled(settings_->Control(settings_id::kAddress)));
  EXPECT_TRUE(settings_->PressSave());
  // The comparison starts at " proxy=", leaving out whatever precedes it in the line. It runs to
  // the end of the line, so a leftover text in any proxy field or a set password flag would fail
  // it.
  EXPECT_EQ(service_.WaitLine("settings ", 1).substr(service_.WaitLine("settings ", 1).find(" proxy=")),
            " proxy=1 unattended=0 mode=0 host= port= user= password= set=0 hash= clean=1");
  EXPECT_FALSE(::IsWindowEnabled(settings_->Save()));

  EXPECT_TRUE(settings_->Choose(kProxySystem));
  EXPECT_TRUE(settings_->PressSave());
  // The lines add up over the test, so the awaited count rises with each save: 1 for no proxy, 2
  // for the system's, 3 for the manual one.
  const std::string system = service_.WaitLine("settings ", 2);
  EXPECT_NE(system.find(" mode=1 host= port= user= password= "), std::string::npos) << system;

  SaveManual(L"socks5://127.0.0.1", L"1080", L"anna", L"geheim");
  const std::string manual = service_.WaitLine("settings ", 3);
  EXPECT_NE(manual.find(" proxy=1 unattended=0 mode=2 host=socks5://127.0.0.1 port=1080 user=anna password=geheim "
                        "set=0 hash= clean=1"),
            std::string::npos)
      << manual;
  settings_->Shoot("settings-proxy-manual");

  // The stored values come back: the page shows them and "Speichern" is off again.
  ASSERT_TRUE(service_.Cue("settings 2 127.0.0.1 3128 bert ~ 0"));
  test::Settle(settings_->Window());
  // The cue lists mode, address, port and user in this order; mode 2 is the manual proxy. These
  // values differ from the ones just typed, so the checks can't pass on leftovers.
  EXPECT_TRUE(test::IsChecked(settings_->Mode(kProxyManual)));
  EXPECT_EQ(test::WindowTextOf(settings_->Control(settings_id::kAddress)), L"127.0.0.1");
  EXPECT_EQ(test::WindowTextOf(settings_->Control(settings_id::kPort)), L"3128");
  EXPECT_EQ(test::WindowTextOf(settings_->Control(settings_id::kUser)), L"bert");
  EXPECT_FALSE(::IsWindowEnabled(settings_->Save()));
  ASSERT_TRUE(service_.Cue("settings 0 ~ ~ ~ ~ 0"));
  test::Settle(settings_->Window());
  EXPECT_TRUE(test::IsChecked(settings_->Mode(kProxyNone)));
  EXPECT_FALSE(test::IsChecked(settings_->Mode(kProxyManual)));
  EXPECT_EQ(test::WindowTextOf(settings_->Control(settings_id::kAddress)), L"");
  EXPECT_FALSE(::IsWindowEnabled(settings_->Control(settings_id::kAddress)));
}

// A manual proxy without a usable address and port would take the machine off the control
// server once stored: "Speichern" refuses it with a message and sends nothing.
TEST_F(SettingsWindow, RefusesAManualProxyWithoutAUsableAddressAndPort) {
  struct Case {
    const char* name;
    std::wstring address;
    std::wstring port;
    bool pastePort;
  };
  // The numbers sit just outside the accepted ranges: ports 0 and 65536 around 1 to 65535, and an
  // address of 1024 bytes, one more than the 1023 accepted at the end of this test.
  const std::vector<Case> cases = {
      {"empty port", L"127.0.0.1", L"", false},
      {"port 0", L"127.0.0.1", L"0", false},
      {"port 65536", L"127.0.0.1", L"65536", false},
      {"pasted 80a", L"127.0.0.1", L"80a", true},
      {"empty address", L"", L"8080", false},
      {"address of 1024 bytes", std::wstring(1024, L'a'), L"8080", false},
  };
  bool shot = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(settings_->Choose(kProxyManual));
    HWND address = settings_->Control(settings_id::kAddress);
    if (c.address.size() > 100) {
      test::PasteOver(address, c.address);  // typed, it would take minutes
    } else {
      test::TypeOver(address, c.address);
    }
    // If the field cut the text, for instance 1024 characters to 1023, the case would test a
    // different input than its name says.
    ASSERT_EQ(test::WindowTextOf(address), c.address);
    HWND port = settings_->Control(settings_id::kPort);
    // Pasting puts the letter of "80a" into the field without relying on what the field accepts
    // from the keyboard.
    if (c.pastePort) {
      test::PasteOver(port, c.port);
    } else {
      test::TypeOver(port, c.port);
    }
    ASSERT_EQ(test::WindowTextOf(port), c.port) << "the field did not take the text";
    // Clicked directly and not through PressSave, which waits for the button to go off as it does
    // after an accepted save; here a message box is expected.
    test::ClickControl(settings_->Save());
    HWND box = test::WaitForMessageBox(settings_->Process().Id());
    ASSERT_NE(box, nullptr);
    EXPECT_NE(test::MessageBoxText(box).find(kProxyInputMessage), std::wstring::npos)
        << test::MessageBoxText(box).size();
    if (!shot) {
      test::KeepWindowShot(box, "settings-proxy-refused");
      shot = true;
    }
    test::TapKey(VK_RETURN);
    // The box may be destroyed or just hidden; either way it must be gone before the next case
    // clicks in the window.
    ASSERT_TRUE(test::WaitUntil([&] { return !::IsWindow(box) || !::IsWindowVisible(box); }, 5s));
  }
  ::Sleep(300);
  // One check covers all six cases. A wrongly sent record would arrive with a delay, which the
  // pause before allows for.
  EXPECT_TRUE(Sent().empty()) << service_.Output();
  // The largest address that fits is taken.
  SaveManual(std::wstring(1023, L'b'), L"65535");
  const std::string line = service_.WaitLine("settings ");
  EXPECT_NE(line.find("host=" + std::string(1023, 'b') + " port=65535 "), std::string::npos) << line.size();
}

// The alias page by the background process's state and the control server's answers.
TEST_F(SettingsWindow, ShowsEachAliasAnswerAndAsksForWhatTheUserWants) {
  HWND field = settings_->Control(settings_id::kAliasField);
  HWND status = settings_->Control(settings_id::kAliasStatus);
  settings_->ShowTab(kAliasTab);
  HWND button = settings_->ActionOn(kAliasTab);
  ASSERT_NE(button, nullptr);
  // Not registered with the control server: nothing can be asked for.
  ASSERT_TRUE(service_.Cue("backend 1 0 ~ ~"));
  test::Settle(settings_->Window());
  EXPECT_FALSE(::IsWindowEnabled(field));
  EXPECT_FALSE(::IsWindowEnabled(button));

  ASSERT_TRUE(service_.Cue("backend 2 0 123456789 ~"));
  test::Settle(settings_->Window());
  ASSERT_TRUE(::IsWindowEnabled(field));
  EXPECT_EQ(test::WindowTextOf(button), L"Alias registrieren");
  test::TypeOver(field, L"werkstatt");
  test::ClickControl(button);
  // The user types the alias without "@"; the window adds it, so "werkstatt" leaves as
  // "@werkstatt" with register=1.
  EXPECT_EQ(service_.WaitLine("alias ").substr(service_.WaitLine("alias ").find(" code=")),
            " code=5 register=1 text=@werkstatt");

  // What the page must show after one answer code; a null status means that the status line is
  // hidden and its text isn't compared.
  struct Answer {
    uint32_t code;
    const wchar_t* status;  // empty: hidden
    bool red;
    const wchar_t* button;
    bool fieldEnabled;
  };
  // The answers go to the same window one after another, so the order matters: code 0 leaves the
  // field off and the button on removal, and code 1 must turn both back.
  const Answer answers[] = {
      {0, L"Alias erfolgreich registriert", false, L"Alias entfernen", false},
      {1, L"Alias erfolgreich freigegeben", false, L"Alias registrieren", true},
      {2, L"Fehler", true, L"Alias registrieren", true},
      {3, L"Alias enthält unerlaubte Zeichen oder ist zu kurz.", true, L"Alias registrieren", true},
      {4, L"Alias ist bereits vergeben.", true, L"Alias registrieren", true},
      {5, nullptr, false, L"Alias registrieren", true},
  };
  for (const Answer& a : answers) {
    SCOPED_TRACE("code " + std::to_string(a.code));
    ASSERT_TRUE(service_.Cue("alias " + std::to_string(a.code)));
    test::Settle(settings_->Window());
    EXPECT_EQ(::IsWindowVisible(status) != FALSE, a.status != nullptr);
    if (a.status != nullptr) {
      EXPECT_EQ(test::WindowTextOf(status), a.status);
    }
    EXPECT_EQ(test::WindowTextOf(button), a.button);
    EXPECT_TRUE(::IsWindowEnabled(button));
    EXPECT_EQ(::IsWindowEnabled(field) != FALSE, a.fieldEnabled);
    // Code 5 hides the status, so there is no text whose colour could be measured.
    if (a.status == nullptr) continue;
    RECT r{};
    ::GetWindowRect(status, &r);
    const test::ScreenShot shot = test::StillShot(r);
    const PixelRect area{r.left, r.top, r.right, r.bottom};
    // CountDiffering gives the pixels that are not close to pure red; the rest of the area is red.
    // In an area of 300 by 20, 5900 differing pixels of 6000 would leave 100 red ones, enough for
    // the limit of 20.
    const int redPixels = area.Width() * area.Height() - test::CountDiffering(shot, area, test::Rgb{0xFF, 0, 0}, 90);
    // Red text: many pixels near pure red; black text: none.
    if (a.red) {
      EXPECT_GT(redPixels, 20) << "no red text";
      if (a.code == 4) settings_->Shoot("settings-alias-in-use");
    } else {
      EXPECT_EQ(redPixels, 0) << "red text where none belongs";
      if (a.code == 0) settings_->Shoot("settings-alias-registered");
    }
  }

  // A registered alias: shown without its "@" (only that one), removed with flag 0 and no text.
  ASSERT_TRUE(service_.Cue("backend 2 0 123456789 @@werk@statt"));
  test::Settle(settings_->Window());
  EXPECT_EQ(test::WindowTextOf(field), L"@werk@statt");
  EXPECT_FALSE(::IsWindowEnabled(field));
  EXPECT_EQ(test::WindowTextOf(button), L"Alias entfernen");
  test::ClickControl(button);
  // The second alias line, as the registration above wrote the first. The comparison reaches the
  // end of the line, which proves that the text is empty.
  const std::string removal = service_.WaitLine("alias ", 2);
  EXPECT_EQ(removal.substr(removal.find(" code=")), " code=5 register=0 text=");
}

// With a local background process there is no unattended access to set up.
TEST_F(SettingsWindow, OffersNoUnattendedAccessWithoutTheService) {
  // No record is cued here: the page is judged by the state it has with the connected
  // ChannelService alone.
  settings_->ShowTab(kUnattendedTab);
  HWND note = settings_->Control(settings_id::kUnattendedNote);
  EXPECT_TRUE(::IsWindowVisible(note));
  EXPECT_EQ(test::WindowTextOf(note),
            L"Unbeaufsichtiger Zugriff kann nur eingerichtet werden, wenn Torvix installiert ist.");
  EXPECT_FALSE(::IsWindowEnabled(settings_->Control(settings_id::kUnattendedPassword)));
  EXPECT_FALSE(::IsWindowEnabled(settings_->ActionOn(kUnattendedTab)));
  settings_->Shoot("settings-unattended-local");
}

// The page the background process asks for; the proxy page wins.
TEST_F(SettingsWindow, OpensThePageTheBackgroundProcessAsksFor) {
  // The first flag asks for the alias page and the second for the proxy page; with both set, the
  // proxy page is expected.
  const struct {
    const char* bytes;
    int tab;
  } cases[] = {{"0 1", kProxyTab}, {"1 0", kAliasTab}, {"1 1", kProxyTab}};
  for (const auto& c : cases) {
    // Each round starts on a tab that none of the cases asks for. Otherwise "0 1" would pass
    // without any reaction, since the window opens on the proxy tab.
    settings_->ShowTab(kUnattendedTab);
    ASSERT_TRUE(service_.Cue(std::string("open ") + c.bytes));
    test::Settle(settings_->Window());
    EXPECT_EQ(settings_->SelectedTab(), c.tab) << c.bytes;
    // The tab turns before its page is shown, so the selected tab alone doesn't prove that the
    // page is there.
    EXPECT_TRUE(::IsWindowVisible(settings_->PageOf(c.tab))) << c.bytes;
    if (c.tab == kAliasTab) settings_->Shoot("settings-alias");
  }
}

// A burst of records while the user clicks: the window stays and shows the last ones.
TEST_F(SettingsWindow, TakesABurstOfRecordsWhileTheUserClicks) {
  // Written by the test's thread and read by the clicker, hence atomic.
  std::atomic<bool> done{false};
  std::thread clicker([&] {
    for (int i = 0; !done && i < 200; ++i) {
      // Goes round the tabs 0, 1 and 2, so that records also arrive while their page is hidden or
      // just changing.
      test::ClickTab(settings_->Tabs(), i % 3);
      ::Sleep(10);
    }
  });
  ASSERT_TRUE(service_.Cue("burst 100"));
  done = true;
  // Joined before the checks, so that no click is still under way while the window settles and its
  // fields are read.
  clicker.join();
  test::Settle(settings_->Window());
  EXPECT_EQ(service_.Lines("sent kind=6 result=0").size(), 1u) << service_.Output();
  // The last record of a burst of 100 carries the number 100, so an older value here would mean
  // that records were lost or applied out of order. The fields are found by id, whichever tab the
  // clicker left open.
  EXPECT_EQ(test::WindowTextOf(settings_->Control(settings_id::kAddress)), L"host100");
  EXPECT_EQ(test::WindowTextOf(settings_->Control(settings_id::kPort)), L"100");
  EXPECT_EQ(test::WindowTextOf(settings_->Control(settings_id::kAliasField)), L"burst100");
  EXPECT_TRUE(::IsWindow(settings_->Window()));
}

}  // namespace
}  // namespace torvix

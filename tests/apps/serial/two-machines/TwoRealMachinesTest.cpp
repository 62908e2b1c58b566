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
// The cases run in order on the same two machines: the first session (B's picture on A, input
// and clipboard both ways), then one fresh session for each way a session ends. Screenshots
// of both machines go to the run folder's screenshots/.
#include <windows.h>
#include <dwrite.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/win/WinHandle.h"
#include "core/win/WinText.h"
#include "tests/apps/serial/two-machines/MachinePair.h"
#include "tests/support/win/CrashWatch.h"

namespace torvix {
namespace {

using namespace std::chrono_literals;
using test::Quote;
using test::ShellRun;
using Clock = std::chrono::steady_clock;

// What UiProbe names: the main window and its controls, B's display window and session bar,
// A's viewer (by its tool bar's keyboard button) and its controls, a pop-up menu.
const char* const kMain = "has=102";
constexpr int kConnectButton = 102;
constexpr int kStatusBar = 110;
constexpr int kOwnAddress = 111;
const char* const kDisplay = "title=Torvix - Sitzungen";
constexpr int kDisplayEndSession = 109;
const char* const kBar = "has=146";
constexpr int kBarCloseSessions = 109;
const char* const kViewer = "has=157";
constexpr int kViewerToggle = 126;
constexpr int kViewerSession = 114;
constexpr int kViewerKeyboard = 157;
const char* const kMenu = "class=#32768";
const char* const kNotepad = "class=Notepad";

// B's screen, where its pointer waits in the bottom-right corner, and where its session bar
// ends when it slides aside: 43 of its pixels stay on the screen at 96 dpi.
constexpr int kScreenB = 1280;
constexpr int kScreenBHeight = 800;
constexpr int kPushedAsideBarLeft = kScreenB - 43;
// How far the block means of A's picture of B may differ from B's screen (ComparePictures
// gives what was measured).
constexpr int kLumaTolerance = 12;
constexpr int kChromaTolerance = 16;

// The width of a text as the viewer draws its messages (DirectWrite, the family "Segeo" at 18,
// one unit a pixel); 0 when it cannot be measured.
float MessageWidth(const std::wstring& text) {
  ComPtr<IDWriteFactory> factory;
  ComPtr<IDWriteTextFormat> format;
  ComPtr<IDWriteTextLayout> layout;
  if (FAILED(::DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory),
                                   reinterpret_cast<IUnknown**>(factory.Put()))) ||
      FAILED(factory->CreateTextFormat(L"Segeo", nullptr, DWRITE_FONT_WEIGHT_NORMAL, DWRITE_FONT_STYLE_NORMAL,
                                       DWRITE_FONT_STRETCH_NORMAL, 18.0f, L"", format.Put())) ||
      FAILED(factory->CreateTextLayout(text.c_str(), static_cast<UINT32>(text.size()), format.Get(), 1000, 1000,
                                       layout.Put()))) {
    return 0;
  }
  DWRITE_TEXT_METRICS metrics{};
  layout->GetMetrics(&metrics);
  return metrics.width;
}

class TwoRealMachines : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(test::ControlPortFree());
    machines_ = new test::MachinePair();
    const ShellRun up =
        machines_->Shell("tm_pki && tm_fakes 1800 && tm_machine A 1920x1200 && tm_machine B 1280x800", 300s);
    ASSERT_TRUE(up.Ok()) << up.Why();
    for (const char* machine : {"A", "B"}) {
      const ShellRun prefix = machines_->Shell(std::string("tm_env ") + machine + " && printf '%s' \"$TM_PREFIX\"");
      ASSERT_TRUE(prefix.Ok()) << prefix.Why();
      log_[machine] = LogOf(prefix.out);
      crashes_[machine] = std::make_unique<test::CrashWatch>(std::vector<std::string>{log_[machine]},
                                                             test::CrashWatch::DumpFolderOfPrefix(prefix.out));
    }
    up_ = true;
  }
  static void TearDownTestSuite() {
    // Also after a failed start: what did come up (the fakes on the control port, a machine)
    // must not outlive the suite.
    if (machines_ != nullptr) machines_->Shell("tm_down", 240s);
    crashes_.clear();
    delete machines_;
    machines_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(up_) << "the two machines did not come up"; }
  // A case that failed half-way may leave its session open: the next case starts from both
  // main windows, as every case does, and fails only for what it does itself.
  void TearDown() override {
    if (!up_ || !HasFailure()) return;
    if (M().WindowShows("A", kViewer, 0)) M().Probe("A", {"close", kViewer});
    // A request B has not answered yet is withdrawn.
    if (M().Text("A", kMain, kConnectButton) == "Abbrechen") {
      M().Shell(std::string("tm_click_control A ") + kMain + " " + std::to_string(kConnectButton));
    }
    if (!M().WindowShows("A", kMain, 30) || !M().Eventually("B", "--session", false, 30) ||
        !M().Eventually("B", "--display", false, 30)) {
      up_ = false;
      ADD_FAILURE() << "the session of the failed case does not end; the cases after it do not run";
    }
  }

  static const test::MachinePair& M() { return *machines_; }

  static bool StatusBecomes(const std::string& text, int seconds = 30) {
    std::string seen;
    const bool became = M().TextBecomes("A", kMain, kStatusBar, text, seconds, &seen);
    if (!became) ADD_FAILURE() << "A's main window shows \"" << seen << "\", not \"" << text << "\"";
    return became;
  }

  // Input on B counts as its user's: the host side takes A's pointer only after 2 s without.
  static void OnB(const std::string& commands) {
    const ShellRun run = M().Shell(commands);
    lastInputOnB_ = Clock::now();
    EXPECT_TRUE(run.Ok()) << run.Why();
  }
  static void WaitUntilBIsIdle() {
    std::this_thread::sleep_until(lastInputOnB_ + 2500ms);
  }
  static void OnA(const std::string& commands) {
    const ShellRun run = M().Shell(commands);
    EXPECT_TRUE(run.Ok()) << run.Why();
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
    const ShellRun ask = M().Shell("tm_connect A B");
    ASSERT_TRUE(ask.Ok()) << ask.Why();
    const ShellRun tab = M().Probe("B", {"wait-tab", kDisplay, RequestTitle(), "30"});
    ASSERT_TRUE(tab.Ok()) << "B's display shows the tabs: " << tab.Why();
  }

  // A asks, B accepts: A's main window goes and its viewer shows B at 1:1.
  static void Establish() {
    Ask();
    OnB("tm_accept B");
    EXPECT_TRUE(M().WindowGoes("A", kMain, 30)) << "A's main window stays";
    ASSERT_TRUE(M().WindowShows("A", kViewer, 30)) << "A's viewer does not open";
    EXPECT_TRUE(M().Eventually("B", "--session", true, 10)) << "B runs no host side";
    // The viewer opens at its own size and takes B's once the first picture arrives.
    std::optional<RECT> client;
    const auto end = Clock::now() + 30s;
    while ((client = ViewerClient()) && !ShowsBAtOneToOne(*client) && Clock::now() < end) {
      std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(client) << "A's viewer has no client area";
    EXPECT_TRUE(ShowsBAtOneToOne(*client)) << "A's viewer client is " << test::ToString(*client);
  }
  static bool ShowsBAtOneToOne(const RECT& client) {
    return client.right - client.left == kScreenB && client.bottom - client.top == kScreenBHeight;
  }

  static std::optional<RECT> ViewerClient() { return M().Rect("A", {"client", kViewer}); }

  // Whether A's viewer shows B's screen, block for block, within `seconds`: B's screen and A's
  // are taken right after each other until they agree. Left out: the block under B's
  // pointer, drawn by the viewer from its picture (the screenshots show no pointer), and
  // what the viewer's own controls cover.
  static bool ViewerShowsB(int seconds, const std::string& name) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    test::PictureDifference last;
    for (;;) {
      const std::optional<RECT> client = ViewerClient();
      const std::optional<RECT> toggle = M().Rect("A", {"rect", kViewer, std::to_string(kViewerToggle)});
      test::Picture b, a;
      if (client && toggle && M().Screens(b, a)) {
        std::vector<RECT> skip = {{kScreenB - 8, kScreenBHeight - 8, kScreenB, kScreenBHeight}};
        skip.push_back({toggle->left - client->left, toggle->top - client->top, toggle->right - client->left,
                        toggle->bottom - client->top});
        last = test::ComparePictures(b, a, {client->left, client->top}, skip, kLumaTolerance);
        if (last.luma <= kLumaTolerance && last.chroma <= kChromaTolerance && last.compared > 0) return true;
      }
      if (Clock::now() >= end) break;
      std::this_thread::sleep_for(300ms);
    }
    M().Shoot(name + "-differ");
    ADD_FAILURE() << "A's viewer differs from B's screen: luma by " << last.luma << " in the block at "
                  << last.lumaAt.x << "," << last.lumaAt.y << " (" << last.lumaOnScreen << " on B, "
                  << last.lumaShown << " on A), chroma by " << last.chroma << " in the block at "
                  << last.chromaAt.x << "," << last.chromaAt.y << " (" << last.compared << " blocks compared"
                  << (last.outside ? ", the picture lies outside A's screen" : "") << "; " << last.differing
                  << " blocks differ in luma, within " << test::ToString(last.differingBox) << ")\nB's log ends:\n"
                  << LogTail("B", 30) << "A's log ends:\n" << LogTail("A", 30);
    return false;
  }

  // The text's box in A's viewer: its width, when the picture is black but for one line of
  // text in the middle; 0 otherwise.
  static int MessageInViewer(const RECT& client, const RECT& toggle) {
    test::Picture a;
    if (!M().Screen("A", a)) return 0;
    int left = INT32_MAX, right = -1, top = INT32_MAX, bottom = -1;
    for (int y = client.top; y < client.bottom && y < a.height; ++y) {
      for (int x = client.left; x < client.right && x < a.width; ++x) {
        if (x >= toggle.left && x < toggle.right && y >= toggle.top && y < toggle.bottom) continue;
        const uint8_t* p = a.At(x, y);
        if (p[0] + p[1] + p[2] < 3 * 96) continue;
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
    const int centreY = (client.top + client.bottom) / 2;
    if (right < 0 || bottom - top > 40 || top > centreY || bottom < centreY) return 0;
    return right - left + 1;
  }

  // The tool bar of A's viewer out, then one of its menus, in which `keys` choose an item.
  static void ChooseInViewerMenu(int button, const std::string& keys) {
    if (!M().Probe("A", {"wait-control", kViewer, std::to_string(button), "0"}).Ok()) {
      OnA(std::string("tm_click_control A ") + kViewer + " " + std::to_string(kViewerToggle));
    }
    OnA(std::string("tm_click_control A ") + kViewer + " " + std::to_string(button) + " 10");
    ASSERT_TRUE(M().WindowShows("A", kMenu, 10)) << "no menu opened";
    OnA("tm_xdo A key --delay 100 " + keys);
    EXPECT_TRUE(M().WindowGoes("A", kMenu, 10)) << "the menu stays open";
  }

  // A's end of a session: the status bar says why, the main window is back and ready.
  static void ExpectAEndedWith(const std::string& reason) {
    EXPECT_TRUE(M().WindowShows("A", kMain, 30)) << "A's main window does not come back";
    StatusBecomes("Sitzungsfehler: " + reason);
    EXPECT_TRUE(M().TextBecomes("A", kMain, kConnectButton, "Verbinden", 10))
        << "A's connect button reads \"" << M().Text("A", kMain, kConnectButton) << "\"";
    EXPECT_TRUE(M().Probe("A", {"wait-control", kMain, std::to_string(kConnectButton), "10"}).Ok())
        << "A's connect button is not enabled";
    EXPECT_FALSE(M().Runs("A", "--controller"));
  }

  // B's end of a session: the display with its bar and capture frame, and the host side.
  static void ExpectBAllGone() {
    EXPECT_TRUE(M().Eventually("B", "--session", false, 10)) << "B's host side stays";
    EXPECT_TRUE(M().Eventually("B", "--display", false, 10)) << "B's display stays";
    EXPECT_TRUE(M().WindowGoes("B", kDisplay, 0));
    EXPECT_TRUE(M().WindowGoes("B", kBar, 0));
  }

  // B's bar once `arrived` holds for its rectangle, within 10 s; none (and a failure) if not.
  template <typename Arrived>
  static std::optional<RECT> BarOnce(Arrived&& arrived) {
    const auto end = Clock::now() + 10s;
    for (;;) {
      const std::optional<RECT> bar = M().Rect("B", {"rect", kBar});
      if (bar && arrived(*bar)) return bar;
      if (Clock::now() >= end) {
        ADD_FAILURE() << "B's bar is at " << (bar ? test::ToString(*bar) : std::string("(none)"));
        return std::nullopt;
      }
      std::this_thread::sleep_for(200ms);
    }
  }
  // Once B's bar has slid aside, the bar's part that is left on the screen.
  static std::optional<RECT> PushedAsideBar() {
    const std::optional<RECT> bar = BarOnce([](const RECT& r) { return r.left == kPushedAsideBarLeft; });
    if (!bar) return std::nullopt;
    return RECT{bar->left, bar->top, kScreenB, bar->bottom};
  }
  // A click on what is left of the pushed-aside bar brings it back, with the display. Its
  // buttons can be clicked once it is home again, centred at the top: a click while it
  // slides lands where a button was a moment before.
  static void BringBackBsBar() {
    const std::optional<RECT> bar = PushedAsideBar();
    ASSERT_TRUE(bar);
    OnB("tm_click B " + std::to_string(bar->left + 20) + " " + std::to_string((bar->top + bar->bottom) / 2));
    ASSERT_TRUE(BarOnce([](const RECT& r) { return r.left == (kScreenB - (r.right - r.left)) / 2; }));
  }

  static std::string LogOf(const std::string& prefixUnix) {
    char user[256] = {};
    DWORD size = sizeof user;
    ::GetUserNameA(user, &size);
    return test::UnixToWindowsPath(prefixUnix + "/drive_c/users/" + user + "/AppData/Roaming/Torvix/debug/torvix.log");
  }
  // The machine's last `lines` log lines.
  static std::string LogTail(const std::string& machine, int lines) {
    const std::string log = test::ReadFileBytes(log_[machine]);
    size_t start = log.size();
    if (start > 0 && log[start - 1] == '\n') --start;  // the end of the last line
    for (int n = 0; start > 0; --start) {
      if (log[start - 1] == '\n' && ++n == lines) break;
    }
    return log.substr(start);
  }
  static size_t LogMark(const std::string& machine) { return test::ReadFileBytes(log_[machine]).size(); }
  static std::string LogSince(const std::string& machine, size_t mark) {
    const std::string log = test::ReadFileBytes(log_[machine]);
    return log.size() >= mark ? log.substr(mark) : log;
  }

  static test::MachinePair* machines_;
  static bool up_;
  static std::map<std::string, std::string> log_;  // each machine's program log
  static std::map<std::string, std::unique_ptr<test::CrashWatch>> crashes_;
  static Clock::time_point lastInputOnB_;
};

test::MachinePair* TwoRealMachines::machines_ = nullptr;
bool TwoRealMachines::up_ = false;
std::map<std::string, std::string> TwoRealMachines::log_;
std::map<std::string, std::unique_ptr<test::CrashWatch>> TwoRealMachines::crashes_;
Clock::time_point TwoRealMachines::lastInputOnB_;

TEST_F(TwoRealMachines, BothMainWindowsAreReadyWithTheirAddresses) {
  for (const char* machine : {"A", "B"}) {
    SCOPED_TRACE(machine);
    std::string seen;
    EXPECT_TRUE(M().TextBecomes(machine, kMain, kStatusBar, "Bereit", 90, &seen)) << seen;
  }
  const std::string address = M().Text("B", kMain, kOwnAddress);
  EXPECT_FALSE(address.empty());
  EXPECT_EQ(address.find_first_not_of("0123456789"), std::string::npos) << address;
  EXPECT_NE(address, M().Text("A", kMain, kOwnAddress));
  M().Shoot("ready");
}

// The first session: B's screen on A, A's keys in B's Notepad, the clipboard both ways; A
// ends it with its viewer's "Sitzung beenden".
TEST_F(TwoRealMachines, FirstSessionShowsBAndCarriesInputAndClipboard) {
  OnB("tm_launch B notepad && tm_probe B wait-window " + std::string(kNotepad) + " 30 && tm_xdo B mousemove " +
      std::to_string(kScreenB - 1) + " " + std::to_string(kScreenBHeight - 1));
  Establish();
  M().Shoot("established");

  // B's picture, once the bar has slid aside and B is still.
  ASSERT_TRUE(PushedAsideBar());
  EXPECT_TRUE(ViewerShowsB(10, "picture"));

  // A click into B's Notepad on A, then A's keys.
  const std::optional<RECT> edit = M().Rect("B", {"rect", kNotepad, "Edit"});
  const std::optional<RECT> client = ViewerClient();
  ASSERT_TRUE(edit && client);
  WaitUntilBIsIdle();
  OnA("tm_click A " + std::to_string(client->left + (edit->left + edit->right) / 2) + " " +
      std::to_string(client->top + (edit->top + edit->bottom) / 2) + " && tm_xdo A type --delay 60 'Hallo Welt 123'");
  const ShellRun notepadText = M().Probe("B", {"wait-text", kNotepad, "Edit", "Hallo Welt 123", "10"});
  EXPECT_TRUE(notepadText.Ok()) << "B's Notepad holds \"" << test::Trimmed(notepadText.out) << "\"";
  M().Shoot("typed");
  // With control off ("Anderen PC steuern", the first item of the keyboard menu) a key stays on A.
  ChooseInViewerMenu(kViewerKeyboard, "Down Return");
  OnA("tm_xdo A type --delay 60 'x'");
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(test::Trimmed(M().Probe("B", {"text", kNotepad, "Edit"}).out), "Hallo Welt 123");

  // The clipboard, each way within 5 s.
  OnA("tm_probe A clip-set 'Grüße von A'");
  EXPECT_TRUE(M().Shell("for i in $(seq 25); do [ \"$(tm_probe B clip-get)\" = 'Grüße von A' ] && exit 0; sleep 0.2; "
                        "done; exit 1")
                  .Ok())
      << "B's clipboard holds \"" << test::Trimmed(M().Probe("B", {"clip-get"}).out) << "\"";
  OnB("tm_probe B clip-set 'Antwort von B'");
  EXPECT_TRUE(M().Shell("for i in $(seq 25); do [ \"$(tm_probe A clip-get)\" = 'Antwort von B' ] && exit 0; sleep "
                        "0.2; done; exit 1")
                  .Ok())
      << "A's clipboard holds \"" << test::Trimmed(M().Probe("A", {"clip-get"}).out) << "\"";

  // "Sitzung beenden", the last item of the session menu.
  ChooseInViewerMenu(kViewerSession, "Up Return");
  ExpectAEndedWith("Abgebrochen");
  ExpectBAllGone();
  M().Shoot("ended-in-viewer");
}

TEST_F(TwoRealMachines, ClosedViewerEndsTheSession) {
  Establish();
  OnA(std::string("tm_probe A close ") + kViewer);
  ExpectAEndedWith("Abgebrochen");
  ExpectBAllGone();
  M().Shoot("viewer-closed");
}

TEST_F(TwoRealMachines, EndedInBsDisplayClosesAsViewer) {
  Establish();
  BringBackBsBar();
  OnB(std::string("tm_click_control B ") + Quote(kDisplay) + " " + std::to_string(kDisplayEndSession) + " 10");
  EXPECT_TRUE(M().WindowGoes("A", kViewer, 10)) << "A's viewer stays";
  ExpectAEndedWith("Netzwerkfehler");
  ExpectBAllGone();
  M().Shoot("ended-in-display");
}

TEST_F(TwoRealMachines, ClosedByBsSessionBar) {
  Establish();
  BringBackBsBar();
  OnB(std::string("tm_click_control B ") + kBar + " " + std::to_string(kBarCloseSessions) + " 10");
  ExpectAEndedWith("Netzwerkfehler");
  ExpectBAllGone();
  M().Shoot("closed-by-bar");
}

TEST_F(TwoRealMachines, DeclinedRequestStartsNoHostSide) {
  const size_t mark = LogMark("B");
  Ask();
  OnB("tm_decline B");
  ExpectAEndedWith("Partner hat abgelehnt");
  // No request is left, so B's display ends; B never started a host side.
  EXPECT_TRUE(M().Eventually("B", "--display", false, 10));
  EXPECT_FALSE(M().Runs("B", "--session"));
  const std::string since = LogSince("B", mark);
  EXPECT_EQ(since.find("Backend connected type 1"), std::string::npos) << since;
  M().Shoot("declined");
}

TEST_F(TwoRealMachines, CancelWhileBsRequestWaitsWithdrawsIt) {
  Ask();
  ASSERT_TRUE(M().TextBecomes("A", kMain, kConnectButton, "Abbrechen", 10));
  OnA(std::string("tm_click_control A ") + kMain + " " + std::to_string(kConnectButton));
  ExpectAEndedWith("Zurückgezogen");
  // B's request tab goes, and with the last request the display.
  EXPECT_TRUE(M().WindowGoes("B", kDisplay, 10));
  EXPECT_TRUE(M().Eventually("B", "--display", false, 10));
  M().Shoot("withdrawn");
}

// B's host side dies: A's viewer says the session is being restored, B starts a new host side
// (without administrator rights, as the session was accepted), and B's picture comes back.
TEST_F(TwoRealMachines, KilledHostSideIsStartedAgain) {
  Establish();
  ASSERT_TRUE(PushedAsideBar());
  ASSERT_TRUE(ViewerShowsB(10, "before-kill"));
  const std::set<uint32_t> before = M().ProcessesOf("B", "--session");
  ASSERT_EQ(before.size(), 1u);
  // Read before the kill: the message lasts only until the new host side is there, so each
  // look at it is one screenshot of A.
  const std::optional<RECT> client = ViewerClient();
  const std::optional<RECT> toggle = M().Rect("A", {"rect", kViewer, std::to_string(kViewerToggle)});
  ASSERT_TRUE(client && toggle);
  const int expected = static_cast<int>(MessageWidth(L"Sitzung wurde unterbrochen. Wird wiederhergestellt ..."));
  ASSERT_GT(expected, 0);
  OnB("tm_probe B kill " + std::to_string(*before.begin()));

  int seen = 0;
  const auto end = Clock::now() + 10s;
  while (Clock::now() < end && std::abs((seen = MessageInViewer(*client, *toggle)) - expected) > expected / 10) {
    std::this_thread::sleep_for(50ms);
  }
  M().Shoot("host-side-lost");
  EXPECT_LE(std::abs(seen - expected), expected / 10)
      << "A's viewer shows a line " << seen << " pixels wide, the message is " << expected;

  std::set<uint32_t> after;
  const auto restarted = Clock::now() + 20s;
  while (Clock::now() < restarted && ((after = M().ProcessesOf("B", "--session")).empty() || after == before)) {
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(after.size(), 1u);
  EXPECT_NE(after, before) << "no new host side";
  EXPECT_TRUE(ViewerShowsB(20, "after-restart"));
  M().Shoot("host-side-back");
  OnA(std::string("tm_probe A close ") + kViewer);
  ExpectAEndedWith("Abgebrochen");
  ExpectBAllGone();
}

TEST_F(TwoRealMachines, BothMachinesExitAndNothingOfThemKeepsRunning) {
  const ShellRun down = M().Shell("tm_down", 240s);
  EXPECT_TRUE(down.Ok()) << down.Why();
  up_ = false;
  for (auto& [machine, watch] : crashes_) EXPECT_EQ(watch->Traces(), "") << machine;
}

}  // namespace
}  // namespace torvix

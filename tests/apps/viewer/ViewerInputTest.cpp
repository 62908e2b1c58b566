// The viewer's tool bar, menus and input forwarding against a test that plays its background
// process and host side: menu states read while a menu is open, what each command sends,
// keys in both modes, the pointer, the clipboard both ways, the direction reversal, and the
// keys and buttons released when the viewer loses the foreground.
//
// The viewer's application runs inside the test program, on a thread of its own with the
// keyboard hook installed as the role installs it: Wine keeps a process's menus to that
// process, so an open menu's states can only be read from the process that shows it. Clicks
// and keys still come from xdotool, as a user's.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "apps/win/ControllerApplication.h"
#include "core/win/WinText.h"
#include "ui/win/ProcessUi.h"
#include "platform/win/WinKeyboardIntegrator.h"
#include "tests/apps/win/DisplayTestSupport.h"
#include "tests/apps/win/ScreenPicture.h"
#include "tests/apps/viewer/ViewerTestSupport.h"
#include "tests/apps/viewer/ViewerUiThread.h"
#include "tests/apps/win/ViewerPeer.h"

namespace torvix {
namespace {

using test::ViewerPeer;
constexpr uint32_t kEstablished = 4;
const EncodingParams kLossless{32, 32, false, false};

using test::At;
using test::ClientOnScreen;
using test::FindViewer;
using test::Xdotool;

void ClickAt(int x, int y) { Xdotool("mousemove " + At(x, y) + " click 1"); }

std::vector<uint32_t> Plain(int32_t w, int32_t h, uint32_t colour) { return std::vector<uint32_t>(size_t(w) * h, colour); }

class ViewerInput : public ::testing::Test {
 protected:
  void StartViewer(bool requestedHere) {
    ASSERT_TRUE(peer_.Listening());
    test::ViewerUiThread::Run([this] {
      ControllerApplication application(::GetModuleHandleW(nullptr));
      window_ = &application.Window();
      InstallKeyboardHook(&application.Window());
      result_ = application.Run();
      SetKeyboardHookListener(nullptr);
      window_ = nullptr;
      done_ = true;
    });
    ASSERT_TRUE(peer_.Accept(::GetCurrentProcessId()));
    peer_.SendStatus(kEstablished, requestedHere);
    ASSERT_TRUE(peer_.WaitFor([&] { return (viewer_ = FindViewer(::GetCurrentProcessId())) != nullptr; }));
  }
  bool WaitEnded(int timeoutMs = 10000) {
    return peer_.WaitFor([&] { return done_.load(); }, timeoutMs);
  }
  void TearDown() override {
    if (!::testing::Test::HasFatalFailure()) KeepShot(::testing::UnitTest::GetInstance()->current_test_info()->name());
    Xdotool("key Escape");  // a menu left open
    peer_.Close();
    EXPECT_TRUE(WaitEnded());
  }
  void KeepShot(const std::string& name) {
    if (viewer_ == nullptr || !::IsWindow(viewer_)) return;
    RECT r{};
    ::GetWindowRect(viewer_, &r);
    const std::vector<uint32_t> whole = test::Screenshot(1280, 800);
    if (whole.empty()) return;
    r.left = std::max<LONG>(r.left, 0), r.top = std::max<LONG>(r.top, 0);
    r.right = std::min<LONG>(r.right, 1280), r.bottom = std::min<LONG>(r.bottom, 800);
    std::vector<uint32_t> part;
    for (LONG y = r.top; y < r.bottom; ++y)
      for (LONG x = r.left; x < r.right; ++x) part.push_back(whole[size_t(y) * 1280 + size_t(x)]);
    test::SavePng(test::ScreenshotFolder() + "viewer-" + name + ".png", part, r.right - r.left, r.bottom - r.top);
  }

  // The host's start with `screens`, streaming screen `screen` in one colour.
  void Stream(const std::vector<ScreenInfo>& screens, uint8_t screen, uint64_t layout, bool elevationPossible = false) {
    peer_.SendInit(screens, layout, "Partner", elevationPossible);
    ASSERT_TRUE(peer_.WaitFor([&] { return peer_.CountOf(packet_type::kInitStreamRequest) > 0; }));
    peer_.Announce(screens, screen, kLossless);
    peer_.SendFrame(Plain(screens[screen].width, screens[screen].height, 0xFF336699u));
    // Sized to the stream and centred on the screen (the size comes first, then the place).
    ASSERT_TRUE(peer_.WaitFor([&] {
      const RECT r = ClientOnScreen(viewer_);
      RECT w{};
      ::GetWindowRect(viewer_, &w);
      return r.right - r.left == screens[screen].width && r.bottom - r.top == screens[screen].height &&
             std::abs((w.left + w.right) / 2 - 640) <= 1 && std::abs((w.top + w.bottom) / 2 - 400) <= 1;
    }));
    // Drawn once: a pixel in the middle shows the colour as decoded.
    const RECT c = ClientOnScreen(viewer_);
    const uint32_t colour = peer_.Expected()[size_t(screens[screen].height / 2) * size_t(screens[screen].width) +
                                             size_t(screens[screen].width / 2)];
    ASSERT_TRUE(peer_.WaitFor([&] {
      const std::vector<uint32_t> shot = test::Screenshot(1280, 800);
      return !shot.empty() && shot[size_t((c.top + c.bottom) / 2) * 1280 + size_t((c.left + c.right) / 2)] == colour;
    }));
  }

  HWND Bar() const {
    for (HWND child = ::GetWindow(viewer_, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
      if (::GetDlgItem(child, 110) != nullptr) return child;
    }
    return nullptr;
  }
  void OpenBar() {
    HWND bar = Bar();
    ASSERT_NE(bar, nullptr);
    if (::IsWindowVisible(bar)) return;
    HWND toggle = ::GetDlgItem(viewer_, 126);
    ASSERT_NE(toggle, nullptr);
    test::ClickWithXdotool(toggle);
    ASSERT_TRUE(peer_.WaitFor([&] { return ::IsWindowVisible(bar) != 0; }));
  }
  // The main part, or a split button's drop-down part at its right end.
  void ClickButton(int id, bool dropDown = false) {
    OpenBar();
    HWND button = ::GetDlgItem(Bar(), id);
    ASSERT_NE(button, nullptr);
    const RECT r = test::ScreenRectOf(button);
    ClickAt(dropDown ? r.right - 5 : r.left + 8, (r.top + r.bottom) / 2);
  }
  // Opens the menu of a button and returns it while it is open.
  HMENU OpenMenu(int buttonId, bool dropDown = false) {
    ClickButton(buttonId, dropDown);
    HMENU menu = nullptr;
    peer_.WaitFor([&] {
      HWND popup = ::FindWindowW(L"#32768", nullptr);
      if (popup != nullptr && ::IsWindowVisible(popup)) {
        menu = reinterpret_cast<HMENU>(::SendMessageW(popup, MN_GETHMENU, 0, 0));
      }
      return menu != nullptr;
    });
    return menu;
  }
  void Choose(HMENU menu, int id) {
    const int count = ::GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
      if (int(::GetMenuItemID(menu, i)) != id) continue;
      RECT r{};
      ASSERT_TRUE(::GetMenuItemRect(nullptr, menu, UINT(i), &r));
      ClickAt((r.left + r.right) / 2, (r.top + r.bottom) / 2);
      return;
    }
    ADD_FAILURE() << "no item " << id;
  }
  void CloseMenu() { Xdotool("key Escape"); }
  static bool Grey(HMENU menu, int id) { return (::GetMenuState(menu, UINT(id), MF_BYCOMMAND) & MF_GRAYED) != 0; }
  static bool Checked(HMENU menu, int id) { return (::GetMenuState(menu, UINT(id), MF_BYCOMMAND) & MF_CHECKED) != 0; }

  template <typename P>
  bool WaitCount(size_t n) {
    return peer_.WaitFor([&] { return peer_.Of<P>().size() >= n; });
  }

  ViewerPeer peer_;
  HWND viewer_ = nullptr;
  std::atomic<bool> done_{false};
  std::atomic<int> result_{-1};
  std::atomic<ControllerWindow*> window_{nullptr};
};

TEST_F(ViewerInput, TheHostsCursorIsDrawnAndThePartnersOwnUseShowsTheNoEntrySign) {
  // Loaded before the viewer's thread loads it: Wine can hand two threads that load a shared
  // cursor for the first time at the same moment two different handles.
  const HCURSOR no = ::LoadCursorW(nullptr, IDC_NO);
  StartViewer(false);
  Stream({{0, 0, 0, 320, 200}}, 0, 0);
  std::vector<uint32_t> cursor(32 * 32, 0);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 12; ++x) cursor[size_t(y) * 32 + size_t(x)] = 0xFFFFFFFFu;
  peer_.SendCursor(32, 32, 5, 3, cursor);
  MousePacket position;
  position.x = 100;
  position.y = 50;
  peer_.Send(position);
  const RECT c = ClientOnScreen(viewer_);
  // Drawn with its hot spot at the host's pointer: white from x 95, black before.
  EXPECT_TRUE(peer_.WaitFor([&] {
    const std::vector<uint32_t> shot = test::Screenshot(1280, 800);
    auto at = [&](int x, int y) { return shot[size_t(c.top + y) * 1280 + size_t(c.left + x)]; };
    return !shot.empty() && at(96, 60) == 0xFFFFFFFFu && at(93, 60) != 0xFFFFFFFFu;
  }));
  // The partner moves the mouse: over the panel the no-entry sign.
  Xdotool("mousemove " + At(c.left + 200, c.top + 150));
  position.flag = true;
  peer_.Send(position);
  ControllerWindow* window = window_.load();
  ASSERT_NE(window, nullptr);
  // (In this in-process rig the first change of the partner's activity was seen to go
  // unanswered once in a while after other viewers had run in the process; it is given again
  // until the window answers.)
  EXPECT_TRUE(peer_.WaitFor([&] {
    if (window->PanelCursor() == no) return true;
    MousePacket idle = position;
    idle.flag = false;
    peer_.Send(idle);
    peer_.Send(position);
    Xdotool("mousemove_relative 1 0");
    return window->PanelCursor() == no;
  }));
  CURSORINFO info{};
  info.cbSize = sizeof info;
  EXPECT_TRUE(::GetCursorInfo(&info));
  EXPECT_EQ(info.hCursor, no);
  // The partner leaves the mouse: the host's cursor again.
  position.flag = false;
  peer_.Send(position);
  EXPECT_TRUE(peer_.WaitFor([&] { return window->PanelCursor() != no; }));
  // A cursor of no kind: nothing is drawn over the picture, and the pointer over the panel
  // stays the last one built.
  const HCURSOR last = window->PanelCursor();
  const uint32_t picture = peer_.Expected()[size_t(60) * 320 + 96];
  peer_.SendCursor(32, 32, 5, 3, cursor, 10);
  EXPECT_TRUE(peer_.WaitFor([&] {
    const std::vector<uint32_t> shot = test::Screenshot(1280, 800);
    return !shot.empty() && shot[size_t(c.top + 60) * 1280 + size_t(c.left + 96)] == picture;
  })) << "a cursor of no kind is still drawn";
  peer_.Pause(200);
  EXPECT_EQ(window->PanelCursor(), last);
}

TEST_F(ViewerInput, TheSessionMenuFollowsTheSessionAndItsCommandsReachTheHost) {
  StartViewer(false);
  Stream({{0, 0, 0, 640, 400}}, 0, 0, false);
  HMENU menu = OpenMenu(114);
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(Grey(menu, 120)) << "a session not requested here offers no device request";
  EXPECT_TRUE(Grey(menu, 118)) << "the partner cannot give higher rights";
  EXPECT_FALSE(Grey(menu, 167));
  Choose(menu, 167);
  ASSERT_TRUE(WaitCount<ReverseDirectionPacket>(1));
  const ReverseDirectionPacket reverse = peer_.Taken<ReverseDirectionPacket>()[0];
  EXPECT_FALSE(reverse.started);
  EXPECT_TRUE(reverse.displayName.empty());
  EXPECT_TRUE(reverse.picture.empty());
  // The partner's answer to the reversal asked for here is acted on: command 8 with its name
  // and picture.
  struct Reversal {
    uint32_t command;
    std::string name;
    size_t picture;
  };
  auto reversals = [&] {
    std::vector<Reversal> found;
    for (const auto& r : peer_.Records()) {
      SessionControlRecord record;
      std::span<const uint8_t> picture;
      if (ParseSessionControlRecord(r, record, picture)) {
        found.push_back({record.command, FieldText(record.displayName), picture.size()});
      }
    }
    return found;
  };
  ReverseDirectionPacket answer;
  answer.started = true;
  answer.displayName = "Gegenstelle";
  answer.picture.assign(2048, 0x5A);
  peer_.Send(answer);
  ASSERT_TRUE(peer_.WaitFor([&] { return reversals().size() == 1; }));
  // A picture over the record's limit is left out; the reversal still goes through.
  answer.picture.assign(100001, 0x5A);
  peer_.Send(answer);
  ASSERT_TRUE(peer_.WaitFor([&] { return reversals().size() == 2; }));
  const std::vector<Reversal> written = peer_.Locked(reversals);
  for (const Reversal& r : written) {
    EXPECT_EQ(r.command, kCommandReverseGivenIdentity);
    EXPECT_EQ(r.name, "Gegenstelle");
  }
  EXPECT_EQ(written[0].picture, 2048u);
  EXPECT_EQ(written[1].picture, 0u);
}

TEST_F(ViewerInput, ASessionRequestedHereOffersTheDeviceRequestAndHigherRights) {
  StartViewer(true);
  Stream({{0, 0, 0, 640, 400}}, 0, 0, true);
  HMENU menu = OpenMenu(114);
  ASSERT_NE(menu, nullptr);
  EXPECT_FALSE(Grey(menu, 120));
  EXPECT_FALSE(Grey(menu, 118));
  Choose(menu, 120);
  ASSERT_TRUE(peer_.WaitFor([&] {
    for (const auto& r : peer_.Records()) {
      if (r.size() >= 3 && r[0] == kRecordDeviceSessionRequest && r[1] == 1 && r[2] == 0) return true;
    }
    return false;
  }));
  menu = OpenMenu(114);
  ASSERT_NE(menu, nullptr);
  Choose(menu, 118);
  EXPECT_TRUE(peer_.WaitFor([&] { return peer_.CountOf(packet_type::kElevate) == 1; }));
  // A reversal the partner asks for by itself is not taken up in a session requested here.
  ReverseDirectionPacket unasked;
  unasked.started = true;
  unasked.displayName = "X";
  peer_.Send(unasked);
  peer_.Pause(1000);
  EXPECT_TRUE(peer_.Locked([&] {
    for (const auto& r : peer_.Records()) {
      if (!r.empty() && r[0] == kRecordSessionControl) return false;
    }
    return true;
  }));
  // "Sitzung beenden" closes the viewer, and with it the channel.
  menu = OpenMenu(114);
  ASSERT_NE(menu, nullptr);
  Choose(menu, 122);
  EXPECT_TRUE(WaitEnded());
  EXPECT_EQ(result_, 0);
}

TEST_F(ViewerInput, TheViewMenuAsksForStreamsAndTheScreenButtonGoesRoundTheList) {
  StartViewer(false);
  // Two graphics adapters: both screens are output 0 of their adapter.
  const std::vector<ScreenInfo> screens = {{0, 0, 0, 640, 400}, {0, 640, 0, 640, 400}};
  Stream(screens, 0, 0);
  peer_.ForgetMessages();
  ClickButton(110);
  ASSERT_TRUE(WaitCount<InitStreamReqPacket>(1));
  EXPECT_EQ(peer_.Taken<InitStreamReqPacket>()[0].screenIndex, 1);
  // The host streams the second screen: the screen menu lists both and checks the second;
  // an entry asks for its screen.
  peer_.Announce(screens, 1, kLossless);
  peer_.SendFrame(Plain(640, 400, 0xFF996633u));
  peer_.Pause(500);
  HMENU screenMenu = OpenMenu(110, true);
  ASSERT_NE(screenMenu, nullptr);
  ASSERT_EQ(::GetMenuItemCount(screenMenu), 2);
  wchar_t text[64] = {};
  ::GetMenuStringW(screenMenu, 1101, text, 64, MF_BYCOMMAND);
  EXPECT_EQ(std::wstring(text), L"Anzeige 2 (640x400)");
  EXPECT_TRUE(Checked(screenMenu, 1101));
  EXPECT_FALSE(Checked(screenMenu, 1100));
  peer_.ForgetMessages();
  Choose(screenMenu, 1100);
  ASSERT_TRUE(WaitCount<InitStreamReqPacket>(1));
  EXPECT_EQ(peer_.Taken<InitStreamReqPacket>()[0].screenIndex, 0);
  // The host has not followed yet: the button goes back to the first all the same.
  peer_.ForgetMessages();
  ClickButton(110);
  ASSERT_TRUE(WaitCount<InitStreamReqPacket>(1));
  EXPECT_EQ(peer_.Taken<InitStreamReqPacket>()[0].screenIndex, 0);

  // A move over the second screen's picture lands at its origin on the host's desktop.
  const RECT c = ClientOnScreen(viewer_);
  peer_.ForgetMessages();
  Xdotool("mousemove " + At(c.left + 100, c.top + 300));
  ASSERT_TRUE(peer_.WaitFor([&] {
    for (const MousePacket& m : peer_.Of<MousePacket>()) {
      if (m.x == 740 && m.y == 300) return true;
    }
    return false;
  }));

  HMENU menu = OpenMenu(115);
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(Checked(menu, 152));
  EXPECT_TRUE(Checked(menu, 154));  // no chroma subsampling
  EXPECT_TRUE(Checked(menu, 116));
  peer_.ForgetMessages();
  Choose(menu, 153);
  ASSERT_TRUE(WaitCount<InitStreamReqPacket>(1));
  EXPECT_EQ(peer_.Taken<InitStreamReqPacket>()[0].params.lumaLevels, 16);
  menu = OpenMenu(115);
  ASSERT_NE(menu, nullptr);
  peer_.ForgetMessages();
  Choose(menu, 154);
  ASSERT_TRUE(WaitCount<InitStreamReqPacket>(1));
  const InitStreamReqPacket lossless = peer_.Taken<InitStreamReqPacket>()[0];
  EXPECT_TRUE(lossless.params.chromaSubsampling);
  EXPECT_EQ(lossless.params.lumaLevels, 32);
  EXPECT_EQ(lossless.screenIndex, 1);
  EXPECT_TRUE(peer_.Logged("Requesting stream with params: screen=1, cpdc=8, c=32, l=32, cs=1, v=0"));

  // The host now streams for speed: the menu says so, and quality asks for 32 levels again.
  peer_.Announce(screens, 1, EncodingParams{16, 16, true, false});
  peer_.SendFrame(Plain(640, 400, 0xFF996633u));
  peer_.Pause(300);
  menu = OpenMenu(115);
  ASSERT_NE(menu, nullptr);
  EXPECT_FALSE(Checked(menu, 152));
  EXPECT_TRUE(Checked(menu, 153));
  EXPECT_FALSE(Checked(menu, 154));
  peer_.ForgetMessages();
  Choose(menu, 152);
  ASSERT_TRUE(WaitCount<InitStreamReqPacket>(1));
  const InitStreamReqPacket quality = peer_.Taken<InitStreamReqPacket>()[0];
  EXPECT_EQ(quality.params.lumaLevels, 32);
  EXPECT_EQ(quality.params.chromaLevels, 32);
  EXPECT_FALSE(quality.params.vp8Mode);
  EXPECT_EQ(quality.screenIndex, 1);
}

TEST_F(ViewerInput, TranslatedKeysTravelAsTextAndTheWindowsKeyStaysAway) {
  StartViewer(false);
  Stream({{0, 0, 0, 640, 400}}, 0, 0);  // another layout on the host: translated keys
  const RECT c = ClientOnScreen(viewer_);
  ClickAt(c.left + 320, c.top + 200);
  peer_.ForgetMessages();
  Xdotool("key a key shift+a key ctrl+c key Left key F5");
  ASSERT_TRUE(peer_.WaitFor([&] {
    for (const KeyboardEventPacket& k : peer_.Of<KeyboardEventPacket>()) {
      if (k.virtualKey == VK_F5 && !k.down) return true;
    }
    return false;
  }));
  const std::vector<KeyboardEventPacket> keys = peer_.Taken<KeyboardEventPacket>();
  std::u16string texts;
  bool aUp = false, shift = false, ctrlC = false, left = false;
  for (const KeyboardEventPacket& k : keys) {
    if (k.textMode) texts += k.text[0];
    aUp |= !k.textMode && !k.down && k.virtualKey == 'A';
    shift |= k.virtualKey == VK_SHIFT;
    ctrlC |= !k.textMode && k.down && k.virtualKey == 'C';
    left |= k.virtualKey == VK_LEFT;
  }
  EXPECT_EQ(texts, u"aA");
  EXPECT_TRUE(aUp && shift && ctrlC && left);
  // A letter the local layout has no key for travels as its text too. xdotool types it by
  // binding a spare key code to it for a moment; on a loaded machine Wine can read the binding
  // only after it is gone, and the key press is then lost on the way: it is typed once more.
  const auto aUmlautArrived = [&] {
    for (const KeyboardEventPacket& k : peer_.Of<KeyboardEventPacket>()) {
      if (k.textMode && k.text[0] == u'\u00E4') return true;
    }
    return false;
  };
  bool umlaut = false;
  for (int attempt = 0; attempt < 3 && !umlaut; ++attempt) {
    Xdotool("key adiaeresis");
    umlaut = peer_.WaitFor(aUmlautArrived, 3000);
  }
  EXPECT_TRUE(umlaut) << "no text \"\u00E4\"";
  // Control off: keys stay on this machine.
  HMENU menu = OpenMenu(157);
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(Checked(menu, 159));
  EXPECT_TRUE(Checked(menu, 161));
  Choose(menu, 159);
  peer_.Pause(300);
  peer_.ForgetMessages();
  Xdotool("key b");
  peer_.Pause(500);
  EXPECT_EQ(peer_.Taken<KeyboardEventPacket>().size(), 0u);
}

TEST_F(ViewerInput, HeldKeysAndButtonsAreReleasedWhenTheViewerLosesTheForeground) {
  StartViewer(false);
  Stream({{0, 0, 0, 640, 400}}, 0, WinKeyboardIntegrator().GetLayout());
  const RECT c = ClientOnScreen(viewer_);
  ClickAt(c.left + 320, c.top + 200);
  peer_.ForgetMessages();
  Xdotool("keydown shift");
  ASSERT_TRUE(peer_.WaitFor([&] {
    for (const KeyboardEventPacket& k : peer_.Of<KeyboardEventPacket>()) {
      if (k.down && (k.virtualKey == VK_LSHIFT || k.virtualKey == VK_SHIFT)) return true;
    }
    return false;
  }));
  // Another window comes to the front while Shift is still down.
  HWND other = ::CreateWindowExW(WS_EX_TOPMOST, L"STATIC", L"Anderes Fenster", WS_POPUP | WS_VISIBLE | WS_BORDER, 1000,
                                 600, 200, 120, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(other, nullptr);
  Xdotool("mousemove " + At(1100, 660) + " click 1");
  EXPECT_TRUE(peer_.WaitFor([&] {
    for (const KeyboardEventPacket& k : peer_.Of<KeyboardEventPacket>()) {
      if (!k.down && (k.virtualKey == VK_LSHIFT || k.virtualKey == VK_SHIFT)) return true;
    }
    return false;
  }));
  Xdotool("keyup shift");
  ::DestroyWindow(other);
  // A button held down on the picture: released with the pointer freed.
  peer_.ForgetMessages();
  Xdotool("mousemove " + At(c.left + 300, c.top + 200) + " mousedown 1");
  ASSERT_TRUE(peer_.WaitFor([&] {
    for (const MouseEventPacket& m : peer_.Of<MouseEventPacket>()) {
      if (m.down) return true;
    }
    return false;
  }));
  other = ::CreateWindowExW(WS_EX_TOPMOST, L"STATIC", L"Anderes Fenster", WS_POPUP | WS_VISIBLE | WS_BORDER, 1000, 600,
                            200, 120, nullptr, nullptr, nullptr, nullptr);
  ::SetForegroundWindow(other);
  Xdotool("key --window $(xdotool search --name 'Anderes Fenster' | head -n1) space; xdotool windowactivate "
          "$(xdotool search --name 'Anderes Fenster' | head -n1)");
  EXPECT_TRUE(peer_.WaitFor([&] {
    for (const MouseEventPacket& m : peer_.Of<MouseEventPacket>()) {
      if (!m.down) return true;
    }
    return false;
  }));
  Xdotool("mouseup 1");
  RECT clip{};
  ::GetClipCursor(&clip);
  EXPECT_EQ(clip.right - clip.left, ::GetSystemMetrics(SM_CXVIRTUALSCREEN));
  ::DestroyWindow(other);
}

TEST_F(ViewerInput, APointerBeforeTheFirstStreamSendsNothingAndTheBorderMapsOutside) {
  StartViewer(false);
  HWND bar = Bar();
  ASSERT_NE(bar, nullptr);
  EXPECT_FALSE(::IsWindowVisible(bar)) << "the tool bar is open at the start";
  // No screens yet: the screen button asks for nothing.
  ClickButton(110);
  peer_.Pause(300);
  EXPECT_EQ(peer_.Locked([&] { return peer_.CountOf(packet_type::kInitStreamRequest); }), 0u);
  RECT c = ClientOnScreen(viewer_);
  ClickAt(c.left + 100, c.top + 100);
  Xdotool("mousemove " + At(c.left + 150, c.top + 120) + " click 4");
  peer_.Pause(500);
  EXPECT_EQ(peer_.Locked([&] {
    return peer_.CountOf(packet_type::kMouse) + peer_.CountOf(packet_type::kMouseEvent) +
           peer_.CountOf(packet_type::kMouseWheel);
  }),
            0u);
  // "Optimale Fenstergröße" before any stream leaves the window as it is.
  RECT before{};
  ::GetWindowRect(viewer_, &before);
  HMENU menu = OpenMenu(115);
  ASSERT_NE(menu, nullptr);
  Choose(menu, 123);
  peer_.Pause(300);
  RECT after{};
  ::GetWindowRect(viewer_, &after);
  EXPECT_TRUE(::EqualRect(&before, &after));

  Stream({{0, 0, 0, 320, 200}}, 0, 0);
  // Made wider than the picture: a black border left and right.
  ::SetWindowPos(viewer_, nullptr, 0, 0, 800, 400, SWP_NOMOVE | SWP_NOZORDER);
  peer_.Pause(500);
  c = ClientOnScreen(viewer_);
  const int32_t cw = c.right - c.left, ch = c.bottom - c.top;
  const float scale = std::min(float(ch) / 200.0f, float(cw) / 320.0f);
  const int32_t left = int32_t(float(cw) / 2 - 320.0f * scale / 2);
  peer_.ForgetMessages();
  Xdotool("mousemove " + At(c.left + 2, c.top + ch / 2));  // over the border
  peer_.Pause(300);
  EXPECT_EQ(peer_.Taken<MousePacket>().size(), 0u);
  Xdotool("click 1");
  ASSERT_TRUE(WaitCount<MouseEventPacket>(2));
  const MouseEventPacket press = peer_.Taken<MouseEventPacket>()[0];
  EXPECT_LT(press.x, 0) << "a press on the border lands outside the partner's screen";
  EXPECT_EQ(press.x, int32_t(float(2 - left) * (1.0f / scale)));
  Xdotool("click 4 click 5");
  ASSERT_TRUE(WaitCount<MouseWheelPacket>(2));
  const std::vector<MouseWheelPacket> wheel = peer_.Taken<MouseWheelPacket>();
  EXPECT_EQ(wheel[0].delta, 120);
  EXPECT_EQ(wheel[1].delta, -120);
}

TEST_F(ViewerInput, ClipboardTextGoesBothWaysWithoutAnEcho) {
  StartViewer(false);
  Stream({{0, 0, 0, 320, 200}}, 0, 0);
  // Copied here: to the host, cut by the packet to 65535 bytes before the "ä" across that end.
  std::string text(65534, 'x');
  text += "\xC3\xA4";
  text += std::string(4464, 'y');
  ASSERT_TRUE(::OpenClipboard(nullptr));
  ::EmptyClipboard();
  const std::wstring wide = Utf8ToWideString(text);
  HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, (wide.size() + 1) * sizeof(wchar_t));
  std::memcpy(::GlobalLock(memory), wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
  ::GlobalUnlock(memory);
  ::SetClipboardData(CF_UNICODETEXT, memory);
  ::CloseClipboard();
  ASSERT_TRUE(WaitCount<ClipboardTextPacket>(1));
  EXPECT_EQ(peer_.Taken<ClipboardTextPacket>()[0].text, std::string(65534, 'x'));
  // The host's text lands here and nothing goes back.
  peer_.ForgetMessages();
  ClipboardTextPacket incoming;
  incoming.text = "Gr\xC3\xBC\xC3\x9F" "e vom Partner";
  peer_.Send(incoming);
  std::wstring local;
  ASSERT_TRUE(peer_.WaitFor([&] {
    local.clear();
    if (::OpenClipboard(nullptr)) {
      if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* p = static_cast<const wchar_t*>(::GlobalLock(data))) local = p;
        ::GlobalUnlock(data);
      }
      ::CloseClipboard();
    }
    return local == Utf8ToWideString(incoming.text);
  }));
  peer_.Pause(500);
  EXPECT_EQ(peer_.Taken<ClipboardTextPacket>().size(), 0u);
  // An emptied clipboard has no text to send.
  ASSERT_TRUE(::OpenClipboard(nullptr));
  ::EmptyClipboard();
  ::CloseClipboard();
  peer_.Pause(500);
  EXPECT_EQ(peer_.Taken<ClipboardTextPacket>().size(), 0u);
}

// Only the first stream sizes the window; "Optimale Fenstergröße" fits it to the stream again,
// with a docked tool bar's height added below; full screen covers the whole monitor and gives
// the window back as it was.
TEST_F(ViewerInput, TheWindowKeepsItsSizeUntilFittedAndFullScreenCoversTheMonitor) {
  StartViewer(false);
  Stream({{0, 0, 0, 640, 400}}, 0, 0);
  ControllerWindow* window = window_.load();
  ASSERT_NE(window, nullptr);
  auto clientIs = [&](int32_t width, int32_t height) {
    const RECT r = ClientOnScreen(viewer_);
    return r.right - r.left == width && r.bottom - r.top == height;
  };
  // A larger screen streams: drawn scaled into the window, which keeps its size.
  const std::vector<ScreenInfo> larger = {{0, 0, 0, 800, 500}};
  peer_.Announce(larger, 0, kLossless);
  peer_.SendFrame(Plain(800, 500, 0xFF996633u));
  ASSERT_TRUE(peer_.WaitFor([&] { return std::abs(window->Drawn().scale - 0.8f) < 0.001f; }));
  peer_.Pause(300);
  EXPECT_TRUE(clientIs(640, 400)) << "a later stream resized the window";
  HMENU menu = OpenMenu(115);
  ASSERT_NE(menu, nullptr);
  Choose(menu, 123);
  EXPECT_TRUE(peer_.WaitFor([&] {
    RECT w{};
    ::GetWindowRect(viewer_, &w);
    return clientIs(800, 500) && std::abs((w.left + w.right) / 2 - 640) <= 1 && std::abs((w.top + w.bottom) / 2 - 400) <= 1;
  })) << "not fitted to the stream";

  // Full screen: the monitor's whole rectangle without a frame; off: the window as it was.
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  ASSERT_TRUE(::GetMonitorInfoW(::MonitorFromWindow(viewer_, MONITOR_DEFAULTTONEAREST), &monitor));
  RECT before{};
  ::GetWindowRect(viewer_, &before);
  ClickButton(112);
  EXPECT_TRUE(peer_.WaitFor([&] {
    RECT w{};
    ::GetWindowRect(viewer_, &w);
    return ::EqualRect(&w, &monitor.rcMonitor) != 0;
  })) << "full screen does not cover the monitor";
  EXPECT_EQ(::GetWindowLongPtrW(viewer_, GWL_STYLE) & WS_CAPTION, 0);
  EXPECT_TRUE(::IsWindowVisible(Bar()));
  KeepShot("full-screen");
  ClickButton(112);
  EXPECT_TRUE(peer_.WaitFor([&] {
    RECT w{};
    ::GetWindowRect(viewer_, &w);
    return ::EqualRect(&w, &before) != 0;
  })) << "leaving full screen does not give the window back";
  EXPECT_EQ(::GetWindowLongPtrW(viewer_, GWL_STYLE) & WS_CAPTION, WS_CAPTION);
  EXPECT_TRUE(clientIs(800, 500));

  // Docked, the bar lies above the picture: fitting adds its height.
  menu = OpenMenu(115);
  ASSERT_NE(menu, nullptr);
  Choose(menu, 156);
  ASSERT_TRUE(peer_.WaitFor([&] { return !::IsWindowVisible(window->ToggleWindow()); }));
  menu = OpenMenu(115);
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(Checked(menu, 156));
  Choose(menu, 123);
  const RECT barRect = test::ScreenRectOf(Bar());
  const int32_t barHeight = barRect.bottom - barRect.top;
  ASSERT_GT(barHeight, 0);
  EXPECT_TRUE(peer_.WaitFor([&] {
    RECT panel{};
    ::GetClientRect(window->PanelWindow(), &panel);
    return clientIs(800, 500 + barHeight) && panel.right == 800 && panel.bottom == 500;
  })) << "the docked bar's height is not added";
}

// What the window shows for the host's access states: each kind its own text, the same kind
// the same; a screenshot of each is kept.
TEST_F(ViewerInput, EachAccessStateShowsTheTextOfItsKind) {
  StartViewer(false);
  ControllerWindow* window = window_.load();
  ASSERT_NE(window, nullptr);
  // The panel's middle band, where the text is centred, once drawn and still.
  auto shotOf = [&](ViewerDisplay display, const std::string& name) {
    EXPECT_TRUE(peer_.WaitFor([&] { return window->Display() == display; })) << name;
    const RECT c = test::ScreenRectOf(window->PanelWindow());
    const RECT band{c.left, (c.top + c.bottom) / 2 - 40, c.right, (c.top + c.bottom) / 2 + 40};
    const auto litIn = [](const std::vector<uint32_t>& pixels) {
      return size_t(std::count_if(pixels.begin(), pixels.end(), [](uint32_t p) { return (p & 0xFFFFFF) != 0; }));
    };
    // Every state has a text: a band still black is a drawing yet to come, not a still picture.
    std::vector<uint32_t> shot, again;
    for (int tries = 0; tries < 50 && (again.empty() || shot != again || litIn(again) == 0); ++tries) {
      peer_.Pause(150);
      shot = std::move(again);
      const std::vector<uint32_t> whole = test::Screenshot(1280, 800);
      again.clear();
      for (LONG y = band.top; y < band.bottom && !whole.empty(); ++y)
        for (LONG x = band.left; x < band.right; ++x) again.push_back(whole[size_t(y) * 1280 + size_t(x)]);
    }
    KeepShot("state-" + name);
    const size_t lit = litIn(shot);
    EXPECT_GT(lit, 50u) << name << ": no text";
    EXPECT_LT(lit, shot.size() / 2) << name << ": not a text on black";
    return shot;
  };
  const std::vector<uint32_t> connecting = shotOf(ViewerDisplay::kConnecting, "connecting");
  Stream({{0, 0, 0, 640, 400}}, 0, 0, true);
  auto access = [&](uint8_t state) {
    AccessPacket packet;
    packet.state = state;
    peer_.Send(packet);
  };
  access(0);
  const std::vector<uint32_t> receiving = shotOf(ViewerDisplay::kReceiving, "receiving");
  access(1);
  const std::vector<uint32_t> noAccess = shotOf(ViewerDisplay::kNoAccess, "no-access");
  access(2);
  const std::vector<uint32_t> interrupted = shotOf(ViewerDisplay::kInterrupted, "interrupted");
  access(7);
  const std::vector<uint32_t> other = shotOf(ViewerDisplay::kNoAccess, "other");
  HMENU menu = OpenMenu(114);
  ASSERT_NE(menu, nullptr);
  Choose(menu, 118);
  ASSERT_TRUE(peer_.WaitFor([&] { return peer_.CountOf(packet_type::kElevate) == 1; }));
  access(1);
  const std::vector<uint32_t> elevating = shotOf(ViewerDisplay::kElevating, "elevating");
  access(1);
  const std::vector<uint32_t> plain = shotOf(ViewerDisplay::kNoAccess, "no-access-again");
  EXPECT_EQ(other, noAccess);
  EXPECT_EQ(plain, noAccess);
  const std::vector<uint32_t>* kinds[] = {&connecting, &receiving, &noAccess, &interrupted, &elevating};
  for (size_t i = 0; i < std::size(kinds); ++i)
    for (size_t j = i + 1; j < std::size(kinds); ++j) EXPECT_NE(*kinds[i], *kinds[j]) << i << " and " << j;
  // A new frame: the picture again.
  peer_.SendFrame(Plain(640, 400, 0xFF669933u));
  EXPECT_TRUE(peer_.WaitFor([&] { return window->Display() == ViewerDisplay::kPicture; }));
}

}  // namespace
}  // namespace torvix

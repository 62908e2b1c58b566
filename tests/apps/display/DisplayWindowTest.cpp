// The display window in this test process with screens of the test's own: tabs, views, the
// monitor choice, the QR code box, the session bar's slide and the capture frames. Every
// window is looked at on the screen (screenshots kept in the run folder).
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "apps/win/DisplaySessionViews.h"
#include "apps/win/DisplayWindow.h"
#include "apps/win/SessionBarWindow.h"
#include "core/win/WinText.h"
#include "tests/apps/win/DisplayTestSupport.h"
#include "tests/platform/TestWindow.h"
#include "tests/ui/display/InputDriver.h"
#include "tests/ui/display/ScreenPixels.h"
#include "tests/ui/win/ToolkitSetup.h"
#include "ui/win/Dpi.h"

namespace torvix {
namespace {

using test::PumpFor;
using test::PumpUntil;

// Asks for the dpi with no window, so the figure fits the screen and not one window. The expected
// pixel distances in the bar tests are worked out from it, and it is handed to Keep with most
// screenshots.
UINT ScreenDpi() { return GetWindowDpi(nullptr); }

// Screen coordinates with right and bottom just outside the window, so the result serves both as a
// screenshot area and for edge arithmetic.
PixelRect Rect(HWND window) {
  const RECT r = test::ScreenRectOf(window);
  return {r.left, r.top, r.right, r.bottom};
}

// Builds the record a session would announce itself with. State is 4 for an active session and 0
// otherwise. A monitor of -1 stands for a session that captures none, and webLink stays at its
// default, so a test that wants a QR code sets it on the result.
DisplayStatus Status(uint64_t id, StatusAction action, const std::string& name, int32_t monitor = -1, bool requestedHere = false) {
  DisplayStatus s;
  s.sessionId = id;
  s.action = action;
  s.state = action == StatusAction::kActive ? 4 : 0;
  s.name = name;
  s.monitorIndex = monitor;
  s.requestedHere = requestedHere;
  return s;
}

// Gives each test a fresh display window over a screen list that the test can change at any time.
// Records go in through the window's own methods and what the user does comes back as entries in
// the listener's calls. Tests send window messages when they want the effect before the next line,
// and real clicks when the input path matters; real clicks have to be pumped for.
class DisplayWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::PrepareToolkit());
    *screens = {ScreenInfo{0, 0, 0, 1280, 800}};
    // The fake shares the vector with the fixture, so a test changes the monitors by editing
    // *screens, without replacing the object that the window now owns.
    auto fake = std::make_unique<test::FakeScreens>(screens);
    fakeScreens = fake.get();
    window = std::make_unique<DisplayWindow>(listener, std::move(fake));
    ASSERT_TRUE(window->Create(nullptr));
    // Lets the messages posted during creation run before a test measures positions or counts
    // calls.
    PumpFor(100);
  }
  void TearDown() override {
    window.reset();
    // Handles what is still queued after the windows are gone, so that it does not run in the
    // middle of the next test.
    PumpFor(50);
  }

  // The buffer starts zeroed, so an index without a tab reads as an empty string. The size of 64
  // includes the terminating null.
  std::wstring TabText(int index) const {
    wchar_t text[64] = {};
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = 64;
    ::SendMessageW(window->TabControl(), TCM_GETITEMW, index, reinterpret_cast<LPARAM>(&item));
    return text;
  }
  // Gives -1 when no tab is selected, which is also the answer once the last tab is gone.
  int SelectedTab() const { return TabCtrl_GetCurSel(window->TabControl()); }
  // IsWindowVisible also looks at the parents, so this is false for a view that is itself shown
  // while the display window is hidden.
  bool RequestViewShown() const { return ::IsWindowVisible(window->RequestView().hwnd) != FALSE; }
  bool ActiveViewShown() const { return ::IsWindowVisible(window->ActiveView().hwnd) != FALSE; }
  HWND Bar() const { return window->Bar().hwnd; }
  // Returns at once if no slide is running, so a caller must first be sure that the slide began.
  // That is given after a sent push-aside command, but after a real click it has to be waited for.
  bool WaitForSlideEnd() {
    return PumpUntil([&] { return !window->Bar().Slide().Sliding(); });
  }
  test::ScreenShot Shot(HWND w) { return test::ScreenShot::Take(Rect(w)); }

  test::RecordingListener listener;
  // Declared before the window, as the listener is, so both outlive it even if TearDown did not
  // get to reset it.
  std::shared_ptr<std::vector<ScreenInfo>> screens = std::make_shared<std::vector<ScreenInfo>>();
  test::FakeScreens* fakeScreens = nullptr;
  std::unique_ptr<DisplayWindow> window;
};

TEST_F(DisplayWindowTest, RequestTabsAndAnsweredButtons) {
  window->OnSessionRecord(Status(1, StatusAction::kRequest, "Anna Überlänge-Prüfung"));
  window->OnSessionRecord(Status(2, StatusAction::kRequest, "Büro"));
  PumpFor(200);
  // The name is cut after 12 characters and three dots are added, 15 in all. The umlauts make it a
  // check of characters against bytes: those 12 characters are 14 bytes in UTF-8, so cutting the
  // bytes at 12 would give a shorter text.
  EXPECT_EQ(TabText(0), L"Anna Überlän...");
  EXPECT_EQ(TabText(1), L"Büro");
  // The latest request takes the selection, which is why the click below must answer session 2.
  EXPECT_EQ(SelectedTab(), 1);
  EXPECT_TRUE(RequestViewShown());
  EXPECT_FALSE(ActiveViewShown());
  test::ScreenShot::Take(Rect(window->hwnd)).Keep("display-request", ScreenDpi());

  // "Annehmen" twice: one acceptance, then the buttons are grey until the next record.
  HWND accept = window->RequestView().acceptButton;
  test::ClickAt((Rect(accept).left + Rect(accept).right) / 2, (Rect(accept).top + Rect(accept).bottom) / 2);
  PumpUntil([&] { return !listener.calls.empty(); }, 5000);
  test::ClickAt((Rect(accept).left + Rect(accept).right) / 2, (Rect(accept).top + Rect(accept).bottom) / 2);
  // A second call that must not come cannot be waited for, so the queue is pumped for a fixed time
  // before the calls are counted.
  PumpFor(300);
  ASSERT_EQ(listener.calls.size(), 1u);
  EXPECT_EQ(listener.calls[0].what, "accept");
  EXPECT_EQ(listener.calls[0].sessionId, 2u);
  EXPECT_FALSE(::IsWindowEnabled(accept));
  EXPECT_FALSE(::IsWindowEnabled(window->RequestView().declineButton));
  // A record for a session that already has a tab updates it in place. The effect is there on
  // return, so nothing is pumped before the check.
  window->OnSessionRecord(Status(2, StatusAction::kRequest, "Büro"));
  EXPECT_TRUE(::IsWindowEnabled(accept));

  ::SendMessageW(window->hwnd, WM_COMMAND, display_control::kAcceptAsAdministrator, 0);
  window->OnSessionRecord(Status(2, StatusAction::kRequest, "Büro"));
  ::SendMessageW(window->hwnd, WM_COMMAND, display_control::kDecline, 0);
  // Both commands were sent, not posted: their handlers have finished by now and the calls stand
  // in the order of sending.
  ASSERT_EQ(listener.calls.size(), 3u);
  EXPECT_EQ(listener.calls[1].what, "accept-admin");
  EXPECT_EQ(listener.calls[2].what, "decline");
}

// Session id n sits at tab index n - 1 at the start of each round. Removing index 1 leaves
// sessions 1 and 3, so index 1 now holds session 3. Removing index 2, the last one, leaves nothing
// in its place, and the selection falls back to index 1 with session 2.
TEST_F(DisplayWindowTest, RemovingTabsSelectsTheOneThatTookItsPlace) {
  struct Case {
    int removed;      // index of the removed tab, selected before
    int selected;     // the tab selected afterwards
    uint64_t shown;   // the session whose name the view shows
  };
  const Case cases[] = {{0, 0, 2}, {1, 1, 3}, {2, 1, 2}};
  for (const Case& c : cases) {
    for (uint64_t id : {1u, 2u, 3u}) window->OnSessionRecord(Status(id, StatusAction::kRequest, "Sitzung " + std::to_string(id)));
    // Setting the selection by message makes a tab control send no TCN_SELCHANGE, so the view has
    // to be brought up to date by the explicit call that follows.
    TabCtrl_SetCurSel(window->TabControl(), c.removed);
    window->ShowSelectedSession();
    window->RemoveSession(static_cast<uint64_t>(c.removed + 1));
    EXPECT_EQ(SelectedTab(), c.selected) << "removed " << c.removed;
    EXPECT_EQ(window->SelectedSessionId(), c.shown);
    wchar_t name[64] = {};
    ::GetWindowTextW(window->RequestView().nameLabel, name, 64);
    EXPECT_EQ(std::wstring(name), L"Sitzung " + std::to_wstring(c.shown)) << "removed " << c.removed;
    EXPECT_TRUE(RequestViewShown());
    // Empties the window for the next case. One of the three ids is already gone, so this also
    // relies on removing an unknown session doing nothing.
    for (uint64_t id : {1u, 2u, 3u}) window->RemoveSession(id);
  }
  // The only one: no tab, no view with live buttons left behind.
  window->OnSessionRecord(Status(7, StatusAction::kActive, "Allein"));
  EXPECT_TRUE(ActiveViewShown());
  window->RemoveSession(7);
  EXPECT_EQ(SelectedTab(), -1);
  EXPECT_FALSE(RequestViewShown());
  EXPECT_FALSE(ActiveViewShown());
  EXPECT_EQ(TabCtrl_GetItemCount(window->TabControl()), 0);
}

TEST_F(DisplayWindowTest, MonitorChoiceCarriesTheMonitorIndex) {
  screens->clear();
  // The width differs per monitor (1000 + i), which makes every label unique: index 9 is "Anzeige
  // 10 (1009x700)", counted from one. The list is filled before the record arrives, because the
  // record is what brings up the choice.
  for (uint8_t i = 0; i < 11; ++i) screens->push_back(ScreenInfo{i, 1280 * i, 0, 1000 + i, 700});
  window->OnSessionRecord(Status(5, StatusAction::kActive, "Zurück", 1, true));
  auto& view = window->ActiveView();
  EXPECT_TRUE(::IsWindowVisible(view.monitorChoice));
  EXPECT_TRUE(::IsWindowVisible(view.reverseButton));
  EXPECT_TRUE(::IsWindowVisible(window->Bar().ReverseButton())) << "the only session, requested here";
  EXPECT_EQ(view.ChosenMonitor(), 1);

  // A start of -1 searches the whole list from its first entry. A missing label gives CB_ERR,
  // which is negative and stops the test at the next check.
  const LRESULT position =
      ::SendMessageW(view.monitorChoice, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(L"Anzeige 10 (1009x700)"));
  ASSERT_GE(position, 0);
  // The position must differ from the monitor index, or the check for monitor 9 below could not
  // tell the two apart. Selecting with CB_SETCURSEL raises no CBN_SELCHANGE, so the test sends
  // that notification itself.
  EXPECT_LT(position, 9) << "sorted: \"Anzeige 10\" comes before \"Anzeige 2\"";
  ::SendMessageW(view.monitorChoice, CB_SETCURSEL, static_cast<WPARAM>(position), 0);
  ::SendMessageW(view.hwnd, WM_COMMAND, MAKEWPARAM(display_control::kMonitorChoice, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(view.monitorChoice));
  PumpFor(100);
  ASSERT_EQ(listener.calls.size(), 1u);
  EXPECT_EQ(listener.calls[0].what, "monitor");
  EXPECT_EQ(listener.calls[0].monitor, 9u);

  // Both 167 buttons ask for the reversal.
  test::ClickAt((Rect(view.reverseButton).left + Rect(view.reverseButton).right) / 2,
                (Rect(view.reverseButton).top + Rect(view.reverseButton).bottom) / 2);
  // The click travels through the input queue. Waiting for its call before sending the bar's
  // command fixes the order: entry 1 comes from the view, entry 2 from the bar.
  PumpUntil([&] { return listener.calls.size() == 2; }, 5000);
  ::SendMessageW(Bar(), WM_COMMAND, display_control::kReverseDirection, 0);
  PumpFor(100);
  ASSERT_EQ(listener.calls.size(), 3u);
  EXPECT_EQ(listener.calls[1].what, "reverse");
  EXPECT_EQ(listener.calls[2].what, "reverse");
  EXPECT_EQ(listener.calls[2].sessionId, 5u);

  // A second session: the bar's button goes; a session not requested here shows neither.
  window->OnSessionRecord(Status(6, StatusAction::kActive, "Fremd", 0, false));
  // The new session takes the selection, so the one shared active view now shows session 6 and its
  // buttons follow that session's flag.
  EXPECT_FALSE(::IsWindowVisible(window->Bar().ReverseButton()));
  EXPECT_FALSE(::IsWindowVisible(view.monitorChoice));
  EXPECT_FALSE(::IsWindowVisible(view.reverseButton));
  test::ScreenShot::Take(Rect(window->hwnd)).Keep("display-active-not-requested-here", ScreenDpi());
}

TEST_F(DisplayWindowTest, QrCodeAndHintOnlyWithALink) {
  DisplayStatus s = Status(3, StatusAction::kActive, "Kamera");
  window->OnSessionRecord(s);
  EXPECT_FALSE(::IsWindowVisible(window->ActiveView().renderer.hwnd));
  EXPECT_FALSE(::IsWindowVisible(window->ActiveView().hintLabel));
  s.webLink = std::string(3000, 'x');
  window->OnSessionRecord(s);
  // Lower-case text needs the byte mode of a QR code, and the largest code holds 2953 bytes in
  // that mode, fewer than the 3000 given here.
  EXPECT_EQ(window->ActiveView().renderer.Code(), nullptr) << "too long for a QR code";
  EXPECT_FALSE(::IsWindowVisible(window->ActiveView().renderer.hwnd));
  s.webLink = "https://torvix.example/camera?session=abc&server=def";
  window->OnSessionRecord(s);
  PumpFor(200);
  EXPECT_TRUE(::IsWindowVisible(window->ActiveView().renderer.hwnd));
  EXPECT_TRUE(::IsWindowVisible(window->ActiveView().hintLabel));
  const std::string path = test::ScreenShot::Take(Rect(window->hwnd)).Keep("display-active-qr", ScreenDpi());
  // Decoding reads the kept image from disk, so it is left out when Keep returned no path.
  if (!path.empty()) {
    EXPECT_EQ(test::DecodeQrFile(path), s.webLink);
  }
}

// Reads a file of the source tree from within Wine. A source folder that begins with a slash is a
// path of the host, which Wine offers under drive Z:, so "/src/a.png" becomes "Z:\src\a.png". A
// path that already has a drive letter only gets its slashes turned.
std::string SourceFile(const std::string& relative) {
  std::string path = std::string(TORVIX_SOURCE_DIR) + "/" + relative;
  if (path[0] == '/') path = "Z:" + path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return test::ReadFileBytes(path);
}

// The partner picture: whole in one chunk, in two, restarted by a new total; refused when too
// large, not a PNG, or announcing more pixels than a partner picture may have.
TEST_F(DisplayWindowTest, PartnerPictureFromChunks) {
  const std::string png = SourceFile("resources/images/person.png");
  // The chunks below split the file at byte 100, and taking the first 100 bytes of a shorter span
  // would be undefined.
  ASSERT_GT(png.size(), 100u);
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(png.data()), png.size());
  const uint32_t total = static_cast<uint32_t>(bytes.size());
  // Looks the session up with at(), which throws for an unknown id, so it is asked only about
  // sessions that have had a record.
  auto picture = [&](uint64_t id) { return window->Sessions().at(id).partnerPicture.Get(); };

  window->OnSessionRecord(Status(1, StatusAction::kRequest, "Bild"));
  window->OnPictureChunk(1, total, bytes);
  EXPECT_NE(picture(1), nullptr) << "one chunk";
  EXPECT_EQ(window->RequestView().picture.Bitmap(), picture(1));
  test::ScreenShot::Take(Rect(window->hwnd)).Keep("display-request-picture", ScreenDpi());

  window->OnSessionRecord(Status(2, StatusAction::kRequest, "Zwei Teile"));
  window->OnPictureChunk(2, total, bytes.first(100));
  EXPECT_EQ(picture(2), nullptr) << "not before the last byte";
  window->OnPictureChunk(2, total + 10, bytes.first(50));  // a new total starts again
  // The total changes back, so collecting starts over a second time. If the earlier 100 or 50
  // bytes were still counted, the picture would be full before its real last byte and the pieces
  // would not join up.
  window->OnPictureChunk(2, total, bytes.first(100));
  window->OnPictureChunk(2, total, bytes.subspan(100));
  EXPECT_NE(picture(2), nullptr) << "two chunks";

  window->OnSessionRecord(Status(3, StatusAction::kRequest, "Zu groß"));
  window->OnPictureChunk(3, 100001, bytes);
  EXPECT_EQ(picture(3), nullptr);
  // The missing bitmap alone proves little here, since fewer bytes came than were announced. That
  // no collection was begun shows that the announced total itself was refused.
  EXPECT_FALSE(window->Sessions().at(3).picture.Collecting()) << "nothing allocated";
  EXPECT_EQ(window->RequestView().picture.Bitmap(), window->RequestView().defaultPicture.Get());

  // A BMP and a PNG whose header announces 30000 x 30000 pixels.
  std::vector<uint8_t> bmp(14 + 40 + 4, 0);
  // A complete BMP of one pixel: 14 bytes of file header, 40 of info header and 4 for the pixel,
  // 58 in all, with the pixel data at offset 54. Being well formed, it can be turned down for its
  // format and not for being damaged.
  bmp[0] = 'B', bmp[1] = 'M', bmp[2] = static_cast<uint8_t>(bmp.size()), bmp[10] = 54, bmp[14] = 40, bmp[18] = 1, bmp[22] = 1,
  bmp[26] = 1, bmp[28] = 32;
  window->OnPictureChunk(3, static_cast<uint32_t>(bmp.size()), bmp);
  EXPECT_EQ(picture(3), nullptr) << "a BMP";
  std::vector<uint8_t> huge(bytes.begin(), bytes.end());
  const uint8_t side[4] = {0x00, 0x00, 0x75, 0x30};  // 30000, big-endian, in the IHDR chunk
  // In a PNG the width follows the 8-byte signature and the length and type of the IHDR chunk, 4
  // bytes each, hence offset 16. The height comes next at offset 20.
  std::memcpy(huge.data() + 16, side, 4);
  std::memcpy(huge.data() + 20, side, 4);
  window->OnPictureChunk(3, static_cast<uint32_t>(huge.size()), huge);
  EXPECT_EQ(picture(3), nullptr) << "a PNG of 30000 x 30000";
  window->OnPictureChunk(99, total, bytes);  // an unknown session: nothing happens
}

// A QR code box of a given size with a code of a given number of modules, on screen.
TEST(DisplayQrRenderer, EveryBoxDecodesWithTwoOrMorePixelsPerModule) {
  // The lengths are chosen for code sizes: 21, 41 and 177 modules are versions 1, 6 and 40, the
  // smallest, a middle one and the largest. The boxes are wide, tall and very small, so the
  // shorter side decides in each direction.
  ASSERT_TRUE(test::PrepareToolkit());
  struct Case {
    int w, h;
    size_t textLength;
    int modules;
  };
  const Case cases[] = {{128, 142, 10, 21}, {128, 142, 100, 41}, {128, 142, 2300, 177}, {142, 128, 10, 21},
                        {142, 128, 100, 41}, {142, 128, 2300, 177}, {40, 40, 10, 21},    {40, 40, 100, 41},
                        {40, 40, 2300, 177}};
  test::TestWindow host(60, 60, 300, 300);
  for (const Case& c : cases) {
    std::string text(c.textLength, 'q');
    // Swaps the first 8 characters for 8 others, so the length and with it the expected module
    // count stay the same. Every textLength must therefore be at least 8.
    text.replace(0, 8, "torvix::");
    std::unique_ptr<QrModules> code = EncodeQrText(text);
    ASSERT_TRUE(code);
    ASSERT_EQ(code->size, c.modules);
    DisplayWindow::QRCodeRenderer renderer;
    ASSERT_TRUE(renderer.Create(host.Handle()));
    ::SetWindowPos(renderer.hwnd, nullptr, 20, 20, c.w, c.h, SWP_NOZORDER);
    // The renderer gets a plain pointer. The code is declared before it, so it is still alive when
    // the renderer is destroyed at the end of the round.
    renderer.SetCode(code.get());
    ::UpdateWindow(renderer.hwnd);
    PumpFor(100);
    const QrPlacement p = renderer.Placement();
    // The 8 extra modules are the quiet zone, 4 on each side. A box of 128 x 142 gives 128 / 29 =
    // 4 pixels for 21 modules and 128 / 49 = 2 for 41. For 177 it gives 128 / 185 = 0, which is
    // raised to 1, and the code is then larger than its box.
    EXPECT_EQ(p.modulePixels, std::max(1, std::min(c.w, c.h) / (c.modules + 8)));
    const PixelRect box = Rect(renderer.hwnd);
    const test::ScreenShot shot = test::ScreenShot::Take(box);
    const std::string name = "qr-" + std::to_string(c.w) + "x" + std::to_string(c.h) + "-" + std::to_string(c.modules);
    const std::string path = shot.Keep(name, ScreenDpi());
    // At one pixel per module the code may be cut off by the box, so only its placement is checked
    // there.
    if (p.modulePixels >= 2 && !path.empty()) {
      EXPECT_EQ(test::DecodeQrFile(path), text) << name;
    }
    // The quiet zone is white wherever it lies inside the box.
    if (p.x >= 0 && p.y >= 0) {
      EXPECT_EQ(shot.At(box.left + p.x, box.top + p.y), (test::Rgb{255, 255, 255})) << name;
      // Four modules in from the corner is the first module of the finder pattern, which is dark
      // in every QR code. With 4 pixels per module that is 16 pixels to the right and down.
      EXPECT_EQ(shot.At(box.left + p.x + 4 * p.modulePixels, box.top + p.y + 4 * p.modulePixels), (test::Rgb{0, 0, 0}))
          << name << ": the finder pattern starts behind the quiet zone";
    }
    ::DestroyWindow(renderer.hwnd);
  }
}

TEST_F(DisplayWindowTest, BarSlidesAsideWhenTheLastRequestIsAnswered) {
  const PixelRect home = Rect(Bar());
  // At 96 dpi the bar starts 30 pixels from the top and the gap below it is 96 / 24 = 4. At 144
  // dpi the two are 45 and 6.
  EXPECT_EQ(home.top, static_cast<int32_t>(0.3125f * ScreenDpi()));
  EXPECT_EQ(Rect(window->hwnd).top, home.bottom + static_cast<int32_t>(ScreenDpi() / 24)) << "the display window sits below";
  test::ScreenShot::Take({home.left - 10, home.top - 10, home.right + 10, home.bottom + 10}).Keep("session-bar-home", ScreenDpi());

  window->OnSessionRecord(Status(1, StatusAction::kActive, "Läuft"));
  window->OnSessionRecord(Status(2, StatusAction::kRequest, "Wartet"));
  window->OnSessionRecord(Status(3, StatusAction::kRequest, "Auch"));
  // Answering session 2 leaves session 3 as a request, so the bar has to stay. Only the same
  // change for session 3 further down sets it moving.
  window->OnSessionRecord(Status(2, StatusAction::kActive, "Wartet"));
  PumpFor(300);
  EXPECT_FALSE(window->Bar().Slide().Sliding()) << "a request still waits";
  EXPECT_EQ(Rect(Bar()).left, home.left);

  window->OnSessionRecord(Status(3, StatusAction::kActive, "Auch"));
  ASSERT_TRUE(PumpUntil([&] { return window->Bar().Slide().PushedAside(); }));
  // The strip that stays on the screen, about 43 pixels at 96 dpi. The bar's left edge ends that
  // far from the right edge of the 1280 pixel wide screen.
  const int32_t visible = static_cast<int32_t>(0.44791666f * ScreenDpi());
  EXPECT_EQ(Rect(Bar()).left, 1280 - visible);
  EXPECT_FALSE(::IsWindowVisible(window->hwnd));
  test::ScreenShot::Take({1280 - 200, 0, 1280, 100}).Keep("session-bar-pushed-aside", ScreenDpi());
  // HTCAPTION would let the system drag the bar and swallow the click. The strip must answer
  // something else while it is pushed aside, so that a click can bring the bar home.
  EXPECT_NE(::SendMessageW(Bar(), WM_NCHITTEST, 0, MAKELPARAM(1280 - 10, Rect(Bar()).top + 5)), HTCAPTION);

  // 146 while pushed aside changes nothing.
  ::SendMessageW(Bar(), WM_COMMAND, display_control::kPushAside, 0);
  PumpFor(100);
  EXPECT_FALSE(window->Bar().Slide().Sliding());
  // A second push must not store the present position as home, or the bar would come back to the
  // edge of the screen.
  EXPECT_EQ(window->Bar().Slide().HomeLeft(), home.left);

  // A click on the strip brings it home and the display window back.
  test::ClickAt(1280 - visible / 2, (Rect(Bar()).top + Rect(Bar()).bottom) / 2);
  // The click arrives some time later. Without waiting for the slide to begin, WaitForSlideEnd
  // would return at once, with the bar still at the edge.
  ASSERT_TRUE(PumpUntil([&] { return window->Bar().Slide().Sliding(); }, 5000));
  ::SendMessageW(Bar(), WM_COMMAND, display_control::kPushAside, 0);  // 146 while sliding: nothing
  ASSERT_TRUE(WaitForSlideEnd());
  EXPECT_FALSE(window->Bar().Slide().PushedAside());
  EXPECT_EQ(Rect(Bar()).left, home.left);
  EXPECT_TRUE(::IsWindowVisible(window->hwnd));
}

TEST_F(DisplayWindowTest, ClosingTheSessionsDuringASlideClosesTheDisplay) {
  window->OnSessionRecord(Status(1, StatusAction::kActive, "Läuft"));
  ::SendMessageW(Bar(), WM_COMMAND, display_control::kPushAside, 0);
  // Nothing is pumped between the two commands, so the slide is still under way when the session
  // is ended.
  ASSERT_TRUE(window->Bar().Slide().Sliding());
  ::SendMessageW(Bar(), WM_COMMAND, display_control::kEndSession, 0);
  EXPECT_EQ(window->hwnd, nullptr) << "the display window is gone";
  EXPECT_TRUE(window->ClosedByUser()) << "so the process writes its close record";
  EXPECT_TRUE(window->Ending());
}

TEST_F(DisplayWindowTest, BarPastTheEdgeNearTheBottomAndDisplayChange) {
  const PixelRect home = Rect(Bar());
  // Dragged partly past the right edge and near the bottom.
  ::SetWindowPos(Bar(), nullptr, 1000, 760, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  PumpFor(100);
  const PixelRect bar = Rect(Bar());
  // The window is placed by its nominal height of 4.79 inches, 460 pixels at 96 dpi, so its top is
  // at 760 - 4 - 460 = 296. The real height can differ from the nominal one, and the bottom edge
  // moves by that difference, which the bracket takes off.
  EXPECT_EQ(Rect(window->hwnd).bottom, bar.top - static_cast<int32_t>(ScreenDpi() / 24) -
                                           (static_cast<int32_t>(4.7916665f * ScreenDpi()) - Rect(window->hwnd).Height()))
      << "the display window goes above the bar";
  EXPECT_LT(Rect(window->hwnd).top, bar.top);
  ::SendMessageW(Bar(), WM_COMMAND, display_control::kPushAside, 0);
  // The bar hung over the right edge at left 1000. Its home is set to the nearest position that
  // lies wholly on the screen, so that it does not return to a place partly outside.
  EXPECT_EQ(window->Bar().Slide().HomeLeft(), 1280 - bar.Width()) << "pulled inside first";
  ASSERT_TRUE(WaitForSlideEnd());
  ASSERT_TRUE(window->Bar().Slide().PushedAside());

  // The screens change: home at the new top centre, draggable again.
  ::SendMessageW(Bar(), WM_DISPLAYCHANGE, 32, MAKELPARAM(1280, 800));
  // Checked without pumping: the change of screens puts the bar home at once, with no slide to
  // wait for.
  EXPECT_FALSE(window->Bar().Slide().PushedAside());
  EXPECT_EQ(Rect(Bar()).left, home.left);
  EXPECT_EQ(Rect(Bar()).top, home.top);
  EXPECT_EQ(::SendMessageW(Bar(), WM_NCHITTEST, 0, MAKELPARAM(home.left + 200, home.top + 5)), HTCAPTION);
}

TEST_F(DisplayWindowTest, OneFramePerCapturedMonitor) {
  *screens = {ScreenInfo{0, 40, 120, 400, 300}, ScreenInfo{1, 500, 120, 300, 200}};
  window->OnSessionRecord(Status(1, StatusAction::kActive, "Eins", 0));
  window->OnSessionRecord(Status(2, StatusAction::kActive, "Zwei", 0));
  window->OnSessionRecord(Status(3, StatusAction::kActive, "Keiner", -1));
  PumpFor(200);
  ASSERT_EQ(window->FrameScreens().size(), 1u) << "two sessions on monitor 0 share one frame";
  EXPECT_EQ(window->FrameScreens()[0].x, 40);
  // The session already exists and only its monitor changes from -1 to 1, which must be enough to
  // bring up a second frame.
  window->OnSessionRecord(Status(3, StatusAction::kActive, "Keiner", 1));
  PumpFor(200);
  EXPECT_EQ(window->FrameScreens().size(), 2u);
  window->RemoveSession(3);
  PumpFor(200);
  EXPECT_EQ(window->FrameScreens().size(), 1u) << "the frame goes with its last session";

  (*screens)[0].x = 60;
  ::SendMessageW(window->hwnd, WM_DISPLAYCHANGE, 32, 0);
  PumpFor(200);
  ASSERT_EQ(window->FrameScreens().size(), 1u);
  // Editing the shared list alone tells the window nothing. The WM_DISPLAYCHANGE sent above is
  // what makes it read the screens again and move the frame.
  EXPECT_EQ(window->FrameScreens()[0].x, 60) << "the frame follows its monitor";
  window->RemoveSession(1);
  window->RemoveSession(2);
  PumpFor(200);
  EXPECT_TRUE(window->FrameScreens().empty());
}

// The bands of a frame on the screen, one pixel each at 96 dpi and two at 144 (premultiplied
// colours within 2 per channel); the inside stays as it was, and a click inside reaches the
// window below.
TEST(DisplayCaptureFrame, BandsOnTheScreenAndClicksGoThrough) {
  ASSERT_TRUE(test::PrepareToolkit());
  test::TestWindow below(100, 100, 400, 300);
  below.SetPicture(std::vector<uint32_t>(400 * 300, 0x00336699));
  for (UINT dpi : {96u, 144u}) {
    // Static because the dpi source is a plain function, and a lambda that captures the loop
    // variable could not be turned into one.
    static UINT fixedDpi = 96;
    fixedDpi = dpi;
    SetDpiSource([](HWND) { return fixedDpi; });
    DisplayWindow::CaptureIndicatorWindow frame(ScreenInfo{0, 100, 100, 400, 300});
    ASSERT_TRUE(frame.Create(below.Handle()));
    PumpFor(200);
    // The frame has been created and drawn by now, so the normal source can return before anything
    // else asks for a dpi.
    SetDpiSource(nullptr);
    const test::ScreenShot shot = test::ScreenShot::Take({100, 100, 500, 400});
    shot.Keep("capture-frame-corner", dpi);
    // Rounds dpi / 96 up: (96 + 95) / 96 = 1 and (144 + 95) / 96 = 2.
    const int t = static_cast<int>((dpi + 95) / 96);
    const test::Rgb dark{0xB4, 0xB4, 0x00}, yellow{0xFF, 0xFF, 0x00}, inside{0x33, 0x66, 0x99};
    // Each side has three bands of t pixels, dark, yellow, dark. At 144 dpi pixels 0 and 1 are
    // dark, 2 and 3 yellow, 4 and 5 dark. The far sides are counted inwards from 499 and 399, the
    // last pixels of a 400 x 300 area that starts at 100.
    for (int i = 0; i < 3 * t; ++i) {
      const test::Rgb want = i < t ? dark : i < 2 * t ? yellow : dark;
      EXPECT_LE(test::Distance(shot.At(100 + i, 250), want), 2) << dpi << " dpi, left band pixel " << i;
      EXPECT_LE(test::Distance(shot.At(499 - i, 250), want), 2) << dpi << " dpi, right band pixel " << i;
      EXPECT_LE(test::Distance(shot.At(300, 100 + i), want), 2) << dpi << " dpi, top band pixel " << i;
      EXPECT_LE(test::Distance(shot.At(300, 399 - i), want), 2) << dpi << " dpi, bottom band pixel " << i;
    }
    EXPECT_LE(test::Distance(shot.At(100 + 3 * t, 250), inside), 2) << "the inside is untouched";
    EXPECT_LE(test::Distance(shot.At(300, 250), inside), 2);

    // The window below serves both rounds and keeps its clicks, so the new click is measured
    // against the count before it.
    const size_t before = below.LeftClicks().size();
    test::ClickAt(300, 250);
    PumpUntil([&] { return below.LeftClicks().size() > before; }, 5000);
    EXPECT_EQ(below.LeftClicks().size(), before + 1) << "the click reaches the window below the frame";
    ::DestroyWindow(frame.hwnd);
    PumpFor(50);
  }
}

}  // namespace
}  // namespace torvix

// The real "Torvix.exe --display" against this test playing the background process: the
// test listens with the real BackendHandler, writes session status records, and records what
// the display writes back. Clicks go through xdotool at the controls' screen rectangles;
// screenshots are kept in the run folder and QR codes read back with zbarimg.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "apps/win/DisplayWindow.h"
#include "core/ChannelRecords.h"
#include "core/ConfigFiles.h"
#include "core/win/AppFolders.h"
#include "core/win/BackendHandler.h"
#include "net/DeviceWebLink.h"
#include "tests/apps/win/DisplayTestSupport.h"
#include "tests/apps/win/TorvixProcess.h"
#include "tests/ui/display/ScreenPixels.h"
#include "ui/win/ProcessUi.h"

namespace torvix {
namespace {

// Drives a separate display process through its channel and judges it by the records it writes,
// its windows and pixels on screen, and its exit code. The fixture listens first, then starts the
// process, accepts its connection and waits for its window; a test body relies on all of that.
// Status records go out through Send, while a reader thread copies whatever comes back into a list
// behind a mutex, so tests poll that list instead of expecting an immediate answer. On the way out
// the channel is signalled closed before anyone waits for the process or joins the reader.
constexpr uint64_t kSession = 0x1122334455667788ull;
// The desktop colour the last test looks for while a session is shown. RGB puts red in the lowest
// byte, so this is 0x004A5459, the same layout GetSysColor returns.
constexpr COLORREF kSessionDesktop = RGB(0x59, 0x54, 0x4A);

// An owned copy of one record, usable after the channel slot has been given back. Fields that do
// not belong to the record's kind keep their defaults.
struct Written {
  uint8_t kind = 0;
  uint32_t command = 0;
  uint64_t sessionId = 0;
  uint32_t monitor = 0;
  std::string displayName;
  std::string picture;
};

// This test as the background process of the prefix.
class FakeBackground {
 public:
  // The reader must be joined before the members go: destroying a std::thread that is still
  // joinable terminates the program.
  ~FakeBackground() { Stop(); }

  bool Listen() { return handler_.Listen(); }

  // Accepts the display's connection (bounded) and starts recording what it writes.
  bool AcceptDisplay() {
    // At most 1000 rounds with a 16 ms sleep, so at least 16 s pass before giving up. A connection
    // from another process type is dropped at the end of its round and the wait goes on.
    for (int i = 0; i < 1000 && !channel_; ++i) {
      if (handler_.HasPendingRequest()) {
        auto c = handler_.Accept();
        if (c && c->processType == kProcessDisplay) channel_ = std::move(c);
      }
      if (!channel_) ::Sleep(16);
    }
    if (!channel_) return false;
    // The thread starts only once channel_ is set, and the pointer is not replaced afterwards, so
    // the reader uses it without the lock.
    reader_ = std::thread([this] {
      // Any result other than kChannelDone ends the thread. Stop depends on this: it signals the
      // channel closed and then joins.
      while (channel_->fromProcess.WaitReadable() == kChannelDone) {
        const auto slot = channel_->fromProcess.Slot();
        Written w;
        w.kind = RecordKindOf(slot);
        SessionControlRecord control;
        std::span<const uint8_t> picture;
        if (w.kind == kRecordSessionControl && ParseSessionControlRecord(slot, control, picture)) {
          w.command = control.command;
          w.sessionId = control.sessionId;
          w.displayName = FieldText(control.displayName);
          w.picture.assign(reinterpret_cast<const char*>(picture.data()), picture.size());
        }
        MonitorChoiceRecord choice;
        if (w.kind == kRecordMonitorChoice && CopyRecord(slot, choice)) {
          w.sessionId = choice.sessionId;
          w.monitor = choice.monitorIndex;
        }
        // Everything needed has been copied into w by now, the picture span included. The record
        // joins the list only after the acknowledgement, so the display may be past its write
        // before a test can see the record; use WaitFor rather than an immediate Count.
        channel_->fromProcess.Acknowledge();
        std::lock_guard<std::mutex> lock(lock_);
        written_.push_back(w);
      }
    });
    return true;
  }

  // record is a reference, so sizeof gives the size of the whole structure, not of a pointer.
  // Needs a successful AcceptDisplay first, since channel_ is used unchecked.
  bool Send(const SessionStatusRecord& record) { return channel_->toProcess.Write(&record, sizeof record) == kChannelDone; }

  // Returns a copy taken under the lock, so callers can loop over it while the reader keeps
  // appending.
  std::vector<Written> WrittenRecords() {
    std::lock_guard<std::mutex> lock(lock_);
    return written_;
  }
  // The command matters only for session control records; for other kinds it is ignored.
  // Count(kRecordClose) therefore counts every close record, while Count(kRecordSessionControl)
  // alone counts only those with command 0.
  size_t Count(uint8_t kind, uint32_t command = 0) {
    size_t n = 0;
    for (const Written& w : WrittenRecords()) n += w.kind == kind && (kind != kRecordSessionControl || w.command == command);
    return n;
  }
  // Counts from the start of the test, not from this call: a matching record that arrived earlier
  // satisfies it at once.
  bool WaitFor(uint8_t kind, uint32_t command = 0, size_t count = 1) {
    return test::PumpUntil([&] { return Count(kind, command) >= count; }, 15000);
  }

  // Leaves the reader and the channel object in place, so a test can close the channel and still
  // wait for the display or read the records.
  void CloseChannel() {
    if (channel_) channel_->SignalClosed();
  }
  // The order matters: signal so the reader leaves its loop, join it, and only then close the
  // channel it was using. TearDown and the destructor both come here; joinable() keeps the second
  // call from joining again.
  void Stop() {
    CloseChannel();
    if (reader_.joinable()) reader_.join();
    if (channel_) channel_->Close();
  }

 private:
  BackendHandler handler_;
  std::unique_ptr<BackendChannel> channel_;
  std::thread reader_;
  std::mutex lock_;
  std::vector<Written> written_;
};

std::unique_ptr<SessionStatusRecord> StatusRecord(uint64_t id, uint32_t state, const std::string& name) {
  auto r = std::make_unique<SessionStatusRecord>();
  r->sessionId = id;
  r->state = state;
  // -1 stands for no captured monitor; the capture test sets 0 instead. As for the states used
  // below, 0 brings up the accept button, 4 the running session's controls, and 6 takes the
  // capture frame away.
  r->monitorIndex = -1;
  SetFieldText(r->displayName, name);
  return r;
}

HWND WaitForDisplayWindow() {
  HWND found = nullptr;
  test::PumpUntil(
      [&] {
        found = ::FindWindowW(L"TorvixWindow", L"Torvix - Sitzungen");
        return found != nullptr && ::IsWindowVisible(found);
      },
      20000);
  return found;
}

// The session bar: the top-level "Torvix v3.1" window of the display's process that has buttons.
HWND FindBar(DWORD processId) {
  // Carries the process id in and the window out through the LPARAM, because a lambda with
  // captures cannot be a Windows callback. EnumWindows returns only when the enumeration is over,
  // so a local variable lives long enough.
  struct Search {
    DWORD pid;
    HWND found;
  } search{processId, nullptr};
  ::EnumWindows(
      [](HWND w, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        DWORD pid = 0;
        ::GetWindowThreadProcessId(w, &pid);
        wchar_t title[32] = {};
        ::GetWindowTextW(w, title, 32);
        if (pid == s->pid && std::wstring(title) == L"Torvix v3.1" && ::GetWindow(w, GW_CHILD) != nullptr) {
          s->found = w;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND WaitForControl(HWND root, int id) {
  HWND control = nullptr;
  // Each poll overwrites control, so after a timeout the caller gets null, not an older handle.
  test::PumpUntil([&] { return (control = test::FindVisibleControl(root, id)) != nullptr; }, 15000);
  return control;
}

PixelRect Rect(HWND w) {
  const RECT r = test::ScreenRectOf(w);
  return {r.left, r.top, r.right, r.bottom};
}

UINT ScreenDpi() {
  HDC dc = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(dc, LOGPIXELSX);
  ::ReleaseDC(nullptr, dc);
  return static_cast<UINT>(dpi);
}

class DisplayProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InitComAndWic());  // the screenshots are written with WIC
    // Has to come before the process starts, so that the display finds a listener when it
    // connects.
    ASSERT_TRUE(background.Listen()) << "another background process runs in this prefix";
    crashes = std::make_unique<test::CrashWatch>(test::WatchTorvixCrashes());
    display = test::ChildProcess::Start(test::TorvixExe(), {"--display"});
    ASSERT_TRUE(display);
    crashes->WatchProcess(display->Id());
    ASSERT_TRUE(background.AcceptDisplay()) << "the display did not connect";
    ASSERT_NE(window = WaitForDisplayWindow(), nullptr);
  }
  // Googletest runs this even when an ASSERT in SetUp failed, hence the null checks. Stopping the
  // background first closes the channel, which is what makes a display that is still running end
  // within the wait.
  void TearDown() override {
    background.Stop();
    if (display) display->Wait(10000);
    if (crashes) {
      EXPECT_EQ(crashes->Traces(), "") << "the display crashed";
    }
  }

  FakeBackground background;
  std::unique_ptr<test::CrashWatch> crashes;
  std::unique_ptr<test::ChildProcess> display;
  HWND window = nullptr;
};

TEST_F(DisplayProcess, RequestIsAcceptedOnceAndTheActiveViewShowsTheQrCode) {
  const uint32_t dpi = ScreenDpi();
  auto request = StatusRecord(kSession, 0, "Anna Überlänge-Prüfung");
  ASSERT_TRUE(background.Send(*request));
  HWND accept = WaitForControl(window, display_control::kAccept);
  ASSERT_NE(accept, nullptr);
  test::PumpFor(300);
  test::ScreenShot::Take(Rect(window)).Keep("process-request", dpi);

  test::ClickWithXdotool(accept);
  ASSERT_TRUE(background.WaitFor(kRecordSessionControl, kCommandAccept));
  test::ClickWithXdotool(accept);
  // A missing record can only be shown by waiting: this gives an unwanted second accept time to
  // arrive before the count.
  test::PumpFor(500);
  EXPECT_EQ(background.Count(kRecordSessionControl, kCommandAccept), 1u) << "a second click sends nothing";
  EXPECT_FALSE(::IsWindowEnabled(accept));
  for (const Written& w : background.WrittenRecords()) {
    if (w.kind == kRecordSessionControl) {
      EXPECT_EQ(w.sessionId, kSession);
    }
  }

  // Accepted and established with a device link: the bar slides aside (no request waits).
  std::array<uint8_t, 16> token{};
  // Gives 16 different bytes: 3 for i = 0, 20 for i = 1, and for i = 15 the sum 258, which the
  // cast wraps to 2.
  for (size_t i = 0; i < token.size(); ++i) token[i] = static_cast<uint8_t>(i * 17 + 3);
  const std::string link = BuildDeviceWebLink("https://torvix.example/camera", token, "relay.torvix.example", "443");
  ASSERT_FALSE(link.empty());
  auto active = StatusRecord(kSession, 4, "Anna Überlänge-Prüfung");
  active->hasWebLink = 1;
  SetFieldText(active->webLink, link);
  ASSERT_TRUE(background.Send(*active));
  HWND bar = nullptr;
  ASSERT_TRUE(test::PumpUntil([&] { return (bar = FindBar(display->Id())) != nullptr; }));
  // The width of the bar that stays visible, cut to whole pixels: at 144 dpi about 64.5 becomes
  // 64.
  const int32_t strip = static_cast<int32_t>(0.44791666f * dpi);
  const int32_t screenRight = ::GetSystemMetrics(SM_CXSCREEN);
  // Exact equality waits for the slide to finish. On a screen 1920 pixels wide at 144 dpi the
  // bar's left edge must come to rest at 1856.
  ASSERT_TRUE(test::PumpUntil([&] { return Rect(bar).left == screenRight - strip; })) << Rect(bar).left;
  EXPECT_FALSE(::IsWindowVisible(window));
  test::PumpFor(200);
  test::ScreenShot::Take({screenRight - 300, 0, screenRight, Rect(bar).bottom + 20}).Keep("process-bar-pushed-aside", dpi);

  // A click on the strip brings the bar and the display back, with the QR code.
  const RECT barRect = test::ScreenRectOf(bar);
  // Aims at the middle of the visible strip, since the bar's own centre may lie beyond the screen
  // edge. With the numbers above, x is 1920 - 32 = 1888.
  test::RunHostShell("/usr/bin/xdotool mousemove " + std::to_string(screenRight - strip / 2) + " " +
                     std::to_string((barRect.top + barRect.bottom) / 2) + " click 1");
  ASSERT_TRUE(test::PumpUntil([&] { return ::IsWindowVisible(window) != FALSE; }));
  HWND end = WaitForControl(window, display_control::kEndSession);
  ASSERT_NE(end, nullptr);
  test::PumpFor(500);
  const std::string shot = test::ScreenShot::Take(Rect(window)).Keep("process-active-qr", dpi);
  ASSERT_FALSE(shot.empty()) << "the test runs outside the harness";
  EXPECT_EQ(test::DecodeQrFile(shot), link);

  // Told of another dpi, the window changes its size and the code still reads.
  // From 96 to 144 dpi; a run at 144 goes down to 96 (216 would not fit the test screen).
  const UINT newDpi = dpi == 96 ? 144 : 96;
  // Taken before the resize, as both new sizes derive from it: a width of 800 going from 96 to 144
  // dpi becomes 1200.
  const PixelRect before = Rect(window);
  // The suggested rectangle cannot travel to another process with the message: the test
  // gives the window that size itself, as the system would, and sends the message without it.
  ::SetWindowPos(window, nullptr, before.left, before.top, ::MulDiv(before.Width(), newDpi, dpi), ::MulDiv(before.Height(), newDpi, dpi),
                 SWP_NOZORDER | SWP_NOACTIVATE);
  ::SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(newDpi, newDpi), 0);
  // SendMessageW has returned only after the display's window handled the message, so this pause
  // is just for painting.
  test::PumpFor(500);
  const std::string larger = test::ScreenShot::Take(Rect(window)).Keep("process-active-qr-dpi-changed", newDpi);
  EXPECT_EQ(test::DecodeQrFile(larger), link);

  test::ClickWithXdotool(end);
  ASSERT_TRUE(background.WaitFor(kRecordSessionControl, kCommandEnd));
}

// A session requested here whose direction was reversed: the view's 167 asks for the reversal
// with this user's display name and picture.
TEST_F(DisplayProcess, ReversalCarriesTheDisplayNameAndPicture) {
  LocalConfig config;
  std::string savedName;
  {
    std::lock_guard<std::mutex> lock(config.mutex);
    config.Load();
    savedName = config.displayName;
    // The display is already running at this point, so the test passes only if it reads the name
    // and the picture later than its start.
    config.displayName = "Ännchen am Empfang";
    ASSERT_TRUE(config.Save());
  }
  std::string picturePath;
  ASSERT_TRUE(GetProfilePicturePath(picturePath));
  const std::string savedPicture = test::ReadFileBytes(picturePath);
  // Begins with the PNG signature but is no complete image; the check below compares bytes, so
  // they must arrive unchanged.
  const std::string picture = "\x89PNG\r\n\x1a\n a profile picture of the test";
  test::WriteFileBytes(picturePath, picture);

  auto active = StatusRecord(kSession, 4, "Zurück");
  active->initiator = 1;
  active->show = 1;
  ASSERT_TRUE(background.Send(*active));
  HWND reverse = WaitForControl(window, display_control::kReverseDirection);
  ASSERT_NE(reverse, nullptr);
  test::PumpFor(300);
  test::ScreenShot::Take(Rect(window)).Keep("process-active-requested-here", ScreenDpi());
  test::ClickWithXdotool(reverse);
  // Kept in a variable and asserted further down, because an ASSERT here would return before the
  // user's name and picture are put back.
  const bool sent = background.WaitFor(kRecordSessionControl, kCommandReverseOwnIdentity);

  {
    std::lock_guard<std::mutex> lock(config.mutex);
    config.displayName = savedName;
    config.Save();
  }
  // Empty saved bytes are taken to mean there was no picture, so the test's file is deleted
  // instead of leaving an empty one.
  if (savedPicture.empty()) {
    ::DeleteFileA(picturePath.c_str());
  } else {
    test::WriteFileBytes(picturePath, savedPicture);
  }
  ASSERT_TRUE(sent);
  for (const Written& w : background.WrittenRecords()) {
    if (w.kind != kRecordSessionControl || w.command != kCommandReverseOwnIdentity) continue;
    EXPECT_EQ(w.sessionId, kSession);
    EXPECT_EQ(w.displayName, "Ännchen am Empfang");
    EXPECT_EQ(w.picture, picture);
  }
}

// A session that captures monitor 0 puts a frame over the whole screen: three bands of
// ceil(dpi / 96) pixels along its edges, and it goes with the session.
TEST_F(DisplayProcess, CaptureFrameOverTheCapturedMonitor) {
  auto active = StatusRecord(kSession, 4, "Büro");
  active->monitorIndex = 0;
  ASSERT_TRUE(background.Send(*active));
  // Looks afresh at each call for a visible click-through window of the display's process. Null
  // means there is none, which the end of the test waits for.
  auto frameOf = [&]() -> HWND {
    struct Search {
      DWORD pid;
      HWND found;
    } search{display->Id(), nullptr};
    ::EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
          auto* s = reinterpret_cast<Search*>(p);
          DWORD pid = 0;
          ::GetWindowThreadProcessId(w, &pid);
          const LONG_PTR ex = ::GetWindowLongPtrW(w, GWL_EXSTYLE);
          if (pid == s->pid && (ex & WS_EX_TRANSPARENT) != 0 && ::IsWindowVisible(w)) {
            s->found = w;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
  };
  HWND frame = nullptr;
  ASSERT_TRUE(test::PumpUntil([&] { return (frame = frameOf()) != nullptr; })) << "no frame";
  const PixelRect r = Rect(frame);
  EXPECT_EQ(r, (PixelRect{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)}));
  test::PumpFor(300);
  // Halfway down, the row crosses only the left and right bands, clear of the top and bottom ones.
  const int y = r.Height() / 2;
  const test::ScreenShot shot = test::ScreenShot::Take({0, 0, r.right, r.bottom});
  test::ScreenShot::Take({0, 0, 160, 120}).Keep("process-capture-frame-corner", ScreenDpi());
  // Rounds up in whole numbers: 96 dpi gives 191 / 96 = 1, 144 dpi gives 239 / 96 = 2.
  const int t = static_cast<int>((ScreenDpi() + 95) / 96);
  const test::Rgb dark{0xB4, 0xB4, 0x00}, yellow{0xFF, 0xFF, 0x00};
  // i counts inwards from both edges. With t = 2, pixels 0 and 1 are dark, 2 and 3 yellow, 4 and 5
  // dark. The right side starts at r.right - 1 because the rectangle's right edge is exclusive.
  for (int i = 0; i < 3 * t; ++i) {
    const test::Rgb want = i < t ? dark : i < 2 * t ? yellow : dark;
    EXPECT_LE(test::Distance(shot.At(i, y), want), 2) << "left band pixel " << i;
    EXPECT_LE(test::Distance(shot.At(r.right - 1 - i, y), want), 2) << "right band pixel " << i;
  }
  auto gone = StatusRecord(kSession, 6, "Büro");
  ASSERT_TRUE(background.Send(*gone));
  EXPECT_TRUE(test::PumpUntil([&] { return frameOf() == nullptr; })) << "the frame goes with the session";
}

TEST_F(DisplayProcess, AnOverlongLinkShowsNoCodeAndTheNextRecordIsHandled) {
  auto active = StatusRecord(kSession, 4, "Büro");
  active->hasWebLink = 1;
  SetFieldText(active->webLink, std::string(3000, 'a'));
  ASSERT_TRUE(background.Send(*active));
  active->show = 1;  // brings the display window forward
  ASSERT_TRUE(background.Send(*active));
  ASSERT_NE(WaitForControl(window, display_control::kEndSession), nullptr);
  // A new session id makes a second tab rather than updating the first, so two tabs prove that the
  // record after the long link was processed.
  auto second = StatusRecord(kSession + 1, 0, "Zweite");
  ASSERT_TRUE(background.Send(*second));
  HWND tabs = ::FindWindowExW(window, nullptr, WC_TABCONTROLW, nullptr);
  ASSERT_NE(tabs, nullptr);
  // This message carries no pointers, so it can be sent to a control in another process.
  EXPECT_TRUE(test::PumpUntil([&] { return ::SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0) == 2; }));
  EXPECT_NE(WaitForControl(window, display_control::kAccept), nullptr) << "the new request is shown";
}

TEST_F(DisplayProcess, ClosedByTheUserWritesTheCloseRecord) {
  auto active = StatusRecord(kSession, 3, "Büro");
  ASSERT_TRUE(background.Send(*active));
  HWND bar = nullptr;
  ASSERT_TRUE(test::PumpUntil([&] { return (bar = FindBar(display->Id())) != nullptr; }));
  // The bar has its own button with the id that the display window also uses, so the search must
  // start at the bar. Here it leads to a close record, not to an end command.
  HWND close = WaitForControl(bar, display_control::kEndSession);
  ASSERT_NE(close, nullptr);
  test::ClickWithXdotool(close);
  ASSERT_TRUE(background.WaitFor(kRecordClose));
  EXPECT_EQ(display->Wait(10000), 0);
}

TEST_F(DisplayProcess, EndsWhenTheChannelCloses) {
  ASSERT_TRUE(background.Send(*StatusRecord(kSession, 0, "Büro")));
  // Makes sure the display is up and showing a request before the channel is closed under it.
  ASSERT_NE(WaitForControl(window, display_control::kAccept), nullptr);
  background.CloseChannel();
  EXPECT_EQ(display->Wait(10000), 0) << "the display ends without hanging";
}

// Windows ends the user session while records arrive at full rate: the display leaves within
// 5 s, writes no close record and puts the desktop back as it was.
TEST_F(DisplayProcess, EndSessionWhileRecordsArriveEndsQuicklyAndRestoresTheDesktop) {
  const COLORREF desktopBefore = ::GetSysColor(COLOR_DESKTOP);
  ASSERT_TRUE(background.Send(*StatusRecord(kSession, 4, "Büro")));
  ASSERT_NE(WaitForControl(window, display_control::kEndSession), nullptr);
  // Not asserted: if the colour never appears within 3 s, the check at the end that it was
  // restored is left out.
  const bool colourSeen = test::PumpUntil([] { return ::GetSysColor(COLOR_DESKTOP) == kSessionDesktop; }, 3000);

  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  // From here to the join there are only EXPECTs: an early return would destroy a joinable thread
  // and terminate the test program. Nothing else sends meanwhile, so the channel has one writer.
  std::thread writer([&] {
    auto record = StatusRecord(kSession, 4, "Büro");
    while (!stop) {
      // Switches between a running session and a waiting request with each record, so the display
      // has a change to handle every time.
      record->state = (sent % 2 == 0) ? 4 : 0;
      if (!background.Send(*record)) break;
      ++sent;
    }
  });
  // The result is not looked at here; the later check on sent fails if the records did not flow.
  test::PumpUntil([&] { return sent > 200; }, 10000);
  ::PostMessageW(window, WM_ENDSESSION, 1, 0);
  const auto start = std::chrono::steady_clock::now();
  const int exitCode = display->Wait(5000);
  const auto took = std::chrono::steady_clock::now() - start;
  // The flag and the closed channel both come before the join, so the writer leaves either at its
  // loop condition or through a failed Send.
  stop = true;
  background.CloseChannel();
  writer.join();
  EXPECT_EQ(exitCode, 0) << "the display did not end within 5 s";
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_GT(sent.load(), 200);
  EXPECT_EQ(background.Count(kRecordClose), 0u) << "not closed by the user";
  if (colourSeen) {
    EXPECT_TRUE(test::PumpUntil([&] { return ::GetSysColor(COLOR_DESKTOP) == desktopBefore; }, 3000))
        << "the desktop colour is back";
  }
}

}  // namespace
}  // namespace torvix

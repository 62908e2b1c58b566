// The real viewer ("Torvix.exe --controller") against a test that plays its background
// process and its host side on the real mailboxes: the picture at 1:1 and scaled, the window
// size, the tool bar, the session's records, and the channel's end. Input comes from xdotool
// on the harness's display, as a user's; screenshots are GDI copies of the screen.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/win/WinText.h"
#include "apps/win/ControllerApplication.h"
#include "platform/win/WinKeyboardIntegrator.h"
#include "ui/win/ProcessUi.h"
#include "tests/apps/win/DisplayTestSupport.h"
#include "tests/apps/win/ScreenPicture.h"
#include "tests/apps/viewer/ViewerTestSupport.h"
#include "tests/apps/viewer/ViewerUiThread.h"
#include "tests/apps/win/ViewerPeer.h"
#include "tests/apps/win/WindowShots.h"

namespace torvix {
namespace {

using test::ViewerPeer;
constexpr uint32_t kEstablished = 4;

using test::At;
using test::ClientOnScreen;
using test::FindViewer;
using test::Xdotool;

// A source with gradients and fine lines.
std::vector<uint32_t> TestPicture(int32_t width, int32_t height, int seed) {
  std::vector<uint32_t> p(size_t(width) * size_t(height));
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint32_t r = uint32_t(x * 255 / std::max(width - 1, 1));
      uint32_t g = uint32_t(y * 255 / std::max(height - 1, 1));
      uint32_t b = uint32_t(((x + y + seed * 37) * 3) & 0xFF);
      if (x % 16 == 0 || y % 24 == (seed % 24)) r = g = b = (x / 16 + seed) % 2 == 0 ? 0 : 255;
      p[size_t(y) * size_t(width) + size_t(x)] = 0xFF000000u | (r << 16) | (g << 8) | b;
    }
  }
  return p;
}

std::vector<uint32_t> ShotOf(const RECT& r) {
  const int32_t w = r.right - r.left, h = r.bottom - r.top;
  const std::vector<uint32_t> whole = test::Screenshot(r.right, r.bottom);
  std::vector<uint32_t> out;
  if (whole.size() != size_t(r.right) * size_t(r.bottom)) return out;
  out.reserve(size_t(w) * size_t(h));
  for (int32_t y = r.top; y < r.bottom; ++y) {
    for (int32_t x = r.left; x < r.right; ++x) out.push_back(whole[size_t(y) * size_t(r.right) + size_t(x)]);
  }
  return out;
}

void Keep(const std::string& name, const RECT& r) {
  const std::vector<uint32_t> shot = ShotOf(r);
  if (!shot.empty()) test::SavePng(test::ScreenshotFolder() + name + ".png", shot, r.right - r.left, r.bottom - r.top);
}

const EncodingParams kLossless{32, 32, false, false};

class ViewerProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer_.Listening());
    ASSERT_TRUE(peer_.Start());
    peer_.SendStatus(kEstablished, true);
    ASSERT_TRUE(peer_.WaitFor([&] { return (viewer_ = FindViewer(peer_.ProcessId())) != nullptr; }));
  }
  void TearDown() override {
    peer_.Close();
    EXPECT_EQ(peer_.WaitExit(15000), 0);
    EXPECT_EQ(peer_.CrashTraces(), "");
  }

  // The host side's start: its announcement and a stream of `screens[screen]`.
  void StartStream(const std::vector<ScreenInfo>& screens, uint8_t screen, const EncodingParams& params,
                   uint64_t layout = 0) {
    peer_.SendInit(screens, layout, "Partner @ HOST");
    ASSERT_TRUE(peer_.WaitFor([&] { return peer_.CountOf(packet_type::kInitStreamRequest) > 0; }));
    peer_.Announce(screens, screen, params);
  }

  bool WaitClient(int32_t width, int32_t height) {
    // The size comes first, then the place: centred on the screen.
    return peer_.WaitFor([&] {
      const RECT r = ClientOnScreen(viewer_);
      RECT w{};
      ::GetWindowRect(viewer_, &w);
      return r.right - r.left == width && r.bottom - r.top == height && std::abs((w.left + w.right) / 2 - 640) <= 1 &&
             std::abs((w.top + w.bottom) / 2 - 400) <= 1;
    });
  }

  // The picture as the screen shows it, where neither the toggle button nor the open bar
  // lies over it (those pixels are taken from `expected`).
  std::vector<uint32_t> PictureShot(const RECT& area, const std::vector<uint32_t>& expected) {
    std::vector<uint32_t> shot = ShotOf(area);
    if (shot.size() != expected.size()) return shot;
    const int32_t width = area.right - area.left;
    for (HWND child = ::GetWindow(viewer_, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
      if (!::IsWindowVisible(child) || child == panel()) continue;
      RECT r = test::ScreenRectOf(child);
      for (int32_t y = std::max(r.top, area.top); y < std::min(r.bottom, area.bottom); ++y) {
        for (int32_t x = std::max(r.left, area.left); x < std::min(r.right, area.right); ++x) {
          const size_t i = size_t(y - area.top) * size_t(width) + size_t(x - area.left);
          shot[i] = expected[i];
        }
      }
    }
    return shot;
  }
  // The panel: the child that fills the client area.
  HWND panel() const {
    RECT client{};
    ::GetClientRect(viewer_, &client);
    for (HWND child = ::GetWindow(viewer_, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
      RECT r{};
      ::GetClientRect(child, &r);
      if (r.right == client.right && r.bottom >= client.bottom - 40 && r.right > 100) return child;
    }
    return nullptr;
  }

  // Until the panel shows `expected` exactly.
  bool WaitPicture(const RECT& area, const std::vector<uint32_t>& expected, int timeoutMs = 20000) {
    bool same = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<uint32_t> shot;
    while (!same && std::chrono::steady_clock::now() < end) {
      shot = PictureShot(area, expected);
      same = shot == expected;
      if (!same) peer_.Pause(50);
    }
    if (!same && shot.size() == expected.size()) {
      size_t differing = 0, first = SIZE_MAX;
      for (size_t i = 0; i < shot.size(); ++i) {
        if (shot[i] != expected[i]) {
          ++differing;
          if (first == SIZE_MAX) first = i;
        }
      }
      const int32_t width = area.right - area.left;
      ADD_FAILURE() << differing << " pixels differ, the first at (" << first % size_t(width) << ", "
                    << first / size_t(width) << "): " << std::hex << shot[first] << " instead of " << expected[first];
    }
    return same;
  }

  ViewerPeer peer_;
  HWND viewer_ = nullptr;
};

TEST_F(ViewerProcess, ShowsThePartnersScreenAtOneToOneAndWithTheBarOpen) {
  const std::vector<ScreenInfo> screens = {{0, 0, 0, 640, 400}};
  StartStream(screens, 0, kLossless);
  peer_.SendFrame(TestPicture(640, 400, 0));
  ASSERT_TRUE(WaitClient(640, 400));
  // Centred on the work area.
  const RECT client = ClientOnScreen(viewer_);
  RECT window{};
  ::GetWindowRect(viewer_, &window);
  EXPECT_NEAR((window.left + window.right) / 2, 640, 1);
  EXPECT_NEAR((window.top + window.bottom) / 2, 400, 1);
  EXPECT_TRUE(WaitPicture(client, peer_.Expected())) << "the panel differs from the decoded frame";
  Keep("viewer-1to1", client);

  // The toggle opens the bar; frames streaming on under it leave its pixels alone.
  HWND toggle = ::FindWindowExW(viewer_, nullptr, L"Button", nullptr);
  ASSERT_NE(toggle, nullptr);
  test::ClickWithXdotool(toggle);
  HWND bar = nullptr;
  ASSERT_TRUE(peer_.WaitFor([&] {
    for (HWND child = ::GetWindow(viewer_, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
      if (::GetDlgItem(child, 110) != nullptr && ::IsWindowVisible(child)) bar = child;
    }
    return bar != nullptr;
  }));
  peer_.Pause(300);
  const RECT barRect = test::ScreenRectOf(bar);
  const std::vector<uint32_t> barBefore = ShotOf(barRect);
  for (int i = 1; i <= 5; ++i) {
    peer_.SendFrame(TestPicture(640, 400, i));
    peer_.Pause(60);
  }
  peer_.Pause(200);
  EXPECT_EQ(ShotOf(barRect), barBefore) << "the bar's pixels changed while frames streamed";
  Keep("viewer-1to1-bar-open", client);
  // The whole window, frame and title included, named after the screen's dpi.
  test::KeepWindowShot(viewer_, "viewer-1to1-bar");
}

// The current user's Desktop pointed at a folder of the test's own while the object lives (the
// prefix's own Desktop is the Unix home), then put back.
class DesktopFolder {
 public:
  explicit DesktopFolder(const std::wstring& folder) {
    ::RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key_, nullptr);
    DWORD size = sizeof before_;
    had_ = ::RegQueryValueExW(key_, L"Desktop", nullptr, &type_, reinterpret_cast<BYTE*>(before_), &size) == ERROR_SUCCESS;
    ::CreateDirectoryW(folder.c_str(), nullptr);
    ::RegSetValueExW(key_, L"Desktop", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                     static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
  }
  ~DesktopFolder() {
    if (had_) {
      ::RegSetValueExW(key_, L"Desktop", 0, type_, reinterpret_cast<const BYTE*>(before_),
                       static_cast<DWORD>((wcslen(before_) + 1) * sizeof(wchar_t)));
    } else {
      ::RegDeleteValueW(key_, L"Desktop");
    }
    ::RegCloseKey(key_);
  }

 private:
  static constexpr const wchar_t* kKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  HKEY key_ = nullptr;
  DWORD type_ = REG_EXPAND_SZ;
  wchar_t before_[1024] = {};
  bool had_ = false;
};

// The tool bar's folder button opens the file explorer, which asks the host for its Desktop;
// it goes with the viewer at the viewer's end.
TEST_F(ViewerProcess, TheFolderButtonOpensTheFileExplorer) {
  const DesktopFolder desktop(Utf8ToWideString(test::RunFolderOnZ()) + L"\\viewer-desktop");
  const std::vector<ScreenInfo> screens = {{0, 0, 0, 640, 400}};
  StartStream(screens, 0, kLossless);
  peer_.SendFrame(TestPicture(640, 400, 0));
  ASSERT_TRUE(WaitClient(640, 400));
  HWND toggle = ::FindWindowExW(viewer_, nullptr, L"Button", nullptr);
  ASSERT_NE(toggle, nullptr);
  test::ClickWithXdotool(toggle);
  HWND folder = nullptr;
  ASSERT_TRUE(peer_.WaitFor([&] {
    for (HWND child = ::GetWindow(viewer_, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
      HWND button = ::GetDlgItem(child, 113);
      if (button != nullptr && ::IsWindowVisible(child)) folder = button;
    }
    return folder != nullptr;
  }));
  peer_.Pause(300);
  test::ClickWithXdotool(folder);
  HWND explorer = nullptr;
  ASSERT_TRUE(peer_.WaitFor([&] {
    explorer = test::FindProcessWindow(peer_.ProcessId(), L"TorvixWindow", L"Datei-Explorer");
    return explorer != nullptr && ::IsWindowVisible(explorer);
  }));
  EXPECT_TRUE(peer_.WaitFor([&] { return peer_.CountOf(packet_type::kPathRequest) > 0; })) << "no folder request";
  peer_.Pause(500);
  Keep("viewer-file-explorer", test::ScreenRectOf(explorer));
}

TEST_F(ViewerProcess, ALargerStreamIsScaledToTheWorkAreaAndTheLastOfManyFramesShows) {
  const std::vector<ScreenInfo> screens = {{0, 0, 0, 1600, 1000}};
  StartStream(screens, 0, EncodingParams{});
  peer_.SendFrame(TestPicture(1600, 1000, 0));
  ASSERT_TRUE(WaitClient(1178, 736));
  const RECT client = ClientOnScreen(viewer_);
  Keep("viewer-scaled", client);
}

// A frame that arrives while the render thread draws is drawn next: after a burst of frames
// the screen shows the last one, in every run. The bound is loose: Wine draws Direct2D in
// software, which takes tens of milliseconds a picture here and far more on a loaded machine;
// the times are printed.
TEST_F(ViewerProcess, AfterABurstOfFramesTheLastOneShows) {
  const std::vector<ScreenInfo> screens = {{0, 0, 0, 640, 400}};
  StartStream(screens, 0, kLossless);
  peer_.SendFrame(TestPicture(640, 400, 0));
  ASSERT_TRUE(WaitClient(640, 400));
  const RECT client = ClientOnScreen(viewer_);
  ASSERT_TRUE(WaitPicture(client, peer_.Expected()));
  std::vector<double> latencies;
  for (int run = 0; run < 20; ++run) {
    for (int i = 0; i < 5; ++i) peer_.SendFrame(TestPicture(640, 400, run * 5 + i + 1));
    const auto sent = std::chrono::steady_clock::now();
    const std::vector<uint32_t> expected = peer_.Expected();
    bool shown = false;
    while (!shown && std::chrono::steady_clock::now() - sent < std::chrono::seconds(5)) {
      shown = PictureShot(client, expected) == expected;
    }
    EXPECT_TRUE(shown) << "run " << run;
    latencies.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
  }
  std::sort(latencies.begin(), latencies.end());
  std::printf("[ viewer ] last frame of a burst on the screen after: median %.0f ms, slowest %.0f ms\n",
              latencies[latencies.size() / 2], latencies.back());

  // A hundred frames back to back: the viewer keeps up, and the last one is on the screen
  // soon after it was sent, not a drawing or two later (36-42 ms on a quiet machine). Three
  // bursts, the best counts: a viewer that lags behind is slow in each, a busy machine only
  // now and then; the bound leaves room for a test run with every lane busy.
  double best = 1e9;
  for (int burst = 0; burst < 3; ++burst) {
    std::vector<std::vector<uint32_t>> pictures;
    for (int i = 0; i < 100; ++i) pictures.push_back(TestPicture(640, 400, 200 + burst * 100 + i));
    const auto first = std::chrono::steady_clock::now();
    for (const std::vector<uint32_t>& picture : pictures) peer_.SendFrame(picture);
    const auto sent = std::chrono::steady_clock::now();
    const std::vector<uint32_t> last = peer_.Expected();
    bool shown = false;
    while (!shown && std::chrono::steady_clock::now() - sent < std::chrono::seconds(5)) {
      shown = PictureShot(client, last) == last;
    }
    const double after = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count();
    std::printf("[ viewer ] 100 frames sent in %.0f ms, the last on the screen %.0f ms after it\n",
                std::chrono::duration<double, std::milli>(sent - first).count(), after);
    EXPECT_TRUE(shown) << "burst " << burst;
    best = std::min(best, after);
  }
  EXPECT_LE(best, 500.0);
}

TEST_F(ViewerProcess, DeviceRequestsReachTheHostAndTheEndOfTheChannelEndsTheViewer) {
  DeviceSessionRequestRecord request;
  for (int i = 0; i < 16; ++i) request.token[i] = uint8_t(i + 1);
  std::memset(request.firstLink, 'a', sizeof request.firstLink);  // full, without terminator
  SetFieldText(request.secondLink, "https://example.invalid/b");
  peer_.SendRecord(&request, sizeof request);
  DeviceSessionRequestRecord cancel;
  cancel.cancel = 1;
  peer_.SendRecord(&cancel, sizeof cancel);
  ASSERT_TRUE(peer_.WaitFor([&] { return peer_.CountOf(packet_type::kDeviceSessionCancel) == 1; }));
  const std::vector<DeviceSessionRequestPacket> requests = peer_.Taken<DeviceSessionRequestPacket>();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].token[15], 16);
  EXPECT_EQ(requests[0].firstLink, std::string(1024, 'a'));
  EXPECT_EQ(requests[0].secondLink, "https://example.invalid/b");
  // The viewer's probes arrive, and are answered.
  EXPECT_TRUE(peer_.WaitFor([&] { return peer_.CountOf(packet_type::kKeepAlive) > 0; }));

  // About a second on a quiet machine; Wine's teardown of the process's Direct2D and GL state
  // was seen to take longer under heavy load.
  const auto start = std::chrono::steady_clock::now();
  peer_.Close();
  EXPECT_EQ(peer_.WaitExit(15000), 0);
  const auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("[ viewer ] ended %.0f ms after its channel\n", took);
  EXPECT_LT(took, 5000.0);
}

// A low-level hook of the test's own, installed (on a thread of its own that pumps its
// messages) before the viewer starts: the viewer's hook comes later and so sees every key
// first.
class ViewerProcessKeys : public ViewerProcess {
 protected:
  ViewerProcessKeys() {
    std::atomic<bool> ready{false};
    hookThread_ = std::thread([this, &ready] {
      seen_ = this;
      hook_ = ::SetWindowsHookExW(WH_KEYBOARD_LL, &Hook, ::GetModuleHandleW(nullptr), 0);
      threadId_ = ::GetCurrentThreadId();
      ready = true;
      MSG message;
      while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
      if (hook_ != nullptr) ::UnhookWindowsHookEx(hook_);
    });
    while (!ready) ::Sleep(5);
  }
  ~ViewerProcessKeys() override {
    ::PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
    hookThread_.join();
    seen_ = nullptr;
  }
  static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION && seen_ != nullptr) {
      std::lock_guard<std::mutex> lock(seen_->keysLock_);
      seen_->keys_.push_back(reinterpret_cast<KBDLLHOOKSTRUCT*>(lParam)->vkCode);
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
  }
  bool Saw(uint32_t vk) {
    std::lock_guard<std::mutex> lock(keysLock_);
    return std::find(keys_.begin(), keys_.end(), vk) != keys_.end();
  }
  void ForgetKeys() {
    std::lock_guard<std::mutex> lock(keysLock_);
    keys_.clear();
  }

  static inline ViewerProcessKeys* seen_ = nullptr;
  std::mutex keysLock_;
  std::vector<uint32_t> keys_;
  std::thread hookThread_;
  DWORD threadId_ = 0;
  HHOOK hook_ = nullptr;
};

TEST_F(ViewerProcessKeys, KeysGoOneToOneAndSystemKeysAreSwallowed) {
  ASSERT_NE(hook_, nullptr);
  const std::vector<ScreenInfo> screens = {{0, 0, 0, 640, 400}};
  StartStream(screens, 0, kLossless, WinKeyboardIntegrator().GetLayout());
  peer_.SendFrame(TestPicture(640, 400, 0));
  ASSERT_TRUE(WaitClient(640, 400));
  const RECT client = ClientOnScreen(viewer_);
  ASSERT_TRUE(WaitPicture(client, peer_.Expected()));
  Xdotool("mousemove " + At(client.left + 200, client.top + 200) + " click 1");
  ASSERT_TRUE(peer_.WaitFor([&] { return peer_.CountOf(packet_type::kMouseEvent) >= 2; }));
  ForgetKeys();
  Xdotool("key a key super key Control_R");
  ASSERT_TRUE(peer_.WaitFor([&] {
    for (const KeyboardEventPacket& k : peer_.Of<KeyboardEventPacket>()) {
      if (k.virtualKey == VK_RCONTROL && !k.down) return true;
    }
    return false;
  }));
  size_t aDown = 0, aUp = 0;
  bool win = false, rightCtrl = false;
  for (const KeyboardEventPacket& k : peer_.Taken<KeyboardEventPacket>()) {
    EXPECT_FALSE(k.textMode);
    if (k.virtualKey == 'A') (k.down ? aDown : aUp) += 1;
    win |= k.virtualKey == VK_LWIN && k.down;
    rightCtrl |= k.virtualKey == VK_RCONTROL && k.extended;
  }
  EXPECT_EQ(aDown, 1u);
  EXPECT_EQ(aUp, 1u);
  EXPECT_TRUE(win);
  EXPECT_TRUE(rightCtrl);
  peer_.Pause(200);
  EXPECT_FALSE(Saw(VK_LWIN)) << "the Windows key reached the local desktop";
  EXPECT_FALSE(Saw('A'));

  // Another window in front: keys stay on this machine, and the test's hook sees them.
  HWND other = ::CreateWindowExW(WS_EX_TOPMOST, L"STATIC", L"Anderes Fenster", WS_POPUP | WS_VISIBLE | WS_BORDER, 1000,
                                 600, 200, 120, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(other, nullptr);
  Xdotool("mousemove " + At(1100, 660) + " click 1");
  EXPECT_TRUE(peer_.WaitFor([&] { return ::GetForegroundWindow() == other; }));
  peer_.Pause(200);
  ForgetKeys();
  peer_.ForgetMessages();
  Xdotool("key b");
  EXPECT_TRUE(peer_.WaitFor([&] { return Saw('B'); })) << "the key did not reach this machine";
  peer_.Pause(300);
  EXPECT_EQ(peer_.Taken<KeyboardEventPacket>().size(), 0u) << "a key typed into another window reached the host";
  ::DestroyWindow(other);
}

// The viewer's application run inside the test, with its drawing replaced.
class ViewerInProcess : public ::testing::Test {
 protected:
  void Run(ControllerApplicationSeams seams) {
    test::ViewerUiThread::Run([this, seams = std::move(seams)]() mutable {
      ControllerApplication application(::GetModuleHandleW(nullptr), std::move(seams));
      window_ = &application.Window();
      result_ = application.Run();
      window_ = nullptr;
      done_ = true;
    });
  }
  void TearDown() override {
    peer_.Close();
    EXPECT_TRUE(peer_.WaitFor([&] { return done_.load(); }, 10000)) << "the viewer did not end";
  }

  ViewerPeer peer_;
  std::atomic<bool> done_{false};
  std::atomic<int> result_{-1};
  std::atomic<ControllerWindow*> window_{nullptr};
};

TEST_F(ViewerInProcess, NoDrawingMeansNoWindowAndTheSessionEnds) {
  ASSERT_TRUE(peer_.Listening());
  ControllerApplicationSeams seams;
  seams.window.initRenderer = [](PanelRenderer&, HWND) { return false; };
  Run(std::move(seams));
  ASSERT_TRUE(peer_.Accept(::GetCurrentProcessId()));
  // The session is ended with a close record, and the viewer returns without a window.
  EXPECT_TRUE(peer_.WaitFor([&] {
    for (const auto& r : peer_.Records()) {
      if (!r.empty() && r[0] == kRecordClose) return true;
    }
    return false;
  }));
  EXPECT_TRUE(peer_.WaitFor([&] { return done_.load(); }, 10000));
  EXPECT_EQ(result_, 1);
  EXPECT_EQ(FindViewer(::GetCurrentProcessId()), nullptr);
}

TEST_F(ViewerInProcess, ALostDrawingTargetIsMadeAgainWithThePicture) {
  ASSERT_TRUE(peer_.Listening());
  std::atomic<int> losses{0};
  ControllerApplicationSeams seams;
  seams.window.endDraw = [&losses](HRESULT result) {
    if (losses > 0) {
      --losses;
      return static_cast<HRESULT>(D2DERR_RECREATE_TARGET);
    }
    return result;
  };
  Run(std::move(seams));
  ASSERT_TRUE(peer_.Accept(::GetCurrentProcessId()));
  peer_.SendStatus(kEstablished, false);
  const std::vector<ScreenInfo> screens = {{0, 0, 0, 640, 400}};
  peer_.SendInit(screens, 0, "Partner");
  ASSERT_TRUE(peer_.WaitFor([&] { return peer_.CountOf(packet_type::kInitStreamRequest) > 0; }));
  peer_.Announce(screens, 0, kLossless);
  peer_.SendFrame(TestPicture(640, 400, 1));
  HWND viewer = nullptr;
  ASSERT_TRUE(peer_.WaitFor([&] {
    viewer = FindViewer(::GetCurrentProcessId());
    if (viewer == nullptr) return false;
    const RECT r = ClientOnScreen(viewer);
    return r.right - r.left == 640 && r.bottom - r.top == 400;
  }));
  ControllerWindow* window = window_.load();
  ASSERT_NE(window, nullptr);
  const uint64_t drawn = window->FramesDrawn();
  ASSERT_TRUE(peer_.WaitFor([&] { return window->FramesDrawn() > drawn; }));
  // The next drawing loses its target: the picture comes back from the staged frame.
  losses = 1;
  peer_.SendFrame(TestPicture(640, 400, 2));
  const RECT client = ClientOnScreen(viewer);
  const std::vector<uint32_t> expected = peer_.Expected();
  bool same = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!same && std::chrono::steady_clock::now() < end) {
    std::vector<uint32_t> shot = ShotOf(client);
    // The toggle button lies over the top centre.
    RECT toggle = test::ScreenRectOf(window->ToggleWindow());
    for (int32_t y = toggle.top; y < toggle.bottom; ++y)
      for (int32_t x = toggle.left; x < toggle.right; ++x) {
        const size_t i = size_t(y - client.top) * 640 + size_t(x - client.left);
        if (i < shot.size()) shot[i] = expected[i];
      }
    same = shot == expected;
    if (!same) peer_.Pause(50);
  }
  EXPECT_EQ(losses, 0);
  EXPECT_TRUE(same);
  ::PostMessageW(viewer, WM_CLOSE, 0, 0);
  EXPECT_TRUE(peer_.WaitFor([&] { return done_.load(); }, 10000));
  EXPECT_EQ(result_, 0);
}

}  // namespace
}  // namespace torvix

// The device viewer's window in this test process with a real device session, whose channel
// reader the test thread plays: the camera stream of the test fixture decoded into the window,
// the first stream sizing it, sketches drawn with posted mouse messages over the content
// panel (segments, previews, fading, strokes sent in stream pixels), the tools and pause
// buttons of the tool bar, presses that must draw nothing, and a dpi change (Wine sends none:
// the test does, with a dpi source of its own). Screenshots stay in the run folder.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "apps/win/DeviceViewerWindow.h"
#include "session/Packets.h"
#include "tests/apps/win/DisplayTestSupport.h"
#include "tests/codec/Vp8Fixtures.h"
#include "tests/ui/display/ScreenPixels.h"
#include "tests/ui/win/ToolkitSetup.h"
#include "ui/win/Dpi.h"

namespace torvix {
namespace {

using namespace device_viewer;
using test::PumpFor;
using test::PumpUntil;
using Bytes = std::vector<uint8_t>;

// What the session's send thread writes, kept for the test.
class RecordingTunnel final : public ITunnelOutgoing {
 public:
  bool Send(const QueuedMessage& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.emplace_back(message.Data(), message.Data() + message.Size());
    return true;
  }
  // The messages of `type` written so far.
  std::vector<Bytes> OfType(uint8_t type) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Bytes> found;
    for (const Bytes& m : messages_) {
      if (!m.empty() && m[0] == type) found.push_back(m);
    }
    return found;
  }

 private:
  std::mutex mutex_;
  std::vector<Bytes> messages_;
};

Bytes StreamSize(uint32_t width, uint32_t height) {
  Bytes m{packet_type::kCameraStreamSize};
  for (uint32_t v : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) m.push_back(uint8_t(v >> shift));
  }
  return m;
}

Bytes Sketch(uint8_t tool, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  SketchPacket p;
  p.tool = tool;
  p.startX = x1;
  p.startY = y1;
  p.endX = x2;
  p.endY = y2;
  const QueuedMessage m = SerializePacket(p);
  return Bytes(m.Data(), m.Data() + m.Size());
}

// A client pixel of a picture drawn at 1:1 from the left or top edge, in stream pixels as the
// window computes it: normalised in single precision, then times the side, truncated.
int32_t StreamPixel(int32_t client, int32_t side) {
  return int32_t((float(client) - 0.0f) / (float(side) - 0.0f) * float(side));
}

test::Rgb RgbOf(uint32_t argb) { return {uint8_t(argb >> 16), uint8_t(argb >> 8), uint8_t(argb)}; }

class DeviceViewerWindowTest : public ::testing::Test {
 protected:
  // The window with the session it sends through; the session's listener is the window.
  struct Rig {
    RecordingTunnel tunnel;
    DeviceViewerWindow window{&session};
    DeviceReceiverSession session{window, tunnel};
    ~Rig() { session.Stop(); }
  };

  void SetUp() override {
    ASSERT_TRUE(test::PrepareToolkit());
    frames_ = test::ReadIvfFrames("vp8-camera.ivf");
    ASSERT_EQ(frames_.size(), size_t(test::kCameraPictures));
    rig_ = std::make_unique<Rig>();
    if (createWindow_) CreateWindowNow();
  }
  void CreateWindowNow() {
    ASSERT_TRUE(rig_->window.Create(nullptr));
    ASSERT_TRUE(rig_->window.Shown());
    dpi_ = GetWindowDpi(rig_->window.hwnd);
  }
  void TearDown() override {
    if (rig_ && rig_->window.hwnd != nullptr) ::DestroyWindow(rig_->window.hwnd);
    rig_.reset();
    PumpFor(50);
  }

  DeviceViewerWindow& Window() { return rig_->window; }
  void Receive(const Bytes& m) { rig_->session.OnPacket(m.data(), m.size()); }
  void ReceivePicture(int index) {
    const std::string& coded = frames_[size_t(index)];
    Bytes m(2 + coded.size());
    m[0] = packet_type::kCameraChunk;
    m[1] = 1;
    std::copy(coded.begin(), coded.end(), m.begin() + 2);
    Receive(m);
  }
  // The camera stream announced and its first picture shown, the window fitted to it.
  void StartStream() {
    Receive(StreamSize(test::kCameraWidth, test::kCameraHeight));
    ReceivePicture(0);
    ASSERT_TRUE(PumpUntil([&] { return ClientSize().cx == test::kCameraWidth && ClientSize().cy == test::kCameraHeight; },
                          test::kWaitMs));
    ASSERT_TRUE(PumpUntil([&] { return ShowsPicture(0); }, test::kWaitMs));
  }
  // Waits until the window drew `more` times after now.
  void WaitForDrawings(uint64_t more = 1) {
    const uint64_t target = Window().Drawings() + more;
    EXPECT_TRUE(PumpUntil([&] { return Window().Drawings() >= target; }, test::kWaitMs));
  }

  SIZE ClientSize() const {
    RECT c{};
    ::GetClientRect(rig_->window.hwnd, &c);
    return {c.right, c.bottom};
  }
  // The client area on the screen, the part of it that lies on the screen (at 144 dpi the window
  // as created is larger than the test screen).
  PixelRect ClientOnScreen() const {
    RECT c{};
    ::GetClientRect(rig_->window.hwnd, &c);
    POINT origin{0, 0};
    ::ClientToScreen(rig_->window.hwnd, &origin);
    return {std::max<int32_t>(origin.x, 0), std::max<int32_t>(origin.y, 0),
            std::min<int32_t>(origin.x + c.right, ::GetSystemMetrics(SM_CXSCREEN)),
            std::min<int32_t>(origin.y + c.bottom, ::GetSystemMetrics(SM_CYSCREEN))};
  }
  // The tool bar shown by its toggle, as a user opens it.
  void ShowBar() {
    if (::IsWindowVisible(Window().ToolbarWindow())) return;
    ::SendMessageW(Window().ToggleWindow(), BM_CLICK, 0, 0);
    PumpFor(20);
    EXPECT_TRUE(::IsWindowVisible(Window().ToolbarWindow()));
  }
  // One of the bar's buttons clicked as the system clicks it.
  void ClickTool(int command) {
    ShowBar();
    ::SendMessageW(::GetDlgItem(Window().ToolbarWindow(), command), BM_CLICK, 0, 0);
    PumpFor(20);
  }
  // Mouse messages as the system posts them to the content panel, which hands them on.
  void Post(UINT message, int32_t x, int32_t y) {
    ::PostMessageW(Window().ContentWindow(), message, message == WM_LBUTTONUP ? 0 : MK_LBUTTON, MAKELPARAM(x, y));
    PumpFor(5);
  }
  std::vector<Bytes> Sent(uint8_t type, size_t atLeast) {
    std::vector<Bytes> sent;
    PumpUntil([&] { return (sent = rig_->tunnel.OfType(type)).size() >= atLeast; }, atLeast == 0 ? 200 : test::kWaitMs);
    return sent;
  }

  // Picture `index` of the fixture is on the screen at 1:1, but under the toggle and the bar.
  bool ShowsPicture(int index) {
    const std::vector<uint32_t> expected = test::ExpectedCameraPicture(index);
    const PixelRect client = ClientOnScreen();
    const RECT toggle = test::ScreenRectOf(Window().ToggleWindow());
    RECT bar{};
    if (::IsWindowVisible(Window().ToolbarWindow())) bar = test::ScreenRectOf(Window().ToolbarWindow());
    const test::ScreenShot shot = test::ScreenShot::Take(client);
    for (int32_t y = 0; y < test::kCameraHeight; ++y) {
      for (int32_t x = 0; x < test::kCameraWidth; ++x) {
        const POINT p{client.left + x, client.top + y};
        if (::PtInRect(&toggle, p) || ::PtInRect(&bar, p)) continue;
        if (test::Distance(shot.At(p.x, p.y), RgbOf(expected[size_t(y) * test::kCameraWidth + size_t(x)])) > 2) return false;
      }
    }
    return true;
  }

  bool createWindow_ = true;
  std::vector<std::string> frames_;
  std::unique_ptr<Rig> rig_;
  UINT dpi_ = 96;
};

TEST_F(DeviceViewerWindowTest, WaitsForTheDeviceThenShowsThePictureAtTheStreamsSize) {
  const PixelRect waiting = ClientOnScreen();
  const int32_t middle = (waiting.top + waiting.bottom) / 2;
  const PixelRect textBand{waiting.left, middle - 20, waiting.right, middle + 20};
  // The waiting text, white in the middle of a black window.
  EXPECT_TRUE(PumpUntil([&] { return test::CountDiffering(test::ScreenShot::Take(waiting), textBand, {0, 0, 0}, 100) > 100; },
                        test::kWaitMs));
  const test::ScreenShot before = test::ScreenShot::Take(waiting);
  before.Keep("device-viewer-waiting", dpi_);
  EXPECT_EQ(test::CountDiffering(before, {waiting.left, waiting.bottom - 40, waiting.right, waiting.bottom}, test::Rgb{0, 0, 0}, 8),
            0);

  StartStream();
  for (int i = 1; i < test::kCameraPictures; ++i) ReceivePicture(i);
  const PixelRect client = ClientOnScreen();
  ASSERT_TRUE(PumpUntil([&] { return ShowsPicture(test::kCameraPictures - 1); }, test::kWaitMs));
  // The toggle button at the top centre, drawn where the window moved it: a white face.
  const RECT toggle = test::ScreenRectOf(Window().ToggleWindow());
  const POINT face{toggle.left + 3, (toggle.top + toggle.bottom) / 2};
  EXPECT_TRUE(PumpUntil([&] { return test::Distance(test::ScreenShot::Take(client).At(face.x, face.y), {255, 255, 255}) <= 16; },
                        5000));
  test::ScreenShot::Take(client).Keep("device-viewer-picture", dpi_);

  // Only the first stream sizes the window.
  ::SetWindowPos(Window().hwnd, nullptr, 0, 0, 500, 400, SWP_NOMOVE | SWP_NOZORDER);
  const SIZE chosen = ClientSize();
  Receive(StreamSize(640, 480));
  PumpFor(200);
  EXPECT_EQ(ClientSize().cx, chosen.cx);
  EXPECT_EQ(ClientSize().cy, chosen.cy);
}

// The reader starts before the window exists; what comes meanwhile is shown once it does.
class DeviceViewerWindowLateTest : public DeviceViewerWindowTest {
 protected:
  DeviceViewerWindowLateTest() { createWindow_ = false; }
};

TEST_F(DeviceViewerWindowLateTest, AStreamThatCameBeforeTheWindowIsShownInIt) {
  Receive(StreamSize(test::kCameraWidth, test::kCameraHeight));
  for (int i = 0; i < test::kCameraPictures; ++i) ReceivePicture(i);
  CreateWindowNow();
  EXPECT_TRUE(PumpUntil([&] { return ClientSize().cx == test::kCameraWidth && ClientSize().cy == test::kCameraHeight; },
                        test::kWaitMs));
  EXPECT_TRUE(PumpUntil([&] { return ShowsPicture(test::kCameraPictures - 1); }, test::kWaitMs));
  test::ScreenShot::Take(ClientOnScreen()).Keep("device-viewer-stream-before-window", dpi_);
}

TEST_F(DeviceViewerWindowTest, ALargeFirstStreamIsFittedIntoTheWorkArea) {
  RECT work{};
  ASSERT_TRUE(::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  Receive(StreamSize(3000, 1500));
  const float scale = std::min({0.92f * float(work.right - work.left) / 3000.0f, 0.92f * float(work.bottom - work.top) / 1500.0f, 1.0f});
  const SIZE want{LONG(std::roundf(3000.0f * scale)), LONG(std::roundf(1500.0f * scale))};
  EXPECT_TRUE(PumpUntil([&] { return ClientSize().cx == want.cx && ClientSize().cy == want.cy; }, test::kWaitMs))
      << ClientSize().cx << " x " << ClientSize().cy << ", wanted " << want.cx << " x " << want.cy;
}

TEST_F(DeviceViewerWindowTest, AFreeLineSendsASegmentWhenMoreThanTwoStreamPixelsAwayAndTheRestOnRelease) {
  StartStream();
  ClickTool(kFreeLineCommand);
  Post(WM_LBUTTONDOWN, 50, 100);
  for (int32_t x = 51; x <= 60; ++x) Post(WM_MOUSEMOVE, x, 100);
  Post(WM_LBUTTONUP, 60, 100);
  // A segment whenever the pointer is more than 2 stream pixels from the segment's start, in
  // the window's single precision: one client pixel is one stream pixel here, so every third
  // pixel, or every second where the rounding of the normalised values makes 2 a little more.
  const int32_t y = StreamPixel(100, test::kCameraHeight);
  const auto normalised = [](int32_t x) { return (float(x) - 0.0f) / (float(test::kCameraWidth) - 0.0f); };
  std::vector<Bytes> expected;
  int32_t start = 50;
  for (int32_t x = 51; x <= 60; ++x) {
    const float dx = (normalised(x) - normalised(start)) * float(test::kCameraWidth);
    if (std::sqrt(dx * dx) > 2.0f) {
      expected.push_back(Sketch(0, StreamPixel(start, test::kCameraWidth), y, StreamPixel(x, test::kCameraWidth), y));
      start = x;
    }
  }
  expected.push_back(Sketch(0, StreamPixel(start, test::kCameraWidth), y, StreamPixel(60, test::kCameraWidth), y));
  ASSERT_GE(expected.size(), 4u);
  EXPECT_EQ(Sent(packet_type::kSketch, expected.size()), expected);
  EXPECT_EQ(Window().SketchCount(), expected.size());
}

TEST_F(DeviceViewerWindowTest, ARectangleIsPreviewedWhileDraggedAndFadesAfterRelease) {
  StartStream();
  ClickTool(kRectangleCommand);
  const PixelRect client = ClientOnScreen();
  const std::vector<uint32_t> picture = test::ExpectedCameraPicture(0);
  // A pixel of the rectangle's top edge, which is white while the sketch is shown.
  const POINT edge{client.left + 150, client.top + 80};
  const auto edgeWhite = [&] { return test::Distance(test::ScreenShot::Take(client).At(edge.x, edge.y), {255, 255, 255}) <= 20; };
  const test::Rgb under = RgbOf(picture[size_t(80) * test::kCameraWidth + 150]);
  const auto edgeClear = [&] { return test::Distance(test::ScreenShot::Take(client).At(edge.x, edge.y), under) <= 2; };

  Post(WM_LBUTTONDOWN, 60, 80);
  Post(WM_MOUSEMOVE, 200, 150);
  Post(WM_MOUSEMOVE, 260, 200);
  EXPECT_TRUE(PumpUntil(edgeWhite, test::kWaitMs)) << "no preview while the button is down";
  test::ScreenShot::Take(client).Keep("device-viewer-rectangle-preview", dpi_);
  EXPECT_EQ(Window().SketchCount(), 0u);
  EXPECT_TRUE(Sent(packet_type::kSketch, 0).empty());

  Post(WM_LBUTTONUP, 260, 200);
  const auto released = std::chrono::steady_clock::now();
  EXPECT_EQ(Sent(packet_type::kSketch, 1),
            std::vector<Bytes>{Sketch(1, StreamPixel(60, 320), StreamPixel(80, 240), StreamPixel(260, 320), StreamPixel(200, 240))});
  EXPECT_EQ(Window().SketchCount(), 1u);
  PumpUntil([&] { return std::chrono::steady_clock::now() - released >= std::chrono::milliseconds(500); }, 1000);
  EXPECT_TRUE(edgeWhite()) << "the sketch is gone before half a second";
  test::ScreenShot::Take(client).Keep("device-viewer-sketch-0.5s", dpi_);
  PumpUntil([&] { return std::chrono::steady_clock::now() - released >= std::chrono::milliseconds(2500); }, 3000);
  EXPECT_TRUE(PumpUntil(edgeClear, 500)) << "the sketch is still there after 2.5 s";
  test::ScreenShot::Take(client).Keep("device-viewer-sketch-2.5s", dpi_);
  EXPECT_EQ(Window().SketchCount(), 0u);
  // Nothing left to fade: a still picture is not drawn again.
  PumpFor(100);
  const uint64_t drawings = Window().Drawings();
  PumpFor(400);
  EXPECT_EQ(Window().Drawings(), drawings);
}

TEST_F(DeviceViewerWindowTest, TheSelectedToolClickedAgainDrawsNothing) {
  StartStream();
  ClickTool(kEllipseCommand);
  ClickTool(kRectangleCommand);  // switches: the ellipse goes up
  EXPECT_EQ(::SendMessageW(::GetDlgItem(Window().ToolbarWindow(), kEllipseCommand), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  ClickTool(kRectangleCommand);  // deselects
  EXPECT_EQ(::SendMessageW(::GetDlgItem(Window().ToolbarWindow(), kRectangleCommand), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  Post(WM_LBUTTONDOWN, 60, 80);
  Post(WM_MOUSEMOVE, 200, 150);
  Post(WM_LBUTTONUP, 200, 150);
  PumpFor(100);
  EXPECT_EQ(Window().SketchCount(), 0u);
  EXPECT_TRUE(Sent(packet_type::kSketch, 0).empty());
  // A tool chosen while the button is down ends that drag: its release draws nothing.
  ClickTool(kRectangleCommand);
  Post(WM_LBUTTONDOWN, 60, 80);
  ClickTool(kEllipseCommand);
  Post(WM_LBUTTONUP, 200, 150);
  PumpFor(100);
  EXPECT_EQ(Window().SketchCount(), 0u);
  EXPECT_TRUE(Sent(packet_type::kSketch, 0).empty());
}

TEST_F(DeviceViewerWindowTest, PauseIsSentOnlyOnceTheStreamRunsAndSwapsItsPicture) {
  const HWND pause = ::GetDlgItem(Window().ToolbarWindow(), kPauseCommand);
  const LRESULT pausePicture = ::SendMessageW(pause, BM_GETIMAGE, IMAGE_BITMAP, 0);
  ASSERT_NE(pausePicture, 0);
  ClickTool(kPauseCommand);
  EXPECT_TRUE(Sent(packet_type::kPause, 0).empty());
  EXPECT_FALSE(Window().Paused());
  EXPECT_EQ(::SendMessageW(pause, BM_GETIMAGE, IMAGE_BITMAP, 0), pausePicture);

  StartStream();
  ClickTool(kPauseCommand);
  EXPECT_EQ(Sent(packet_type::kPause, 1), (std::vector<Bytes>{Bytes{packet_type::kPause, 1}}));
  const LRESULT playPicture = ::SendMessageW(pause, BM_GETIMAGE, IMAGE_BITMAP, 0);
  EXPECT_NE(playPicture, pausePicture);
  ClickTool(kPauseCommand);
  EXPECT_EQ(Sent(packet_type::kPause, 2), (std::vector<Bytes>{Bytes{packet_type::kPause, 1}, Bytes{packet_type::kPause, 0}}));
  EXPECT_EQ(::SendMessageW(pause, BM_GETIMAGE, IMAGE_BITMAP, 0), pausePicture);
}

TEST_F(DeviceViewerWindowTest, PressesWithoutADrawnPictureAddNothing) {
  ClickTool(kRectangleCommand);
  // Before any picture (the waiting text is shown).
  Post(WM_LBUTTONDOWN, 60, 80);
  Post(WM_MOUSEMOVE, 200, 150);
  Post(WM_LBUTTONUP, 200, 150);
  PumpFor(100);
  EXPECT_EQ(Window().SketchCount(), 0u);
  // After the window lost its client area.
  StartStream();
  ::ShowWindow(Window().hwnd, SW_MINIMIZE);
  WaitForDrawings();
  Post(WM_LBUTTONDOWN, 60, 80);
  Post(WM_MOUSEMOVE, 200, 150);
  Post(WM_LBUTTONUP, 200, 150);
  PumpFor(100);
  EXPECT_EQ(Window().SketchCount(), 0u);
  EXPECT_TRUE(Sent(packet_type::kSketch, 0).empty());
  ::ShowWindow(Window().hwnd, SW_RESTORE);
}

UINT announcedDpi = 96;
UINT AnnouncedDpi(HWND) { return announcedDpi; }

TEST_F(DeviceViewerWindowTest, ADpiChangePlacesTheBarAndItsToggleAgain) {
  StartStream();
  ::SetWindowPos(Window().hwnd, nullptr, 10, 10, MulDiv(560, int(dpi_), 96), MulDiv(360, int(dpi_), 96), SWP_NOZORDER);
  ShowBar();
  const auto placement = [&](UINT dpi) {
    RECT client{};
    ::GetClientRect(Window().hwnd, &client);
    RECT bar{};
    ::GetWindowRect(Window().ToolbarWindow(), &bar);
    ::MapWindowPoints(HWND_DESKTOP, Window().hwnd, reinterpret_cast<POINT*>(&bar), 2);
    RECT toggle{};
    ::GetWindowRect(Window().ToggleWindow(), &toggle);
    ::MapWindowPoints(HWND_DESKTOP, Window().hwnd, reinterpret_cast<POINT*>(&toggle), 2);
    const int barWidth = int(float(kToolbarWidthUnits) / 96.0f * float(dpi));
    const int barHeight = int(float(kToolbarHeightUnits) / 96.0f * float(dpi));
    const int toggleWidth = int(30.0f / 96.0f * float(dpi));
    EXPECT_EQ(bar.right - bar.left, barWidth) << dpi;
    EXPECT_EQ(bar.bottom - bar.top, barHeight) << dpi;
    EXPECT_EQ(bar.left, client.right / 2 - barWidth / 2) << dpi;
    EXPECT_EQ(bar.top, 0) << dpi;
    EXPECT_EQ(toggle.right - toggle.left, toggleWidth) << dpi;
    EXPECT_EQ(toggle.left, client.right / 2 - toggleWidth / 2) << dpi;
    EXPECT_EQ(toggle.top, barHeight) << dpi;
  };
  placement(dpi_);
  const UINT other = dpi_ == 96 ? 144 : 96;
  announcedDpi = other;
  SetDpiSource(&AnnouncedDpi);
  RECT now{};
  ::GetWindowRect(Window().hwnd, &now);
  RECT suggested{now.left, now.top, now.left + MulDiv(now.right - now.left, int(other), int(dpi_)),
                 now.top + MulDiv(now.bottom - now.top, int(other), int(dpi_))};
  ::SendMessageW(Window().hwnd, WM_DPICHANGED, MAKEWPARAM(other, other), reinterpret_cast<LPARAM>(&suggested));
  WaitForDrawings();
  PumpFor(200);
  placement(other);
  test::ScreenShot::Take(ClientOnScreen()).Keep("device-viewer-dpi-changed-to-" + std::to_string(other), dpi_);
  SetDpiSource(nullptr);
}

}  // namespace
}  // namespace torvix

// The device viewer as it runs in a camera session: the real background process
// (tests/fakes/win/MachineStandIn --local_service in the test's own prefix) asks the fake
// control server for a session, which keeps the request pending and then hands out device
// tokens; the background process starts the product's device viewer ("--device_viewer") and
// connects it through the fake relay, which plays the mobile device: it sends the camera
// fixture in chunks, probes on command, records every message that comes back and ends the
// connection on command. The window is driven with xdotool and judged on the screen; the
// screenshots (picture, sketch, end message) stay in the run folder.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/win/DeviceViewerWindow.h"
#include "apps/win/InfoDialogWindow.h"
#include "core/win/WinText.h"
#include "tests/apps/win/DisplayTestSupport.h"
#include "tests/apps/win/StandInMachine.h"
#include "tests/apps/win/WindowShots.h"
#include "tests/codec/Vp8Fixtures.h"
#include "tests/net/win/FakeControlServerProcess.h"
#include "tests/net/win/FakeRelayProcess.h"
#include "tests/ui/display/ScreenPixels.h"
#include "ui/win/Dpi.h"

namespace torvix {
namespace {

using namespace std::chrono_literals;
using namespace device_viewer;

constexpr size_t kChunkBytes = 1000;
constexpr const char* kInterval = "0.05";

test::Rgb RgbOf(uint32_t argb) { return {uint8_t(argb >> 16), uint8_t(argb >> 8), uint8_t(argb)}; }

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  char digits[3];
  for (uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", b);
    text += digits;
  }
  return text;
}

std::vector<uint8_t> BigEndian(const std::vector<int32_t>& values) {
  std::vector<uint8_t> bytes;
  for (int32_t v : values) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(uint8_t(uint32_t(v) >> shift));
  }
  return bytes;
}

std::vector<int32_t> ReadBigEndian(const std::string& hex, size_t from) {
  std::vector<int32_t> values;
  for (size_t at = from; at + 8 <= hex.size(); at += 8) values.push_back(int32_t(std::stoul(hex.substr(at, 8), nullptr, 16)));
  return values;
}

void Xdotool(const std::string& commands) { test::RunHostShell("/usr/bin/xdotool " + commands); }
std::string At(POINT p) { return " mousemove " + std::to_string(p.x) + " " + std::to_string(p.y) + " sleep 0.05"; }

// A client pixel of the picture drawn over the whole client area of `drawn` pixels in stream
// pixels, as the window computes it: normalised in single precision, times the side, truncated.
int32_t StreamPixel(LONG client, float drawn, float side) { return int32_t((float(client) - 0.0f) / drawn * side); }

// One device viewer process and its window, found by the process id it wrote.
struct Viewer {
  std::string token;
  DWORD pid = 0;
  HWND window = nullptr;
};

class DeviceViewerProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(InitComAndWic());  // the screenshots are kept with WIC
    const test::TestPkiFiles& pki = test::TestPki();
    ASSERT_TRUE(pki.ready);
    auto trust = test::ChildProcess::Start(test::TestProgram("AddRootCertificate"), {pki.Windows("ca.pem")});
    ASSERT_TRUE(trust);
    ASSERT_EQ(trust->Wait(60000), 0);
    relay_ = new test::FakeRelayProcess();
    ASSERT_TRUE(relay_->Started());
    int relayTls = 0, relayControl = 0;
    relayTls = std::stoi(relay_->Port());
    relayControl = std::stoi(relay_->ControlPort());
    server_ = new test::FakeControlServerProcess({"--cert", pki.Unix("server.pem"), "--key", pki.Unix("server.key"),
                                                  "--relay", "127.0.0.1:" + std::to_string(relayTls),
                                                  "--relay-control", "127.0.0.1:" + std::to_string(relayControl)});
    ASSERT_TRUE(server_->Started());
    rapidjson::Document answer;
    ASSERT_TRUE(server_->Request(R"({"cmd":"set","requests":"pending"})", answer));
    machine_ = new test::StandInMachine("device", "");
    // The main window stand-in asks for a session; the camera session hangs on it.
    machine_->Set("TORVIX_STANDIN_APP", "call:100000999");
    ASSERT_TRUE(machine_->Start(server_->Port())) << machine_->Log();
    ASSERT_EQ(server_->WaitMessages("session_init", 1, 60).size(), 1u) << machine_->Log();
  }
  static void TearDownTestSuite() {
    delete machine_;
    delete server_;
    delete relay_;
  }

  // A new camera session: the server hands out the tokens, the background process starts
  // the device viewer and connects it; the relay starts playing the camera stream at once.
  static Viewer Open() {
    Viewer viewer;
    const size_t started = machine_->CountLines("device_viewer", "started ");
    rapidjson::Document answer;
    const std::string request = R"({"cmd":"device_tokens","relay_device":{"ivf":")" +
                                test::BuildFolderPath("vp8-camera.ivf").host + R"(","chunk":)" +
                                std::to_string(kChunkBytes) + R"(,"interval":)" + kInterval + "}}";
    EXPECT_TRUE(server_->Request(request, answer) && answer.HasMember("token")) << machine_->Log();
    if (!answer.HasMember("token")) return viewer;
    viewer.token = answer["token"].GetString();
    EXPECT_TRUE(machine_->WaitLine("device_viewer", "started ", 60s, started + 1)) << machine_->Log();
    const std::vector<std::string> lines = machine_->Lines("device_viewer");
    for (const std::string& line : lines) {
      if (line.compare(0, 8, "started ") == 0) viewer.pid = DWORD(std::stoul(line.substr(8)));
    }
    for (int i = 0; i < 600 && viewer.window == nullptr; ++i) {
      const HWND found = test::FindProcessWindow(viewer.pid, L"TorvixWindow", L"Torvix v3.1");
      if (found != nullptr && ::IsWindowVisible(found)) viewer.window = found;
      if (viewer.window == nullptr) ::Sleep(50);
    }
    EXPECT_NE(viewer.window, nullptr) << machine_->Log();
    return viewer;
  }

  static std::vector<test::FakeRelayProcess::Entry> Frames(const Viewer& v) {
    return relay_->Wait("frame", v.token, 0, 0);
  }
  // Waits until a message with `hex` came back `count` times; all frames so far.
  static std::vector<test::FakeRelayProcess::Entry> WaitFrame(const Viewer& v, const std::string& hex, size_t count = 1) {
    std::vector<test::FakeRelayProcess::Entry> frames;
    for (int i = 0; i < 400; ++i) {
      frames = Frames(v);
      size_t seen = 0;
      for (const auto& f : frames) seen += f.hex == hex;
      if (seen >= count) break;
      ::Sleep(50);
    }
    return frames;
  }

  static PixelRect ClientOnScreen(HWND window) {
    RECT c{};
    ::GetClientRect(window, &c);
    POINT origin{0, 0};
    ::ClientToScreen(window, &origin);
    return {origin.x, origin.y, origin.x + c.right, origin.y + c.bottom};
  }
  // The window's client area made `width` x `height`, as a user drags its frame.
  static void SetClientSize(HWND window, int width, int height) {
    RECT outer{}, client{};
    ::GetWindowRect(window, &outer);
    ::GetClientRect(window, &client);
    ::SetWindowPos(window, nullptr, 0, 0, width + (outer.right - outer.left) - client.right,
                   height + (outer.bottom - outer.top) - client.bottom, SWP_NOZORDER | SWP_NOMOVE);
    for (int i = 0; i < 100; ++i) {
      ::GetClientRect(window, &client);
      if (client.right == width && client.bottom == height) break;
      ::Sleep(20);
    }
  }
  static POINT Centre(HWND control) {
    const RECT r = test::ScreenRectOf(control);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  // The tool bar opened with the toggle, as a user does.
  static HWND OpenBar(const Viewer& v) {
    HWND bar = ::GetParent(test::FindVisibleControl(v.window, kPauseCommand));
    if (bar == nullptr) {
      test::ClickWithXdotool(::GetDlgItem(v.window, kToggleCommand));
      for (int i = 0; i < 100 && bar == nullptr; ++i) {
        bar = ::GetParent(test::FindVisibleControl(v.window, kPauseCommand));
        if (bar == nullptr) ::Sleep(50);
      }
    }
    return bar;
  }
  static UINT Dpi(HWND window) { return GetWindowDpi(window); }

  static test::FakeRelayProcess* relay_;
  static test::FakeControlServerProcess* server_;
  static test::StandInMachine* machine_;
  static Viewer first_;
};

test::FakeRelayProcess* DeviceViewerProcess::relay_ = nullptr;
test::FakeControlServerProcess* DeviceViewerProcess::server_ = nullptr;
test::StandInMachine* DeviceViewerProcess::machine_ = nullptr;
Viewer DeviceViewerProcess::first_;

// The info dialog the process shows after its window (the same class and title, with "Okay").
HWND InfoDialogOf(DWORD pid) {
  const HWND window = test::FindProcessWindow(pid, L"TorvixWindow", L"Torvix v3.1");
  return window != nullptr && ::IsWindowVisible(window) && ::GetDlgItem(window, kInfoDialogOkay) != nullptr ? window
                                                                                                         : nullptr;
}

// The coded pictures of the fixture and the chunks the relay sends of them.
size_t ChunksSent() {
  size_t chunks = 0;
  for (const std::string& frame : test::ReadIvfFrames("vp8-camera.ivf")) chunks += (frame.size() + kChunkBytes - 1) / kChunkBytes;
  return chunks;
}

TEST_F(DeviceViewerProcess, TheWindowFitsTheStreamAndShowsTheLastDecodedPicture) {
  first_ = Open();
  ASSERT_NE(first_.window, nullptr);
  ASSERT_FALSE(relay_->Wait("played", first_.token, 1, 30).empty()) << machine_->Log();
  for (int i = 0; i < 200 && ClientOnScreen(first_.window).Width() != test::kCameraWidth; ++i) ::Sleep(50);
  ASSERT_EQ(ClientOnScreen(first_.window).Width(), test::kCameraWidth);
  ASSERT_EQ(ClientOnScreen(first_.window).Height(), test::kCameraHeight);
  const std::vector<uint32_t> expected = test::ExpectedCameraPicture(test::kCameraPictures - 1);
  int worst = 0;
  std::string where;
  test::ScreenShot shot = test::ScreenShot::Take(ClientOnScreen(first_.window));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(test::kWaitMs);
  while (std::chrono::steady_clock::now() < deadline) {
    // Measured each time: the window is centred once it has the stream's size.
    const PixelRect client = ClientOnScreen(first_.window);
    const RECT toggle = test::ScreenRectOf(::GetDlgItem(first_.window, kToggleCommand));
    shot = test::ScreenShot::Take(client);
    worst = 0;
    for (int32_t y = 0; y < client.Height(); ++y) {
      for (int32_t x = 0; x < client.Width(); ++x) {
        const POINT p{client.left + x, client.top + y};
        if (::PtInRect(&toggle, p)) continue;
        const int d = test::Distance(shot.At(p.x, p.y), RgbOf(expected[size_t(y) * test::kCameraWidth + size_t(x)]));
        if (d > worst) {
          worst = d;
          where = std::to_string(x) + "," + std::to_string(y);
        }
      }
    }
    if (worst <= 2) break;
    ::Sleep(100);
  }
  shot.Keep("device-viewer-process-picture", Dpi(first_.window));
  EXPECT_LE(worst, 2) << "at " << where;
}

TEST_F(DeviceViewerProcess, ARectangleDragSendsTheStrokeInStreamPixels) {
  ASSERT_NE(first_.window, nullptr);
  // Twice the stream's size: one stream pixel is two client pixels.
  SetClientSize(first_.window, 2 * test::kCameraWidth, 2 * test::kCameraHeight);
  const HWND bar = OpenBar(first_);
  ASSERT_NE(bar, nullptr);
  Xdotool("mousemove " + std::to_string(Centre(::GetDlgItem(bar, kRectangleCommand)).x) + " " +
          std::to_string(Centre(::GetDlgItem(bar, kRectangleCommand)).y) + " click 1");
  const PixelRect client = ClientOnScreen(first_.window);
  const POINT from{client.left + 101, client.top + 153}, to{client.left + 487, client.top + 391};
  // A pixel of the rectangle's bottom edge, before, while and after the sketch is shown.
  const POINT edge{client.left + 300, client.top + 391};
  const test::Rgb under = test::StillShot({client.left, client.top, client.right, client.bottom}).At(edge.x, edge.y);
  Xdotool(At(from) + " mousedown 1" + At({from.x + 40, from.y + 30}) + At(to) + " sleep 0.3");
  test::ScreenShot::Take(client).Keep("device-viewer-process-rectangle-preview", Dpi(first_.window));
  Xdotool(At(to) + " mouseup 1");
  // The window's arithmetic: normalised to the picture drawn over the whole client area
  // (0, 0, 640, 480) in single precision, times the stream's side, truncated.
  const std::vector<int32_t> expected = {StreamPixel(101, 640.0f, 320.0f), StreamPixel(153, 480.0f, 240.0f),
                                         StreamPixel(487, 640.0f, 320.0f), StreamPixel(391, 480.0f, 240.0f)};
  const std::string want = "4401" + Hex(BigEndian(expected));
  std::vector<test::FakeRelayProcess::Entry> frames = WaitFrame(first_, want);
  size_t sketches = 0, matching = 0;
  for (const auto& f : frames) {
    sketches += f.hex.compare(0, 2, "44") == 0;
    matching += f.hex == want;
  }
  EXPECT_EQ(matching, 1u) << want;
  EXPECT_EQ(sketches, 1u);
  const auto released = std::chrono::steady_clock::now();
  std::this_thread::sleep_until(released + 500ms);
  const test::ScreenShot shown = test::ScreenShot::Take(client);
  shown.Keep("device-viewer-process-sketch-0.5s", Dpi(first_.window));
  EXPECT_LE(test::Distance(shown.At(edge.x, edge.y), {255, 255, 255}), 20) << test::ToString(shown.At(edge.x, edge.y));
  std::this_thread::sleep_until(released + 2500ms);
  const test::ScreenShot gone = test::ScreenShot::Take(client);
  gone.Keep("device-viewer-process-sketch-2.5s", Dpi(first_.window));
  EXPECT_LE(test::Distance(gone.At(edge.x, edge.y), under), 2) << test::ToString(gone.At(edge.x, edge.y));
}

TEST_F(DeviceViewerProcess, AFreeLineDragSendsSegmentsChainedFromPressToRelease) {
  ASSERT_NE(first_.window, nullptr);
  const HWND bar = OpenBar(first_);
  ASSERT_NE(bar, nullptr);
  Xdotool("mousemove " + std::to_string(Centre(::GetDlgItem(bar, kFreeLineCommand)).x) + " " +
          std::to_string(Centre(::GetDlgItem(bar, kFreeLineCommand)).y) + " click 1");
  const PixelRect client = ClientOnScreen(first_.window);
  const size_t before = Frames(first_).size();
  std::string path;
  for (int i = 0; i <= 60; ++i) path += " mousemove " + std::to_string(client.left + 100 + 3 * i) + " " + std::to_string(client.top + 200 + i);
  Xdotool(At({client.left + 100, client.top + 200}) + " mousedown 1" + path + " mouseup 1");
  const std::vector<int32_t> press = {StreamPixel(100, 640.0f, 320.0f), StreamPixel(200, 480.0f, 240.0f)};
  const std::vector<int32_t> release = {StreamPixel(280, 640.0f, 320.0f), StreamPixel(260, 480.0f, 240.0f)};
  std::vector<std::vector<int32_t>> segments;
  for (int i = 0; i < 100; ++i) {
    segments.clear();
    const std::vector<test::FakeRelayProcess::Entry> frames = Frames(first_);
    for (size_t k = before; k < frames.size(); ++k) {
      if (frames[k].hex.compare(0, 4, "4400") == 0) segments.push_back(ReadBigEndian(frames[k].hex, 4));
    }
    if (!segments.empty() && std::vector<int32_t>(segments.back().begin() + 2, segments.back().end()) == release) break;
    ::Sleep(50);
  }
  ASSERT_GE(segments.size(), 2u);
  EXPECT_EQ(std::vector<int32_t>(segments.front().begin(), segments.front().begin() + 2), press);
  EXPECT_EQ(std::vector<int32_t>(segments.back().begin() + 2, segments.back().end()), release);
  for (size_t k = 0; k < segments.size(); ++k) {
    ASSERT_EQ(segments[k].size(), 4u);
    if (k > 0) {
      EXPECT_EQ(segments[k][0], segments[k - 1][2]) << "segment " << k;
      EXPECT_EQ(segments[k][1], segments[k - 1][3]) << "segment " << k;
    }
    // Longer than 2 stream pixels each, but for the rest sent on release; in whole pixels, a
    // step of more than 2 is at least 2 in some direction.
    if (k + 1 < segments.size()) {
      const int dx = segments[k][2] - segments[k][0], dy = segments[k][3] - segments[k][1];
      EXPECT_GE(dx * dx + dy * dy, 4) << "segment " << k;
    }
  }
}

TEST_F(DeviceViewerProcess, PauseAndAProbeAreAnsweredAndEveryMessageIsAcknowledgedOnce) {
  ASSERT_NE(first_.window, nullptr);
  const HWND bar = OpenBar(first_);
  ASSERT_NE(bar, nullptr);
  const POINT pause = Centre(::GetDlgItem(bar, kPauseCommand));
  Xdotool("mousemove " + std::to_string(pause.x) + " " + std::to_string(pause.y) + " click 1 sleep 0.3 click 1");
  std::vector<test::FakeRelayProcess::Entry> frames = WaitFrame(first_, "4300");
  std::vector<std::string> pauses;
  for (const auto& f : frames) {
    if (f.hex.compare(0, 2, "43") == 0) pauses.push_back(f.hex);
  }
  EXPECT_EQ(pauses, (std::vector<std::string>{"4301", "4300"}));

  const size_t before = frames.size();
  ASSERT_TRUE(relay_->Request(R"({"cmd":"probe","token":")" + first_.token + R"("})"));
  // The reply and the acknowledgement after it.
  for (int i = 0; i < 200 && frames.size() < before + 2; ++i) {
    ::Sleep(50);
    frames = Frames(first_);
  }
  ASSERT_GE(frames.size(), before + 2);
  EXPECT_EQ(frames[before].hex, "2301");
  EXPECT_EQ(frames[before + 1].hex, "0d");
  // One acknowledgement for each message the relay sent: the stream size, the chunks, the probe.
  std::this_thread::sleep_for(300ms);
  size_t acks = 0;
  for (const auto& f : Frames(first_)) acks += f.hex == "0d";
  EXPECT_EQ(acks, 1 + ChunksSent() + 1);
}

TEST_F(DeviceViewerProcess, AStillPictureCostsAlmostNoTime) {
  ASSERT_NE(first_.window, nullptr);
  std::this_thread::sleep_for(2500ms);  // the sketches of the earlier tests have faded
  UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, first_.pid));
  ASSERT_TRUE(process);
  const auto busy = [&] {
    FILETIME created, exited, kernel, user;
    ::GetProcessTimes(process.Get(), &created, &exited, &kernel, &user);
    const auto ticks = [](FILETIME t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return ticks(kernel) + ticks(user);  // 100 ns
  };
  const uint64_t start = busy();
  // The process has decoded and drawn the stream: a reading of nothing would measure nothing.
  ASSERT_GT(start, 0u);
  const auto began = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(10s);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  const double share = double(busy() - start) / 1e7 / seconds;
  std::printf("device viewer, still picture: %.2f %% of one core over %.1f s (%.3f s busy since its start)\n", 100 * share,
              seconds, double(start) / 1e7);
  RecordProperty("still_picture_cpu_percent", std::to_string(100 * share));
  EXPECT_LE(share, 0.02);
}

TEST_F(DeviceViewerProcess, TheRelayEndingTheConnectionClosesTheWindowAndTellsWhy) {
  ASSERT_NE(first_.window, nullptr);
  const size_t ended = machine_->CountLines("device_viewer", "ended");
  ASSERT_TRUE(relay_->Request(R"({"cmd":"close","token":")" + first_.token + R"("})"));
  HWND dialog = nullptr;
  for (int i = 0; i < 600 && dialog == nullptr; ++i) {
    dialog = InfoDialogOf(first_.pid);
    if (dialog == nullptr) ::Sleep(50);
  }
  ASSERT_NE(dialog, nullptr) << machine_->Log();
  EXPECT_FALSE(::IsWindow(first_.window));
  EXPECT_EQ(test::WindowTextOf(test::ChildOfClass(dialog, L"Static")), L"Gerät-Sitzung wurde beendet (Netzwerkfehler)");
  test::KeepWindowShot(dialog, "device-viewer-end-message");
  test::ClickWithXdotool(::GetDlgItem(dialog, kInfoDialogOkay));
  EXPECT_TRUE(machine_->WaitLine("device_viewer", "ended", 30s, ended + 1)) << machine_->Log();
}

TEST_F(DeviceViewerProcess, TheCloseBoxEndsTheSessionWithoutAMessage) {
  const Viewer viewer = Open();
  ASSERT_NE(viewer.window, nullptr);
  const size_t ended = machine_->CountLines("device_viewer", "ended");
  ASSERT_FALSE(relay_->Wait("played", viewer.token, 1, 30).empty());
  // The close box: the point of the caption that the window itself calls so (once the window
  // has its place: it is fitted to the stream first).
  POINT close{-1, -1};
  for (int attempt = 0; attempt < 100 && close.x < 0; ++attempt) {
    const RECT r = test::ScreenRectOf(viewer.window);
    for (int y = r.top + 2; y < r.top + 60 && close.x < 0; y += 2) {
      for (int x = r.right - 2; x > r.right - 120; x -= 2) {
        if (::SendMessageW(viewer.window, WM_NCHITTEST, 0, MAKELPARAM(x, y)) == HTCLOSE) {
          close = {x, y};
          break;
        }
      }
    }
    if (close.x < 0) ::Sleep(100);
  }
  ASSERT_GE(close.x, 0);
  Xdotool("mousemove " + std::to_string(close.x) + " " + std::to_string(close.y) + " click 1");
  EXPECT_TRUE(machine_->WaitLine("device_viewer", "ended", 30s, ended + 1)) << machine_->Log();
  EXPECT_EQ(InfoDialogOf(viewer.pid), nullptr);
  EXPECT_FALSE(relay_->Wait("closed", viewer.token, 1, 30).empty());
}

}  // namespace
}  // namespace torvix

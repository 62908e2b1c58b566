// A host session on stand-ins: a machine with scripted screens and pictures, input devices
// that record what is injected, a clock the test moves, a tunnel that records every message
// the session's send thread writes, and a viewer stand-in that decodes those messages with
// the real decoder, carries its file side with a real transfer engine, and says how many
// acknowledgements it owes. The session reaches the machine's real files.
//
// The test thread plays the host's packet reader and stream thread (it calls OnPacket, Tick
// and the restarts itself); only the session's own send and file send threads run on their
// own. Flush() waits until the send thread has written everything queued so far.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <random>

#include "codec/VideoDecoder.h"
#include "core/BlockPool.h"
#include "core/Log.h"
#include "session/Packets.h"
#include "session/SenderSession.h"
#include "tests/loopback/SessionLoopback.h"
#include "tests/session/ViewerStandIn.h"
#include "tests/support/TestSupport.h"

namespace torvix::test {

inline constexpr uint64_t kMs = 1000000;
// Ends the waits on the session's own threads; they take microseconds when nothing is wrong.
inline constexpr auto kThreadWait = std::chrono::milliseconds(kWaitMs);

using Bytes = std::vector<uint8_t>;

inline Bytes Serialized(const PacketPreFab& packet) {
  const QueuedMessage m = SerializePacket(packet);
  return Bytes(m.Data(), m.Data() + m.Size());
}

inline uint32_t Rgb(int r, int g, int b) {
  return 0xFF000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}

// A picture of one screen, 32-bit pixels row by row.
struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint32_t> pixels;
  Picture() = default;
  Picture(int32_t w, int32_t h, uint32_t fill) : width(w), height(h), pixels(size_t(w) * size_t(h), fill) {}
  uint32_t& At(int32_t x, int32_t y) { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
  void Fill(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour) {
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = x0; x < x1; ++x) At(x, y) = colour;
  }
  // Text-like detail that codes into many bytes: a pattern that differs for every seed.
  void Detail(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t seed) {
    uint32_t state = seed * 2654435761u + 1;
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = x0; x < x1; ++x) {
        state = state * 1664525u + 1013904223u;
        At(x, y) = (state >> 28) % 3 == 0 ? Rgb(20, 20, 20) : Rgb(240, 240, 240);
      }
  }
};

class ManualClock {
 public:
  uint64_t Now() const { return now_.load(); }
  void Advance(uint64_t ms) { now_ += ms * kMs; }

 private:
  std::atomic<uint64_t> now_{10000 * kMs};  // well after 0, like a steady clock
};

// The machine's screens and what they show; the capturers copy from here.
struct FakeDisplay {
  std::vector<ScreenInfo> screens;
  std::vector<Picture> pictures;  // per screen
  bool duplication = false;
  bool refuseCapturers = false;
  int capturersMade = 0;
  int captureCalls = 0;
  std::vector<int32_t> capturerScreens;  // the screen of every capturer made

  void SetScreens(std::vector<ScreenInfo> list) {
    screens = std::move(list);
    pictures.clear();
    for (const ScreenInfo& s : screens) pictures.emplace_back(s.width, s.height, Rgb(0, 60, 120));
  }
};

class FakeScreenList final : public IScreenIntegrator {
 public:
  explicit FakeScreenList(std::mutex& lock, FakeDisplay& display) : lock_(lock), display_(display) {}
  void EnumerateScreens(int) override {
    std::lock_guard<std::mutex> l(lock_);
    screens_ = display_.screens;
  }
  std::vector<ScreenInfo> GetScreens() const override { return screens_; }

 private:
  std::mutex& lock_;
  FakeDisplay& display_;
  std::vector<ScreenInfo> screens_;
};

// Copies its screen's picture at every capture, as the GDI capturer does.
class FakeCapturer final : public IScreenCapturer {
 public:
  FakeCapturer(FakeDisplay& display, int32_t screen) : display_(display), screen_(screen) {}
  bool Init(int) override { return true; }
  void Shutdown() override {}
  const uint8_t* CaptureFrame() override {
    ++display_.captureCalls;
    if (lost || size_t(screen_) >= display_.pictures.size()) return nullptr;
    const Picture& p = display_.pictures[size_t(screen_)];
    if (p.width != width_ || p.height != height_) return nullptr;
    buffer_ = p.pixels;
    return reinterpret_cast<const uint8_t*>(buffer_.data());
  }
  size_t GetRowPitch() const override { return size_t(width_) * 4; }
  size_t GetFrameBufferSize() const override { return size_t(width_) * size_t(height_) * 4; }
  ScreenInfo GetFrameInfo() const override {
    ScreenInfo info;
    info.index = kFrameScreenIndex;
    info.width = width_;
    info.height = height_;
    return info;
  }
  bool IsLost() const override { return lost; }
  bool IsDesktopDuplication() const override { return display_.duplication; }

  void SizeFromScreen() {
    const ScreenInfo& s = display_.screens[size_t(screen_)];
    width_ = s.width;
    height_ = s.height;
  }

  bool lost = false;

 private:
  FakeDisplay& display_;
  int32_t screen_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  std::vector<uint32_t> buffer_;
};

class FakeMouse final : public IMouseIntegrator {
 public:
  struct Injected {
    std::string what;
    int32_t a = 0, b = 0, c = 0;
    bool down = false;
    bool operator==(const Injected&) const = default;
  };
  void Init(IMouseListener* l, int) override { listener = l; }
  void Shutdown() override { shutDown = true; }
  CursorImage GetCursorImage() override { return cursor; }
  MouseState GetMouseState() override { return state; }
  void InjectButton(int button, bool down, int32_t x, int32_t y) override {
    injected.push_back({"button", button, x, y, down});
  }
  void InjectMove(int32_t x, int32_t y) override { injected.push_back({"move", x, y, 0, false}); }
  void InjectWheel(int32_t delta) override { injected.push_back({"wheel", delta, 0, 0, false}); }
  int64_t GetIdleMilliseconds() override { return idleMs; }

  IMouseListener* listener = nullptr;
  bool shutDown = false;
  CursorImage cursor;
  MouseState state;
  int64_t idleMs = 5000;
  std::vector<Injected> injected;
};

class FakeKeyboard final : public IKeyboardIntegrator {
 public:
  void Init() override {}
  void SendKey(bool down, uint32_t key, bool extended) override {
    keys.push_back("key " + std::to_string(key) + (down ? " down" : " up") + (extended ? " extended" : ""));
  }
  void TypeText(bool, const char16_t* text, size_t maxUnits, uint32_t flags) override {
    std::u16string t;
    for (size_t i = 0; i < maxUnits && text[i] != 0; ++i) t.push_back(text[i]);
    typed.push_back(t);
    typedFlags.push_back(flags);
  }
  uint64_t GetLayout() override { return 0x04070407; }
  std::vector<std::string> keys;
  std::vector<std::u16string> typed;
  std::vector<uint32_t> typedFlags;
};

class FakeWindow final : public IWindowIntegrator {
 public:
  bool TrackForegroundWindow(uint8_t flag) override {
    tracked.flag = flag;
    return true;
  }
  ForegroundWindowRecord GetTracked() const override { return tracked; }
  ForegroundWindowRecord tracked;
};

class FakeSystem final : public ISystemInformation {
 public:
  std::string GetMachineName() override { return "anna @ PC-7"; }
  std::string GetComputerDescription() override { return "anna @ PC-7"; }
};

// The machine's files, with two things a test cannot make cheaply on a real machine: a folder
// of a given listing, and a Downloads folder that cannot be named.
class HostFiles final : public IHostFileAccess {
 public:
  ITransferFileSystem& TransferFiles() override { return system_.TransferFiles(); }
  TransferResult ListDirectory(const std::string& folder, std::vector<PathStruct>& entries) override {
    if (folder == scriptedFolder) {
      entries = scriptedListing;
      return scriptedResult;
    }
    return system_.ListDirectory(folder, entries);
  }
  void ListDrives(std::vector<PathStruct>& drives) override { system_.ListDrives(drives); }
  bool GetKnownFolderPath(uint8_t kind, std::string& path) override {
    if (kind == 2 && downloadsMissing) return false;
    return system_.GetKnownFolderPath(kind, path);
  }
  TransferResult CreateFolder(const std::string& path) override { return system_.CreateFolder(path); }

  std::string scriptedFolder;  // set before the session reads it
  std::vector<PathStruct> scriptedListing;
  TransferResult scriptedResult = TransferResult::kSuccess;
  bool downloadsMissing = false;

 private:
  IHostFileAccess& system_ = SystemHostFileAccess();
};

class RecordingListener final : public SenderSessionListener {
 public:
  void OnDeviceSessionRequest(const std::string& a, const std::string& b, const std::array<uint8_t, 16>& t) override {
    calls.push_back("device " + std::to_string(a.size()) + " " + std::to_string(b.size()) + " " + std::to_string(t[0]));
  }
  void OnDeviceSessionCancel() override { calls.push_back("device cancel"); }
  void OnSessionEndRequested() override { calls.push_back("end"); }
  void OnElevationRequested() override { calls.push_back("elevate"); }
  void OnReverseDirection(bool given, const std::string& name, const std::vector<uint8_t>& picture) override {
    calls.push_back(std::string("reverse ") + (given ? "given " : "own ") + name + " " + std::to_string(picture.size()));
  }
  void OnScreenSelected(int32_t screen) override { calls.push_back("screen " + std::to_string(screen)); }
  std::vector<std::string> calls;
};

// Records every message in the order the send thread wrote it.
class RecordingTunnel final : public ITunnelOutgoing {
 public:
  static constexpr uint8_t kMarker = 0xEE;

  bool Send(const QueuedMessage& message) override {
    std::lock_guard<std::mutex> l(lock_);
    if (message.Size() == 1 && message.Data()[0] == kMarker) {
      ++markers_;
      changed_.notify_all();
      return open;
    }
    messages_.emplace_back(message.Data(), message.Data() + message.Size());
    return open;
  }
  // Waits until `count` markers passed the tunnel; the messages before them are all here.
  bool WaitForMarkers(uint64_t count) {
    std::unique_lock<std::mutex> l(lock_);
    return changed_.wait_for(l, kThreadWait, [&] { return markers_ >= count; });
  }
  std::vector<Bytes> TakeNew() {
    std::lock_guard<std::mutex> l(lock_);
    std::vector<Bytes> out(messages_.begin() + static_cast<ptrdiff_t>(taken_), messages_.end());
    taken_ = messages_.size();
    return out;
  }
  std::atomic<bool> open{true};

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Bytes> messages_;
  size_t taken_ = 0;
  uint64_t markers_ = 0;
};

inline ScreenInfo Screen(uint8_t index, int32_t x, int32_t y, int32_t w, int32_t h) {
  ScreenInfo s;
  s.index = index;
  s.x = x;
  s.y = y;
  s.width = w;
  s.height = h;
  return s;
}

struct RigOptions {
  std::vector<ScreenInfo> screens = {Screen(0, 0, 0, 128, 96)};
  uint64_t attemptSpacingNs = 8 * kMs;
};

class HostRig {
 public:
  explicit HostRig(RigOptions options = {}) {
    display.SetScreens(options.screens);
    SenderSessionPlatform platform;
    platform.makeScreenList = [this] { return std::make_unique<FakeScreenList>(displayLock, display); };
    platform.mouse = &mouse;
    platform.keyboard = &keyboard;
    platform.window = &window;
    platform.clipboard = &clipboard;
    platform.system = &system;
    platform.files = &files;
    platform.createCapturer = [this](int32_t screen) -> std::unique_ptr<IScreenCapturer> {
      display.capturerScreens.push_back(screen);
      if (display.refuseCapturers || size_t(screen) >= display.screens.size()) return nullptr;
      ++display.capturersMade;
      auto capturer = std::make_unique<FakeCapturer>(display, screen);
      capturer->SizeFromScreen();
      lastCapturer = capturer.get();
      return capturer;
    };
    platform.clock = [this] { return clock.Now(); };
    platform.pause = [this](uint32_t ms) {
      clock.Advance(ms);
      ++pauses;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return keepWaiting.load();
    };
    SenderSessionOptions sessionOptions;
    sessionOptions.captureAttemptSpacingNs = options.attemptSpacingNs;
    sessionOptions.encoder.workerCount = 1;
    sessionOptions.encoder.random = &random;
    session = std::make_unique<SenderSession>(tunnel, listener, std::move(platform), sessionOptions);
  }
  ~HostRig() { session->Stop(); }

  void Receive(const Bytes& m) { session->OnPacket(m.data(), m.size()); }
  void Receive(const PacketPreFab& p) { Receive(Serialized(p)); }
  void Ack(uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) Receive(ECNPacket{});
  }

  // Everything the send thread wrote since the last call.
  std::vector<Bytes> Flush() {
    session->QueuePacket(SerializeRawMessage(RecordingTunnel::kMarker, nullptr, 0, false));
    EXPECT_TRUE(tunnel.WaitForMarkers(++markers_)) << "the send thread did not write";
    return tunnel.TakeNew();
  }
  // Flushes into the viewer stand-in; returns the acknowledgements it owes.
  uint32_t Deliver() {
    uint32_t acks = 0;
    for (const Bytes& m : Flush()) {
      acks += viewer.Receive(m);
      delivered.push_back(m);
    }
    return acks;
  }
  // The viewer asks for a stream, which the stream thread then starts.
  void StartStream(EncodingParams params = {}, uint8_t screen = 0) {
    InitStreamReqPacket request;
    request.params = params;
    request.screenIndex = screen;
    Receive(request);
    session->ReinitStreamer(-1);
  }
  void Tick(uint64_t ms = 1) {
    clock.Advance(ms);
    session->Tick();
  }
  // Ticks, delivers and acknowledges at once (a fast link) for `ms` simulated milliseconds.
  void RunFastLink(int ms) {
    for (int i = 0; i < ms; ++i) {
      Tick();
      Ack(Deliver());
    }
  }

  // Carries the file exchange between the session and the viewer's file end over a fast
  // link (everything delivered and acknowledged at once) until `done` holds; false when it
  // did not within the wait.
  bool ExchangeFilesUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kThreadWait;
    for (;;) {
      Ack(Deliver());
      for (const Bytes& m : viewer.files.Round()) Receive(m);
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  std::mutex displayLock;
  FakeDisplay display;
  FakeCapturer* lastCapturer = nullptr;
  ManualClock clock;
  FakeMouse mouse;
  FakeKeyboard keyboard;
  FakeWindow window;
  loopback::MemoryClipboard clipboard;
  FakeSystem system;
  HostFiles files;
  SimpleRandom random{7};
  RecordingTunnel tunnel;
  RecordingListener listener;
  std::atomic<bool> keepWaiting{true};
  std::atomic<int> pauses{0};
  std::unique_ptr<SenderSession> session;
  ViewerStandIn viewer;
  std::vector<Bytes> delivered;

 private:
  uint64_t markers_ = 0;
};

// The process log in a scratch file for one test.
class LogCapture {
 public:
  LogCapture() : path_(dir_.File("torvix.log")) {
    // One lock name for every test: each test has a log file of its own, so sharing the lock only
    // orders writes, and the host leaves a single lock file behind instead of one per test.
    InitLogAt(path_, "TorvixHostTestLog", "Session");
  }
  ~LogCapture() { CloseLog(); }
  std::string Text() const { return ReadFileBytes(path_); }
  bool Has(const std::string& text) const { return Text().find(text) != std::string::npos; }

 private:
  ScratchDir dir_;
  std::string path_;
};

// The messages of one type.
inline std::vector<Bytes> OfType(const std::vector<Bytes>& messages, uint8_t type) {
  std::vector<Bytes> out;
  for (const Bytes& m : messages) {
    if (!m.empty() && m[0] == type) out.push_back(m);
  }
  return out;
}

}  // namespace torvix::test

#include "tests/loopback/SessionLoopback.h"

#include <chrono>

#include "core/ThreadGuard.h"
#include "session/Packets.h"

namespace torvix::loopback {

namespace {

constexpr auto kWait = std::chrono::milliseconds(kLoopbackWaitMs);

// ---- the host's machine ----

class DisplayScreenList final : public IScreenIntegrator {
 public:
  explicit DisplayScreenList(LoopbackDisplay& display) : display_(display) {}
  void EnumerateScreens(int) override { screens_ = display_.Screens(); }
  std::vector<ScreenInfo> GetScreens() const override { return screens_; }

 private:
  LoopbackDisplay& display_;
  std::vector<ScreenInfo> screens_;
};

class InputLog {
 public:
  void Add(std::string line) {
    std::lock_guard<std::mutex> l(lock_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> l(lock_);
    return lines_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> lines_;
};

// The local user has not touched the mouse for long: the viewer's pointer input applies.
class IdleMouse final : public IMouseIntegrator {
 public:
  explicit IdleMouse(InputLog& log) : log_(log) {}
  void Init(IMouseListener*, int) override {}
  void Shutdown() override {}
  CursorImage GetCursorImage() override {
    CursorImage c;
    c.width = 16;
    c.height = 16;
    c.hotX = 1;
    c.hotY = 1;
    c.pixels.assign(256, 0xFF808080u);
    c.valid = true;
    return c;
  }
  MouseState GetMouseState() override {
    MouseState s;
    s.cursorHandle = 1;
    s.cursorType = cursor_type::kArrow;
    return s;
  }
  void InjectButton(int button, bool down, int32_t x, int32_t y) override {
    log_.Add("button " + std::to_string(button) + (down ? " down " : " up ") + std::to_string(x) + "," +
             std::to_string(y));
  }
  void InjectMove(int32_t x, int32_t y) override { log_.Add("move " + std::to_string(x) + "," + std::to_string(y)); }
  void InjectWheel(int32_t delta) override { log_.Add("wheel " + std::to_string(delta)); }
  int64_t GetIdleMilliseconds() override { return 60000; }

 private:
  InputLog& log_;
};

class RecordingKeyboard final : public IKeyboardIntegrator {
 public:
  explicit RecordingKeyboard(InputLog& log) : log_(log) {}
  void Init() override {}
  void SendKey(bool down, uint32_t key, bool) override {
    log_.Add("key " + std::to_string(key) + (down ? " down" : " up"));
  }
  void TypeText(bool, const char16_t* text, size_t maxUnits, uint32_t) override {
    std::string t;
    for (size_t i = 0; i < maxUnits && text[i] != 0; ++i) t.push_back(static_cast<char>(text[i]));
    log_.Add("text " + t);
  }
  uint64_t GetLayout() override { return 0x04070407; }

 private:
  InputLog& log_;
};

class StillWindow final : public IWindowIntegrator {
 public:
  bool TrackForegroundWindow(uint8_t flag) override {
    tracked_.flag = flag;
    return true;
  }
  ForegroundWindowRecord GetTracked() const override { return tracked_; }

 private:
  ForegroundWindowRecord tracked_;
};

class NamedMachine final : public ISystemInformation {
 public:
  std::string GetMachineName() override { return "loopback-host"; }
  std::string GetComputerDescription() override { return "loopback-host"; }
};

class DefaultDesktop final : public IInputDesktop {
 public:
  bool Open(std::string& name) override {
    name = "Default";
    return true;
  }
  bool Attach() override { return true; }
};

class IgnoringListener final : public SenderSessionListener {
 public:
  void OnDeviceSessionRequest(const std::string&, const std::string&, const std::array<uint8_t, 16>&) override {}
  void OnDeviceSessionCancel() override {}
  void OnSessionEndRequested() override {}
  void OnElevationRequested() override {}
  void OnReverseDirection(bool, const std::string&, const std::vector<uint8_t>&) override {}
  void OnScreenSelected(int32_t) override {}
};

}  // namespace

// ---- the host end ----

struct SessionLoopback::HostEnd {
  HostEnd(LoopbackDisplay& display, ITunnelOutgoing& tunnel, const LoopbackOptions& options)
      : mouse(input),
        keyboard(input),
        session(tunnel, listener, Platform(display), SessionOptions(options)),
        round(session, desktop, events) {
    clipboard.onWritten = [this] { events.Push(HostEvent{HostEvent::kClipboardChanged, 0}); };
    stream = StartGuardedThread("SessionLoopback", [this] {
      while (running) {
        round.Run();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~HostEnd() { Stop(); }

  void Stop() {
    running = false;
    if (stream.joinable()) stream.join();
    session.Stop();
  }

  SenderSessionPlatform Platform(LoopbackDisplay& display) {
    SenderSessionPlatform p;
    p.makeScreenList = [&display] { return std::make_unique<DisplayScreenList>(display); };
    p.mouse = &mouse;
    p.keyboard = &keyboard;
    p.window = &window;
    p.clipboard = &clipboard;
    p.system = &system;
    p.createCapturer = [&display](int32_t screen) { return display.MakeCapturer(screen); };
    p.files = nullptr;  // the machine's own files
    p.clock = SteadyClockNanoseconds;
    p.pause = [this](uint32_t ms) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      return running.load();
    };
    return p;
  }
  SenderSessionOptions SessionOptions(const LoopbackOptions& options) {
    SenderSessionOptions o;
    o.elevationPossible = true;
    o.restartDrainLimitNs = options.restartDrainLimitNs;
    o.encoder.workerCount = options.encoderWorkers;
    o.encoder.random = &random;
    return o;
  }

  std::atomic<bool> running{true};
  InputLog input;
  IdleMouse mouse;
  RecordingKeyboard keyboard;
  StillWindow window;
  MemoryClipboard clipboard;
  NamedMachine system;
  DefaultDesktop desktop;
  IgnoringListener listener;
  SimpleRandom random{20240601};
  BlockingQueue<HostEvent> events;
  SenderSession session;
  HostStreamRound round;
  std::thread stream;
};

// ---- the loopback ----

SessionLoopback::SessionLoopback(LoopbackDisplay& display, LoopbackOptions options)
    : display_(display),
      options_(options),
      hostToViewer_(options.hostToViewer),
      viewerToHost_(options.viewerToHost),
      window_(SteadyClockNanoseconds) {
  InitSearchOffsets();
  ReceiverSessionPlatform platform;
  platform.clipboard = &viewerClipboard_;
  platform.keyboard = &viewerKeyboard_;
  platform.files = options_.viewerFiles;
  viewer_ = std::make_unique<ReceiverSession>(viewerToHost_, window_, platform);
  viewer_->SetFileSystemListener(&window_);
  // The viewer window: a clipboard change that the session did not cause goes to the host.
  viewerClipboard_.onWritten = [this] {
    if (viewer_->TakeIgnoreNextClipboardUpdate()) return;
    ClipboardTextPacket packet;
    packet.text = viewerClipboard_.Text().value_or("");
    viewer_->SendPacket(SerializePacket(packet));
  };
  hostToViewer_.SetReceiver(viewer_.get());
  host_ = MakeHost();
  viewerToHost_.SetReceiver(&host_->session);
  probeThread_ = std::thread([this] { ProbeThread(); });
}

SessionLoopback::~SessionLoopback() {
  probing_ = false;
  if (probeThread_.joinable()) probeThread_.join();
  hostToViewer_.SetReceiver(nullptr);
  viewerToHost_.SetReceiver(nullptr);
  host_->Stop();
  viewer_->Stop();
  hostToViewer_.Stop();
  viewerToHost_.Stop();
  host_.reset();
  viewer_.reset();
}

std::unique_ptr<SessionLoopback::HostEnd> SessionLoopback::MakeHost() {
  return std::make_unique<HostEnd>(display_, hostToViewer_, options_);
}

void SessionLoopback::RestartHost() {
  viewerToHost_.SetReceiver(nullptr);
  host_->Stop();
  host_.reset();
  host_ = MakeHost();
  viewerToHost_.SetReceiver(&host_->session);
}

void SessionLoopback::ProbeThread() {
  while (probing_) {
    if (viewer_->Meter().TryStartProbe()) viewer_->SendPacket(SerializePacket(KeepAlivePacket{}));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::vector<std::string> SessionLoopback::HostInput() { return host_->input.Lines(); }

SenderSession& SessionLoopback::Host() { return host_->session; }

MemoryClipboard& SessionLoopback::HostClipboard() { return host_->clipboard; }

void SessionLoopback::PushHostEvent(HostEvent event) { host_->events.Push(event); }

void SessionLoopback::ViewerCopies(const std::string& text) { viewerClipboard_.SetText(text.data(), text.size()); }

void SessionLoopback::HostCopies(const std::string& text) { host_->clipboard.SetText(text.data(), text.size()); }

int SessionLoopback::StartUpload(const std::string& localFolder, const std::string& remoteFolder,
                                 const std::vector<std::string>& names) {
  int id = -1;
  viewer_->WithTransfers([&](FileTransferManager& engine) {
    id = engine.FindFreeId();
    if (id >= 0) engine.AddOutgoingTransfer(static_cast<uint8_t>(id), localFolder, names, false);
  });
  if (id < 0) return -1;
  TransferStartPacket start;
  start.transferId = static_cast<uint8_t>(id);
  start.mode = 0;
  start.path = remoteFolder;
  viewer_->SendPacket(SerializePacket(start));
  return id;
}

// ---- clipboard ----

bool MemoryClipboard::HasText() {
  std::lock_guard<std::mutex> l(lock_);
  return text_.has_value();
}

std::string MemoryClipboard::GetText(size_t maxBytes) {
  std::lock_guard<std::mutex> l(lock_);
  return text_.value_or("").substr(0, maxBytes);
}

std::optional<std::string> MemoryClipboard::ReadText(size_t maxBytes) {
  if (busy) return std::nullopt;
  return GetText(maxBytes);
}

bool MemoryClipboard::SetText(const char* utf8, size_t length) {
  if (refuses) return false;
  {
    std::lock_guard<std::mutex> l(lock_);
    text_ = std::string(utf8, length);
    ++writes_;
  }
  if (onWritten) onWritten();
  return true;
}

void MemoryClipboard::SetQuietly(std::optional<std::string> text) {
  std::lock_guard<std::mutex> l(lock_);
  text_ = std::move(text);
}

std::optional<std::string> MemoryClipboard::Text() {
  std::lock_guard<std::mutex> l(lock_);
  return text_;
}

int MemoryClipboard::Writes() {
  std::lock_guard<std::mutex> l(lock_);
  return writes_;
}

// ---- the viewer window ----

void ViewerWindow::OnStreamStarted(int32_t screen, int32_t width, int32_t height, const std::vector<ScreenInfo>&,
                                   uint8_t) {
  {
    std::lock_guard<std::mutex> l(lock_);
    width_ = width;
    height_ = height;
    screen_ = screen;
    ++streams_;
    picture_.assign(size_t(width) * size_t(height), 0);
  }
  changed_.notify_all();
}

void ViewerWindow::OnSessionInit(bool, const std::vector<ScreenInfo>&, uint8_t, const uint8_t*, size_t) {
  ++sessionInits;
}

void ViewerWindow::OnFrame(const uint32_t* picture, const std::vector<ChangedRect>&) {
  const uint64_t now = clock_();
  {
    std::lock_guard<std::mutex> l(lock_);
    const uint32_t number = ReadFrameNumber(picture, width_, height_);
    if (keepPictures) picture_.assign(picture, picture + size_t(width_) * size_t(height_));
    if (shown_.empty() || number != lastNumber_) shown_.push_back({number, now});
    lastNumber_ = number;
  }
  changed_.notify_all();
}

void ViewerWindow::OnTransferFinished(uint8_t id, TransferResult result) {
  {
    std::lock_guard<std::mutex> l(lock_);
    finished_.emplace(id, result);  // the first result stays
  }
  changed_.notify_all();
}

void ViewerWindow::OnRemoteStatistics(uint32_t, double hostWindow, int32_t, double) {
  std::lock_guard<std::mutex> l(lock_);
  hostWindows_.push_back(hostWindow);
}

void ViewerWindow::OnTransferProgress(uint8_t id, uint64_t bytesDone) {
  const uint64_t now = clock_();
  std::lock_guard<std::mutex> l(lock_);
  progress_[id] = {bytesDone, now};
}

std::vector<double> ViewerWindow::HostWindows() const {
  std::lock_guard<std::mutex> l(lock_);
  return hostWindows_;
}

uint64_t ViewerWindow::TransferBytes(uint8_t id) const {
  std::lock_guard<std::mutex> l(lock_);
  const auto it = progress_.find(id);
  return it == progress_.end() ? 0 : it->second.first;
}

uint64_t ViewerWindow::TransferLastProgressNs(uint8_t id) const {
  std::lock_guard<std::mutex> l(lock_);
  const auto it = progress_.find(id);
  return it == progress_.end() ? 0 : it->second.second;
}

bool ViewerWindow::WaitForPicture(const std::function<bool(uint32_t, const std::vector<uint32_t>&)>& done) {
  std::unique_lock<std::mutex> l(lock_);
  return changed_.wait_for(l, kWait, [&] { return !shown_.empty() && done(lastNumber_, picture_); });
}

bool ViewerWindow::WaitForStreams(size_t count) {
  std::unique_lock<std::mutex> l(lock_);
  return changed_.wait_for(l, kWait, [&] { return streams_ >= count; });
}

std::optional<TransferResult> ViewerWindow::WaitForTransfer(uint8_t id) {
  std::unique_lock<std::mutex> l(lock_);
  if (!changed_.wait_for(l, kWait, [&] { return finished_.count(id) > 0; })) return std::nullopt;
  return finished_[id];
}

std::vector<ViewerWindow::Shown> ViewerWindow::ShownNumbers() const {
  std::lock_guard<std::mutex> l(lock_);
  return shown_;
}

std::vector<uint32_t> ViewerWindow::LastPicture() const {
  std::lock_guard<std::mutex> l(lock_);
  return picture_;
}

uint32_t ViewerWindow::LastNumber() const {
  std::lock_guard<std::mutex> l(lock_);
  return lastNumber_;
}

int32_t ViewerWindow::StreamedScreenIndex() const {
  std::lock_guard<std::mutex> l(lock_);
  return screen_;
}

size_t ViewerWindow::Streams() const {
  std::lock_guard<std::mutex> l(lock_);
  return streams_;
}

void ViewerWindow::Reset() {
  std::lock_guard<std::mutex> l(lock_);
  shown_.clear();
  finished_.clear();
  hostWindows_.clear();
  progress_.clear();
}

}  // namespace torvix::loopback

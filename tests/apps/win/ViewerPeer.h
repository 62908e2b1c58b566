// The background process and the host side as the real viewer ("Torvix.exe --controller")
// sees them, played by a test: it listens with the real BackendHandler, starts the viewer (or
// takes the connection of a viewer the test runs itself), writes status and device records,
// speaks the host's packets (frames coded with the real VideoEncoder, cursors with the real
// cursor coding) and records every message and record the viewer writes.
//
// Threads: the test's thread, which must keep pumping its own windows' messages while it
// waits (WaitFor does), and the peer's reader thread, which reads the viewer's upstream
// mailbox; everything it collects is taken under the peer's lock.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "codec/CursorImageCoding.h"
#include "codec/VideoDecoder.h"
#include "codec/VideoEncoder.h"
#include "core/BlockPool.h"
#include "core/ChannelRecords.h"
#include "core/win/BackendHandler.h"
#include "session/Packets.h"
#include "tests/apps/win/PeerMailbox.h"
#include "tests/apps/win/TorvixProcess.h"
#include "tests/support/TestSupport.h"

namespace torvix::test {

class ViewerPeer {
 public:
  using Bytes = std::vector<uint8_t>;

  ViewerPeer() : listening_(handler_.Listen()), logMark_(LogMark()), crashes_(WatchTorvixCrashes()) {}
  ~ViewerPeer() {
    Close();
    if (process_) process_->Wait(kWaitMs);
  }
  ViewerPeer(const ViewerPeer&) = delete;
  ViewerPeer& operator=(const ViewerPeer&) = delete;

  bool Listening() const { return listening_; }

  // Starts "Torvix.exe --controller" and takes its connection.
  bool Start() {
    process_ = ChildProcess::Start(TorvixExe(), {"--controller"});
    if (!process_) return false;
    crashes_.WatchProcess(process_->Id());
    return Accept(process_->Id());
  }
  // Takes the connection of a viewer with this process id (the test's own for an in-process one).
  bool Accept(uint32_t processId) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!channel_ && std::chrono::steady_clock::now() < end) {
      if (handler_.HasPendingRequest()) channel_ = handler_.Accept();
      if (!channel_) ::Sleep(10);
    }
    if (!channel_) return false;
    acceptedId_ = processId;
    reader_ = std::thread([this] { ReaderThread(); });
    return channel_->processType == kProcessViewer && channel_->processId == processId;
  }
  uint32_t ProcessId() const { return process_ ? process_->Id() : 0; }

  // ---- the background process ----
  void SendStatus(uint32_t state, bool initiator, uint64_t sessionId = 0x1122334455667788ull) {
    SessionStart start;
    start.state = state;
    start.endReason = 5;
    start.sessionId = sessionId;
    start.initiator = initiator;
    const SessionStatusRecord record = BuildSessionStatusRecord(start);
    SendRecord(&record, sizeof record);
  }
  void SendRecord(const void* record, size_t size) { EXPECT_EQ(channel_->toProcess.Write(record, size), kChannelDone); }

  // ---- the host side ----
  void Send(const PacketPreFab& packet) {
    const QueuedMessage m = SerializePacket(packet);
    SendBytes(Bytes(m.Data(), m.Data() + m.Size()));
  }
  void SendBytes(const Bytes& message) { EXPECT_EQ(WriteMessage(message), kChannelDone); }
  void SendInit(const std::vector<ScreenInfo>& screens, uint64_t layout, const std::string& name,
                bool elevationPossible = false) {
    InitPacket init;
    init.screens = screens;
    init.keyboardLayout = layout;
    init.machineName = name;
    init.elevationPossible = elevationPossible;
    Send(init);
  }
  // Announces a stream of `screens[screen]`; the next frames are coded for it.
  void Announce(const std::vector<ScreenInfo>& screens, uint8_t screen, const EncodingParams& params) {
    InitStreamResPacket announcement;
    announcement.params = params;
    announcement.screenIndex = screen;
    announcement.screens = screens;
    Send(announcement);
    screen_ = screens[screen];
    params_ = params;
    cache_ = std::make_unique<TileCacheIndex>();
    VideoEncoder::Options options;
    options.workerCount = 2;
    options.random = &random_;
    encoder_ = VideoEncoder::Create(screen_, screen_.width * 4, *cache_, params_, options);
    ASSERT_TRUE(encoder_ != nullptr);
    expected_ = std::make_unique<VideoDecoder>(screen_, params_, pool_);
  }
  // Codes `picture` (rows of the announced width) as one frame and sends it in slices; the
  // test's own decoder decodes the same bytes, so Expected() is the viewer's picture.
  void SendFrame(const std::vector<uint32_t>& picture) {
    const FrameView view{picture.data(), screen_.width, screen_.height, screen_.width * 4};
    uint32_t ms = 0;
    EncodeResult result =
        encoder_->EncodeFrame(view, PixelRect{0, 0, screen_.width, screen_.height}, std::nullopt, -1, -1, ms);
    if (result.status != EncodeStatus::kFrame) {
      cache_->RollBack();
      return;
    }
    encoder_->CopyCurrentToPrevious();
    cache_->Commit();
    const std::vector<uint8_t>& bytes = result.frame->bytes;
    for (size_t offset = 0; offset < bytes.size(); offset += kMaxSliceBytes) {
      FrameSlicePacket slice;
      const size_t n = std::min(kMaxSliceBytes, bytes.size() - offset);
      slice.slice.assign(bytes.begin() + ptrdiff_t(offset), bytes.begin() + ptrdiff_t(offset + n));
      slice.last = offset + n >= bytes.size();
      Send(slice);
    }
    expected_->AppendInput(bytes.data(), bytes.size());
    EXPECT_TRUE(expected_->DecodeFrame());
  }
  // The reconstruction of the last frame sent, 0xAARRGGBB rows.
  std::vector<uint32_t> Expected() const {
    const uint32_t* p = expected_->Picture();
    return std::vector<uint32_t>(p, p + size_t(screen_.width) * size_t(screen_.height));
  }
  void SendCursor(int32_t width, int32_t height, int32_t hotX, int32_t hotY, const std::vector<uint32_t>& pixels,
                  uint8_t kind = 1) {
    CursorImagePacket packet;
    packet.width = width;
    packet.height = height;
    packet.hotSpotX = hotX;
    packet.hotSpotY = hotY;
    packet.kind = kind;
    if (!pixels.empty()) {
      ColorCube cube(kCursorColourLevels);
      std::vector<uint8_t> code(kCursorCodeBufferSize);
      uint32_t bits = 0;
      const size_t n = EncodeIndexRuns(pixels.data(), width, height, cube, code.data(), code.size(),
                                       CursorCodingParams{}, bits);
      EXPECT_GT(n, 0u);
      code.resize(n);
      packet.pixels = std::move(code);
      packet.codeBits = int32_t(bits);
    }
    Send(packet);
  }

  // Waits, pumping the thread's messages, until `done` holds (called under the peer's lock)
  // or the bound passes.
  bool WaitFor(const std::function<bool()>& done, int timeoutMs = kWaitMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(lock_);
        if (done()) return true;
      }
      if (std::chrono::steady_clock::now() >= end) return false;
      MSG message;
      while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
      }
      ::Sleep(5);
    }
  }
  // Pumps messages for `ms`.
  void Pause(int ms) {
    WaitFor([] { return false; }, ms);
  }

  // Under the peer's lock (inside WaitFor's predicate, or through Locked).
  const std::vector<Bytes>& Messages() const { return messages_; }
  const std::vector<Bytes>& Records() const { return records_; }
  template <typename F>
  auto Locked(F&& f) {
    std::lock_guard<std::mutex> lock(lock_);
    return f();
  }
  // The messages of one type the viewer sent, in order (under the lock).
  template <typename P>
  std::vector<P> Of() const {
    std::vector<P> out;
    for (const Bytes& m : messages_) {
      if (!m.empty() && m[0] == P::kType) {
        P p;
        if (ReadPacket(m.data(), m.size(), p)) out.push_back(p);
      }
    }
    return out;
  }
  template <typename P>
  std::vector<P> Taken() {
    std::lock_guard<std::mutex> lock(lock_);
    return Of<P>();
  }
  size_t CountOf(uint8_t type) const {
    size_t n = 0;
    for (const Bytes& m : messages_) n += !m.empty() && m[0] == type ? 1 : 0;
    return n;
  }
  void ForgetMessages() {
    std::lock_guard<std::mutex> lock(lock_);
    messages_.clear();
  }

  // Ends the channel as a background process does when the session ends.
  void Close() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (channel_) {
      channel_->SignalClosed();
      channel_->Close();
      channel_.reset();
    }
  }
  int WaitExit(uint32_t timeoutMs = kWaitMs) { return process_->Wait(timeoutMs); }
  std::string CrashTraces() const { return crashes_.Traces(); }
  std::vector<std::string> LogLines() const { return LinesOf(acceptedId_, logMark_); }
  bool Logged(const std::string& text) const {
    for (const std::string& line : LogLines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  int WriteMessage(const Bytes& message) { return WriteMessageRecord(*channel_, message); }
  // Reader thread: an answer the far end gives by itself.
  void SendAnswer(const Bytes& message) { ExpectAnswerWritten(WriteMessage(message)); }

  void ReaderThread() {
    while (!stop_) {
      const int r = channel_->fromProcess.WaitReadable(50);
      if (r == kChannelTimeout) continue;
      if (r != kChannelDone) return;
      const std::span<const uint8_t> slot = channel_->fromProcess.Slot();
      std::span<const uint8_t> payload;
      if (RecordKindOf(slot) == kRecordData && ParseDataRecord(slot, payload)) {
        const Bytes message(payload.begin(), payload.end());
        channel_->fromProcess.Acknowledge();
        // A probe is answered at once, as a host side does.
        if (message.size() == 2 && message[0] == packet_type::kKeepAlive && message[1] == 0) {
          SendAnswer({packet_type::kKeepAlive, 1});
        }
        std::lock_guard<std::mutex> lock(lock_);
        messages_.push_back(message);
        continue;
      }
      size_t size = std::min<size_t>(slot.size(), 4096);
      SessionControlRecord control;
      std::span<const uint8_t> picture;
      if (ParseSessionControlRecord(slot, control, picture)) size = sizeof control + picture.size();
      const Bytes record(slot.begin(), slot.begin() + static_cast<ptrdiff_t>(size));
      channel_->fromProcess.Acknowledge();
      std::lock_guard<std::mutex> lock(lock_);
      records_.push_back(record);
    }
  }

  BackendHandler handler_;
  const bool listening_;
  const size_t logMark_;
  CrashWatch crashes_;
  std::unique_ptr<ChildProcess> process_;
  uint32_t acceptedId_ = 0;
  std::unique_ptr<BackendChannel> channel_;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<Bytes> messages_;
  std::vector<Bytes> records_;

  ScreenInfo screen_;
  EncodingParams params_;
  SimpleRandom random_{1};
  std::unique_ptr<TileCacheIndex> cache_;
  std::unique_ptr<VideoEncoder> encoder_;
  BlockPool pool_;
  std::unique_ptr<VideoDecoder> expected_;
};

}  // namespace torvix::test

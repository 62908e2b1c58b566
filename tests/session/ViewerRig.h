// A viewer session on stand-ins: a tunnel that records every message the session's send
// thread writes, a window and an explorer that record every call, an in-memory clipboard
// and a keyboard with a chosen layout. The test thread plays the channel reader (it calls
// OnPacket itself) and builds the host's messages with the real packet classes and, for
// frames, the real tile encoder.
//
// The session's own threads write asynchronously; Marker() sends a probe through the
// session and waits for its reply to come out, so every message queued before it is out too.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "codec/BitStream.h"
#include "codec/MotionSearch.h"
#include "codec/TileCacheIndex.h"
#include "codec/VideoEncoder.h"
#include "core/Log.h"
#include "session/Packets.h"
#include "session/ReceiverSession.h"
#include "tests/loopback/SessionLoopback.h"
#include "tests/support/TestSupport.h"

namespace torvix::test::viewer_rig {

using Bytes = std::vector<uint8_t>;

// Copies the bytes out, so they stay valid after the queued message is gone.
inline Bytes Serialized(const PacketPreFab& packet) {
  const QueuedMessage m = SerializePacket(packet);
  return Bytes(m.Data(), m.Data() + m.Size());
}

// Written by the session's send thread and read by the test, so the recording is reached only
// under `lock_`.
class Tunnel final : public ITunnelOutgoing {
 public:
  bool Send(const QueuedMessage& message) override {
    {
      // The inner scope frees the lock before the notify, so a woken waiter does not run straight
      // into it.
      std::lock_guard<std::mutex> l(lock_);
      messages_.emplace_back(message.Data(), message.Data() + message.Size());
    }
    changed_.notify_all();
    return true;
  }
  // Returns a copy, which the test can look through while the send thread goes on writing.
  std::vector<Bytes> Messages() const {
    std::lock_guard<std::mutex> l(lock_);
    return messages_;
  }
  std::vector<Bytes> OfType(uint8_t type) const {
    std::vector<Bytes> out;
    for (Bytes& m : Messages()) {
      // The first byte of a message is its type. Moving is fine here because the loop runs over
      // the copy from Messages(), not over the recording.
      if (!m.empty() && m[0] == type) out.push_back(std::move(m));
    }
    return out;
  }
  // Waits until `done` holds for the messages written so far.
  bool WaitFor(const std::function<bool(const std::vector<Bytes>&)>& done) {
    std::unique_lock<std::mutex> l(lock_);
    // The condition is tested at once, so messages already recorded count too. `done` runs with
    // the lock held and must not call this object's other methods, which would lock it again.
    // False means that the time ran out.
    return changed_.wait_for(l, std::chrono::milliseconds(kWaitMs), [&] { return done(messages_); });
  }
  bool WaitForType(uint8_t type, size_t count = 1) {
    return WaitFor([&](const std::vector<Bytes>& all) {
      return size_t(std::count_if(all.begin(), all.end(), [&](const Bytes& m) { return m[0] == type; })) >= count;
    });
  }
  // Later counts start from zero. Call Marker() first, or messages still queued in the session may
  // arrive after the clearing.
  void Clear() {
    std::lock_guard<std::mutex> l(lock_);
    messages_.clear();
  }

 private:
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Bytes> messages_;
};

class Keyboard final : public IKeyboardIntegrator {
 public:
  void Init() override {}
  void SendKey(bool, uint32_t, bool) override {}
  void TypeText(bool, const char16_t*, size_t, uint32_t) override {}
  uint64_t GetLayout() override { return layout; }
  // The same value as the default of Init(), so the two sides agree on the layout unless a test
  // changes one of them.
  uint64_t layout = 0x04070407;
};

// The window and the explorer: every call as a line, plus what the tests look into.
class Events final : public ReceiverSessionListener, public ReceiverSessionFileSystemListener {
 public:
  void OnStreamStarted(int32_t screen, int32_t width, int32_t height, const std::vector<ScreenInfo>& screens,
                       uint8_t captureFlag) override {
    Add("stream " + std::to_string(screen) + " " + std::to_string(width) + "x" + std::to_string(height) + " of " +
        std::to_string(screens.size()) + " capture " + std::to_string(captureFlag));
    // Taken only after Add() has returned, because Add() locks the same mutex and a std::mutex
    // cannot be locked twice by one thread. OnFrame takes the picture's size from these two
    // fields.
    std::lock_guard<std::mutex> l(lock);
    streamWidth = width;
    streamHeight = height;
  }
  void OnSessionInit(bool elevation, const std::vector<ScreenInfo>& screens, uint8_t keyboardMode,
                     const uint8_t* name, size_t nameLength) override {
    Add("init " + std::to_string(elevation) + " screens " + std::to_string(screens.size()) + " keyboard " +
        std::to_string(keyboardMode) + " " + std::string(reinterpret_cast<const char*>(name), nameLength));
  }
  void OnFrame(const uint32_t* picture, const std::vector<ChangedRect>& rects) override {
    std::lock_guard<std::mutex> l(lock);
    // The picture comes as a bare pointer, so its length follows from the last OnStreamStarted;
    // before that it is 0 and nothing is copied.
    lastPicture.assign(picture, picture + size_t(streamWidth) * size_t(streamHeight));
    lastChanged = rects;
    ++frames;
    // Pushed directly because Add() would lock again. Picture, rectangles, counter and line change
    // under one lock, so a test woken by "frame" finds the picture of that frame or a later one.
    lines.push_back("frame");
    signal.notify_all();
  }
  void OnStateChanged(uint8_t state) override { Add("access " + std::to_string(state)); }
  void OnCursorImage(int32_t width, int32_t height, int32_t hotX, int32_t hotY, std::vector<uint32_t> pixels,
                     uint8_t kind) override {
    Add("cursor " + std::to_string(width) + "x" + std::to_string(height) + " hot " + std::to_string(hotX) + "," +
        std::to_string(hotY) + " kind " + std::to_string(kind));
    std::lock_guard<std::mutex> l(lock);
    cursorPixels = std::move(pixels);
  }
  void OnCursorPosition(int32_t x, int32_t y, bool active) override {
    Add("position " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(active));
  }
  void OnSessionEndRequested() override { Add("end"); }
  void OnRemoteStatistics(uint32_t hostLatency, double hostWindow, int32_t ownLatency, double ownWindow) override {
    // The windows are cut to whole numbers so that tests can compare the line exactly: 12.9 is
    // written as 12.
    Add("statistics " + std::to_string(hostLatency) + " " + std::to_string(int64_t(hostWindow)) + " " +
        std::to_string(ownLatency) + " " + std::to_string(int64_t(ownWindow)));
  }
  void OnReverseDirection(bool started, const uint8_t* name, size_t nameLength, const uint8_t*,
                          size_t pictureLength) override {
    // The flag is read during the call, so the line shows whether the request was still standing
    // at that moment; without a flag it says 0. Of the picture only the length is kept.
    Add("reverse " + std::to_string(started) + " " + std::string(reinterpret_cast<const char*>(name), nameLength) +
        " picture " + std::to_string(pictureLength) + " requested " +
        std::to_string(reverseFlag != nullptr && reverseFlag->load()));
  }

  void OnPathList(std::string_view path, const std::vector<PathStruct>& entries) override {
    // Names follow the colon, each after a space, so an empty folder gives a line that ends in the
    // colon.
    std::string line = "list " + std::string(path) + ":";
    for (const PathStruct& e : entries) line += " " + e.name;
    Add(line);
  }
  void OnPathError(std::string_view path, TransferResult code) override {
    Add("list error " + std::string(path) + " " + std::to_string(int(code)));
  }
  void OnCreateFolderError(std::string_view path, uint8_t result) override {
    Add("folder " + std::string(path) + " " + std::to_string(result));
  }
  void OnDeleteError(std::string_view path, uint8_t result) override {
    Add("delete " + std::string(path) + " " + std::to_string(result));
  }
  void OnTransferAdded(uint8_t id, std::string_view source, std::string_view target, bool upload) override {
    Add("added " + std::to_string(id) + " " + std::string(source) + " -> " + std::string(target) + " upload " +
        std::to_string(upload));
  }
  void OnTransferFinished(uint8_t id, TransferResult result) override {
    Add("finished " + std::to_string(id) + " " + std::to_string(int(result)));
  }
  void OnTransferProgress(uint8_t id, uint64_t done) override {
    // Keeps just the latest count for the id and adds no line, so progress neither wakes
    // WaitCount() nor disturbs a comparison of Lines(). Wait for the "finished" line instead.
    std::lock_guard<std::mutex> l(lock);
    progress[id] = done;
  }
  void OnTransferQuestion(uint8_t id, bool folder, std::string_view relative, bool local) override {
    Add("question " + std::to_string(id) + " " + std::to_string(folder) + " " + std::string(relative) + " " +
        std::to_string(local));
  }
  void OnTransferTotals(uint8_t id, uint64_t bytes, uint32_t files, uint32_t folders) override {
    Add("totals " + std::to_string(id) + " " + std::to_string(bytes) + " " + std::to_string(files) + " " +
        std::to_string(folders));
  }

  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> l(lock);
    return lines;
  }
  size_t Count(const std::string& prefix) {
    std::lock_guard<std::mutex> l(lock);
    return CountLocked(prefix);
  }
  // Compares whole lines, unlike Count() and WaitCount(), which look at the beginning.
  bool Has(const std::string& line) {
    std::lock_guard<std::mutex> l(lock);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // Waits until `count` lines begin with `prefix`.
  bool WaitCount(const std::string& prefix, size_t count = 1) {
    std::unique_lock<std::mutex> l(lock);
    // Lines recorded before the call count as well, so Clear() first to wait for new ones. End an
    // id with a space: "finished 1" also matches "finished 10 0", but "finished 1 " does not.
    return signal.wait_for(l, std::chrono::milliseconds(kWaitMs), [&] { return CountLocked(prefix) >= count; });
  }
  // Removes the lines only; the last picture, the progress and the frame counter stay.
  void Clear() {
    std::lock_guard<std::mutex> l(lock);
    lines.clear();
  }

  // Guards the recorded data below. A test that reads those fields while the session runs must
  // hold it, and must release it before calling Lines(), Count(), Has(), WaitCount() or Clear(),
  // which take it themselves.
  std::mutex lock;
  std::condition_variable signal;
  std::vector<std::string> lines;
  std::vector<uint32_t> lastPicture;
  std::vector<ChangedRect> lastChanged;
  std::vector<uint32_t> cursorPixels;
  std::map<uint8_t, uint64_t> progress;
  int32_t streamWidth = 0;
  int32_t streamHeight = 0;
  int frames = 0;
  // Points into the session and is valid only as long as that lives; ViewerRig sets it.
  std::atomic<bool>* reverseFlag = nullptr;

 private:
  size_t CountLocked(const std::string& prefix) const {
    // The caller holds the lock. rfind with position 0 tries the start of the line only, where
    // find would search all of it.
    return size_t(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }));
  }
  // Must be called without the lock held.
  void Add(std::string line) {
    {
      std::lock_guard<std::mutex> l(lock);
      lines.push_back(std::move(line));
    }
    signal.notify_all();
  }
};

// The process log in a scratch file for one test.
class Log {
 public:
  Log() : path_(dir_.File("torvix.log")) {
    // One lock name for every test (each has a log file of its own): a single lock file is left behind.
    InitLogAt(path_, "TorvixViewerTestLog", "Controller");
  }
  // Runs before the members are destroyed, so the log is closed by the time `dir_` goes.
  ~Log() { CloseLog(); }
  // Reads the file anew at each call, so text logged in the meantime is seen.
  std::string Text() const { return ReadFileBytes(path_); }
  bool Has(const std::string& text) const { return Text().find(text) != std::string::npos; }
  size_t CountOf(const std::string& text) const {
    const std::string t = Text();
    size_t n = 0;
    // Moves on by one character, so overlapping matches count: "aa" is found twice in "aaa".
    for (size_t at = t.find(text); at != std::string::npos; at = t.find(text, at + 1)) ++n;
    return n;
  }

 private:
  // Must stay before `path_`, whose initializer asks it for the file name.
  ScratchDir dir_;
  std::string path_;
};

inline ScreenInfo Screen(uint8_t index, int32_t x, int32_t y, int32_t width, int32_t height) {
  ScreenInfo s;
  s.index = index;
  s.x = x;
  s.y = y;
  s.width = width;
  s.height = height;
  return s;
}

inline Bytes Init(const std::vector<ScreenInfo>& screens, uint64_t layout = 0x04070407, bool elevation = true) {
  InitPacket p;
  p.elevationPossible = elevation;
  p.keyboardLayout = layout;
  p.machineName = "anna @ PC-7";
  p.screens = screens;
  return Serialized(p);
}

// `screen` is not checked against `screens`, so a test can announce an index that the list does
// not hold.
inline Bytes Announcement(const std::vector<ScreenInfo>& screens, uint8_t screen, EncodingParams params = {},
                          uint8_t cursorLevels = 8, uint8_t capture = 1) {
  InitStreamResPacket p;
  p.params = params;
  p.cursorColorLevels = cursorLevels;
  p.screenIndex = screen;
  p.captureFlag = capture;
  p.screens = screens;
  return Serialized(p);
}

// Codes of 10 bits, most significant bit first, into a cursor packet.
inline Bytes Cursor(int32_t width, int32_t height, const std::vector<uint32_t>& codes,
                    std::optional<int32_t> bitsOverride = std::nullopt) {
  CursorImagePacket p;
  p.width = width;
  p.height = height;
  p.hotSpotX = 1;
  p.hotSpotY = 2;
  p.kind = 3;
  BitWriter writer;
  for (uint32_t c : codes) writer.Put(p.pixels, c, 10);
  // Writes out the bits of the last, partly filled byte: three codes are 30 bits and need 4 bytes.
  writer.Flush(p.pixels);
  // Counts the bits of the codes without the padding, 30 in that case. The override lets a test
  // announce a length that does not fit the pixels.
  p.codeBits = bitsOverride.value_or(int32_t(codes.size() * 10));
  return Serialized(p);
}

inline Bytes Slice(const uint8_t* data, size_t size, bool last) {
  // Two bytes precede the data: the type and a flag that is 1 on the last slice of a frame.
  Bytes m{packet_type::kFrameSlice, uint8_t(last ? 1 : 0)};
  m.insert(m.end(), data, data + size);
  return m;
}

// The host's tile encoder for one screen: codes pictures into whole frames.
class FrameCoder {
 public:
  FrameCoder(int32_t width, int32_t height, EncodingParams params = {}) : width_(width), height_(height) {
    ScreenInfo screen;
    screen.width = width;
    screen.height = height;
    encoder_ = VideoEncoder::Create(screen, width * 4, cache_, params, VideoEncoder::Options{1, &random_});
  }
  // The coded frame of `pixels` (width x height), or empty when nothing changed.
  Bytes Code(const std::vector<uint32_t>& pixels) {
    // Only points at the caller's pixels, which must number width x height; nothing here checks
    // that.
    const FrameView view{pixels.data(), width_, height_, width_ * 4};
    uint32_t elapsed = 0;
    EncodeResult result =
        encoder_->EncodeFrame(view, PixelRect{0, 0, width_, height_}, std::nullopt, 0, 0, elapsed);
    if (result.status != EncodeStatus::kFrame) {
      // No frame goes out, so the cache changes of this attempt are undone; otherwise the index
      // would count on tiles the viewer never received.
      cache_.RollBack();
      return {};
    }
    cache_.Commit();
    // The next picture is coded against this one, so the session must get the frames in order and
    // with none left out.
    encoder_->CopyCurrentToPrevious();
    return result.frame->bytes;
  }

 private:
  int32_t width_;
  int32_t height_;
  TileCacheIndex cache_;
  // Starts from a fixed value to keep runs repeatable. It stands before `encoder_`, which holds
  // its address and is therefore destroyed first.
  SimpleRandom random_{7};
  std::unique_ptr<VideoEncoder> encoder_;
};

// A session with its stand-ins; Marker() orders the test against the send thread.
struct ViewerRig {
  explicit ViewerRig(ReceiverSessionOptions options = {}) {
    ReceiverSessionPlatform platform;
    platform.clipboard = &clipboard;
    platform.keyboard = &keyboard;
    session = std::make_unique<ReceiverSession>(tunnel, events, platform, options);
    session->SetFileSystemListener(&events);
    // Possible only now that the session exists; a reverse event before this would be written as
    // not requested.
    events.reverseFlag = &session->ReverseRequested();
  }
  // Stops the session while the tunnel and the events it calls are still alive.
  ~ViewerRig() { session->Stop(); }

  void Receive(const Bytes& m) { session->OnPacket(m.data(), m.size()); }
  // Everything the session queued before this call has been written when it returns.
  void Marker() {
    // Counted before the probe goes in. Counting afterwards could include a quick reply, and the
    // wait would then be for one more that need not come. With 2 recorded, it waits for the third.
    const size_t before = tunnel.OfType(packet_type::kKeepAlive).size();
    Receive(Serialized(KeepAlivePacket{}));
    // On a timeout ASSERT_TRUE marks the test as failed but leaves only this function, so the
    // test's own code goes on. It also requires the function to return void.
    ASSERT_TRUE(tunnel.WaitForType(packet_type::kKeepAlive, before + 1));
  }

  Tunnel tunnel;
  Events events;
  loopback::MemoryClipboard clipboard;
  Keyboard keyboard;
  std::unique_ptr<ReceiverSession> session;
};

}  // namespace torvix::test::viewer_rig

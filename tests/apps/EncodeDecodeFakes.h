// Stand-ins for the screen, the foreground window and the mouse that the encode/decode cycle
// runs on, each playing a script capture by capture, and a listener that keeps every frame.
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "apps/EncodeDecodeCycle.h"

namespace torvix::test {

// One scripted screen picture: width x height pixels, rows width x 4 bytes apart.
struct ScriptedPicture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint32_t> pixels;
};

// Plays its pictures in order, one per CaptureFrame; an empty entry, and every capture after
// the last entry, yields no frame. The row pitch is that of the picture last delivered (the
// first one before any capture), as a capturer that follows the screen's mode would answer.
class ScriptedCapturer final : public IScreenCapturer {
 public:
  explicit ScriptedCapturer(std::vector<std::optional<ScriptedPicture>> script) : script_(std::move(script)) {
    for (const auto& p : script_) {
      if (p) {
        current_ = *p;
        break;
      }
    }
  }
  bool Init(int) override { return true; }
  void Shutdown() override {}
  const uint8_t* CaptureFrame() override {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t index = captures_++;
    if (index >= script_.size() || !script_[index]) return nullptr;
    current_ = *script_[index];
    return reinterpret_cast<const uint8_t*>(current_.pixels.data());
  }
  size_t GetRowPitch() const override { return size_t(current_.width) * 4; }
  size_t GetFrameBufferSize() const override { return size_t(current_.width) * size_t(current_.height) * 4; }
  ScreenInfo GetFrameInfo() const override { return ScreenInfo{kFrameScreenIndex, 0, 0, current_.width, current_.height}; }
  bool IsLost() const override { return false; }
  bool IsDesktopDuplication() const override { return false; }

  size_t Captures() {
    std::lock_guard<std::mutex> lock(mutex_);
    return captures_;
  }

 private:
  std::vector<std::optional<ScriptedPicture>> script_;
  ScriptedPicture current_;
  std::mutex mutex_;
  size_t captures_ = 0;
};

// Answers the scripted record per call of TrackForegroundWindow (the last one once the script
// ends) with the flag it was given, and keeps those flags.
class ScriptedWindowIntegrator final : public IWindowIntegrator {
 public:
  explicit ScriptedWindowIntegrator(std::vector<ForegroundWindowRecord> script = {}) : script_(std::move(script)) {}
  bool TrackForegroundWindow(uint8_t flag) override {
    if (!script_.empty()) tracked_ = script_[std::min(flags.size(), script_.size() - 1)];
    tracked_.flag = flag;
    flags.push_back(flag);
    return true;
  }
  ForegroundWindowRecord GetTracked() const override { return tracked_; }

  std::vector<uint8_t> flags;

 private:
  std::vector<ForegroundWindowRecord> script_;
  ForegroundWindowRecord tracked_;
};

// Answers the scripted state per GetMouseState (the last one once the script ends).
class ScriptedMouse final : public IMouseIntegrator {
 public:
  explicit ScriptedMouse(std::vector<MouseState> script = {MouseState{}}) : script_(std::move(script)) {}
  void Init(IMouseListener*, int) override {}
  void Shutdown() override {}
  CursorImage GetCursorImage() override { return {}; }
  MouseState GetMouseState() override { return script_[std::min(reads_++, script_.size() - 1)]; }
  void InjectButton(int, bool, int32_t, int32_t) override {}
  void InjectMove(int32_t, int32_t) override {}
  void InjectWheel(int32_t) override {}
  int64_t GetIdleMilliseconds() override { return 0; }

 private:
  std::vector<MouseState> script_;
  size_t reads_ = 0;
};

// Every decoded frame the cycle handed on, copied.
class RecordingFrames final : public EncodeDecodeListener {
 public:
  struct Frame {
    std::vector<uint32_t> picture;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<ChangedRect> changed;
    std::vector<uint8_t> coded;
  };
  void OnFrameDecoded(const DecodedFrameReport& f) override {
    Frame copy;
    copy.picture.assign(f.picture, f.picture + size_t(f.width) * size_t(f.height));
    copy.width = f.width;
    copy.height = f.height;
    copy.changed = *f.changed;
    copy.coded.assign(f.coded.begin(), f.coded.end());
    frames.push_back(std::move(copy));
  }
  std::vector<Frame> frames;
};

}  // namespace torvix::test

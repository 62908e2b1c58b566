// The viewer's side of a session as far as the host tests need it: the stream
// announcements, frame assembly with the real decoder (rebuilt only when parameters, screen
// or screen list change, as the viewer does), its file side, and the acknowledgements it
// owes. One thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "codec/VideoDecoder.h"
#include "core/BlockPool.h"
#include "session/Packets.h"
#include "session/RateMeter.h"
#include "tests/session/ViewerFileEnd.h"

namespace torvix::test {

class ViewerStandIn {
 public:
  // Returns the ECNPackets this message earns the host.
  uint32_t Receive(const std::vector<uint8_t>& m) {
    const uint32_t acks = counter_.OnMessageReceived(m[0], m.size());
    switch (m[0]) {
      case packet_type::kInitStreamResponse: {
        InitStreamResPacket p;
        EXPECT_TRUE(ReadPacket(m.data(), m.size(), p));
        const bool same = decoder_ && p.params == params_ && p.screenIndex == screen_ && SameScreens(p.screens);
        params_ = p.params;
        screen_ = p.screenIndex;
        screens_ = p.screens;
        announcements.push_back(p.screenIndex);
        if (!same && p.screenIndex < p.screens.size()) {
          decoder_ = std::make_unique<VideoDecoder>(p.screens[p.screenIndex], p.params, pool_);
        }
        break;
      }
      case packet_type::kFrameSlice: {
        EXPECT_TRUE(decoder_ != nullptr);
        slices.push_back(m.size() - 2);
        if (!decoder_) break;
        decoder_->AppendInput(m.data() + 2, m.size() - 2);
        if (m[1] == 1) {
          EXPECT_TRUE(decoder_->DecodeFrame()) << "frame " << frames;
          ++frames;
        }
        break;
      }
      default: files.Receive(m); break;
    }
    return acks;
  }
  const uint32_t* Picture() const { return decoder_ ? decoder_->Picture() : nullptr; }
  // The screen of the last announcement (zero sizes before one).
  ScreenInfo StreamedScreen() const { return screen_ < screens_.size() ? screens_[screen_] : ScreenInfo{}; }
  bool HasDecoder() const { return decoder_ != nullptr; }

  std::vector<uint8_t> announcements;  // the screen of every stream announcement
  std::vector<size_t> slices;          // every slice's size
  int frames = 0;
  ViewerFileEnd files;

 private:
  bool SameScreens(const std::vector<ScreenInfo>& s) const {
    if (s.size() != screens_.size()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i].index != screens_[i].index || s[i].x != screens_[i].x || s[i].y != screens_[i].y ||
          s[i].width != screens_[i].width || s[i].height != screens_[i].height) {
        return false;
      }
    }
    return true;
  }

  RateMeter counter_;
  BlockPool pool_;
  std::unique_ptr<VideoDecoder> decoder_;
  EncodingParams params_;
  uint8_t screen_ = 0;
  std::vector<ScreenInfo> screens_;
};

}  // namespace torvix::test

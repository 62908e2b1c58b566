// The host session's screen pipeline under scripted acknowledgements: when it captures,
// how it cuts frames into slices within the window, and how file data shares the link.
#include <gtest/gtest.h>

#include <deque>

#include "tests/session/HostRig.h"
#include "tests/session/TransferTestFiles.h"

namespace torvix::test {
namespace {

// A picture that differs from the last one everywhere, so each capture yields a large frame.
void ChangeEverything(HostRig& rig, uint32_t seed) {
  Picture& p = rig.display.pictures[0];
  p.Detail(0, 0, p.width, p.height, seed);
}

TEST(SenderSessionPipeline, NothingIsStreamedBeforeTheViewerAsks) {
  HostRig rig;
  rig.mouse.state.cursorHandle = 3;
  for (int i = 0; i < 3000; ++i) {
    rig.session->OnMouseMove(i % 50, 1);
    rig.Tick();
  }
  const std::vector<Bytes> sent = rig.Flush();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0][0], packet_type::kInit);
  EXPECT_EQ(rig.display.capturersMade, 0);
}

TEST(SenderSessionPipeline, AStreamInVp8ModeIsAnnouncedButSendsNoFrames) {
  HostRig rig;
  rig.StartStream(EncodingParams(16, 16, true, true));
  ChangeEverything(rig, 4);
  rig.RunFastLink(100);
  const auto announcements = OfType(rig.delivered, packet_type::kInitStreamResponse);
  ASSERT_EQ(announcements.size(), 1u);
  InitStreamResPacket announced;
  ASSERT_TRUE(ReadPacket(announcements[0].data(), announcements[0].size(), announced));
  EXPECT_TRUE(announced.params.vp8Mode);
  EXPECT_TRUE(OfType(rig.delivered, packet_type::kFrameSlice).empty());
  EXPECT_EQ(rig.display.captureCalls, 0);
}

TEST(SenderSessionPipeline, SlicesFillTheWindowAndNoMore) {
  HostRig rig(RigOptions{{Screen(0, 0, 0, 256, 192)}});
  rig.StartStream();
  // Nothing is acknowledged: every slice is as large as the frame, 16000 bytes and the free
  // window allow, until the window is full.
  std::vector<Bytes> sent = rig.Flush();
  int quietTicks = 0;
  for (uint32_t seed = 1; quietTicks < 50 && seed < 2000; ++seed) {
    if (seed % 8 == 0) ChangeEverything(rig, seed);
    rig.Tick();
    const std::vector<Bytes> now = rig.Flush();
    quietTicks = OfType(now, packet_type::kFrameSlice).empty() ? quietTicks + 1 : 0;
    sent.insert(sent.end(), now.begin(), now.end());
  }
  ASSERT_EQ(quietTicks, 50) << "the window never filled";
  uint64_t counted = 0;
  size_t slices = 0;
  bool sawWindowEdge = false;
  for (const Bytes& m : sent) {
    if (m[0] == packet_type::kFrameSlice) {
      ++slices;
      const uint64_t inFlight = counted / RateMeter::kUnitBytes * RateMeter::kUnitBytes;
      const uint64_t free = inFlight < 750000 ? 750000 - inFlight : 0;
      const size_t size = m.size() - 2;
      ASSERT_GT(size, 0u);
      ASSERT_LE(size, std::min<uint64_t>(16000, free)) << "slice " << slices;
      if (m[1] == 0) {
        ASSERT_EQ(size, std::min<uint64_t>(16000, free)) << "a slice that does not end its frame";
      }
      sawWindowEdge = sawWindowEdge || (size < 16000 && size == free);
    }
    if (m[0] != packet_type::kEcn && m[0] != packet_type::kInit) counted += m.size() + 4;
  }
  EXPECT_TRUE(sawWindowEdge);
  EXPECT_GE(counted / RateMeter::kUnitBytes * RateMeter::kUnitBytes, 750000u) << "the window is full";
}

TEST(SenderSessionPipeline, AfterTheBudgetFailsCaptureWaitsForNothingInFlight) {
  HostRig rig(RigOptions{{Screen(0, 0, 0, 256, 192)}});
  rig.StartStream();
  uint32_t seed = 1;
  uint32_t owed = 0;  // acknowledgements the viewer owes
  // Without acknowledgements the window fills and capture stops.
  int captures = -1;
  for (int unchanged = 0; unchanged < 100;) {
    ChangeEverything(rig, ++seed);
    rig.Tick(8);
    owed += rig.Deliver();
    unchanged = rig.display.captureCalls == captures ? unchanged + 1 : 0;
    captures = rig.display.captureCalls;
  }
  // Everything but one unit is acknowledged, again and again: the queued frames go out, but
  // while one unit is in flight nothing new is captured.
  for (int i = 0; i < 100; ++i) {
    ChangeEverything(rig, ++seed);
    rig.Tick(8);
    owed += rig.Deliver();
    rig.Ack(owed - 1);
    owed = 1;
  }
  EXPECT_EQ(rig.display.captureCalls, captures) << "captured with a unit in flight";
  rig.Ack(owed);
  ChangeEverything(rig, ++seed);
  rig.Tick(8);
  EXPECT_EQ(rig.display.captureCalls, captures + 1);
}

TEST(SenderSessionPipeline, UnchangedScreenIsCopiedAtMost125TimesASecond) {
  struct Case {
    uint64_t spacingNs;
    int atMost;
    int atLeast;
  };
  // Without spacing the attempts follow the produced frames only, so an unchanged screen
  // (no frame) is copied at every tick.
  for (const Case& c : {Case{8 * kMs, 125, 100}, Case{0, 1000, 900}}) {
    SCOPED_TRACE(c.spacingNs);
    RigOptions options;
    options.attemptSpacingNs = c.spacingNs;
    HostRig rig(options);
    rig.StartStream();
    rig.RunFastLink(20);  // the first frame
    const int before = rig.display.captureCalls;
    rig.RunFastLink(1000);
    const int calls = rig.display.captureCalls - before;
    EXPECT_LE(calls, c.atMost);
    EXPECT_GE(calls, c.atLeast);
  }
}

// A download of a real file runs while the screen scrolls, over a link of 1 MB/s whose backlog
// the window allows to grow: frames keep coming every second, and so does the file.
TEST(SenderSessionPipeline, DownloadDuringScrollingOnASlowLinkKeepsFramesComing) {
  ScratchDir hostDir;
  ScratchDir viewerDir;
  WriteTree(SystemFileSystem(), hostDir.Path(), {{"big.bin", std::string(8 << 20, 'z')}});
  HostRig rig(RigOptions{{Screen(0, 0, 0, 128, 96)}});
  Picture tall(128, 96 * 40, 0);
  tall.Detail(0, 0, 128, tall.height, 3);
  auto showScroll = [&](int32_t offset) {
    Picture& p = rig.display.pictures[0];
    for (int32_t y = 0; y < p.height; ++y)
      std::copy_n(&tall.At(0, (y + offset) % tall.height), p.width, &p.At(0, y));
  };
  showScroll(0);
  rig.StartStream();
  rig.RunFastLink(50);
  uint8_t id = 0;
  rig.Receive(rig.viewer.files.StartDownload(viewerDir.Path(), hostDir.Path(), {"big.bin"}, id));

  constexpr uint64_t kBytesPerMs = 1000;
  std::deque<Bytes> wire;
  uint64_t allowance = 0;
  std::vector<int> framesPerSecond;
  std::vector<uint64_t> fileBytesPerSecond;
  int framesBefore = rig.viewer.frames;
  uint64_t fileBefore = 0;
  for (int ms = 1; ms <= 5000; ++ms) {
    if (ms % 8 == 0) showScroll(ms / 8);
    rig.Tick();
    for (Bytes& m : rig.Flush()) wire.push_back(std::move(m));
    allowance += kBytesPerMs;
    while (!wire.empty() && allowance >= wire.front().size() + 4) {
      allowance -= wire.front().size() + 4;
      rig.Ack(rig.viewer.Receive(wire.front()));
      wire.pop_front();
    }
    if (wire.empty()) allowance = 0;
    for (const Bytes& m : rig.viewer.files.Round()) rig.Receive(m);  // its replies
    if (ms % 1000 == 0) {
      framesPerSecond.push_back(rig.viewer.frames - framesBefore);
      framesBefore = rig.viewer.frames;
      fileBytesPerSecond.push_back(rig.viewer.files.Progress(id) - fileBefore);
      fileBefore = rig.viewer.files.Progress(id);
    }
  }
  EXPECT_FALSE(rig.viewer.files.Finished(id)) << "8 MiB cannot cross a 1 MB/s link in 5 s";
  for (size_t s = 1; s < framesPerSecond.size(); ++s) {
    EXPECT_GE(framesPerSecond[s], 20) << "second " << s;
    EXPECT_GT(fileBytesPerSecond[s], 100000u) << "second " << s;
  }
}

}  // namespace
}  // namespace torvix::test

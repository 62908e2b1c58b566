// Stream restarts: waiting for the window to take the last frames, screens that come and go,
// and a viewer that keeps its picture across a repeated announcement.
#include <gtest/gtest.h>

#include <thread>

#include "tests/session/HostRig.h"

namespace torvix::test {
namespace {

// What a viewer shows after `source` was coded alone, by a fresh encoder, as its first frame.
std::vector<uint32_t> CodedAlone(const Picture& source, const EncodingParams& params = {}) {
  TileCacheIndex cache;
  SimpleRandom random(7);
  ScreenInfo screen;
  screen.width = source.width;
  screen.height = source.height;
  auto encoder = VideoEncoder::Create(screen, source.width * 4, cache, params, VideoEncoder::Options{1, &random});
  uint32_t elapsed = 0;
  EncodeResult r = encoder->EncodeFrame({source.pixels.data(), source.width, source.height, source.width * 4},
                                        {0, 0, source.width, source.height}, std::nullopt, 0, 0, elapsed);
  BlockPool pool;
  VideoDecoder decoder(screen, params, pool);
  EXPECT_EQ(r.status, EncodeStatus::kFrame);
  if (r.frame) {
    decoder.AppendInput(r.frame->bytes.data(), r.frame->Size());
    EXPECT_TRUE(decoder.DecodeFrame());
  }
  return std::vector<uint32_t>(decoder.Picture(), decoder.Picture() + size_t(source.width) * size_t(source.height));
}

// Colour only: a tile the viewer never received is 0, a decoded one has an opaque alpha.
std::vector<uint32_t> Colours(const uint32_t* pixels, size_t count) {
  std::vector<uint32_t> out(pixels, pixels + count);
  for (uint32_t& p : out) p &= 0x00FFFFFF;
  return out;
}

std::vector<uint32_t> ViewerColours(HostRig& rig) {
  const Picture& p = rig.display.pictures[0];
  if (rig.viewer.Picture() == nullptr) return {};
  return Colours(rig.viewer.Picture(), p.pixels.size());
}

// Captures changing pictures without acknowledgements until no slice fits the window any
// more; frames then wait in the queue. Every capture yields a frame. Returns the
// acknowledgements the viewer owes; `lastCaptured` is the seed of the last picture captured.
uint32_t FillWindow(HostRig& rig, uint32_t& lastCaptured) {
  uint32_t owed = 0;
  uint32_t seed = 1;
  for (int quiet = 0; quiet < 30;) {
    Picture& p = rig.display.pictures[0];
    p.Detail(0, 0, p.width, p.height, ++seed);
    const int captures = rig.display.captureCalls;
    rig.Tick(8);
    if (rig.display.captureCalls != captures) lastCaptured = seed;
    const size_t slices = rig.viewer.slices.size();
    owed += rig.Deliver();
    quiet = rig.viewer.slices.size() == slices ? quiet + 1 : 0;
  }
  return owed;
}

TEST(SenderSessionRestart, AStreamRequestBehindWhichAcknowledgementsWaitEndsTheWait) {
  HostRig rig(RigOptions{{Screen(0, 0, 0, 256, 192)}});
  rig.StartStream();
  uint32_t lastCaptured = 0;
  const uint32_t owed = FillWindow(rig, lastCaptured);
  const int framesBefore = rig.viewer.frames;
  // The reader gets a new stream request and then the acknowledgements while the stream
  // thread waits in the restart for the window.
  std::thread reader([&] {
    while (rig.pauses == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    InitStreamReqPacket request;
    request.params = EncodingParams(8, 8, true, false);
    rig.Receive(request);
    rig.Ack(owed);
  });
  rig.session->ReinitStreamer(-1);  // the display changed
  reader.join();
  EXPECT_LT(rig.pauses.load(), 2000) << "the wait ended only at its bound";
  rig.Deliver();
  EXPECT_GT(rig.viewer.frames, framesBefore) << "the queued frames went out";
  // The request that came during the wait is the next restart.
  EXPECT_TRUE(rig.session->StreamRestartRequested());
  rig.session->ReinitStreamer(-1);
  rig.Deliver();
  const auto announcements = OfType(rig.delivered, packet_type::kInitStreamResponse);
  InitStreamResPacket last;
  ASSERT_TRUE(ReadPacket(announcements.back().data(), announcements.back().size(), last));
  EXPECT_EQ(last.params.lumaLevels, 8);
}

TEST(SenderSessionRestart, OnASilentLinkTheWaitEndsTheBegunFrameAndDropsTheRest) {
  LogCapture log;
  // Frames larger than a slice, captured faster than they are sliced: several wait.
  HostRig rig(RigOptions{{Screen(0, 0, 0, 512, 384)}});
  rig.StartStream();
  uint32_t lastCaptured = 0;
  uint32_t owed = FillWindow(rig, lastCaptured);
  const size_t begunSlices = rig.viewer.slices.size();
  const int framesBefore = rig.viewer.frames;

  rig.session->ReinitStreamer(-1);
  EXPECT_GE(rig.pauses.load(), 2000);
  EXPECT_LT(rig.pauses.load(), 2100);
  owed += rig.Deliver();
  EXPECT_GT(rig.viewer.slices.size(), begunSlices);
  EXPECT_EQ(rig.viewer.frames, framesBefore + 1) << "the frame begun was finished, no other";
  EXPECT_GE(rig.display.captureCalls - rig.viewer.frames, 1) << "no frame was left to drop";
  EXPECT_TRUE(log.Has("queued frames dropped")) << log.Text();

  // The link comes back; the screen shows again what the dropped frames held. Their tiles
  // never reached the viewer, so none may be sent as a cached tile.
  rig.Ack(owed);
  Picture& p = rig.display.pictures[0];
  p.Detail(0, 0, p.width, p.height, lastCaptured);
  rig.RunFastLink(50);
  EXPECT_EQ(ViewerColours(rig), Colours(CodedAlone(p).data(), p.pixels.size()));
}

TEST(SenderSessionRestart, ARepeatedRequestRefreshesWhatTheViewerStillShows) {
  HostRig rig;
  Picture& p = rig.display.pictures[0];
  p.Detail(0, 0, p.width, p.height, 11);
  rig.StartStream();
  rig.RunFastLink(30);
  ASSERT_EQ(ViewerColours(rig), Colours(CodedAlone(p).data(), p.pixels.size()));
  // A region turns black (all-zero pixels, as the GDI copy gives them) as the viewer asks for
  // the same stream again: the new encoder's previous frame is all zero too.
  p.Fill(16, 16, 96, 80, 0);
  rig.Receive(InitStreamReqPacket{});
  rig.session->ReinitStreamer(-1);
  rig.RunFastLink(30);
  const std::vector<uint32_t> shown = ViewerColours(rig);
  ASSERT_FALSE(shown.empty());
  for (int32_t y = 16; y < 80; ++y)
    for (int32_t x = 16; x < 96; ++x) ASSERT_EQ(shown[size_t(y) * 128 + x], 0u) << x << "," << y;
}

TEST(SenderSessionRestart, ScreensThatComeAndGo) {
  const ScreenInfo first = Screen(0, 0, 0, 128, 96);
  const ScreenInfo second = Screen(0, 128, 0, 64, 48);
  struct Case {
    const char* name;
    uint8_t streamed;
    std::vector<ScreenInfo> after;  // the screens when the restart comes
    int32_t restartOn;              // ReinitStreamer's argument
    bool announced;                 // a new stream announcement goes out
    uint8_t announcedScreen;
    bool framesFollow;
  };
  const Case cases[] = {
      {"the streamed screen is unplugged", 1, {first}, -1, true, 0, true},
      {"a choice outside the list", 0, {first, second}, 5, false, 0, true},
      {"a choice inside it", 0, {first, second}, 1, true, 1, true},
      {"no screen left", 0, {}, -1, true, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostRig rig(RigOptions{{first, second}});
    rig.StartStream({}, c.streamed);
    rig.RunFastLink(30);
    ASSERT_EQ(rig.viewer.announcements, (std::vector<uint8_t>{c.streamed}));
    const size_t selections = rig.listener.calls.size();
    rig.display.SetScreens(c.after);
    rig.session->ReinitStreamer(c.restartOn);
    for (size_t i = 0; i < rig.display.pictures.size(); ++i) {
      rig.display.pictures[i].Detail(0, 0, rig.display.pictures[i].width, rig.display.pictures[i].height, 5);
    }
    const int framesBefore = rig.viewer.frames;
    rig.RunFastLink(30);
    if (c.announced) {
      EXPECT_EQ(rig.viewer.announcements, (std::vector<uint8_t>{c.streamed, c.announcedScreen}));
      EXPECT_EQ(rig.listener.calls.back(), "screen " + std::to_string(c.announcedScreen));
    } else {
      EXPECT_EQ(rig.viewer.announcements.size(), 1u);
      EXPECT_EQ(rig.listener.calls.size(), selections);
    }
    EXPECT_EQ(rig.viewer.frames > framesBefore, c.framesFollow);
  }
}

}  // namespace
}  // namespace torvix::test

// The device viewer's session against a device: acknowledgements and probes, stream
// announcements of every size, pictures in chunks decoded into the reference decoder's
// pixels, and everything a hostile device may send instead (short messages, sizes that
// overflow, chunks without a decoder or beyond its buffer, pictures of another size).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "session/DeviceReceiverSession.h"
#include "session/Packets.h"
#include "tests/codec/Vp8Fixtures.h"
#include "tests/session/ViewerRig.h"
#include "tests/support/FuzzSeeds.h"

namespace torvix::test::viewer_rig {
namespace {

const Bytes kProbe = {packet_type::kKeepAlive, 0};
const Bytes kProbeReply = {packet_type::kKeepAlive, 1};
const Bytes kAck = {packet_type::kEcn};

Bytes StreamSize(uint32_t width, uint32_t height) {
  Bytes m{packet_type::kCameraStreamSize};
  for (uint32_t v : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) m.push_back(uint8_t(v >> shift));
  }
  return m;
}

Bytes Chunk(uint8_t flag, const std::string& bytes) {
  Bytes m(2 + bytes.size());
  m[0] = packet_type::kCameraChunk;
  m[1] = flag;
  std::copy(bytes.begin(), bytes.end(), m.begin() + 2);
  return m;
}

class Window final : public DeviceReceiverSessionListener {
 public:
  void OnStreamStarted(int32_t width, int32_t height) override {
    lines.push_back("stream " + std::to_string(width) + "x" + std::to_string(height));
  }
  void OnFrame(const uint32_t* pixels, int32_t width, int32_t height) override {
    lines.push_back("frame " + std::to_string(width) + "x" + std::to_string(height));
    picture.assign(pixels, pixels + size_t(width) * size_t(height));
    ++frames;
  }
  std::vector<std::string> lines;  // the test thread plays the channel reader: no lock
  std::vector<uint32_t> picture;
  int frames = 0;
};

// The session with a recording tunnel and window; the test thread is the channel reader.
struct DeviceRig {
  DeviceRig() : session(window, tunnel) {}
  ~DeviceRig() { session.Stop(); }

  void Receive(const Bytes& m) {
    if (m == kProbe) ++probes_;
    script_.push_back(m);
    session.OnPacket(m.data(), m.size());
  }
  // Picture `index` of the camera stream in `chunks` pieces, the last one flagged.
  void ReceivePicture(const std::string& coded, size_t chunks) {
    const size_t step = (coded.size() + chunks - 1) / chunks;
    for (size_t i = 0; i < chunks; ++i) {
      const size_t at = std::min(coded.size(), i * step);
      Receive(Chunk(i + 1 == chunks ? 1 : 0, coded.substr(at, std::min(step, coded.size() - at))));
    }
  }
  // Every message written since the last call, in order. A probe of its own orders the call
  // against the send thread: once its reply and the acknowledgement after it are out, so is
  // everything before; those two are left out.
  std::vector<Bytes> Sent() {
    Receive(kProbe);
    script_.pop_back();
    const bool out = tunnel.WaitFor([&](const std::vector<Bytes>& all) {
      const size_t replies = size_t(std::count(all.begin(), all.end(), kProbeReply));
      return replies == probes_ && all.size() >= 2 && all[all.size() - 2] == kProbeReply && all.back() == kAck;
    });
    EXPECT_TRUE(out);
    const std::vector<Bytes> all = tunnel.Messages();
    std::vector<Bytes> fresh(all.begin() + long(std::min(consumed_, all.size())), all.end() - 2);
    consumed_ = all.size();
    return fresh;
  }
  // What was received so far as one input of the fuzz target (a 16-bit length before each).
  void OfferAsSeed(const std::string& name) const {
    Bytes input;
    for (const Bytes& m : script_) {
      if (m.size() > 0xFFFF) return;
      input.push_back(uint8_t(m.size() >> 8));
      input.push_back(uint8_t(m.size()));
      input.insert(input.end(), m.begin(), m.end());
    }
    OfferFuzzSeed("DeviceReceiverSession", name, input);
  }

  Tunnel tunnel;
  Window window;
  DeviceReceiverSession session;

 private:
  size_t probes_ = 0;
  size_t consumed_ = 0;
  std::vector<Bytes> script_;
};

const std::vector<std::string>& CameraFrames() {
  static const std::vector<std::string> frames = ReadIvfFrames("vp8-camera.ivf");
  return frames;
}

class DeviceReceiverSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CameraFrames().size(), size_t(kCameraPictures));
    for (int i = 0; i < kCameraPictures; ++i) {
      expected_.push_back(ExpectedCameraPicture(i));
      ASSERT_EQ(expected_.back().size(), size_t(kCameraWidth) * kCameraHeight);
    }
  }
  const std::string& Coded(int index) const { return CameraFrames()[size_t(index)]; }
  const std::vector<uint32_t>& Expected(int index) const { return expected_[size_t(index)]; }

  std::vector<std::vector<uint32_t>> expected_;
};

TEST_F(DeviceReceiverSessionTest, AcknowledgesEveryMessageOnceAndAnswersProbesFirst) {
  struct Case {
    const char* what;
    Bytes message;
    std::vector<Bytes> sent;
    const char* logged;  // a warning, or ""
  };
  const Case cases[] = {
      {"probe", kProbe, {kProbeReply, kAck}, ""},
      {"probe reply", kProbeReply, {kAck}, ""},
      {"device's acknowledgement", kAck, {}, ""},
      {"meter reset", {packet_type::kResetMeter}, {}, ""},
      {"unknown type 99", {99, 1, 2, 3}, {kAck}, ""},
      {"type 0", {0}, {kAck}, ""},
      {"keep-alive without its byte", {packet_type::kKeepAlive}, {kAck}, "Keep-alive of 1 bytes dropped: truncated"},
      {"stream information of 8 bytes",
       {packet_type::kCameraStreamSize, 0, 0, 2, 0x80, 0, 0, 1},
       {kAck},
       "Stream information of 8 bytes dropped: truncated"},
      {"chunk without its flag", {packet_type::kCameraChunk}, {kAck}, "Picture chunk of 1 bytes dropped: truncated"},
      {"empty message", {}, {}, "Empty message dropped"},
  };
  for (const Case& c : cases) {
    Log log;
    DeviceRig rig;
    rig.Receive(c.message);
    EXPECT_EQ(rig.Sent(), c.sent) << c.what;
    EXPECT_TRUE(rig.window.lines.empty()) << c.what;
    if (*c.logged != '\0') {
      EXPECT_EQ(log.CountOf(c.logged), 1u) << c.what << "\n" << log.Text();
    }
  }
  DeviceRig all;
  for (const Case& c : cases) all.Receive(c.message);
  all.OfferAsSeed("acknowledgements");
}

TEST_F(DeviceReceiverSessionTest, AnnouncesTheStreamSizeItCarries) {
  DeviceRig rig;
  const Bytes announcement = {packet_type::kCameraStreamSize, 0, 0, 2, 0x80, 0, 0, 1, 0xE0};
  EXPECT_EQ(StreamSize(640, 480), announcement);
  rig.Receive(announcement);
  EXPECT_EQ(rig.window.lines, std::vector<std::string>{"stream 640x480"});
  EXPECT_EQ(rig.Sent(), std::vector<Bytes>{kAck});
}

TEST_F(DeviceReceiverSessionTest, JoinsTheChunksOfEachPictureAndDecodesItOnTheLastOne) {
  DeviceRig rig;
  rig.Receive(StreamSize(kCameraWidth, kCameraHeight));
  // Three chunks, one, two, a flag byte other than 1 (it only collects), many.
  const size_t chunks[kCameraPictures] = {3, 1, 2, 2, 40};
  for (int i = 0; i < kCameraPictures; ++i) {
    if (i == 3) {
      const std::string& coded = Coded(i);
      rig.Receive(Chunk(2, coded.substr(0, coded.size() / 2)));
      rig.Receive(Chunk(1, coded.substr(coded.size() / 2)));
    } else {
      rig.ReceivePicture(Coded(i), chunks[i]);
    }
    ASSERT_EQ(rig.window.frames, i + 1) << "picture " << i;
    EXPECT_TRUE(rig.window.picture == Expected(i)) << "picture " << i;
  }
  EXPECT_EQ(rig.window.lines.front(), "stream 320x240");
  EXPECT_EQ(rig.window.lines.back(), "frame 320x240");
  // One acknowledgement per message, nothing else.
  const std::vector<Bytes> sent = rig.Sent();
  EXPECT_EQ(sent.size(), 1u + 3 + 1 + 2 + 2 + 40);
  EXPECT_EQ(size_t(std::count(sent.begin(), sent.end(), kAck)), sent.size());
  rig.OfferAsSeed("camera_pictures");
}

TEST_F(DeviceReceiverSessionTest, AnEmptyLastChunkShowsThePreviousPictureAgain) {
  DeviceRig rig;
  rig.Receive(StreamSize(kCameraWidth, kCameraHeight));
  rig.Receive(Chunk(1, ""));  // nothing collected yet: nothing to decode, the black start picture
  ASSERT_EQ(rig.window.frames, 1);
  EXPECT_TRUE(rig.window.picture == std::vector<uint32_t>(Expected(0).size(), 0));
  rig.ReceivePicture(Coded(0), 2);
  rig.Receive(Chunk(1, ""));
  ASSERT_EQ(rig.window.frames, 3);
  EXPECT_TRUE(rig.window.picture == Expected(0));
  // The decoder is still in step with the stream.
  rig.ReceivePicture(Coded(1), 1);
  EXPECT_TRUE(rig.window.picture == Expected(1));
}

TEST_F(DeviceReceiverSessionTest, EveryAnnouncementRebuildsTheDecoderAndDropsAnUnfinishedPicture) {
  DeviceRig rig;
  rig.Receive(StreamSize(kCameraWidth, kCameraHeight));
  rig.ReceivePicture(Coded(0), 1);
  const std::string& coded = Coded(0);
  rig.Receive(Chunk(0, coded.substr(0, coded.size() / 2)));
  rig.Receive(StreamSize(kCameraWidth, kCameraHeight));  // the same size: announced again
  rig.ReceivePicture(coded, 3);
  EXPECT_EQ(rig.window.lines, (std::vector<std::string>{"stream 320x240", "frame 320x240", "stream 320x240",
                                                        "frame 320x240"}));
  EXPECT_TRUE(rig.window.picture == Expected(0));
  rig.OfferAsSeed("announcement_mid_picture");
}

TEST_F(DeviceReceiverSessionTest, RefusesStreamSizesOutsideOneTo4096AndDropsTheirPictures) {
  const struct {
    uint32_t width, height;
  } sizes[] = {{0, 240}, {320, 0}, {4097, 240}, {320, 4097}, {0xFFFFFFFF, 240}, {320, 0xFFFFFFFF}, {65536, 65536}};
  for (const auto& size : sizes) {
    const std::string what = std::to_string(size.width) + " x " + std::to_string(size.height);
    Log log;
    DeviceRig rig;
    // A picture before any announcement is dropped as well.
    rig.ReceivePicture(Coded(0), 2);
    rig.Receive(StreamSize(size.width, size.height));
    rig.ReceivePicture(Coded(0), 3);
    EXPECT_TRUE(rig.window.lines.empty()) << what;
    EXPECT_EQ(log.CountOf("Camera stream of " + what + " pixels refused"), 1u) << what << "\n" << log.Text();
    EXPECT_EQ(log.CountOf("Camera picture dropped: a chunk came without a usable stream information"), 2u) << what;
    EXPECT_EQ(rig.Sent().size(), 6u) << what;
    // A usable announcement starts the stream.
    rig.Receive(StreamSize(kCameraWidth, kCameraHeight));
    rig.ReceivePicture(Coded(0), 1);
    EXPECT_EQ(rig.window.frames, 1) << what;
    EXPECT_TRUE(rig.window.picture == Expected(0)) << what;
    rig.OfferAsSeed("refused_size_" + std::to_string(size.width) + "_" + std::to_string(size.height));
  }
  DeviceRig largest;
  largest.Receive(StreamSize(4096, 4096));
  EXPECT_EQ(largest.window.lines, std::vector<std::string>{"stream 4096x4096"});
}

TEST_F(DeviceReceiverSessionTest, AChunkBeyondThePictureBufferDropsThatPictureOnly) {
  Log log;
  DeviceRig rig;
  rig.Receive(StreamSize(kCameraWidth, kCameraHeight));
  rig.ReceivePicture(Coded(0), 1);
  const size_t buffer = size_t(kCameraWidth) * kCameraHeight * 8;
  // One chunk larger than the buffer, then two that fit alone but not together.
  rig.Receive(Chunk(0, std::string(buffer + 1, '\x55')));
  rig.Receive(Chunk(1, Coded(1)));
  EXPECT_EQ(rig.window.frames, 2);
  EXPECT_TRUE(rig.window.picture == Expected(0));
  rig.Receive(Chunk(0, std::string(buffer / 2 + 1, '\x55')));
  rig.Receive(Chunk(0, std::string(buffer / 2, '\x55')));
  rig.Receive(Chunk(0, Coded(1)));
  rig.Receive(Chunk(1, ""));
  EXPECT_EQ(rig.window.frames, 3);
  EXPECT_TRUE(rig.window.picture == Expected(0));
  EXPECT_EQ(log.CountOf("Camera picture dropped: a chunk would overflow the picture buffer"), 2u) << log.Text();
  // The next picture is joined afresh and decodes.
  rig.ReceivePicture(Coded(1), 2);
  EXPECT_EQ(rig.window.frames, 4);
  EXPECT_TRUE(rig.window.picture == Expected(1));
  EXPECT_EQ(rig.Sent().size(), 10u);
}

TEST_F(DeviceReceiverSessionTest, PicturesOfAnotherSizeThanAnnouncedFillOnlyTheOverlap) {
  for (const int scale : {2, -2}) {  // announced at half and at twice the coded size
    const int32_t width = scale > 0 ? kCameraWidth / 2 : kCameraWidth * 2;
    const int32_t height = scale > 0 ? kCameraHeight / 2 : kCameraHeight * 2;
    DeviceRig rig;
    rig.Receive(StreamSize(uint32_t(width), uint32_t(height)));
    rig.ReceivePicture(Coded(0), 2);
    ASSERT_EQ(rig.window.frames, 1);
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    EXPECT_EQ(rig.window.lines, (std::vector<std::string>{"stream " + size, "frame " + size}));
    const std::vector<uint32_t>& want = Expected(0);
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        const uint32_t got = rig.window.picture[size_t(y) * size_t(width) + size_t(x)];
        const uint32_t expected = x < kCameraWidth && y < kCameraHeight ? want[size_t(y) * kCameraWidth + size_t(x)] : 0;
        ASSERT_EQ(got, expected) << size << " at " << x << "," << y;
      }
    }
  }
}

TEST_F(DeviceReceiverSessionTest, SendsWhatTheWindowQueuesInOrderAndCountsNothing) {
  DeviceRig rig;
  PausePacket pause;
  pause.pause = true;
  SketchPacket sketch;
  sketch.tool = 1;
  sketch.startX = -3;
  sketch.startY = 4;
  sketch.endX = 300;
  sketch.endY = 200;
  rig.session.QueuePacket(SerializePacket(pause));
  rig.session.QueuePacket(SerializePacket(sketch));
  rig.Receive(kProbeReply);
  EXPECT_EQ(rig.Sent(), (std::vector<Bytes>{Serialized(pause), Serialized(sketch), kAck}));
  const RateMeterSnapshot meter = rig.session.Meter().Snapshot();
  EXPECT_EQ(meter.unitsInFlight, 0u);
  EXPECT_EQ(meter.pendingSentBytes, 0u);
  EXPECT_EQ(meter.window, RateMeter::kInitialWindow);
  EXPECT_EQ(meter.latency, RateMeter::kInitialLatency);  // a reply without a probe of ours
}

// A tunnel that takes its time over every message.
class SlowTunnel final : public ITunnelOutgoing {
 public:
  bool Send(const QueuedMessage&) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ++sent;
    return true;
  }
  std::atomic<int> sent{0};
};

TEST_F(DeviceReceiverSessionTest, StopReturnsAtOnceAndSendsNothingOfWhatIsStillQueued) {
  SlowTunnel tunnel;
  Window window;
  DeviceReceiverSession session(window, tunnel);
  for (int i = 0; i < 500; ++i) session.OnPacket(kProbe.data(), kProbe.size());  // 1000 messages queued
  const auto started = std::chrono::steady_clock::now();
  session.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  const int sent = tunnel.sent;
  EXPECT_LT(sent, 100);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(tunnel.sent, sent);
  session.Stop();  // a second time changes nothing
}

}  // namespace
}  // namespace torvix::test::viewer_rig

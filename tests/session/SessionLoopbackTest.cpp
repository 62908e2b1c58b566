// A real host session and a real viewer session over an emulated link: the picture, input
// and clipboard both ways, screen switches on a stalled link, a restarted host side, and
// transfers both ways beside a running stream.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "codec/VideoDecoder.h"
#include "codec/VideoEncoder.h"
#include "core/BlockPool.h"
#include "session/Packets.h"
#include "tests/loopback/SessionLoopback.h"
#include "tests/support/TestSupport.h"

namespace torvix::loopback {
namespace {

using test::ScratchDir;

constexpr int32_t kWidth = 640;
constexpr int32_t kHeight = 360;
const EncodingParams kExact{16, 16, false, false};  // no subsampling: every pixel codes alone

SourceScreen Screen(uint8_t index, int32_t x, const char* scene, uint64_t intervalMs = 30) {
  SourceScreen s;
  s.info.index = index;
  s.info.x = x;
  s.info.width = kWidth;
  s.info.height = kHeight;
  s.scene = scenes::MakeSceneStream(scene);
  s.frameIntervalNs = intervalMs * 1000000;
  return s;
}

std::vector<SourceScreen> Screens(std::initializer_list<const char*> scenes) {
  std::vector<SourceScreen> out;
  uint8_t index = 0;
  for (const char* scene : scenes) {
    out.push_back(Screen(index, index * kWidth, scene));
    ++index;
  }
  return out;
}

// What the viewer's decoder shows for `pixels` coded alone by a fresh encoder.
std::vector<uint32_t> CodedAlone(const std::vector<uint32_t>& pixels, const EncodingParams& params) {
  ScreenInfo screen;
  screen.width = kWidth;
  screen.height = kHeight;
  TileCacheIndex cache;
  SimpleRandom random(3);
  auto encoder = VideoEncoder::Create(screen, kWidth * 4, cache, params, VideoEncoder::Options{1, &random});
  const FrameView view{pixels.data(), kWidth, kHeight, kWidth * 4};
  uint32_t elapsed = 0;
  EncodeResult result = encoder->EncodeFrame(view, PixelRect{0, 0, kWidth, kHeight}, std::nullopt, 0, 0, elapsed);
  EXPECT_EQ(result.status, EncodeStatus::kFrame);
  BlockPool pool;
  VideoDecoder decoder(screen, params, pool);
  decoder.AppendInput(result.frame->bytes.data(), result.frame->bytes.size());
  EXPECT_TRUE(decoder.DecodeFrame());
  return std::vector<uint32_t>(decoder.Picture(), decoder.Picture() + size_t(kWidth) * kHeight);
}

void AskForStream(SessionLoopback& loop, const EncodingParams& params, uint8_t screen) {
  InitStreamReqPacket request;
  request.params = params;
  request.screenIndex = screen;
  loop.Viewer().SendPacket(SerializePacket(request));
}

// Pauses the screen and waits until the viewer shows its last frame; the picture then must
// equal the frame coded alone.
void ExpectPictureOfTheSource(SessionLoopback& loop, LoopbackDisplay& display, int32_t screen) {
  display.SetPaused(true);
  display.Advance(screen);  // a last frame that is surely captured after the pause
  const uint32_t last = display.CurrentNumber(screen);
  ASSERT_TRUE(loop.Window().WaitForPicture([&](uint32_t number, const std::vector<uint32_t>&) {
    return number == last;
  })) << "last frame " << last << ", shown " << loop.Window().LastNumber();
  const std::vector<uint32_t> reference = CodedAlone(display.CurrentPicture(screen), kExact);
  const std::vector<uint32_t> shown = loop.Window().LastPicture();
  ASSERT_EQ(shown.size(), reference.size());
  size_t differing = 0;
  for (size_t i = 0; i < shown.size(); ++i) differing += shown[i] != reference[i];
  EXPECT_EQ(differing, 0u) << "pixels that differ from the frame coded alone";
}

LoopbackOptions Link(double bytesPerSecond, uint32_t latencyMs, uint32_t jitterMs = 0) {
  LoopbackOptions o;
  o.hostToViewer = {bytesPerSecond, latencyMs, jitterMs, 11};
  o.viewerToHost = {bytesPerSecond, latencyMs, jitterMs, 12};
  return o;
}

TEST(SessionLoopback, StartToPictureEqualsTheSourceCodedAlone) {
  LoopbackDisplay display(SteadyClockNanoseconds);
  display.SetScreens(Screens({"scroll"}));
  SessionLoopback loop(display, Link(0, 5));
  ASSERT_TRUE(loop.Window().WaitForStreams(1));
  ASSERT_TRUE(loop.Window().WaitForPicture([](uint32_t n, const std::vector<uint32_t>&) { return n > 0; }));
  AskForStream(loop, kExact, 0);
  ASSERT_TRUE(loop.Window().WaitForStreams(2));
  const uint32_t start = loop.Window().LastNumber();
  ASSERT_TRUE(loop.Window().WaitForPicture([&](uint32_t n, const std::vector<uint32_t>&) { return n > start + 10; }));
  ExpectPictureOfTheSource(loop, display, 0);
  EXPECT_EQ(loop.Viewer().StreamState().params, kExact);
  EXPECT_GT(loop.Window().cursors.load(), 0);
  EXPECT_GT(loop.Window().positions.load(), 0);
}

TEST(SessionLoopback, InputAndClipboardBothWaysWithoutEcho) {
  LoopbackDisplay display(SteadyClockNanoseconds);
  display.SetScreens(Screens({"typing"}));
  SessionLoopback loop(display, Link(1000000, 20));
  ASSERT_TRUE(loop.Window().WaitForStreams(1));

  auto hostHas = [&](const std::string& line) {
    for (int i = 0; i < test::kWaitMs; ++i) {
      const auto lines = loop.HostInput();
      if (std::find(lines.begin(), lines.end(), line) != lines.end()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  };
  auto key = [&](uint32_t vk) {
    KeyboardEventPacket k;
    k.down = true;
    k.virtualKey = vk;
    loop.Viewer().SendPacket(SerializePacket(k));
  };
  key(65);
  MousePacket move;
  move.x = 100;
  move.y = 50;
  loop.Viewer().SendPacket(SerializePacket(move));
  EXPECT_TRUE(hostHas("key 65 down"));
  EXPECT_TRUE(hostHas("move 100,50"));

  // Viewer to host. The key behind the text is applied by the host's stream round after
  // that round has seen the clipboard change the text caused.
  loop.ViewerCopies("from the viewer");
  key(66);
  ASSERT_TRUE(hostHas("key 66 down"));
  EXPECT_EQ(loop.HostClipboard().Text(), std::optional<std::string>("from the viewer"));
  // The viewer's text changes behind the session's back: an echo from the host would
  // overwrite it before the host's own text comes.
  loop.ViewerClipboard().SetQuietly("changed here");
  loop.HostCopies("from the host");
  for (int i = 0; i < test::kWaitMs && loop.ViewerClipboard().Text() != std::optional<std::string>("from the host");
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(loop.ViewerClipboard().Text(), std::optional<std::string>("from the host"));
  EXPECT_EQ(loop.ViewerClipboard().Writes(), 2);  // its own copy and the host's text
  // And the viewer did not send the host's text back: the host saw two writes only.
  key(67);
  ASSERT_TRUE(hostHas("key 67 down"));
  EXPECT_EQ(loop.HostClipboard().Writes(), 2);
}

TEST(SessionLoopback, ScreenSwitchOnAStalledLinkAndARepeatedRequestEndWithTheSourcePicture) {
  LoopbackDisplay display(SteadyClockNanoseconds);
  display.SetScreens(Screens({"typing", "scroll"}));
  LoopbackOptions options = Link(4000000, 10);
  options.restartDrainLimitNs = 300000000;
  SessionLoopback loop(display, options);
  ASSERT_TRUE(loop.Window().WaitForStreams(1));
  AskForStream(loop, kExact, 0);
  ASSERT_TRUE(loop.Window().WaitForStreams(2));
  ASSERT_TRUE(loop.Window().WaitForPicture([](uint32_t n, const std::vector<uint32_t>&) { return n > 0; }));

  // The link stalls while frames are in flight; the switch waits past the host's drain bound.
  loop.HostToViewer().Hold();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  loop.Viewer().SelectScreen(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  loop.HostToViewer().Release();
  ASSERT_TRUE(loop.Window().WaitForStreams(3));
  EXPECT_EQ(loop.Window().StreamedScreenIndex(), 1);
  const uint32_t after = loop.Window().LastNumber();
  ASSERT_TRUE(loop.Window().WaitForPicture([&](uint32_t n, const std::vector<uint32_t>&) { return n > after + 5; }));
  ExpectPictureOfTheSource(loop, display, 1);

  // The same request again while a region turns black.
  display.SetPaused(false);
  display.SetBlackRegion(1, 100, 100, 400, 300);
  AskForStream(loop, kExact, 1);
  const uint32_t black = display.CurrentNumber(1);
  ASSERT_TRUE(loop.Window().WaitForPicture([&](uint32_t n, const std::vector<uint32_t>&) { return n > black + 5; }));
  ExpectPictureOfTheSource(loop, display, 1);
}

void MakeFile(const std::string& path, size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  uint32_t state = seed;
  for (char& c : bytes) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  test::WriteFileBytes(path, bytes);
}

TEST(SessionLoopback, HostRestartEndsTransfersAndResumesOnScreenZero) {
  ScratchDir host;
  ScratchDir viewer;
  MakeFile(host.File("big.bin"), 8 << 20, 1);
  LoopbackDisplay display(SteadyClockNanoseconds);
  display.SetScreens(Screens({"typing", "scroll"}));
  SessionLoopback loop(display, Link(1000000, 20));
  ASSERT_TRUE(loop.Window().WaitForStreams(1));
  loop.Viewer().SelectScreen(1);
  ASSERT_TRUE(loop.Window().WaitForStreams(2));
  EXPECT_EQ(loop.Window().StreamedScreenIndex(), 1);
  ASSERT_TRUE(loop.Viewer().StartFileTransfer(viewer.Path(), host.Path(), {"big.bin"}));
  ScratchDir upload;
  MakeFile(upload.File("up.bin"), 8 << 20, 2);
  const int up = loop.StartUpload(upload.Path(), host.Path(), {"up.bin"});
  ASSERT_GE(up, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  // The host side comes back with one screen only.
  std::vector<SourceScreen> one;
  one.push_back(Screen(0, 0, "typing"));
  display.SetScreens(std::move(one));
  const size_t streams = loop.Window().Streams();
  loop.RestartHost();
  EXPECT_EQ(loop.Window().WaitForTransfer(0), std::optional<TransferResult>(TransferResult::kOtherFailure));
  EXPECT_EQ(loop.Window().WaitForTransfer(uint8_t(up)), std::optional<TransferResult>(TransferResult::kOtherFailure));
  ASSERT_TRUE(loop.Window().WaitForStreams(streams + 1));
  EXPECT_EQ(loop.Window().StreamedScreenIndex(), 0);
  const uint32_t now = display.CurrentNumber(0);
  ASSERT_TRUE(loop.Window().WaitForPicture([&](uint32_t n, const std::vector<uint32_t>&) { return n > now; }));
  EXPECT_EQ(loop.Window().sessionInits.load(), 2);
}

TEST(SessionLoopback, TransfersBothWaysArriveWhilePicturesKeepComing) {
  ScratchDir hostDir;
  ScratchDir viewerDir;
  MakeFile(hostDir.File("down.bin"), 1500000, 3);
  MakeFile(viewerDir.File("up.bin"), 1000000, 4);
  LoopbackDisplay display(SteadyClockNanoseconds);
  display.SetScreens(Screens({"scroll"}));
  SessionLoopback loop(display, Link(1000000, 50, 5));
  loop.Window().keepPictures = false;
  ASSERT_TRUE(loop.Window().WaitForStreams(1));
  ASSERT_TRUE(loop.Window().WaitForPicture([](uint32_t n, const std::vector<uint32_t>&) { return n > 0; }));

  const size_t shownBefore = loop.Window().ShownNumbers().size();
  ScratchDir target;
  ASSERT_TRUE(loop.Viewer().StartFileTransfer(target.Path(), hostDir.Path(), {"down.bin"}));
  const int up = loop.StartUpload(viewerDir.Path(), hostDir.Path(), {"up.bin"});
  ASSERT_GE(up, 0);
  EXPECT_EQ(loop.Window().WaitForTransfer(0), std::optional<TransferResult>(TransferResult::kSuccess));
  EXPECT_EQ(loop.Window().WaitForTransfer(uint8_t(up)), std::optional<TransferResult>(TransferResult::kSuccess));
  const size_t shownDuring = loop.Window().ShownNumbers().size() - shownBefore;
  EXPECT_GE(shownDuring, 5u) << "pictures while the files went; frames drawn " << display.CurrentNumber(0);
  EXPECT_EQ(test::ReadFileBytes(target.File("down.bin")), test::ReadFileBytes(hostDir.File("down.bin")));
  // The upload's last record may still be on its way when the viewer has finished.
  for (int i = 0; i < test::kWaitMs && test::ReadFileBytes(hostDir.File("up.bin")).size() < 1000000; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(test::ReadFileBytes(hostDir.File("up.bin")), test::ReadFileBytes(viewerDir.File("up.bin")));
}

// Numbers every message and checks the order at the far end.
class OrderCheck final : public ITunnelIncoming {
 public:
  void OnPacket(const uint8_t* message, size_t length) override {
    std::lock_guard<std::mutex> l(lock);
    if (length >= 5) {
      const uint32_t n = uint32_t(message[1]) << 24 | uint32_t(message[2]) << 16 | uint32_t(message[3]) << 8 | message[4];
      if (n != next) ++outOfOrder;
      next = n + 1;
    }
    ++received;
    done.notify_all();
  }
  std::mutex lock;
  std::condition_variable done;
  uint32_t next = 0;
  uint32_t received = 0;
  uint32_t outOfOrder = 0;
};

TEST(SessionLoopbackLink, JitterKeepsOrderAndBandwidthPacesTheMessages) {
  LinkDirection link({100000, 20, 15, 5});
  OrderCheck check;
  link.SetReceiver(&check);
  const auto start = std::chrono::steady_clock::now();
  constexpr uint32_t kCount = 200;
  for (uint32_t n = 0; n < kCount; ++n) {
    uint8_t payload[96] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    ASSERT_TRUE(link.Send(SerializeRawMessage(99, payload, sizeof payload)));
  }
  std::unique_lock<std::mutex> l(check.lock);
  ASSERT_TRUE(check.done.wait_for(l, std::chrono::milliseconds(test::kWaitMs), [&] { return check.received == kCount; }));
  EXPECT_EQ(check.outOfOrder, 0u);
  // 200 x (97 + 4) bytes at 100 kB/s take 202 ms on the wire, plus the latency.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  l.unlock();
  EXPECT_EQ(link.DeliveredBytes(), uint64_t{kCount} * 101);
}

}  // namespace
}  // namespace torvix::loopback

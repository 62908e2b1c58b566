// When the host session sends its reports and applies the viewer's input.
#include <gtest/gtest.h>

#include "tests/session/HostRig.h"

namespace torvix::test {
namespace {

// Steps a host session through time by the millisecond and checks when a packet goes out or an
// input is applied. A test builds a HostRig, starts the stream, moves time with Tick and collects
// what was sent with Flush. Flush hands the packets over and forgets them, so a count covers only
// the time since the previous Flush, and a test that needs both the count and the content has to
// keep one result. Time limits are probed on both sides, the last millisecond without an effect
// and the first one with it.
size_t CountOf(HostRig& rig, uint8_t type) { return OfType(rig.Flush(), type).size(); }

TEST(SenderSessionTiming, CongestionReportAfter2501Milliseconds) {
  HostRig rig;
  rig.StartStream();
  rig.Flush();
  rig.Tick(2500);  // since the session was made
  EXPECT_EQ(CountOf(rig, packet_type::kCongestionControlInfo), 0u);
  rig.Tick(1);
  const std::vector<Bytes> sent = rig.Flush();
  const auto reports = OfType(sent, packet_type::kCongestionControlInfo);
  ASSERT_EQ(reports.size(), 1u);
  CongestionControlInfoPacket info;
  ASSERT_TRUE(ReadPacket(reports[0].data(), reports[0].size(), info));
  EXPECT_EQ(info.latency, 500u);
  EXPECT_EQ(info.window, 750000.0);
  // The interval starts again at the report sent at 2501 ms, so the next one is due at 5002 ms and
  // not yet at 5001.
  rig.Tick(2500);
  EXPECT_EQ(CountOf(rig, packet_type::kCongestionControlInfo), 0u);
  rig.Tick(1);
  EXPECT_EQ(CountOf(rig, packet_type::kCongestionControlInfo), 1u);
}

TEST(SenderSessionTiming, CursorPictureOnChangeAtMostEvery101Milliseconds) {
  HostRig rig;
  rig.mouse.state.cursorHandle = 1;
  rig.StartStream();
  rig.Tick(200);
  EXPECT_EQ(CountOf(rig, packet_type::kCursorImage), 1u);
  rig.Tick(50);
  EXPECT_EQ(CountOf(rig, packet_type::kCursorImage), 0u) << "same cursor";
  rig.mouse.state.cursorHandle = 2;
  // The change of cursor is held back here, not lost: the next millisecond sends it without a
  // further change.
  rig.Tick(50);
  EXPECT_EQ(CountOf(rig, packet_type::kCursorImage), 0u) << "100 ms after the last one";
  rig.Tick(1);
  EXPECT_EQ(CountOf(rig, packet_type::kCursorImage), 1u);
}

TEST(SenderSessionTiming, CursorPictureCodedOrLeftOut) {
  struct Case {
    const char* name;
    CursorImage cursor;
    bool picture;
  };
  // The two hot spot values differ so that swapped coordinates would fail the check for 2 below.
  auto image = [](int32_t side, bool valid) {
    CursorImage c;
    c.width = side;
    c.height = side;
    c.hotX = 1;
    c.hotY = 2;
    c.pixels.assign(size_t(side) * size_t(side), 0xFFFFFFFFu);
    c.valid = valid;
    return c;
  };
  const Case cases[] = {
      {"a readable cursor", image(32, true), true},
      {"an unreadable one", image(32, false), false},
      {"one larger than the coding takes", image(300, true), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostRig rig;
    rig.mouse.cursor = c.cursor;
    rig.mouse.state.cursorHandle = 5;
    rig.mouse.state.cursorType = cursor_type::kHand;
    rig.StartStream();
    rig.Tick(200);
    const auto packets = OfType(rig.Flush(), packet_type::kCursorImage);
    ASSERT_EQ(packets.size(), 1u);
    if (!c.picture) {
      // A packet still goes out when there is no picture, and comparing all 26 bytes catches a
      // size or hot spot left in it.
      Bytes withoutPicture(26, 0);  // the type byte and 25 zero bytes
      withoutPicture[0] = packet_type::kCursorImage;
      EXPECT_EQ(packets[0], withoutPicture);
      continue;
    }
    CursorImagePacket p;
    ASSERT_TRUE(ReadPacket(packets[0].data(), packets[0].size(), p));
    EXPECT_EQ(p.width, 32);
    EXPECT_EQ(p.hotSpotY, 2);
    EXPECT_EQ(p.kind, cursor_type::kHand);
    std::vector<uint32_t> decoded;
    ASSERT_TRUE(DecodeIndexRuns(p.pixels.data(), p.pixels.size(), p.codeBits, 32, 32, ColorCube(8), CursorCodingParams{},
                                decoded));
    EXPECT_EQ(decoded, c.cursor.pixels);
  }
}

TEST(SenderSessionTiming, PointerPositionAfter17MillisecondsRelativeToTheStreamedScreen) {
  // The second screen starts at x = 1920, so the desktop position 1930,5 must reach the viewer as
  // 10,5.
  HostRig rig(RigOptions{{Screen(0, 0, 0, 1920, 1080), Screen(0, 1920, 0, 64, 48)}});
  rig.StartStream({}, 1);
  rig.Tick(100);
  rig.Flush();
  rig.session->OnMouseMove(1930, 5);
  rig.Tick(16);
  EXPECT_EQ(CountOf(rig, packet_type::kMouse), 0u);
  rig.Tick(1);
  const auto packets = OfType(rig.Flush(), packet_type::kMouse);
  ASSERT_EQ(packets.size(), 1u);
  MousePacket p;
  ASSERT_TRUE(ReadPacket(packets[0].data(), packets[0].size(), p));
  EXPECT_EQ(p.x, 10);
  EXPECT_EQ(p.y, 5);
  EXPECT_FALSE(p.flag);
  // The local user's own activity goes out at once, without a move.
  rig.mouse.idleMs = 10;
  // Only 1 ms has passed since the last position, far below 17, so the changed flag alone causes
  // this packet.
  rig.Tick(1);
  const auto active = OfType(rig.Flush(), packet_type::kMouse);
  ASSERT_EQ(active.size(), 1u);
  ASSERT_TRUE(ReadPacket(active[0].data(), active[0].size(), p));
  EXPECT_TRUE(p.flag);
}

TEST(SenderSessionTiming, PointerInputOnlyAfterTwoIdleSecondsKeysAlways) {
  struct Case {
    int64_t idleMs;
    bool pointerApplied;
  };
  // The limit is exclusive: 2000 ms still blocks the pointer. A new rig for each case keeps the
  // recorded input apart.
  for (const Case& c : {Case{1999, false}, Case{2000, false}, Case{2001, true}}) {
    SCOPED_TRACE(c.idleMs);
    HostRig rig;
    rig.StartStream();
    rig.mouse.idleMs = c.idleMs;
    MousePacket move;
    move.x = 3;
    rig.Receive(move);
    MouseEventPacket click;
    click.down = true;
    rig.Receive(click);
    MouseWheelPacket wheel;
    rig.Receive(wheel);
    KeyboardEventPacket key;
    key.virtualKey = 0x42;
    key.down = true;
    rig.Receive(key);
    rig.Tick();
    // Move, click and wheel make one entry each, so a single one that slips through or gets lost
    // fails the test.
    EXPECT_EQ(rig.mouse.injected.size(), c.pointerApplied ? 3u : 0u);
    // 0x42 is 66. The key is expected in all three cases, also where the pointer input is dropped.
    EXPECT_EQ(rig.keyboard.keys, (std::vector<std::string>{"key 66 down"}));
  }
}

}  // namespace
}  // namespace torvix::test

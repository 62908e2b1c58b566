#include "session/RateMeter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>

#include "session/Packets.h"

namespace torvix {
namespace {

constexpr uint64_t kMs = 1000000;

// A meter on a clock the test moves by hand; it starts well after 0, like a steady clock.
struct FakeClockMeter {
  uint64_t now = 10000 * kMs;
  RateMeter meter{[this] { return now; }};
  void Advance(uint64_t ms) { now += ms * kMs; }
};

TEST(RateMeterTest, FreshMeter) {
  FakeClockMeter m;
  const RateMeterSnapshot s = m.meter.Snapshot();
  EXPECT_EQ(s.window, 750000.0);
  EXPECT_EQ(s.latency, 500);
  EXPECT_EQ(s.unitsInFlight, 0u);
  EXPECT_TRUE(m.meter.TryStartProbe());
}

TEST(RateMeterTest, CountsWholeUnitsAndKeepsTheRest) {
  FakeClockMeter m;
  m.meter.OnBytesSent(10004);
  RateMeterSnapshot s = m.meter.Snapshot();
  EXPECT_EQ(s.unitsInFlight, 2u);
  EXPECT_EQ(s.pendingSentBytes, 1812u);
  EXPECT_EQ(s.BytesInFlight(), 8192u);
  EXPECT_EQ(m.meter.UnitSendRate(1) - m.meter.UnitSendRate(0), 4096.0);
  m.meter.OnBytesSent(2284);
  EXPECT_EQ(m.meter.Snapshot().unitsInFlight, 3u);
  EXPECT_EQ(m.meter.Snapshot().pendingSentBytes, 0u);
}

TEST(RateMeterTest, SendRateCountsUnitsOfTheLastSecond) {
  struct Case {
    uint64_t ageMs;
    double rate;  // of the second unit
  };
  const Case cases[] = {{0, 4096}, {1, 8192}, {999, 8192}, {1000, 4096}};
  for (const Case& c : cases) {
    FakeClockMeter m;
    m.meter.OnBytesSent(4096);
    m.Advance(c.ageMs);
    m.meter.OnBytesSent(4096);
    EXPECT_EQ(m.meter.UnitSendRate(1), c.rate) << "age " << c.ageMs;
  }
}

TEST(RateMeterTest, WindowRule) {
  struct Case {
    const char* name;
    double window;
    double rate;
    uint64_t roundTrip;
    int32_t latency;
    bool backOff;
    double expectedWindow;
    bool expectedBackOff;
  };
  const Case cases[] = {
      {"late: halfway down to the rate", 750000, 400000, 1200, 500, false, 575000, true},
      {"late again while backing off", 575000, 400000, 1200, 500, true, 575000, true},
      {"late but the rate is above the window", 300000, 400000, 1200, 500, false, 300000, true},
      {"timely: clears the flag, halfway up", 575000, 900000, 300, 500, true, 737500, false},
      {"timely, rate below the window", 575000, 100000, 300, 500, true, 575000, false},
      {"exactly the threshold changes nothing", 575000, 900000, 1000, 500, true, 575000, true},
      {"threshold capped at 5 s", 750000, 400000, 5001, 3000, false, 575000, true},
      {"under the capped threshold", 750000, 900000, 4999, 3000, true, 825000, false},
      {"no rate, no change", 750000, 0, 9999, 500, false, 750000, false},
      {"held at the floor", 20000, 1000, 2000, 500, false, 15000, true},
      {"held at the ceiling", 4900000, 9000000, 10, 500, false, 5000000, false},
  };
  for (const Case& c : cases) {
    bool backOff = c.backOff;
    EXPECT_EQ(RateMeter::NextWindow(c.window, c.rate, c.roundTrip, c.latency, backOff), c.expectedWindow) << c.name;
    EXPECT_EQ(backOff, c.expectedBackOff) << c.name;
  }
}

TEST(RateMeterTest, LatencyUpdateTruncatesInDoublePrecision) {
  struct Case {
    int32_t latency;
    uint64_t roundTrip;
    int32_t expected;
  };
  const Case cases[] = {{500, 200, 470}, {0, 70, 6}, {500, 500, 500}, {100, 0, 90}, {3000, 40, 2704}};
  for (const Case& c : cases) {
    EXPECT_EQ(RateMeter::NextLatency(c.latency, c.roundTrip), c.expected) << c.latency << ", " << c.roundTrip;
  }
}

TEST(RateMeterTest, AcknowledgementsMoveTheWindowThroughTheMeter) {
  FakeClockMeter m;
  for (int i = 0; i < 100; ++i) {  // 100 units in 100 ms: the last one left at about 400 KB/s
    m.meter.OnBytesSent(4096);
    m.Advance(1);
  }
  m.Advance(1200);
  for (int i = 0; i < 100; ++i) m.meter.OnAck();
  const RateMeterSnapshot s = m.meter.Snapshot();
  EXPECT_EQ(s.unitsInFlight, 0u);
  EXPECT_EQ(s.ackIndex, 100);
  EXPECT_TRUE(s.backOff);
  // The first unit left at 4096 B/s: late, so halfway down; later late ones change nothing.
  EXPECT_EQ(s.window, 0.5 * 750000 + 0.5 * 4096);
}

TEST(RateMeterTest, InFlightSurvivesTheRingWrap) {
  FakeClockMeter m;
  for (int i = 0; i < RateMeter::kRingUnits - 1; ++i) {
    m.meter.OnBytesSent(4096);
    m.meter.OnAck();
  }
  m.meter.OnBytesSent(2 * 4096);  // the send index wraps to 1, the ack index stays at 4999
  RateMeterSnapshot s = m.meter.Snapshot();
  EXPECT_EQ(s.sendIndex, 1);
  EXPECT_EQ(s.ackIndex, 4999);
  EXPECT_EQ(s.unitsInFlight, 2u);
  EXPECT_EQ(s.BytesInFlight(), 8192u);
  m.meter.OnAck();
  m.meter.OnAck();
  // Every unit of the ring has been sent once; a stale acknowledgement must not run past the
  // send index.
  m.meter.OnAck();
  s = m.meter.Snapshot();
  EXPECT_EQ(s.ackIndex, 1);
  EXPECT_EQ(s.sendIndex, 1);
  EXPECT_EQ(s.unitsInFlight, 0u);
}

TEST(RateMeterTest, FullRingDropsTheOldestUnit) {
  FakeClockMeter m;
  m.meter.OnBytesSent(4096u * (RateMeter::kRingUnits + 3));
  const RateMeterSnapshot s = m.meter.Snapshot();
  EXPECT_EQ(s.unitsInFlight, static_cast<uint32_t>(RateMeter::kRingUnits));
  EXPECT_EQ(s.sendIndex, 3);
  EXPECT_EQ(s.ackIndex, 3);
}

TEST(RateMeterTest, ProbeTiming) {
  FakeClockMeter m;
  ASSERT_TRUE(m.meter.TryStartProbe());
  EXPECT_FALSE(m.meter.TryStartProbe());  // one outstanding
  m.Advance(200);
  m.meter.OnProbeReply();
  EXPECT_EQ(m.meter.Snapshot().latency, 470);
  m.Advance(150);
  EXPECT_FALSE(m.meter.TryStartProbe());  // 151 ms must pass since the reply
  m.Advance(1);
  m.meter.OnBytesSent(4096);
  EXPECT_FALSE(m.meter.TryStartProbe());  // not while a unit is in flight
  m.meter.OnAck();
  EXPECT_TRUE(m.meter.TryStartProbe());
  m.meter.Reset();  // the reset clears the outstanding probe but keeps the reply time
  m.meter.OnProbeReply();  // without a probe: only clears the flag
  EXPECT_EQ(m.meter.Snapshot().latency, 500);
  EXPECT_TRUE(m.meter.TryStartProbe());
}

TEST(RateMeterTest, AcknowledgerReturnsOneEcnPer4096Bytes) {
  FakeClockMeter m;
  struct Step {
    uint8_t type;
    size_t length;
    uint32_t acks;
  };
  const Step steps[] = {
      {packet_type::kInit, 60000, 0},
      {packet_type::kEcn, 1, 0},
      {packet_type::kResetMeter, 1, 0},
      {packet_type::kFrameSlice, 10000, 2},  // 10004: two, 1812 left over
      {packet_type::kMouse, 2280, 1},  // 1812 + 2284 = 4096
      {packet_type::kFrameSlice, 2044, 0},
      {packet_type::kFrameSlice, 2044, 1},
  };
  for (const Step& step : steps) EXPECT_EQ(m.meter.OnMessageReceived(step.type, step.length), step.acks);
}

TEST(RateMeterTest, HostInitPacketLeavesNothingInFlight) {
  // The viewer never acknowledges the InitPacket. Counted by the host, its bytes would turn a
  // message of 4090 bytes (with the prefix) into a whole unit that the viewer never answers,
  // and the host could not probe or, after a back-off, stream again.
  FakeClockMeter host;
  FakeClockMeter viewer;
  InitPacket init;
  init.machineName = "host";
  init.screens.resize(1);
  ClipboardTextPacket clipboard;
  clipboard.text.assign(4082, 'c');
  for (const QueuedMessage& message : {SerializePacket(init), SerializePacket(clipboard)}) {
    if (message.Counted()) host.meter.OnBytesSent(static_cast<uint32_t>(message.Size() + 4));
    for (uint32_t acks = viewer.meter.OnMessageReceived(message.Data()[0], message.Size()); acks > 0; --acks) {
      host.meter.OnAck();
    }
  }
  EXPECT_EQ(host.meter.Snapshot().unitsInFlight, 0u);
  EXPECT_EQ(host.meter.Snapshot().pendingSentBytes, 4090u);
  EXPECT_TRUE(host.meter.TryStartProbe());
}

// Host meter and viewer acknowledger over a simulated link: a bottleneck of 1000 bytes per
// millisecond and 20 ms each way. The host streams frame slices whenever the bytes in flight
// are below the window; the viewer returns ECNs. Along the way a relay writes messages the
// host never counted, and the host sends its InitPacket first, as a real session does.
TEST(RateMeterTest, TwoEndsMove50MegabytesWithoutStalling) {
  uint64_t now = 10000 * kMs;
  RateMeter host([&now] { return now; });
  RateMeter viewer([&now] { return now; });
  struct InTransit {
    uint64_t arrival;
    uint8_t type;
    size_t length;
  };
  std::deque<InTransit> toViewer;
  std::deque<uint64_t> ecnsToHost;
  constexpr uint64_t kDelay = 20 * kMs;
  constexpr uint64_t kNsPerByte = kMs / 1000;
  uint64_t linkFree = now;
  auto send = [&](const QueuedMessage& message) {
    if (message.Counted()) host.OnBytesSent(static_cast<uint32_t>(message.Size() + 4));
    linkFree = std::max(linkFree, now) + message.Size() * kNsPerByte;
    toViewer.push_back({linkFree + kDelay, message.Data()[0], message.Size()});
  };

  InitPacket init;
  init.machineName = "host";
  init.screens.resize(1);
  send(SerializePacket(init));
  viewer.Reset();

  constexpr uint64_t kTarget = 50u * 1000u * 1000u;
  uint64_t delivered = 0, sent = 0, longestIdleMs = 0, lastSend = now;
  double smallestWindow = 1e12, largestWindow = 0;
  int wraps = 0, backOffs = 0;
  bool wasBackingOff = false;
  int32_t lastSendIndex = 0;
  FrameSlicePacket slice;
  slice.slice.assign(kMaxSliceBytes, 0x5A);
  const QueuedMessage sliceMessage = SerializePacket(slice);
  AccessPacket access;
  access.state = 2;
  const QueuedMessage relayed = SerializePacket(access);

  while (delivered < kTarget) {
    now += kMs;
    ASSERT_LT(now, 1000000 * kMs) << "the simulation did not finish";
    while (!toViewer.empty() && toViewer.front().arrival <= now) {
      const InTransit m = toViewer.front();
      toViewer.pop_front();
      if (m.type == packet_type::kFrameSlice) delivered += kMaxSliceBytes;
      for (uint32_t acks = viewer.OnMessageReceived(m.type, m.length); acks > 0; --acks) {
        ecnsToHost.push_back(now + kDelay);
      }
    }
    while (!ecnsToHost.empty() && ecnsToHost.front() <= now) {
      ecnsToHost.pop_front();
      host.OnAck();
    }
    if ((now / kMs) % 997 == 0) {
      // The relay inserts a message of its own into the stream; the host never counted it.
      linkFree = std::max(linkFree, now) + relayed.Size() * kNsPerByte;
      toViewer.push_back({linkFree + kDelay, relayed.Data()[0], relayed.Size()});
    }
    RateMeterSnapshot s = host.Snapshot();
    while (sent < kTarget && static_cast<double>(s.BytesInFlight()) < s.window) {
      send(sliceMessage);
      sent += kMaxSliceBytes;
      lastSend = now;
      s = host.Snapshot();
    }
    if (s.sendIndex < lastSendIndex) ++wraps;
    lastSendIndex = s.sendIndex;
    if (s.backOff && !wasBackingOff) ++backOffs;
    wasBackingOff = s.backOff;
    smallestWindow = std::min(smallestWindow, s.window);
    largestWindow = std::max(largestWindow, s.window);
    if (sent < kTarget) longestIdleMs = std::max(longestIdleMs, (now - lastSend) / kMs);
  }
  // Let the last acknowledgements come home.
  for (int i = 0; i < 200; ++i) {
    now += kMs;
    while (!ecnsToHost.empty() && ecnsToHost.front() <= now) {
      ecnsToHost.pop_front();
      host.OnAck();
    }
  }
  const RateMeterSnapshot end = host.Snapshot();
  std::printf("two-end simulation: %llu bytes in %.1f s simulated, %d ring wraps, window %.0f to %.0f, "
              "%d back-offs, longest pause %llu ms, %u units in flight at the end\n",
              static_cast<unsigned long long>(delivered), double(now / kMs - 10000) / 1000.0, wraps,
              smallestWindow, largestWindow, backOffs, static_cast<unsigned long long>(longestIdleMs),
              end.unitsInFlight);
  EXPECT_GE(wraps, 2);
  EXPECT_LT(longestIdleMs, 3000u);
  // Nothing stays in flight once the viewer has acknowledged everything, so the host can
  // probe again.
  EXPECT_EQ(end.unitsInFlight, 0u);
  EXPECT_TRUE(host.TryStartProbe());
}

}  // namespace
}  // namespace torvix

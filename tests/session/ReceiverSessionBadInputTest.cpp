// The viewer session against a hostile host: announcements it cannot decode, cursor
// pictures that would overrun, frames larger than the decoder's input, endless listings,
// repeated acknowledgements, truncated messages and oversized requests.
#include <gtest/gtest.h>

#include "core/ChannelRecords.h"
#include "tests/session/ViewerRig.h"

namespace torvix::test::viewer_rig {
namespace {

// The size matches the FrameCoder objects below, which have to agree with the announced screen for
// their frames to decode.
const std::vector<ScreenInfo> kScreen = {Screen(0, 0, 0, 64, 48)};

// Fills the picture with noise from a linear congruential generator, so a seed gives the same
// picture on every run and different seeds give different ones. The unsigned arithmetic wraps by
// design. The shift drops the low 8 bits, which vary least in such a generator, and leaves room
// for the opaque alpha byte.
Bytes CodedFrame(FrameCoder& coder, uint32_t seed) {
  std::vector<uint32_t> picture(64 * 48);
  uint32_t state = seed;
  for (uint32_t& p : picture) {
    state = state * 1664525u + 1013904223u;
    p = 0xFF000000u | (state >> 8);
  }
  return coder.Code(picture);
}

TEST(ReceiverSessionBadInput, UndecodableAnnouncementsBuildNoDecoder) {
  struct Case {
    const char* what;
    std::vector<ScreenInfo> screens;
    uint8_t screen;
    EncodingParams params;
    const char* logged;
  };
  // Each row breaks one thing and keeps the rest usable, so the logged text shows which check
  // refused it. The first row is the off-by-one case: index 1 in a list of one screen.
  const Case cases[] = {
      {"index = list size", kScreen, 1, {}, "Stream announced for screen 1 of a list of 1"},
      {"no screens", {}, 0, {}, "Stream announced for screen 0 of a list of 0"},
      {"width 0", {Screen(0, 0, 0, 0, 48)}, 0, {}, "a screen of 0 x 48 pixels"},
      {"width 9000", {Screen(0, 0, 0, 9000, 48)}, 0, {}, "a screen of 9000 x 48 pixels"},
      {"height 0", {Screen(0, 0, 0, 64, 0)}, 0, {}, "a screen of 64 x 0 pixels"},
      {"luma levels 0", kScreen, 0, EncodingParams{0, 16, true, false}, "luma levels 0 and chroma levels 16"},
      {"chroma levels 128", kScreen, 0, EncodingParams{16, 128, true, false}, "luma levels 16 and chroma levels 128"},
  };
  FrameCoder coder(64, 48);
  const Bytes frame = CodedFrame(coder, 1);
  for (const Case& c : cases) {
    // A new session for each case, so a stream built at the end of one case cannot hide a failure
    // in the next.
    ViewerRig rig;
    Log log;
    rig.Receive(Announcement(c.screens, c.screen, c.params));
    EXPECT_EQ(rig.events.Count("stream"), 0u) << c.what;
    EXPECT_TRUE(log.Has(c.logged)) << c.what << "\n" << log.Text();
    // Slices are dropped until a usable announcement.
    rig.Receive(Slice(frame.data(), frame.size(), true));
    EXPECT_EQ(rig.events.frames, 0) << c.what;
    rig.Receive(Announcement(kScreen, 0));
    EXPECT_EQ(rig.events.Count("stream"), 1u) << c.what;
    // The same bytes that were dropped above now decode. This shows that the announcement was the
    // reason, and that nothing of the dropped slice was kept in front of this one.
    rig.Receive(Slice(frame.data(), frame.size(), true));
    EXPECT_EQ(rig.events.frames, 1) << c.what;
  }
}

TEST(ReceiverSessionBadInput, UnsupportedCursorLevelsDropCursorsButNotTheStream) {
  for (uint8_t levels : {0, 3, 255}) {
    ViewerRig rig;
    Log log;
    rig.Receive(Announcement(kScreen, 0, {}, levels));
    EXPECT_EQ(rig.events.Count("stream"), 1u);
    // Two cursors are sent, yet the message below is expected once, so a host that keeps sending
    // cursors cannot fill the log.
    rig.Receive(Cursor(1, 1, {0}));
    rig.Receive(Cursor(1, 1, {0}));
    EXPECT_EQ(rig.events.Count("cursor"), 0u) << int(levels);
    EXPECT_EQ(log.CountOf("Cursor colour levels " + std::to_string(levels) + " not supported"), 1u);
    FrameCoder coder(64, 48);
    const Bytes frame = CodedFrame(coder, 2);
    rig.Receive(Slice(frame.data(), frame.size(), true));
    EXPECT_EQ(rig.events.frames, 1) << int(levels);
  }
}

TEST(ReceiverSessionBadInput, CursorsThatWouldOverrunAreDropped) {
  ViewerRig rig;
  Log log;
  rig.Receive(Announcement(kScreen, 0));
  // A valid cursor first: it sets the count to 1 and leaves a picture, against which the refused
  // cursors are checked.
  rig.Receive(Cursor(2, 1, {512, 0}));
  ASSERT_EQ(rig.events.Count("cursor"), 1u);
  struct Case {
    const char* what;
    Bytes packet;
  };
  // The product 65536 x 65536 is 2^32, which is 0 in 32 bits, so a size check in 32-bit arithmetic
  // would let it pass. The fourth argument of Cursor replaces the number of code bits: 4000 bits
  // would need 500 bytes, far more than one code provides.
  const Case cases[] = {
      {"65536 x 65536", Cursor(65536, 65536, {1023, 1023, 0})},
      {"-1 x 16", Cursor(-1, 16, {0})},
      {"257 x 1", Cursor(257, 1, {1023, 255, 0, 1023, 2, 0})},
      {"bits past the data", Cursor(1, 1, {0}, 4000)},
      {"negative bit count", Cursor(1, 1, {0}, -10)},
      {"more pixels than the picture", Cursor(2, 2, {1023, 5, 0})},
      {"code past the palette", Cursor(1, 1, {600})},
      {"reserved code", Cursor(1, 1, {1022})},
  };
  for (const Case& c : cases) {
    // All cases go through the same session, so a refused cursor must not disturb the handling of
    // the next one.
    rig.Receive(c.packet);
    EXPECT_EQ(rig.events.Count("cursor"), 1u) << c.what;
  }
  EXPECT_EQ(rig.events.cursorPixels, (std::vector<uint32_t>{0xFFFFFFFFu, 0xFF000000u}));  // the last cursor stays
  EXPECT_TRUE(log.Has("Cursor picture of 65536 x 65536 pixels"));
}

TEST(ReceiverSessionBadInput, AFrameOverflowingTheInputIsRefusedAndTheNextDecodes) {
  ViewerRig rig;
  Log log;
  rig.Receive(Announcement(kScreen, 0));
  FrameCoder coder(64, 48);
  const Bytes first = CodedFrame(coder, 3);
  rig.Receive(Slice(first.data(), first.size(), true));
  ASSERT_EQ(rig.events.frames, 1);
  // Copied, because lastPicture is compared again after the next frame.
  const std::vector<uint32_t> shown = rig.events.lastPicture;

  // Far more slices than the decoder's input holds.
  const std::vector<uint8_t> filler(kMaxSliceBytes, 0xAB);
  for (int i = 0; i < 2000; ++i) rig.Receive(Slice(filler.data(), filler.size(), false));
  // The last flag ends the oversized frame. It yields no picture, but it marks where the next
  // frame starts, so the slice after it is not taken as more of the filler.
  rig.Receive(Slice(filler.data(), 10, true));
  EXPECT_EQ(rig.events.frames, 1);
  EXPECT_TRUE(log.Has("Frame larger than the decoder's input"));

  // The coder never saw the filler, so for it this frame directly follows the first one. Decoding
  // it shows that the refused data left no trace in the decoder.
  const Bytes next = CodedFrame(coder, 4);
  rig.Receive(Slice(next.data(), next.size(), true));
  EXPECT_EQ(rig.events.frames, 2);
  EXPECT_NE(rig.events.lastPicture, shown);
}

TEST(ReceiverSessionBadInput, AListingPastTheCapEndsAsTooLarge) {
  ReceiverSessionOptions options;
  options.maxListingEntries = 5;
  ViewerRig rig(options);
  Log log;
  // Names restart at "0" in each message; more = true announces that the listing continues in
  // another message.
  auto listing = [](int count, bool more) {
    PathResponsePacket p;
    p.path = "C:\\many";
    p.more = more;
    for (int i = 0; i < count; ++i) {
      PathStruct e;
      e.name = std::to_string(i);
      p.entries.push_back(e);
    }
    return Serialized(p);
  };
  // The first message stays under the cap with 3 entries, the second brings the total to 6. The
  // third is small and final, but it must not turn into a listing or a second error, hence the
  // single expected line.
  rig.Receive(listing(3, true));
  rig.Receive(listing(3, true));
  rig.Receive(listing(1, false));
  EXPECT_EQ(rig.events.Lines(), std::vector<std::string>{"list error C:\\many 4"});
  EXPECT_TRUE(log.Has("Listing of more than 5 entries refused"));
  // Exactly at the cap is a listing.
  rig.events.Clear();
  // Also shows that the count starts again for a new listing: 5 entries on top of the earlier ones
  // would be refused.
  rig.Receive(listing(5, false));
  EXPECT_EQ(rig.events.Lines(), std::vector<std::string>{"list C:\\many: 0 1 2 3 4"});
}

TEST(ReceiverSessionBadInput, AnAcknowledgementOnlyStartsAWaitingUpload) {
  ScratchDir dir;
  // The contents have 5 and 4 bytes, which is where the 9 bytes and 2 files in the expected totals
  // come from.
  WriteFileBytes(dir.File("a.txt"), "alpha");
  WriteFileBytes(dir.File("b.txt"), "beta");
  ViewerRig rig;
  // An acknowledgement for nothing, and for a download, change nothing.
  rig.Receive(Bytes{packet_type::kTransferAck, 7});
  ASSERT_TRUE(rig.session->StartFileTransfer(dir.Path(), "C:\\", {"x"}));
  rig.Receive(Bytes{packet_type::kTransferAck, 0});
  // Placed in the engine directly under id 1, because the download started above already holds id
  // 0.
  rig.session->WithTransfers(
      [&](FileTransferManager& engine) { engine.AddOutgoingTransfer(1, dir.Path(), {"a.txt", "b.txt"}, false); });
  rig.Receive(Bytes{packet_type::kTransferAck, 1});
  // Totals, then the first path, then the upload waits for the host's reply.
  ASSERT_TRUE(rig.events.WaitCount("totals 1 9 2 0"));
  // Path records of transfer 1 (a record starts with the id, then command 1).
  auto paths = [](const std::vector<Bytes>& messages) {
    size_t n = 0;
    for (const Bytes& m : messages) {
      if (m[0] != packet_type::kTransferData) continue;
      // Walks the records behind the type byte. Records have different lengths, so each step must
      // be exact; one wrong step would take payload bytes for an id and a command. The condition
      // guarantees only the id and the command, and the length bytes are read on the assumption
      // that records are not split between messages.
      for (size_t at = 1; at + 1 < m.size();) {
        const uint8_t command = m[at + 1];
        if (m[at] == 1 && command == 1) ++n;
        if (command == 0) {
          // A 4-byte head with a big-endian length at offset 2: 00 05 gives a step of 4 + 5 = 9
          // bytes. Path records below have a 6-byte head with the length at offset 4.
          at += 4 + (size_t(m[at + 2]) << 8 | m[at + 3]);
        } else if (command == 1) {
          at += 6 + (size_t(m[at + 4]) << 8 | m[at + 5]);
        } else {
          at += command == 6 ? 18 : command == 2 ? 2 : 3;
        }
      }
    }
    return n;
  };
  // Only one path may be out although there are two files, since the second has to wait for the
  // host's answer to the first.
  ASSERT_TRUE(rig.tunnel.WaitFor([&](const std::vector<Bytes>& all) { return paths(all) == 1; }));
  // A repeated acknowledgement while it waits: the transfer must not start over and send
  // its next path unanswered. The marker's round trips give the file-data thread time.
  rig.Receive(Bytes{packet_type::kTransferAck, 1});
  for (int i = 0; i < 20; ++i) rig.Marker();
  EXPECT_EQ(paths(rig.tunnel.Messages()), 1u);
  EXPECT_EQ(rig.events.Count("totals"), 1u);
}

TEST(ReceiverSessionBadInput, TruncatedMessagesAreDropped) {
  ViewerRig rig;
  Log log;
  rig.Receive(Init(kScreen));
  // With a stream running, the short slices and cursors below are refused for their length and not
  // because no stream was announced.
  rig.Receive(Announcement(kScreen, 0));
  rig.events.Clear();
  const uint8_t types[] = {packet_type::kInit,         packet_type::kInitStreamResponse, packet_type::kMouse,
                           packet_type::kReverseDirection, packet_type::kCursorImage,    packet_type::kAccess,
                           packet_type::kClipboardText, packet_type::kTransferAck,       packet_type::kPathResponse,
                           packet_type::kCreateFolder,  packet_type::kKeepAlive,
                           packet_type::kCongestionControlInfo, packet_type::kFrameSlice};
  for (uint8_t type : types) rig.Receive(Bytes{type});
  // One byte more is still too short for the packets longer than two bytes.
  for (uint8_t type : types) {
    // For these four types two bytes are a complete message: the type and a single value, or for a
    // slice its flag and no data.
    if (type != packet_type::kAccess && type != packet_type::kKeepAlive && type != packet_type::kTransferAck &&
        type != packet_type::kFrameSlice) {
      rig.Receive(Bytes{type, 0xFF});
    }
  }
  // Length fields that run past the end.
  rig.Receive(Bytes{packet_type::kClipboardText, 0xFF, 0xFF, 0xFF, 0xFF, 'a'});
  // Here the path itself fits, with length 3 and "abc", followed by the flag for more. The last
  // byte then starts an entry, which needs at least 19 bytes.
  rig.Receive(Bytes{packet_type::kPathResponse, 0, 0, 3, 'a', 'b', 'c', 0, 0});
  rig.session->OnPacket(nullptr, 0);
  const uint8_t one = packet_type::kMouse;
  // A valid pointer with length 0: the length has to be checked before the first byte is read as
  // the type.
  rig.session->OnPacket(&one, 0);
  const std::vector<std::string> none;
  EXPECT_EQ(rig.events.Lines(), none);
  EXPECT_TRUE(log.Has("dropped: truncated"));
  EXPECT_TRUE(log.Has("Empty message dropped"));
  // The session still works.
  rig.Marker();
}

TEST(ReceiverSessionBadInput, ADownloadRequestLargerThanADataRecordIsRefused) {
  ViewerRig rig;
  std::vector<std::string> names(200, std::string(5000, 'n'));  // 200 x 5002 bytes
  EXPECT_FALSE(rig.session->StartFileTransfer("/tmp/in", "C:\\", names));
  EXPECT_EQ(rig.events.Count("added"), 0u);
  // Starts as true, so the check below fails if the callback never runs.
  bool holds = true;
  rig.session->WithTransfers([&](FileTransferManager& engine) { holds = engine.HoldsAnyTransfer(); });
  EXPECT_FALSE(holds);
  rig.Marker();
  EXPECT_TRUE(rig.tunnel.OfType(packet_type::kTransferStart).empty());
  // All ids in use: nothing starts either.
  rig.session->WithTransfers([](FileTransferManager& engine) {
    // The ids are one byte, so 0 to 255 uses up every one. The request after it is small, which
    // leaves the lack of an id as the reason for refusing it.
    for (int id = 0; id < 256; ++id) engine.AddIncomingTransfer(uint8_t(id), "/tmp");
  });
  EXPECT_FALSE(rig.session->StartFileTransfer("/tmp/in", "C:\\", {"a"}));
}

}  // namespace
}  // namespace torvix::test::viewer_rig

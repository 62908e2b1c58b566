// The viewer session against a scripted host: announcement and stream requests, decoder
// rebuilds, acknowledgements, cursor pictures, listings, clipboard, probes, reversal and
// transfer cancelling.
#include <gtest/gtest.h>

#include "tests/session/ViewerRig.h"

namespace torvix::test::viewer_rig {
namespace {

// Feeds a viewer session host messages through a rig and checks the events it reports, the
// messages it sends back and what it logs. A message given to Receive has taken effect when the
// call returns, so events are checked right after it, while sent messages are waited for on the
// tunnel. An init asks the host for a stream, an announcement then settles screen, parameters and
// decoder, and slices and cursors build on that state, so the order of calls within a test
// matters. The usual screen list is 64x48 at the origin with 32x32 to its right.
const std::vector<ScreenInfo> kTwoScreens = {Screen(0, 0, 0, 64, 48), Screen(1, 64, 0, 32, 32)};

// The first byte of a message holds its type. The list must not contain an empty message, because
// m[0] would then read past its end.
size_t CountType(const std::vector<Bytes>& messages, uint8_t type) {
  return size_t(std::count_if(messages.begin(), messages.end(), [&](const Bytes& m) { return m[0] == type; }));
}

TEST(ReceiverSessionStart, FirstInitAsksForScreenZeroWithDefaultParameters) {
  ViewerRig rig;
  Log log;
  rig.keyboard.layout = 0x04090409;  // differs from the host's
  rig.Receive(Init(kTwoScreens, 0x04070407));
  ASSERT_TRUE(rig.tunnel.WaitForType(packet_type::kInitStreamRequest));
  // The bytes are type, luma, chroma, subsampling, VP8 flag and screen. With nothing announced
  // yet, the session asks for 16/16 with subsampling and without VP8.
  EXPECT_EQ(rig.tunnel.OfType(packet_type::kInitStreamRequest)[0], (Bytes{4, 16, 16, 1, 0, 0}));
  EXPECT_TRUE(rig.events.Has("init 1 screens 2 keyboard 1 anna @ PC-7"));
  // The log prints the layouts in decimal: 0x04090409 is 67699721 and 0x04070407 is 67568647.
  // Because they differ, the event says "keyboard 1".
  EXPECT_TRUE(log.Has("Received session init: elevation_possible=1, local_kbdlayout=67699721, "
                      "remote_keybdlayout=67568647"));
  EXPECT_TRUE(rig.session->ElevationPossible());
  EXPECT_EQ(rig.session->StreamState().screens.size(), 2u);
}

TEST(ReceiverSessionStart, SameLayoutGivesKeyboardModeZero) {
  ViewerRig rig;
  // The last argument says whether elevation is possible and comes back as the first number of the
  // event, here 0.
  rig.Receive(Init(kTwoScreens, rig.keyboard.layout, false));
  EXPECT_TRUE(rig.events.Has("init 0 screens 2 keyboard 0 anna @ PC-7"));
}

// A second init does not return to the defaults: the session repeats the parameters and screen
// last announced, after checking the screen against the new list. When screen 1 is gone, the
// request names screen 0 but keeps 32/32.
TEST(ReceiverSessionStart, LaterInitKeepsTheStreamAndFallsBackToScreenZeroWhenItIsGone) {
  ViewerRig rig;
  rig.Receive(Init(kTwoScreens));
  rig.Receive(Announcement(kTwoScreens, 1, EncodingParams{32, 32, false, false}));
  // The restarted host side still has both screens: the stream the viewer had.
  rig.Receive(Init(kTwoScreens));
  // Now it has one screen only.
  rig.Receive(Init({kTwoScreens[0]}));
  ASSERT_TRUE(rig.tunnel.WaitForType(packet_type::kInitStreamRequest, 3));
  // Three inits give three requests. Index 0 is the default request of the first init, so the
  // checks start at 1.
  const auto requests = rig.tunnel.OfType(packet_type::kInitStreamRequest);
  EXPECT_EQ(requests[1], (Bytes{4, 32, 32, 0, 0, 1}));
  EXPECT_EQ(requests[2], (Bytes{4, 32, 32, 0, 0, 0}));
}

TEST(ReceiverSessionStream, AnnouncementRebuildsOnlyWhenSomethingChanged) {
  ViewerRig rig;
  rig.Receive(Init(kTwoScreens));
  rig.Receive(Announcement(kTwoScreens, 0));
  // A "stream" event marks a decoder being built, so counting these events counts the rebuilds.
  EXPECT_EQ(rig.events.Count("stream "), 1u);
  EXPECT_TRUE(rig.events.Has("stream 0 64x48 of 2 capture 1"));
  const ReceiverStreamState state = rig.session->StreamState();
  EXPECT_EQ(state.screenIndex, 0);
  EXPECT_EQ(state.captureFlag, 1);

  // The same announcement with one cursor level: no decoder, but the palette is replaced,
  // so a code of the 8-level cube (5) no longer decodes, while white (1 with one level) does.
  rig.Receive(Announcement(kTwoScreens, 0, {}, 1));
  EXPECT_EQ(rig.events.Count("stream "), 1u);
  // A code outside the palette drops the whole cursor: no event is reported, not even one with an
  // empty picture.
  rig.Receive(Cursor(1, 1, {5}));
  EXPECT_EQ(rig.events.Count("cursor "), 0u);
  // The code for white is the number of levels cubed: 1 for the single level here, 512 for the
  // eight levels in the cursor test.
  rig.Receive(Cursor(1, 1, {1}));
  ASSERT_EQ(rig.events.Count("cursor "), 1u);
  EXPECT_EQ(rig.events.cursorPixels, std::vector<uint32_t>{0xFFFFFFFFu});

  struct Case {
    const char* what;
    Bytes announcement;
    bool rebuilds;
  };
  std::vector<ScreenInfo> moved = kTwoScreens;
  moved[1].x = 1920;
  // The rows build on one another, so their order matters: each announcement is compared with what
  // the row above left behind. "a screen moved", for instance, repeats screen 1 and the 32/32
  // parameters so that only the position differs. A new row has to carry the accumulated state in
  // the same way.
  const Case cases[] = {
      {"same again", Announcement(kTwoScreens, 0, {}, 1), false},
      {"other screen", Announcement(kTwoScreens, 1, {}, 1), true},
      {"other parameters", Announcement(kTwoScreens, 1, EncodingParams{32, 32, true, false}, 1), true},
      {"a screen moved", Announcement(moved, 1, EncodingParams{32, 32, true, false}, 1), true},
      {"one screen fewer", Announcement({moved[0], moved[1], moved[1]}, 1, EncodingParams{32, 32, true, false}),
       true},
      {"capture flag only", Announcement({moved[0], moved[1], moved[1]}, 1, EncodingParams{32, 32, true, false}, 8, 0),
       false},
  };
  for (const Case& c : cases) {
    // Taken anew for each row, so that a row is judged by its own step of 0 or 1 and not by the
    // total so far.
    const size_t before = rig.events.Count("stream ");
    rig.Receive(c.announcement);
    EXPECT_EQ(rig.events.Count("stream "), before + (c.rebuilds ? 1 : 0)) << c.what;
  }

  // After an InitPacket there is no decoder: the same announcement builds one again.
  rig.Receive(Init(kTwoScreens));
  const size_t before = rig.events.Count("stream ");
  // This equals the last row of the table, which built nothing there. Only the init in between
  // makes the difference.
  rig.Receive(Announcement({moved[0], moved[1], moved[1]}, 1, EncodingParams{32, 32, true, false}, 8, 0));
  EXPECT_EQ(rig.events.Count("stream "), before + 1);
}

TEST(ReceiverSessionStream, FramesDecodeAcrossSlicesAndDecoderRebuilds) {
  ViewerRig rig;
  const std::vector<ScreenInfo> screens = {Screen(0, 0, 0, 64, 48)};
  rig.Receive(Init(screens));
  rig.Receive(Announcement(screens, 0));
  FrameCoder coder(64, 48);
  std::vector<uint32_t> picture(64 * 48, 0xFF204060u);
  // Every seventh pixel is light, starting with pixel 0, so pixels 0 and 1 differ. The comparison
  // of the decoded picture below relies on that.
  for (size_t i = 0; i < picture.size(); i += 7) picture[i] = 0xFFF0F0F0u;
  const Bytes frame = coder.Code(picture);
  ASSERT_FALSE(frame.empty());
  // In three slices; only the last one produces the picture.
  const size_t third = frame.size() / 3;
  rig.Receive(Slice(frame.data(), third, false));
  rig.Receive(Slice(frame.data() + third, third, false));
  // The session gathers bytes until a slice marked as last arrives. A picture at this point would
  // have been decoded from part of a frame.
  EXPECT_EQ(rig.events.frames, 0);
  rig.Receive(Slice(frame.data() + 2 * third, frame.size() - 2 * third, true));
  ASSERT_EQ(rig.events.frames, 1);
  // The picture is the encoder's quantised one; the stripes survive as two colours.
  EXPECT_NE(rig.events.lastPicture[0], rig.events.lastPicture[1]);
  EXPECT_FALSE(rig.events.lastChanged.empty());
}

TEST(ReceiverSessionStream, Vp8StreamReportsItsEmptyPictureOnEachLastSlice) {
  ViewerRig rig;
  const std::vector<ScreenInfo> screens = {Screen(0, 0, 0, 32, 16)};
  // No init comes first: the announcement alone is enough to build the stream.
  rig.Receive(Announcement(screens, 0, EncodingParams{16, 16, true, true}));
  EXPECT_TRUE(rig.events.Has("stream 0 32x16 of 1 capture 1"));
  // What the slices contain does not affect the result. The picture stays at 32 x 16 = 512 zero
  // pixels and no changed area is reported, yet the last slice still counts as a frame.
  const uint8_t junk[3] = {1, 2, 3};
  rig.Receive(Slice(junk, 3, false));
  rig.Receive(Slice(junk, 3, true));
  ASSERT_EQ(rig.events.frames, 1);
  EXPECT_EQ(rig.events.lastPicture, std::vector<uint32_t>(32 * 16, 0));
  EXPECT_TRUE(rig.events.lastChanged.empty());
}

TEST(ReceiverSessionCounting, OnlyInitEcnAndResetAreNeverAcknowledged) {
  ViewerRig rig;
  // 5000 bytes of each of the three types earn nothing.
  InitPacket init;
  // The name alone takes the init past 4096 bytes, as 5000 does for the other two messages. Each
  // could therefore earn an acknowledgement by itself, so a wrongly counted one would show even
  // though the reset comes last and clears the count.
  init.machineName = std::string(4980, 'n');
  Bytes bigInit = Serialized(init);
  Bytes ecn(5000, 0);
  ecn[0] = packet_type::kEcn;
  Bytes reset(5000, 0);
  reset[0] = packet_type::kResetMeter;
  rig.Receive(bigInit);
  rig.Receive(ecn);
  rig.Receive(reset);
  // That a message is absent can be checked only after the session has had its chance to send it.
  // The marker's probe is answered over the same tunnel, behind whatever was sent before.
  rig.Marker();
  EXPECT_EQ(CountType(rig.tunnel.Messages(), packet_type::kEcn), 0u);

  // Any other type counts its length + 4, the unknown ones too: 455 messages of type 99 and
  // 5 bytes are 4095 bytes, one more passes 4096.
  Log log;
  const Bytes unknown = {99, 1, 2, 3, 4};
  // The reset cleared the count; the two markers' probes count 6 each: 6 + 453 x 9 + 7 + 6 = 4096.
  for (int i = 0; i < 453; ++i) rig.Receive(unknown);
  // Three bytes count as 7 and lift the sum from 4083 to 4090, so that the marker's 6 bring it to
  // exactly 4096. Reaching the limit is thus enough to earn the acknowledgement.
  rig.Receive(Bytes{99, 0, 0});
  rig.Marker();
  EXPECT_EQ(CountType(rig.tunnel.Messages(), packet_type::kEcn), 1u);
  EXPECT_TRUE(log.Has("Unknown packet received of type 99 and size 5"));
  EXPECT_TRUE(log.Has("Unknown packet received of type 99 and size 3"));
}

TEST(ReceiverSessionCounting, ResetClearsTheReceivedCount) {
  ViewerRig rig;
  // The ignored type is counted like the rest, 4000 + 4 = 4004. One such message stays below 4096,
  // but two without a reset between them would make 8008 and be acknowledged.
  Bytes big(4000, 0);
  big[0] = packet_type::kIgnored;
  rig.Receive(big);
  rig.Receive(Bytes{packet_type::kResetMeter});
  rig.Receive(big);  // 4004 since the reset
  rig.Marker();      // + 6 = 4010
  EXPECT_EQ(CountType(rig.tunnel.Messages(), packet_type::kEcn), 0u);
}

TEST(ReceiverSessionRequests, StreamModesKeepSubsampling) {
  struct Case {
    int mode;
    uint8_t luma, chroma, vp8;
  };
  // Mode 1 asks for 16/16 and mode 2 for the same with VP8. The other values tried, the negative
  // one included, share the fallback of 32/32 without VP8.
  const Case cases[] = {{1, 16, 16, 0}, {2, 16, 16, 1}, {0, 32, 32, 0}, {3, 32, 32, 0}, {-1, 32, 32, 0}};
  // No mode has a say in subsampling: a request repeats what the host announced, so both values
  // are tried.
  for (bool subsampling : {true, false}) {
    ViewerRig rig;
    Log log;
    // Before any announcement the screen goes out as 255.
    rig.session->RequestStream(1);
    rig.Receive(Announcement(kTwoScreens, 1, EncodingParams{16, 16, subsampling, false}));
    for (const Case& c : cases) rig.session->RequestStream(c.mode);
    ASSERT_TRUE(rig.tunnel.WaitForType(packet_type::kInitStreamRequest, 1 + std::size(cases)));
    const auto requests = rig.tunnel.OfType(packet_type::kInitStreamRequest);
    // Subsampling is 1 here in both rounds, since this request went out before the host had
    // announced its own value.
    EXPECT_EQ(requests[0], (Bytes{4, 16, 16, 1, 0, 255}));
    // Request 0 is the early one from before the announcement, so case i belongs to request i + 1.
    for (size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      EXPECT_EQ(requests[1 + i], (Bytes{4, c.luma, c.chroma, uint8_t(subsampling), c.vp8, 1})) << c.mode;
    }
    EXPECT_TRUE(log.Has("Requesting stream with params: screen=1, cpdc=8, c=32, l=32, cs=" +
                        std::to_string(subsampling ? 1 : 0) + ", v=0"));
    // Asking changes nothing until the host announces.
    EXPECT_EQ(rig.session->StreamState().params, (EncodingParams{16, 16, subsampling, false}));
  }
}

TEST(ReceiverSessionRequests, ScreenElevationAndFolders) {
  ViewerRig rig;
  // An init is left out on purpose of the positions below: it would put a stream request of its
  // own ahead of the three messages.
  rig.Receive(Announcement(kTwoScreens, 0, EncodingParams{32, 16, false, false}));
  rig.session->SelectScreen(1);
  rig.session->RequestElevation();
  rig.session->RequestPath(4);
  rig.Marker();
  const auto messages = rig.tunnel.Messages();
  ASSERT_GE(messages.size(), 3u);
  // Choosing a screen sends a complete stream request, with the announced 32/16 parameters
  // unchanged and only the screen replaced.
  EXPECT_EQ(messages[0], (Bytes{4, 32, 16, 0, 0, 1}));
  EXPECT_EQ(messages[1], (Bytes{packet_type::kElevate}));
  EXPECT_EQ(messages[2], Serialized([] {
              PathRequestPacket p;
              p.kind = 4;
              return p;
            }()));
  EXPECT_EQ(rig.session->StreamState().screenIndex, 0);  // until the host announces screen 1
}

// A plain code stands for one pixel, while 1023 opens a run and is followed by the length and the
// code to repeat: 1023, 4, 7 means four pixels of code 7. Code 1021 is the transparent one and
// gives 0, alpha included.
TEST(ReceiverSessionCursor, RunsTransparencyAndWhite) {
  ViewerRig rig;
  rig.Receive(Announcement(kTwoScreens, 0));
  // (escape, 255, transparent) then one transparent code: 256 pixels of 0.
  rig.Receive(Cursor(16, 16, {1023, 255, 1021, 1021}));
  ASSERT_EQ(rig.events.Count("cursor "), 1u);
  EXPECT_TRUE(rig.events.Has("cursor 16x16 hot 1,2 kind 3"));
  EXPECT_EQ(rig.events.cursorPixels, std::vector<uint32_t>(256, 0));
  // 512 is the last entry of the 8-level cube: opaque white.
  rig.Receive(Cursor(1, 1, {512}));
  EXPECT_EQ(rig.events.cursorPixels, std::vector<uint32_t>{0xFFFFFFFFu});
  // A run of a colour: 4 pixels of palette entry 7 (blue 7 x 32), forced opaque.
  rig.Receive(Cursor(2, 2, {1023, 4, 7}));
  // 7 x 32 = 224 is 0xE0 in the blue byte; the FF at the top is the alpha.
  EXPECT_EQ(rig.events.cursorPixels, std::vector<uint32_t>(4, 0xFF0000E0u));
  // A packet without picture is the empty cursor.
  rig.Receive(Serialized(CursorImagePacket{}));
  EXPECT_TRUE(rig.events.Has("cursor 0x0 hot 0,0 kind 0"));
  EXPECT_TRUE(rig.events.cursorPixels.empty());
}

// Only the name is filled in, because the recorded list lines show nothing else of an entry.
PathStruct Entry(const std::string& name) {
  PathStruct e;
  e.name = name;
  return e;
}

// Builds one packet of a listing. With `more` set the session only collects the names; the packet
// without it ends the listing and triggers the report, as a list or as an error.
Bytes Listing(const std::string& path, std::vector<std::string> names, bool more, uint8_t error = 0) {
  PathResponsePacket p;
  p.path = path;
  p.more = more;
  p.errorCode = error;
  for (const std::string& n : names) p.entries.push_back(Entry(n));
  return Serialized(p);
}

TEST(ReceiverSessionFiles, ListingsCollectOverTheirPackets) {
  ViewerRig rig;
  rig.Receive(Listing("C:\\a", {"1", "2"}, true));
  rig.Receive(Listing("C:\\a", {"3"}, true));
  EXPECT_EQ(rig.events.Count("list"), 0u);
  rig.Receive(Listing("C:\\a", {"4", "5"}, false));
  // The names of three packets arrive as a single event, in the order they were received.
  EXPECT_EQ(rig.events.Lines(), std::vector<std::string>{"list C:\\a: 1 2 3 4 5"});

  // An error in the last packet: the error, and what was collected is gone.
  rig.events.Clear();
  rig.Receive(Listing("C:\\b", {"x"}, true));
  rig.Receive(Listing("C:\\b", {}, false, 1));
  // If the failed listing's "x" had been kept, it would turn up here in front of "y".
  rig.Receive(Listing("C:\\c", {"y"}, false));
  EXPECT_EQ(rig.events.Lines(), (std::vector<std::string>{"list error C:\\b 1", "list C:\\c: y"}));

  // Without an explorer the listing is dropped too.
  rig.session->SetFileSystemListener(nullptr);
  rig.Receive(Listing("C:\\d", {"z"}, false));
  rig.session->SetFileSystemListener(&rig.events);
  // This listing has no names of its own, so a "z" left over from the dropped one would show. An
  // empty listing is still reported, with its path alone.
  rig.Receive(Listing("C:\\e", {}, false));
  EXPECT_TRUE(rig.events.Has("list C:\\e:"));
  EXPECT_FALSE(rig.events.Has("list C:\\d: z"));
}

TEST(ReceiverSessionFiles, FolderResultsReachTheExplorerWhateverTheCode) {
  ViewerRig rig;
  // The session hands the number on unchanged and reports each packet once, leaving it to the
  // listener to tell the codes apart.
  for (uint8_t code : {0, 2, 6}) {
    CreateFolderPacket p;
    p.path = "C:\\new";
    p.result = code;
    rig.Receive(Serialized(p));
  }
  EXPECT_EQ(rig.events.Lines(),
            (std::vector<std::string>{"folder C:\\new 0", "folder C:\\new 2", "folder C:\\new 6"}));
}

TEST(ReceiverSessionClipboard, OnlyANewTextIsWritten) {
  struct Case {
    const char* what;
    // No value means the clipboard holds no text, which is different from holding an empty one.
    // The received text replaces the former but not the latter, and a clipboard that cannot be
    // read because it is busy is treated as having no text.
    std::optional<std::string> local;
    bool written;
    bool busy = false;  // another program holds the clipboard while it is read
  };
  const Case cases[] = {
      {"equal text", std::string("hello"), false},
      {"empty local text", std::string(), false},
      {"other text", std::string("other"), true},
      {"no text", std::nullopt, true},
      {"a busy clipboard is not an empty one", std::string(), true, true},
  };
  for (const Case& c : cases) {
    ViewerRig rig;
    // The starting text must not count as a write, or the expected 0 and 1 below would be off by
    // one.
    rig.clipboard.SetQuietly(c.local);
    rig.clipboard.busy = c.busy;
    ClipboardTextPacket p;
    p.text = "hello";
    rig.Receive(Serialized(p));
    EXPECT_EQ(rig.clipboard.Writes(), c.written ? 1 : 0) << c.what;
    // The flag marks the clipboard change that the session causes itself, so that it is not taken
    // for a new local text. It may be set only together with a write; otherwise the next real
    // change would be ignored.
    EXPECT_EQ(rig.session->IgnoreNextClipboardUpdate(), c.written) << c.what;
    if (c.written) {
      EXPECT_EQ(rig.clipboard.Text(), std::optional<std::string>("hello"));
      // Taking the flag also clears it, so it covers a single change.
      EXPECT_TRUE(rig.session->TakeIgnoreNextClipboardUpdate());
      EXPECT_FALSE(rig.session->IgnoreNextClipboardUpdate());
    }
  }
}

TEST(ReceiverSessionLink, ProbeIsAnsweredAndCounted) {
  ViewerRig rig;
  rig.Receive(Serialized(KeepAlivePacket{}));
  ASSERT_TRUE(rig.tunnel.WaitForType(packet_type::kKeepAlive));
  // The second byte is the packet's value, and 1 marks a reply.
  EXPECT_EQ(rig.tunnel.OfType(packet_type::kKeepAlive)[0], (Bytes{35, 1}));
  // Sent messages are counted like received ones, length + 4, which gives 2 + 4 = 6 for the
  // answer.
  EXPECT_EQ(rig.session->Meter().Snapshot().pendingSentBytes, 6u);
  // A reply to the viewer's own probe is not answered.
  KeepAlivePacket reply;
  reply.value = 1;
  // Puts a probe of the viewer's under way, so that the reply below has one to belong to.
  ASSERT_TRUE(rig.session->Meter().TryStartProbe());
  rig.Receive(Serialized(reply));
  rig.Marker();
  EXPECT_EQ(rig.tunnel.OfType(packet_type::kKeepAlive).size(), 2u);  // the first answer and the marker's
}

TEST(ReceiverSessionLink, SmallMessagesReachTheWindow) {
  ViewerRig rig;
  MousePacket mouse;
  mouse.flag = true;
  mouse.x = -5;
  mouse.y = 700;
  rig.Receive(Serialized(mouse));
  AccessPacket access;
  access.state = 2;
  rig.Receive(Serialized(access));
  rig.Receive(Bytes{packet_type::kEndSession});
  CongestionControlInfoPacket info;
  info.latency = 42;
  info.window = 123456.0;
  rig.Receive(Serialized(info));
  rig.Receive(Bytes{packet_type::kIgnored, 1, 2});
  // Comparing the whole list also shows that the ignored message at the end reports nothing. In
  // the statistics line, 42 and 123456 are the values set above; the test does not set the other
  // two.
  EXPECT_EQ(rig.events.Lines(), (std::vector<std::string>{"position -5,700 1", "access 2", "end",
                                                          "statistics 42 123456 500 750000"}));
}

TEST(ReceiverSessionLink, ReverseFlagIsStillSetInsideTheCallback) {
  ViewerRig rig;
  Log log;
  // ReverseRequested returns a reference, so this writes the session's own flag, as if the viewer
  // had asked for the reversal.
  rig.session->ReverseRequested() = true;
  ReverseDirectionPacket p;
  p.started = true;
  p.displayName = "Anna";
  p.picture = {1, 2, 3};
  rig.Receive(Serialized(p));
  // The listener records the flag from inside the callback. The session clears it only afterwards,
  // so the listener can still tell a requested reversal from an unrequested one; clearing it first
  // would give "requested 0" here.
  EXPECT_TRUE(rig.events.Has("reverse 1 Anna picture 3 requested 1"));
  EXPECT_FALSE(rig.session->ReverseRequested().load());
  EXPECT_TRUE(log.Has("Received reverse direction request, expecting_reverse_direction=1"));
  // The same packet with the flag now cleared is still reported, only as not requested.
  rig.Receive(Serialized(p));
  EXPECT_TRUE(rig.events.Has("reverse 1 Anna picture 3 requested 0"));
  EXPECT_TRUE(log.Has("expecting_reverse_direction=0"));
}

TEST(ReceiverSessionFiles, DownloadStartsWithItsRequest) {
  ViewerRig rig;
  ASSERT_TRUE(rig.session->StartFileTransfer("/tmp/in", "C:\\Users\\anna", {"a.txt", "b"}));
  ASSERT_TRUE(rig.tunnel.WaitForType(packet_type::kTransferStart));
  // The host is sent its own folder and the names. The local folder /tmp/in is not part of the
  // comparison and appears only in the viewer's event.
  TransferStartPacket expected;
  expected.transferId = 0;
  expected.mode = 1;
  expected.path = "C:\\Users\\anna";
  expected.names = {"a.txt", "b"};
  EXPECT_EQ(rig.tunnel.OfType(packet_type::kTransferStart)[0], Serialized(expected));
  EXPECT_TRUE(rig.events.Has("added 0 C:\\Users\\anna -> /tmp/in upload 0"));
  ASSERT_TRUE(rig.session->StartFileTransfer("/tmp/in", "C:\\x", {"c"}));
  ASSERT_TRUE(rig.tunnel.WaitForType(packet_type::kTransferStart, 2));
  // Byte 1 of a start message is the transfer id. The first download still holds 0, so the second
  // one gets 1.
  EXPECT_EQ(rig.tunnel.OfType(packet_type::kTransferStart)[1][1], 1);  // the next free id
}

TEST(ReceiverSessionFiles, CancellingADownloadWaitsForTheHostAnUploadEndsAtOnce) {
  ViewerRig rig;
  ASSERT_TRUE(rig.session->StartFileTransfer("/tmp/in", "C:\\", {"a"}));
  rig.session->CancelFileTransfer(0);
  // The cancel record goes out in a file-data message; the download stays.
  ASSERT_TRUE(rig.tunnel.WaitFor([](const std::vector<Bytes>& all) {
    // Message type 20, transfer id 0, record kind 5 for a cancel, and code 7, the same 7 that
    // "finished 3 7" reports below.
    return std::find(all.begin(), all.end(), Bytes{20, 0, 5, 7}) != all.end();
  }));
  bool holds = false;
  rig.session->WithTransfers([&](FileTransferManager& engine) { holds = engine.HoldsAnyTransfer(); });
  // While the download is held its id stays taken, so a new transfer cannot get id 0 before the
  // host has confirmed the cancel.
  EXPECT_TRUE(holds);
  EXPECT_EQ(rig.events.Count("finished"), 0u);
  // The host's acknowledgement of the cancel ends it.
  rig.Receive(Bytes{20, 0, 5, 7});
  rig.session->WithTransfers([&](FileTransferManager& engine) { holds = engine.HoldsAnyTransfer(); });
  EXPECT_FALSE(holds);

  // An upload waiting for the host: finished with 7 and removed at once.
  rig.events.Clear();
  rig.session->WithTransfers([](FileTransferManager& engine) { engine.AddOutgoingTransfer(3, "/tmp", {"x"}, false); });
  rig.session->CancelFileTransfer(3);
  EXPECT_TRUE(rig.events.Has("finished 3 7"));
  rig.session->WithTransfers([&](FileTransferManager& engine) { holds = engine.HoldsAnyTransfer(); });
  EXPECT_FALSE(holds);
  // Removing the upload locally does not replace the record: the host is still told about the
  // cancel.
  ASSERT_TRUE(rig.tunnel.WaitFor([](const std::vector<Bytes>& all) {
    return std::find(all.begin(), all.end(), Bytes{20, 3, 5, 7}) != all.end();
  }));
  // An id that no transfer has gets only the record.
  rig.session->CancelFileTransfer(9);
  ASSERT_TRUE(rig.tunnel.WaitFor([](const std::vector<Bytes>& all) {
    return std::find(all.begin(), all.end(), Bytes{20, 9, 5, 7}) != all.end();
  }));
}

TEST(ReceiverSessionFiles, LaterInitEndsEveryTransfer) {
  ViewerRig rig;
  rig.Receive(Init(kTwoScreens));
  ASSERT_TRUE(rig.session->StartFileTransfer("/tmp/in", "C:\\", {"a"}));
  // The download just started holds id 0, so the upload uses 1. Together they cover both
  // directions.
  rig.session->WithTransfers([](FileTransferManager& engine) { engine.AddOutgoingTransfer(1, "/tmp", {"x"}, false); });
  // Leaves a listing half collected. If the init did not drop it, the last check would find "old"
  // in front of "new".
  rig.Receive(Listing("C:\\a", {"old"}, true));
  rig.Receive(Init(kTwoScreens));
  // Code 6 instead of the 7 of a cancel. Here the download ends without waiting for the host as
  // well.
  EXPECT_TRUE(rig.events.Has("finished 0 6"));
  EXPECT_TRUE(rig.events.Has("finished 1 6"));
  bool holds = true;
  rig.session->WithTransfers([&](FileTransferManager& engine) { holds = engine.HoldsAnyTransfer(); });
  EXPECT_FALSE(holds);
  rig.Receive(Listing("C:\\b", {"new"}, false));
  EXPECT_TRUE(rig.events.Has("list C:\\b: new"));
}

}  // namespace
}  // namespace torvix::test::viewer_rig

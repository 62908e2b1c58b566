// What the viewer sends that the host session must not take as it comes: truncated
// messages, values outside their range, and the folder, transfer and clipboard requests.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/session/HostRig.h"
#include "tests/session/TransferTestFiles.h"

namespace torvix::test {
namespace {

// Hands a host session viewer messages that are cut short, out of range or in conflict with its
// state, and checks that they leave no effect or get a defined answer. Receive delivers a message,
// Flush returns what the host has sent, and the rig's mouse, keyboard, clipboard and files show
// what reached the machine. Several tests also count the warnings in the captured log, so a
// message must not be dropped silently or reported twice. Where a test looks for answers, an
// earlier Flush clears away what the host sent before.
size_t WarningsIn(const std::string& log) {
  size_t count = 0;
  // The search resumes one character after the start of the last hit, so the same warning is not
  // found twice; npos ends it.
  for (size_t at = log.find("Warning "); at != std::string::npos; at = log.find("Warning ", at + 1)) ++count;
  return count;
}

TEST(SenderSessionInput, TruncatedMessagesAreDroppedWithAWarning) {
  // One complete message of each kind under test. Texts and the picture are filled in, so that
  // cuts fall inside these fields as well as before them.
  std::vector<Bytes> whole;
  {
    InitStreamReqPacket p;
    whole.push_back(Serialized(p));
  }
  whole.push_back(Serialized(MousePacket{}));
  whole.push_back(Serialized(MouseEventPacket{}));
  whole.push_back(Serialized(MouseWheelPacket{}));
  whole.push_back(Serialized(KeyboardEventPacket{}));
  {
    ReverseDirectionPacket p;
    p.displayName = "Bo";
    p.picture = Bytes(3, 1);
    whole.push_back(Serialized(p));
  }
  {
    ClipboardTextPacket p;
    p.text = "abc";
    whole.push_back(Serialized(p));
  }
  {
    TransferStartPacket p;
    p.path = "C:\\x";
    whole.push_back(Serialized(p));
  }
  {
    PathRequestPacket p;
    p.path = "C:\\x";
    whole.push_back(Serialized(p));
    // The same request goes in a second time with another kind, so the cuts run through both
    // forms.
    p.kind = 2;
    whole.push_back(Serialized(p));
  }
  {
    CreateFolderPacket p;
    p.path = "C:\\x";
    whole.push_back(Serialized(p));
  }
  {
    DeviceSessionRequestPacket p;
    p.firstLink = "a";
    p.secondLink = "b";
    whole.push_back(Serialized(p));
  }
  whole.push_back(Serialized(KeepAlivePacket{}));

  LogCapture log;
  HostRig rig;
  rig.StartStream();
  rig.Flush();
  size_t cuts = 0;
  for (const Bytes& m : whole) {
    // Cuts run from the type byte alone to one byte short of complete. The two-byte keep-alive,
    // for example, yields a single cut of length 1. Length 0 is left out, as such a message would
    // not even have a type.
    for (size_t length = 1; length < m.size(); ++length) {
      // An exact copy of the cut, so that a read past its end is a read past the block.
      const Bytes cut(m.begin(), m.begin() + static_cast<ptrdiff_t>(length));
      rig.Receive(cut);
      ++cuts;
    }
  }
  rig.Tick();
  // The listed types are the ones accepted from a running stream. An answer to a cut request, such
  // as a path response or a transfer acknowledgement, would fail here.
  for (const Bytes& m : rig.Flush()) {
    EXPECT_TRUE(m[0] == packet_type::kEcn || m[0] == packet_type::kKeepAlive || m[0] == packet_type::kCursorImage ||
                m[0] == packet_type::kMouse || m[0] == packet_type::kFrameSlice)
        << "an answer of type " << int(m[0]);
  }
  EXPECT_EQ(rig.listener.calls, (std::vector<std::string>{"screen 0"})) << "only the stream's start";
  EXPECT_TRUE(rig.mouse.injected.empty());
  EXPECT_TRUE(rig.keyboard.keys.empty());
  EXPECT_FALSE(rig.clipboard.Text().has_value());
  EXPECT_FALSE(rig.session->StreamRestartRequested());
  // Exactly one warning per cut: fewer would mean that one was dropped silently or accepted, more
  // that one was reported twice.
  EXPECT_EQ(WarningsIn(log.Text()), cuts) << log.Text();
}

TEST(SenderSessionInput, LevelsTheCodecCannotCodeAreRefusedAndTheStreamGoesOn) {
  struct Case {
    uint8_t luma, chroma;
  };
  // Each pair has one refused level next to a 16, so luma and chroma are shown to be checked
  // separately.
  for (const Case& c : {Case{0, 16}, Case{128, 16}, Case{255, 16}, Case{16, 0}, Case{16, 200}}) {
    SCOPED_TRACE(std::to_string(c.luma) + "/" + std::to_string(c.chroma));
    LogCapture log;
    HostRig rig;
    rig.StartStream();
    rig.RunFastLink(20);
    InitStreamReqPacket bad;
    bad.params = EncodingParams(c.luma, c.chroma, true, false);
    rig.Receive(bad);
    EXPECT_FALSE(rig.session->StreamRestartRequested());
    EXPECT_TRUE(log.Has("refused")) << log.Text();
    const int frames = rig.viewer.frames;
    // Changes the picture so that there is something new to send. Exactly one further frame then
    // shows that the refused request neither stopped the stream nor restarted it.
    rig.display.pictures[0].Detail(0, 0, 128, 96, 9);
    rig.RunFastLink(20);
    EXPECT_EQ(rig.viewer.frames, frames + 1);
  }
}

TEST(SenderSessionInput, AScreenOutsideTheListChangesNothing) {
  LogCapture log;
  HostRig rig(RigOptions{{Screen(0, 0, 0, 64, 48), Screen(1, 64, 0, 64, 48)}});
  InitStreamReqPacket request;
  // The list has two screens with indexes 0 and 1. In the log text, 3 is the requested index and 2
  // the number of screens.
  request.screenIndex = 3;
  rig.Receive(request);
  EXPECT_FALSE(rig.session->StreamRestartRequested());
  EXPECT_TRUE(log.Has("Current screen (3) not in screenslist (2)")) << log.Text();
}

TEST(SenderSessionInput, ValuesOutsideTheirRangeAreDropped) {
  LogCapture log;
  HostRig rig;
  rig.StartStream();
  MouseEventPacket button;
  button.button = 3;
  // Pressed, so that an accepted button would leave an injected event behind.
  button.down = true;
  rig.Receive(button);
  TransferStartPacket transfer;
  transfer.transferId = 1;
  // Only the mode is out of range; id and path are filled in, so that they are not the reason for
  // the refusal.
  transfer.mode = 7;
  transfer.path = "C:\\x";
  rig.Receive(transfer);
  rig.Tick();
  EXPECT_TRUE(rig.mouse.injected.empty());
  EXPECT_TRUE(OfType(rig.Flush(), packet_type::kTransferAck).empty());
  EXPECT_EQ(WarningsIn(log.Text()), 2u) << log.Text();
}

// An upload to 9 that the viewer never finished, then a new one with the same id: the file
// arrives in the new transfer's folder only.
TEST(SenderSessionInput, ATransferIdStillInUseRemovesTheStaleTransferFirst) {
  ScratchDir dir;
  const std::string stale = dir.File("stale");
  const std::string fresh = dir.File("fresh");
  LogCapture log;
  HostRig rig;
  TransferStartPacket upload;
  upload.transferId = 9;
  upload.path = stale;
  rig.Receive(upload);
  // The packet is reused with its id of 9, and only the folder changes. That makes the second
  // start collide with the first.
  upload.path = fresh;
  rig.Receive(upload);
  // The single warning belongs to the collision. Both starts are acknowledged, so the viewer gets
  // its answer for the second one too.
  EXPECT_EQ(WarningsIn(log.Text()), 1u) << log.Text();
  EXPECT_EQ(OfType(rig.Flush(), packet_type::kTransferAck).size(), 2u);

  const std::string name = "f.txt";
  // The record starts with the transfer id 9 and the record kind 1, and ends with the length of
  // the name that follows, 5 for "f.txt".
  Bytes records = {9, 1, 0, 0, 0, uint8_t(name.size())};  // path record: a file, no overwrite
  records.insert(records.end(), name.begin(), name.end());
  // Data record of kind 0 for transfer 9, with the 3 giving the number of bytes in "abc", then the
  // end record of kind 2.
  records.insert(records.end(), {9, 0, 0, 3, 'a', 'b', 'c', 9, 2});  // its data, then the end
  // The message type goes in front of the first record only, since all three travel in one
  // message.
  records.insert(records.begin(), packet_type::kTransferData);
  rig.Receive(records);
  rig.Flush();
  EXPECT_EQ(ReadContent(SystemFileSystem(), fresh + "\\" + name), "abc");
  EXPECT_FALSE(Exists(SystemFileSystem(), stale + "\\" + name));
}

TEST(SenderSessionInput, FolderRequestsWithoutAFolderGetNotFound) {
  struct Case {
    const char* name;
    uint8_t kind;
    std::string path;
  };
  const Case cases[] = {
      {"kind 6", 6, ""},
      {"kind 255", 255, ""},
      {"kind 0 without a path", 0, ""},
      {"a known folder that is missing", 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    HostRig rig;
    // Matters for the last case only: kind 2 asks for a known folder, which then cannot be
    // resolved.
    rig.files.downloadsMissing = true;
    rig.Flush();
    PathRequestPacket request;
    request.kind = c.kind;
    request.path = c.path;
    rig.Receive(request);
    const auto answers = OfType(rig.Flush(), packet_type::kPathResponse);
    // The request is answered, not just dropped with a warning. With `more` unset the answer also
    // completes the listing for the viewer, which otherwise goes on collecting.
    ASSERT_EQ(answers.size(), 1u);
    PathResponsePacket answer;
    ASSERT_TRUE(ReadPacket(answers[0].data(), answers[0].size(), answer));
    EXPECT_EQ(answer.errorCode, uint8_t(TransferResult::kNotFound));
    EXPECT_TRUE(answer.path.empty());
    EXPECT_TRUE(answer.entries.empty());
    EXPECT_FALSE(answer.more);
    EXPECT_EQ(WarningsIn(log.Text()), 1u);
  }
}

TEST(SenderSessionInput, ALongListingIsSplitUnder999999Bytes) {
  HostRig rig;
  // Names are 36 to 40 characters long, so they alone take at least 60000 x 36 = 2,160,000 bytes.
  // Two packets of 999,999 bytes cannot hold that, hence the three or more answers expected below.
  for (int i = 0; i < 60000; ++i) {
    PathStruct entry;
    entry.name = "file-" + std::to_string(i) + std::string(30, 'x');
    entry.size = uint64_t(i) * 1000;
    rig.files.scriptedListing.push_back(entry);
  }
  rig.files.scriptedFolder = "C:\\big";
  rig.files.scriptedResult = TransferResult::kAccessDenied;  // the listing's result goes with the last part
  rig.Flush();
  PathRequestPacket request;
  request.path = "C:\\big";
  rig.Receive(request);
  const auto answers = OfType(rig.Flush(), packet_type::kPathResponse);
  ASSERT_GE(answers.size(), 3u);
  std::vector<PathStruct> all;
  for (size_t i = 0; i < answers.size(); ++i) {
    EXPECT_LE(answers[i].size(), SenderSession::kMaxListingPacket);
    PathResponsePacket part;
    ASSERT_TRUE(ReadPacket(answers[i].data(), answers[i].size(), part));
    // Every part but the last announces another one; the viewer reports the listing when the part
    // without the flag arrives.
    EXPECT_EQ(part.more, i + 1 < answers.size());
    EXPECT_EQ(part.path, "C:\\big");
    all.insert(all.end(), part.entries.begin(), part.entries.end());
    if (i + 1 == answers.size()) {
      EXPECT_EQ(part.errorCode, uint8_t(TransferResult::kAccessDenied));
    }
  }
  // Joining the parts in the order sent must give back the whole list, with no entry lost,
  // repeated or moved at a packet boundary.
  EXPECT_EQ(all, rig.files.scriptedListing);
}

TEST(SenderSessionInput, ClipboardTextFromTheViewer) {
  struct Case {
    const char* name;
    std::optional<std::string> local;
    std::string received;
    std::optional<std::string> after;
    // The echo is expected exactly when the text is written, which is why the same field also
    // gives the number of writes. An empty local text counts as a text and is kept, whereas a busy
    // clipboard is written to.
    bool echo;  // the next local change is the session's own
    bool busy = false;  // another program holds the clipboard while it is read
  };
  const Case cases[] = {
      {"no local text", std::nullopt, "neu", "neu", true},
      {"a different text", "alt", "neu", "neu", true},
      {"the same text", "neu", "neu", "neu", false},
      {"an empty local text is kept", "", "neu", "", false},
      {"a busy clipboard is not an empty one", "", "neu", "neu", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostRig rig;
    rig.clipboard.SetQuietly(c.local);
    rig.clipboard.busy = c.busy;
    ClipboardTextPacket packet;
    packet.text = c.received;
    rig.Receive(packet);
    EXPECT_EQ(rig.clipboard.Text(), c.after);
    EXPECT_EQ(rig.clipboard.Writes(), c.echo ? 1 : 0);
    EXPECT_EQ(rig.session->TakeClipboardEcho(), c.echo);
    // The mark covers one change. If it stayed set, the user's next copy would be taken for the
    // session's own.
    EXPECT_FALSE(rig.session->TakeClipboardEcho()) << "taken once";
  }
  // A text the clipboard refuses causes no change, so no change may be taken for its echo.
  HostRig rig;
  rig.clipboard.refuses = true;
  ClipboardTextPacket packet;
  packet.text = "neu";
  rig.Receive(packet);
  EXPECT_FALSE(rig.session->TakeClipboardEcho());
}

}  // namespace
}  // namespace torvix::test

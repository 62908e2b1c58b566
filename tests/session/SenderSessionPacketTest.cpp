// The host session's answer to every message a viewer sends, and the acknowledgements.
#include <gtest/gtest.h>

#include <functional>

#include "tests/session/HostRig.h"

namespace torvix::test {
namespace {

// A fresh session speaks without being asked: the first Flush, with nothing received and no stream
// started, must already hold the init packet as message 0.
TEST(SenderSessionPackets, AnnouncesTheHostFirst) {
  HostRig rig;
  const std::vector<Bytes> sent = rig.Flush();
  ASSERT_FALSE(sent.empty());
  InitPacket init;
  ASSERT_TRUE(ReadPacket(sent[0].data(), sent[0].size(), init));
  EXPECT_EQ(init.machineName, "anna @ PC-7");
  EXPECT_EQ(init.keyboardLayout, 0x04070407u);
  ASSERT_EQ(init.screens.size(), 1u);
  EXPECT_EQ(init.screens[0].width, 128);
  EXPECT_FALSE(init.elevationPossible);
  // The viewer never acknowledges it, so it is not counted: nothing is in flight.
  EXPECT_TRUE(rig.listener.calls.empty());
  // The session must have registered itself with the mouse by now.
  EXPECT_EQ(rig.mouse.listener, rig.session.get());
}

// Runs a table of viewer messages, each against its own rig, so no effect of one case can satisfy
// or spoil the check of the next. A case passes only through what can be seen outside the session:
// the fakes, the listener's calls, the disk or the messages sent back.
TEST(SenderSessionPackets, EachTypeReachesItsEffect) {
  struct Case {
    const char* name;
    bool input;  // applied on the stream thread once a stream runs
    // Built only when the case runs. Several of these lambdas hold references to `dir` and
    // `newFolder`, so both must be declared before the table and outlive it.
    std::function<Bytes()> message;
    // Gets the rig after the message took effect, and only the messages sent since the flush just
    // before it.
    std::function<void(HostRig&, const std::vector<Bytes>& sent)> check;
  };
  // Both forms carry the same text and the extended flag; they differ in textMode and virtualKey.
  // With false, 0x41 must arrive as "key 65 down extended"; with true, the key code is 0 and the
  // text must be typed instead.
  auto key = [](bool text) {
    KeyboardEventPacket p;
    p.down = true;
    p.virtualKey = text ? 0 : 0x41;
    p.textMode = text;
    p.extended = true;
    p.text[0] = u'\u00e4';
    return Serialized(p);
  };
  ScratchDir dir;
  // Only a path at this point: the "folder creation" case has the session make the folder, so
  // nothing may create it earlier.
  const std::string newFolder = dir.File("neu");
  const Case cases[] = {
      {"pointer position", true, [] { MousePacket p; p.x = 30; p.y = 40; return Serialized(p); },
       [](HostRig& r, auto&) { EXPECT_EQ(r.mouse.injected, (std::vector<FakeMouse::Injected>{{"move", 30, 40, 0, false}})); }},
      {"button", true, [] { MouseEventPacket p; p.button = 1; p.down = true; p.x = 5; p.y = 6; return Serialized(p); },
       [](HostRig& r, auto&) { EXPECT_EQ(r.mouse.injected, (std::vector<FakeMouse::Injected>{{"button", 1, 5, 6, true}})); }},
      {"wheel", true, [] { MouseWheelPacket p; p.delta = -120; return Serialized(p); },
       [](HostRig& r, auto&) { EXPECT_EQ(r.mouse.injected, (std::vector<FakeMouse::Injected>{{"wheel", -120, 0, 0, false}})); }},
      {"key", true, [&] { return key(false); },
       [](HostRig& r, auto&) { EXPECT_EQ(r.keyboard.keys, (std::vector<std::string>{"key 65 down extended"})); }},
      {"text", true, [&] { return key(true); },
       [](HostRig& r, auto&) {
         EXPECT_EQ(r.keyboard.typed, (std::vector<std::u16string>{u"\u00e4"}));
         EXPECT_EQ(r.keyboard.typedFlags, (std::vector<uint32_t>{1}));
       }},
      {"end", false, [] { return Bytes{packet_type::kEndSession}; },
       [](HostRig& r, auto&) { EXPECT_EQ(r.listener.calls, (std::vector<std::string>{"end"})); }},
      {"elevate", false, [] { return Serialized(ElevatePacket{}); },
       [](HostRig& r, auto&) { EXPECT_EQ(r.listener.calls, (std::vector<std::string>{"elevate"})); }},
      {"reversal with identity", false,
       [] { ReverseDirectionPacket p; p.started = true; p.displayName = "Bo"; p.picture = Bytes(7, 1); return Serialized(p); },
       [](HostRig& r, auto&) { EXPECT_EQ(r.listener.calls, (std::vector<std::string>{"reverse given Bo 7"})); }},
      {"reversal request", false, [] { ReverseDirectionPacket p; return Serialized(p); },
       [](HostRig& r, auto&) { EXPECT_EQ(r.listener.calls, (std::vector<std::string>{"reverse own  0"})); }},
      {"device session", false,
       [] { DeviceSessionRequestPacket p; p.token[0] = 9; p.firstLink = "ab"; p.secondLink = "cde"; return Serialized(p); },
       [](HostRig& r, auto&) { EXPECT_EQ(r.listener.calls, (std::vector<std::string>{"device 2 3 9"})); }},
      {"device cancel", false, [] { return Serialized(DeviceSessionCancelPacket{}); },
       [](HostRig& r, auto&) { EXPECT_EQ(r.listener.calls, (std::vector<std::string>{"device cancel"})); }},
      {"probe", false, [] { return Serialized(KeepAlivePacket{}); },
       [](HostRig&, const std::vector<Bytes>& sent) {
         // A probe is answered by the same packet type with value 1. The next case sends that
         // value 1 and expects silence; if replies were answered too, two peers would keep
         // answering each other without end.
         EXPECT_EQ(OfType(sent, packet_type::kKeepAlive), (std::vector<Bytes>{{packet_type::kKeepAlive, 1}}));
       }},
      {"probe reply", false, [] { KeepAlivePacket p; p.value = 1; return Serialized(p); },
       [](HostRig&, const std::vector<Bytes>& sent) { EXPECT_TRUE(OfType(sent, packet_type::kKeepAlive).empty()); }},
      {"clipboard", false, [] { ClipboardTextPacket p; p.text = "Gruß"; return Serialized(p); },
       [](HostRig& r, auto&) { EXPECT_EQ(r.clipboard.Text(), std::optional<std::string>("Gruß")); }},
      {"stream request", false, [] { return Serialized(InitStreamReqPacket{}); },
       [](HostRig& r, auto&) { EXPECT_TRUE(r.session->StreamRestartRequested()); }},
      {"folder creation", false, [&] { CreateFolderPacket p; p.path = newFolder; return Serialized(p); },
       [&](HostRig&, const std::vector<Bytes>& sent) {
         // The answer reuses the request's packet type, with the result filled in and the path
         // repeated.
         const auto answers = OfType(sent, packet_type::kCreateFolder);
         ASSERT_EQ(answers.size(), 1u);
         CreateFolderPacket p;
         ASSERT_TRUE(ReadPacket(answers[0].data(), answers[0].size(), p));
         EXPECT_EQ(p.result, uint8_t(TransferResult::kSuccess));
         EXPECT_EQ(p.path, newFolder);
         TransferFileStatus status;
         // The success code is only the session's word, so the disk is asked as well whether the
         // folder exists.
         EXPECT_EQ(SystemFileSystem().QueryStatus(newFolder, status), TransferResult::kSuccess);
         EXPECT_TRUE(status.folder);
       }},
      {"upload", false, [&] { TransferStartPacket p; p.transferId = 4; p.mode = 0; p.path = dir.Path(); return Serialized(p); },
       [](HostRig&, const std::vector<Bytes>& sent) {
         // The acknowledgement is two bytes, the type and the transferId 4 from the request. A
         // download start, tested next, must not produce one.
         EXPECT_EQ(OfType(sent, packet_type::kTransferAck), (std::vector<Bytes>{{packet_type::kTransferAck, 4}}));
       }},
      {"download", false,
       [&] { TransferStartPacket p; p.transferId = 5; p.mode = 1; p.path = dir.Path(); p.names = {"a", "b"}; return Serialized(p); },
       [](HostRig&, const std::vector<Bytes>& sent) { EXPECT_TRUE(OfType(sent, packet_type::kTransferAck).empty()); }},
      {"listing", false, [&] { PathRequestPacket p; p.path = dir.Path(); return Serialized(p); },
       [&](HostRig&, const std::vector<Bytes>& sent) {
         // As with folder creation, exactly one answer is allowed, and it names the path it
         // belongs to.
         const auto answers = OfType(sent, packet_type::kPathResponse);
         ASSERT_EQ(answers.size(), 1u);
         PathResponsePacket p;
         ASSERT_TRUE(ReadPacket(answers[0].data(), answers[0].size(), p));
         EXPECT_EQ(p.errorCode, uint8_t(TransferResult::kSuccess));
         EXPECT_EQ(p.path, dir.Path());
       }},
      {"unknown type", false, [] { return Bytes{99, 1, 2, 3}; },
       [](HostRig& r, const std::vector<Bytes>& sent) {
         // An unknown type is dropped without a reaction. Its 4 bytes count as 8, far below the
         // 4096 that would bring out an acknowledgement, so `sent` can be required to be empty.
         EXPECT_TRUE(r.listener.calls.empty());
         EXPECT_TRUE(sent.empty());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostRig rig;
    // Must come before the flush, so that whatever starting the stream sends is discarded along
    // with the init packet and `sent` holds only reactions to the message.
    if (c.input) rig.StartStream();
    rig.Flush();
    rig.Receive(c.message());
    // Input waits for the stream thread, and the tick stands for its next round. The other cases
    // get no tick, so their effect has to come without one.
    if (c.input) rig.Tick();
    c.check(rig, rig.Flush());
  }
}

// Every counted message weighs its size plus 4 bytes, and each full 4096 bytes brings one
// acknowledgement. Type 99 is used because it has no effect of its own, which also shows that
// counting does not depend on the type being known.
TEST(SenderSessionPackets, OneAcknowledgementPer4096CountedBytes) {
  struct Case {
    const char* name;
    std::vector<Bytes> messages;
    size_t acks;
  };
  // Size must be at least 1, since the type is written into the first byte.
  auto sized = [](uint8_t type, size_t size) {
    Bytes m(size, 0);
    m[0] = type;
    return m;
  };
  // Worked through: 4092 + 4 = 4096 gives one; 4091 + 4 = 4095 gives none; adding a 1-byte message
  // makes 4095 + 5 = 4100, one with 4 left over; 12284 + 4 = 12288 gives three. The uncounted
  // types use 8192 bytes, which would give two if they were counted by mistake.
  const Case cases[] = {
      {"4092 bytes count 4096", {sized(99, 4092)}, 1},
      {"4091 bytes do not", {sized(99, 4091)}, 0},
      {"the rest carries over", {sized(99, 4091), sized(99, 1)}, 1},
      {"three units at once", {sized(99, 3 * 4096 - 4)}, 3},
      {"an announcement is not counted", {sized(packet_type::kInit, 8192)}, 0},
      {"an acknowledgement is not counted", {sized(packet_type::kEcn, 8192)}, 0},
      {"a meter reset is not counted", {sized(packet_type::kResetMeter, 8192)}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostRig rig;
    rig.Flush();
    // All messages go in before the one flush, so a remainder has to survive from one message to
    // the next.
    for (const Bytes& m : c.messages) rig.Receive(m);
    const std::vector<Bytes> sent = rig.Flush();
    // Counts messages, so three units must come as three separate acknowledgements.
    EXPECT_EQ(OfType(sent, packet_type::kEcn).size(), c.acks);
  }
}

}  // namespace
}  // namespace torvix::test

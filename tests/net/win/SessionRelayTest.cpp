// Sessions against the fake relay on 127.0.0.1, over real TLS: the relay handshake and its
// outcomes, the partners' own TLS and token rules, the framing limits, the loss and restart
// of the host side, and a relay set-up that stalls (the deadline, and closing meanwhile).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <random>
#include <thread>

#include "core/ConfigFiles.h"
#include "net/ServerEndpoints.h"
#include "net/Sha256Hex.h"
#include "net/win/Session.h"
#include "tests/net/win/FakeRelayProcess.h"
#include "tests/net/win/SessionTestSupport.h"

namespace torvix {
namespace {

using test::FakeRelayProcess;
using test::RecordingListener;
using test::StandInProcess;
using test::TokenText;

constexpr const char* kRelayHost = "localhost";  // the name on the test relay's certificate

// The generator is a function static, seeded once and then advanced, so successive calls give
// different tokens and the relay fake can tell the sessions of one test apart. It has no lock;
// call it from the test's own thread.
SessionToken NewToken() {
  static std::mt19937_64 random(std::random_device{}());
  SessionToken token;
  for (auto& b : token) b = static_cast<uint8_t>(random());
  return token;
}

// Makes a payload whose bytes depend on their position, so lost, repeated or shifted blocks show
// up in a comparison. Since i * 31 repeats modulo 256 every 256 bytes, i >> 11 adds one more for
// each 2048 bytes: Pattern(3, 3) is 3, 34, 65, and byte 2048 of the same pattern would be 4
// instead of 3.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + seed + (i >> 11));
  return bytes;
}

std::string LowerSha256(const std::vector<uint8_t>& bytes) {
  std::string hex = Sha256Hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // The digest is compared as text with the one the fake reports, so the letter case has to match.
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return hex;
}

// The message as the relay carries it (length, then the bytes), as hex text.
std::string FrameHex(const std::vector<uint8_t>& payload) {
  constexpr char kDigits[] = "0123456789abcdef";
  // The length goes first, in four bytes with the highest one in front. A payload of 4000 bytes
  // (0x0FA0) starts with 00 00 0f a0, and the two bytes "ab" give the text 000000026162.
  std::vector<uint8_t> frame = {uint8_t(payload.size() >> 24), uint8_t(payload.size() >> 16),
                                uint8_t(payload.size() >> 8), uint8_t(payload.size())};
  frame.insert(frame.end(), payload.begin(), payload.end());
  std::string hex;
  hex.reserve(frame.size() * 2);
  for (uint8_t byte : frame) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

// One side: a session as the handler makes it, bound to a stand-in of its interactive process.
struct Side {
  // The session is built on this listener and later gets the channel of the process, so both have
  // to outlive it. The destructor's Delete() ends the session before any member is destroyed.
  RecordingListener listener;
  std::unique_ptr<Session> session;
  std::unique_ptr<StandInProcess> process;

  // Brings the session to the point where only its process is missing. The relay data and, for an
  // ordinary session, the accepted state and the armed wait are set here; the channel is handed
  // over later by Bind(), so a test can start its clock or prepare the other side in between.
  Side(GlobalConfig& config, Session::Kind kind, bool viewer, const std::string& port, const SessionToken& token,
       SessionTimings timings = test::ScaledSessionTimings()) {
    session = std::make_unique<Session>(kind, listener, viewer, config, false, viewer ? 11 : 22, "100000009", "",
                                        timings);
    session->SetRelay(kRelayHost, port, token);
    if (kind == Session::kOrdinary) {
      session->SetState(kSessionAccepted);  // what the handler does when the partner accepts
      session->ArmBackendWait(false);
    }
    // Comes after the session, because the session says which type of process it needs.
    process = std::make_unique<StandInProcess>(session->ProcessType());
  }
  void Bind() { session->BindBackend(process->Channel()); }
  // Established, or its end.
  bool Settled() { return listener.WaitFor("established", 1, std::chrono::milliseconds(1)) || Finished(); }
  // The wait of one millisecond makes this a poll, meant to be repeated by WaitUntil or asked once
  // to see that nothing has ended yet.
  bool Finished() { return listener.WaitFor("finished", 1, std::chrono::milliseconds(1)); }
  // Ends the session in the order close, final status, join, destroy: the threads must be gone
  // before the object is. A second call does nothing. Anything a test wants from the session, such
  // as CloseReason(), has to be read before this, since the pointer is null afterwards; the
  // listener's counts stay readable.
  void Delete() {
    if (!session) return;
    session->Close(kCloseCancelled);
    session->SendFinalStatus();
    session->JoinThreads();
    session.reset();
  }
  // Covers tests that leave early through a failed ASSERT, so the session's threads are joined on
  // that path too.
  ~Side() { Delete(); }
};

// Shared ground for the relay tests. The member order matters: config is built with a path from
// scratch, so scratch has to be declared first. Sides are made inside the test bodies and are
// therefore gone before config and relay are destroyed.
class SessionRelayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(test::TestPki().ready); }
  // Proxy mode 0 makes the sessions connect directly; tests that want a proxy change config before
  // they create their Side.
  SessionRelayTest() : config(false, ConfigSeams{scratch.File("settings.conf"), nullptr, {}}) { config.proxyMode = 0; }
  // Checked here and not in the constructor, where ASSERT cannot be used. A fatal failure in SetUp
  // makes the framework skip the test body.
  void SetUp() override { ASSERT_TRUE(relay.Started()); }

  // A side whose partner is the fake itself (`fakeRole` is the fake's role).
  std::unique_ptr<Side> AgainstPeer(bool viewer, const std::string& extra, SessionToken* ownToken = nullptr,
                                    SessionTimings timings = test::ScaledSessionTimings()) {
    // The session presents `own` to the relay, while `partner` belongs to the fake's end. A caller
    // that later sends frames or waits for events through the fake names the connection by `own`,
    // which is why it can be handed out.
    const SessionToken own = NewToken();
    const SessionToken partner = NewToken();
    if (ownToken != nullptr) *ownToken = own;
    // The fake must know the token before the session connects, so this request precedes the Side.
    // The role is the opposite of the session's. `extra` is pasted in as raw JSON after the role
    // and has to be empty or begin with a comma, as in ,"wrong_token":true. EXPECT is used because
    // ASSERT cannot return from a function with a result.
    EXPECT_TRUE(relay.Request(R"({"cmd":"peer","token":")" + TokenText(own) + R"(","partner":")" +
                              TokenText(partner) + R"(","role":")" + (viewer ? "host" : "viewer") + "\"" + extra +
                              "}"));
    // On the heap because a Side can be neither copied nor moved, and the session keeps working
    // with the listener inside it.
    auto side = std::make_unique<Side>(config, Session::kOrdinary, viewer, relay.Port(), own, timings);
    side->Bind();
    return side;
  }

  test::ScratchDir scratch;
  GlobalConfig config;
  FakeRelayProcess relay;
};

TEST_F(SessionRelayTest, ViewerAndHostExchangeDataRecordsByteExactThroughTheRelay) {
  const SessionToken a = NewToken();
  const SessionToken b = NewToken();
  ASSERT_TRUE(relay.Request(R"({"cmd":"pair","a":")" + TokenText(a) + R"(","b":")" + TokenText(b) + R"("})"));
  Side viewer(config, Session::kOrdinary, true, relay.Port(), a);
  Side host(config, Session::kOrdinary, false, relay.Port(), b);
  viewer.Bind();
  host.Bind();
  ASSERT_TRUE(viewer.listener.WaitFor("established"));
  ASSERT_TRUE(host.listener.WaitFor("established"));
  EXPECT_EQ(viewer.session->State(), kSessionEstablished);
  EXPECT_EQ(host.listener.Count("accepted"), 1);  // the incoming side tells the server
  EXPECT_EQ(viewer.listener.Count("accepted"), 0);

  // The sizes run from a single byte to the largest payload allowed, with large and small ones
  // mixed so that a wrong boundary or a changed order shows.
  const std::vector<std::vector<uint8_t>> toHost = {Pattern(1, 1), Pattern(70000, 2), Pattern(kMaxDataPayload, 3)};
  const std::vector<std::vector<uint8_t>> toViewer = {Pattern(5, 4), Pattern(kMaxDataPayload, 5), Pattern(300, 6)};
  // A second thread writes for the viewer so that both directions carry data at the same time. Up
  // to the join only EXPECT may be used: an ASSERT in the test body would return while the thread
  // is still joinable, and its destructor would then terminate the program.
  std::thread viewerWrites([&] {
    for (const auto& payload : toHost) EXPECT_EQ(viewer.process->WriteData(payload), kChannelDone);
  });
  for (const auto& payload : toViewer) EXPECT_EQ(host.process->WriteData(payload), kChannelDone);
  viewerWrites.join();
  // A completed write only means that the channel took the record, so the test waits for the count
  // at the far end before it compares contents and order.
  ASSERT_TRUE(host.process->WaitDataCount(toHost.size()));
  ASSERT_TRUE(viewer.process->WaitDataCount(toViewer.size()));
  EXPECT_EQ(host.process->DataPayloads(), toHost);
  EXPECT_EQ(viewer.process->DataPayloads(), toViewer);

  // The viewer's process ends the session; the host then sees the connection end.
  const uint8_t closeRecord[1] = {kRecordClose};
  EXPECT_EQ(viewer.process->Write(closeRecord, 1), kChannelDone);
  ASSERT_TRUE(viewer.listener.WaitFor("finished"));
  EXPECT_EQ(viewer.session->CloseReason(), kCloseCancelled);
  viewer.Delete();
  ASSERT_TRUE(host.listener.WaitFor("finished"));
  // The reason differs from the viewer's: the cancellation is known only on the side where it
  // happened, and the host merely finds its connection gone.
  EXPECT_EQ(host.session->CloseReason(), kCloseNetworkError);
}

TEST_F(SessionRelayTest, RelayOutcomes) {
  // A second relay that differs in its certificate. Sessions still ask for kRelayHost, so the
  // mismatch has to end them even though the relay itself answers.
  FakeRelayProcess wrongName("wrong-name");
  ASSERT_TRUE(wrongName.Started());
  // Chooses which commands prepare the fake, and with that how `option` is read: a bare number for
  // a signal or device status, or further JSON fields for a peer.
  enum Setup { kPairSignal, kCloseAfterToken, kPeer, kDevice };
  const struct {
    const char* name;
    Setup setup;
    bool viewer;
    std::string option;  // the signal, the peer's extra fields or the device status
    FakeRelayProcess* relayUsed;
    uint32_t reason;  // 0: established
  } cases[] = {
      {"signal 0 with the right partner", kPeer, true, "", &relay, 0},
      {"signal 1: too many sessions", kPairSignal, true, "1", &relay, kCloseTooManySessions},
      {"signal 7", kPairSignal, false, "7", &relay, kCloseFailure},
      {"relay closes after the token", kCloseAfterToken, true, "", &relay, kCloseFailure},
      {"relay certificate for another host", kPairSignal, true, "0", &wrongName, kCloseFailure},
      {"partner token off by one, the partner is the host", kPeer, true, R"(,"wrong_token":true)", &relay,
       kCloseFailure},
      {"partner token off by one, the partner is the viewer", kPeer, false, R"(,"wrong_token":true)", &relay,
       kCloseFailure},
      {"right token, the partner is the viewer", kPeer, false, "", &relay, 0},
      {"device status 0", kDevice, true, "0", &relay, 0},
      {"device status 1", kDevice, true, "1", &relay, kCloseFailure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SessionToken own = NewToken();
    const SessionToken partner = NewToken();
    FakeRelayProcess& used = *c.relayUsed;
    std::unique_ptr<Side> side;
    switch (c.setup) {
      case kPairSignal:
      case kCloseAfterToken:
        // Both set-ups register a pair although only one Side is started. For the closing relay
        // the option is empty, which becomes signal 0, and the second request then adds the
        // behaviour to the token already registered.
        ASSERT_TRUE(used.Request(R"({"cmd":"pair","a":")" + TokenText(own) + R"(","b":")" + TokenText(partner) +
                                 R"(","signal":)" + (c.option.empty() ? "0" : c.option) + "}"));
        if (c.setup == kCloseAfterToken) {
          ASSERT_TRUE(used.Request(R"({"cmd":"token","token":")" + TokenText(own) + R"(","close_after_token":true})"));
        }
        side = std::make_unique<Side>(config, Session::kOrdinary, c.viewer, used.Port(), own);
        break;
      case kPeer:
        ASSERT_TRUE(used.Request(R"({"cmd":"peer","token":")" + TokenText(own) + R"(","partner":")" +
                                 TokenText(partner) + R"(","role":")" + (c.viewer ? "host" : "viewer") + "\"" +
                                 c.option + "}"));
        side = std::make_unique<Side>(config, Session::kOrdinary, c.viewer, used.Port(), own);
        break;
      case kDevice:
        ASSERT_TRUE(used.Request(R"({"cmd":"device","token":")" + TokenText(own) + R"(","status":)" + c.option + "}"));
        // A device session is created as the viewer side whatever the table says, and without the
        // accepted state and armed wait that Side gives to ordinary ones.
        side = std::make_unique<Side>(config, Session::kDevice, true, used.Port(), own);
        break;
    }
    side->Bind();
    // Waits for either outcome, so a case that goes the wrong way fails at the checks below with
    // its real state and does not sit out a time limit.
    ASSERT_TRUE(test::WaitUntil([&] { return side->Settled(); }));
    if (c.reason == 0) {
      EXPECT_EQ(side->listener.Count("established"), 1);
      EXPECT_EQ(side->session->State(), kSessionEstablished);
    } else {
      EXPECT_EQ(side->listener.Count("established"), 0);
      EXPECT_EQ(side->session->CloseReason(), c.reason);
      // Past the point of acceptance: nothing goes to the control server.
      EXPECT_EQ(side->listener.Count("withdrawn") + side->listener.Count("rejected"), 0);
    }
    side->Delete();
  }
}

TEST_F(SessionRelayTest, NetworkLengths) {
  // The limits seen from the host side. A payload of 1,000,038 bytes, which is kMaxDataPayload, is
  // delivered whole; 0 and 1,000,039 end the session with a network error, as does a connection
  // that stops inside a frame.
  const struct {
    const char* name;
    std::string frames;
    std::string then;
    uint32_t reason;  // 0: delivered, still established
  } cases[] = {
      {"length 0", R"([{"length":0}])", "hold", kCloseNetworkError},
      {"length 1,000,039", R"([{"length":1000039,"size":0}])", "hold", kCloseNetworkError},
      {"length 1,000,038", R"([{"length":1000038,"byte":90}])", "hold", 0},
      {"end in the middle of a frame", R"([])", "eof_mid_frame", kCloseNetworkError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto side = AgainstPeer(false, R"(,"frames":)" + c.frames + R"(,"then":")" + c.then + "\"");
    // The session must be established first, so that the end seen afterwards comes from the
    // framing and not from the set-up.
    ASSERT_TRUE(side->listener.WaitFor("established"));
    if (c.reason == 0) {
      ASSERT_TRUE(side->process->WaitDataCount(1));
      EXPECT_EQ(side->process->DataPayloads()[0], std::vector<uint8_t>(kMaxDataPayload, 90));
      EXPECT_EQ(side->session->State(), kSessionEstablished);
    } else {
      ASSERT_TRUE(side->listener.WaitFor("finished"));
      EXPECT_EQ(side->session->CloseReason(), c.reason);
      // Nothing of a refused or incomplete frame may reach the process, not even the part that had
      // arrived.
      EXPECT_TRUE(side->process->DataPayloads().empty());
    }
    side->Delete();
  }
}

TEST_F(SessionRelayTest, LostHostSideIsRestartedAndNothingSentMeanwhileIsLost) {
  SessionToken own{};
  SessionTimings timings = test::ScaledSessionTimings();
  timings.relaunchInterval = std::chrono::milliseconds(150);  // time enough to bind the replacement
  auto side = AgainstPeer(false, "", &own, timings);
  ASSERT_TRUE(side->listener.WaitFor("established"));
  // Shows that the fake has taken this session's token, before the test relies on it to address
  // the connection.
  ASSERT_EQ(relay.Wait("token_ok", own).size(), 1u);

  side->process->Die();
  // The viewer hears that the host side is restarting: a framed access packet, state 2.
  const auto notices = relay.Wait("frame", own);
  ASSERT_EQ(notices.size(), 1u);
  // The fake reports the payload without its length. FrameHex would give 000000020f02 for the same
  // two bytes.
  EXPECT_EQ(notices[0].hex, "0f02");
  ASSERT_TRUE(side->listener.WaitFor("lost"));
  // Only the process is lost; the session and its relay connection stay, which is what lets the
  // viewer's messages wait.
  EXPECT_EQ(side->session->State(), kSessionBackendLost);
  // What the handler does on the loss: drop the channel, wait for a new process, start it.
  side->session->DropBackendChannel();
  side->session->ArmBackendWait(false);
  uint32_t ignored = 0;
  side->listener.StartSessionBackend(side->session->ProcessType(), false, &ignored);
  // The viewer goes on sending; its messages wait for the new process.
  const std::vector<std::vector<uint8_t>> meanwhile = {Pattern(10, 1), Pattern(200000, 2), Pattern(3, 3)};
  std::string frames = "[";
  // The list holds only "[" before the first message, so a size above 1 tells that a comma is
  // needed. The result is a JSON array of quoted hex strings, each with its own length in front.
  for (const auto& m : meanwhile) frames += (frames.size() > 1 ? ",\"" : "\"") + FrameHex(m) + "\"";
  frames += "]";
  ASSERT_TRUE(relay.Request(R"({"cmd":"send","token":")" + TokenText(own) + R"(","frames":)" + frames + "}"));
  ASSERT_TRUE(side->listener.WaitForStarts(2));  // relaunched while nobody comes
  StandInProcess replacement(kProcessHostSide);
  side->session->BindBackend(replacement.Channel());
  // Checked without waiting: binding the new channel puts the session back into the established
  // state before the call returns.
  EXPECT_EQ(side->session->State(), kSessionEstablished);
  ASSERT_TRUE(replacement.WaitDataCount(meanwhile.size()));
  EXPECT_EQ(replacement.DataPayloads(), meanwhile);
  // And the new process's messages reach the viewer.
  const std::vector<uint8_t> answer = Pattern(4000, 9);
  EXPECT_EQ(replacement.WriteData(answer), kChannelDone);
  // The events of this token accumulate, so the restart notice is still the first frame and the
  // answer is the second. Asking for two makes the wait last until the answer is there.
  const auto received = relay.Wait("frame", own, 2);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].sha256, LowerSha256(answer));
}

TEST_F(SessionRelayTest, ASlowProcessDelaysNetworkDataButLosesNone) {
  SessionToken own{};
  auto side = AgainstPeer(false, "", &own);
  ASSERT_TRUE(side->listener.WaitFor("established"));
  StandInProcess& host = *side->process;
  host.Hang(true);
  // The process's mailbox fills up: the first record stays in it, the next write times out
  // instead of hanging the handler.
  const uint8_t record[1] = {kRecordLastConnectionsChanged};
  int result = kChannelDone;
  // Stops at the first write that is not done, so the time-out may come on any of the three tries;
  // three successful writes would fail the check below.
  for (int i = 0; i < 3 && result == kChannelDone; ++i) result = side->session->WriteToBackend(record, 1);
  EXPECT_EQ(result, kChannelTimeout);
  const std::vector<std::vector<uint8_t>> sent = {Pattern(100, 1), Pattern(5000, 2), Pattern(7, 3), Pattern(64, 4)};
  std::string frames = "[";
  for (const auto& m : sent) frames += (frames.size() > 1 ? ",\"" : "\"") + FrameHex(m) + "\"";
  frames += "]";
  ASSERT_TRUE(relay.Request(R"({"cmd":"send","token":")" + TokenText(own) + R"(","frames":)" + frames + "}"));
  // The network data waits behind it for many wait steps, and the handler's writes still
  // time out instead of hanging.
  EXPECT_EQ(side->session->WriteToBackend(record, 1), kChannelTimeout);
  host.Hang(false);
  ASSERT_TRUE(host.WaitDataCount(sent.size()));
  // The records written by the handler share the mailbox but are not data records, so they do not
  // appear here, and the four payloads must match in number, order and content.
  EXPECT_EQ(host.DataPayloads(), sent);
  EXPECT_EQ(side->session->State(), kSessionEstablished);
}

TEST_F(SessionRelayTest, HostSideThatNeverComesBackEndsTheSessionAtTheTenthTimeOut) {
  auto side = AgainstPeer(false, "");
  ASSERT_TRUE(side->listener.WaitFor("established"));
  side->process->Die();
  ASSERT_TRUE(side->listener.WaitFor("lost"));
  side->session->DropBackendChannel();
  side->session->ArmBackendWait(false);
  uint32_t ignored = 0;
  // The test acts for the handler, and this call counts as the first start. No process ever
  // follows, so each wait runs to its full length: ten intervals, nine of which end in another
  // start.
  side->listener.StartSessionBackend(side->session->ProcessType(), false, &ignored);
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(side->listener.WaitFor("finished"));
  const auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(side->session->CloseReason(), kCloseFailure);
  // The start at the loss, then one at each of nine time-outs; the tenth ends it.
  EXPECT_EQ(side->listener.Starts(), 10);
  EXPECT_GE(took, 10 * test::ScaledSessionTimings().relaunchInterval);
}

TEST_F(SessionRelayTest, ViewerProcessGoingAwayEndsTheSessionWithSix) {
  auto side = AgainstPeer(true, "");
  ASSERT_TRUE(side->listener.WaitFor("established"));
  side->process->Die();
  ASSERT_TRUE(side->listener.WaitFor("finished"));
  EXPECT_EQ(side->session->CloseReason(), kCloseCancelled);
  // Unlike the host side, the viewer's process is not restarted: no loss is announced, and the
  // session ends with the same reason as when that process sends a close record.
  EXPECT_EQ(side->listener.Count("lost"), 0);
}

// Whether a status record for which `match` holds reached the process.
bool WaitStatus(StandInProcess& process, const std::function<bool(const SessionStatusRecord&)>& match) {
  // Each round looks through all the records received so far, so an older one can satisfy `match`.
  // The condition should therefore name something that only the expected status has. The type byte
  // is tested first because StatusOf may be applied only to status records.
  return test::WaitUntil([&] {
    for (const auto& r : process.Records()) {
      if (r[0] == kRecordSessionStatus && match(test::StatusOf(r))) return true;
    }
    return false;
  });
}

// Sends the bytes of the struct as they lie in memory, so it suits only plain records without
// pointers or owned data. Anything that follows the fixed part, such as a picture, needs a buffer
// of its own.
template <typename Record>
int WriteRecord(StandInProcess& process, const Record& record) {
  return process.Write(&record, sizeof record);
}

TEST_F(SessionRelayTest, RecordsFromTheHostSideProcess) {
  // Set before the session exists, because the link checked below is built with this server name.
  config.SetExtraValue(kWebServerKey, "web.test");
  SessionToken own{};
  auto side = AgainstPeer(false, "", &own);
  StandInProcess display(kProcessDisplay);
  side->session->SetRequester(display.Channel());
  ASSERT_TRUE(side->listener.WaitFor("established"));
  StandInProcess& host = *side->process;

  // The device link for the partner's mobile device, shown by the display.
  DeviceSessionRequestRecord device;
  // Bytes this high give an encoded token that contains both "-" and "_", so the expected link
  // also fixes how these two characters are used.
  for (int i = 0; i < 16; ++i) device.token[i] = static_cast<uint8_t>(0xF0 + i);
  SetFieldText(device.firstLink, "a");
  SetFieldText(device.secondLink, "b");
  ASSERT_EQ(WriteRecord(host, device), kChannelDone);
  const std::string link = "https://web.test/camera?session=8PHy8-T19vf4_fr7-P3_-w==&server=YTpiAA==";
  EXPECT_TRUE(WaitStatus(display, [&](const SessionStatusRecord& s) {
    return s.show == 1 && s.hasWebLink == 1 && std::string(s.webLink) == link;
  }));
  EXPECT_EQ(side->session->WebLink(), link);
  device.cancel = 1;
  ASSERT_EQ(WriteRecord(host, device), kChannelDone);
  EXPECT_TRUE(test::WaitUntil([&] { return side->session->WebLink().empty(); }));
  // The record is reused, so cancel is still 1 here. The request is nevertheless acted on, and the
  // listener hears of it.
  device.request = 1;
  ASSERT_EQ(WriteRecord(host, device), kChannelDone);
  EXPECT_TRUE(side->listener.WaitFor("device_init"));

  MonitorChoiceRecord monitor;
  monitor.monitorIndex = 2;
  ASSERT_EQ(WriteRecord(host, monitor), kChannelDone);
  // The choice comes from the host process, but it is the display, set as requester, that has to
  // learn of it.
  EXPECT_TRUE(WaitStatus(display, [](const SessionStatusRecord& s) { return s.monitorIndex == 2; }));

  SessionControlRecord control;
  control.command = kCommandElevate;
  ASSERT_EQ(WriteRecord(host, control), kChannelDone);
  EXPECT_TRUE(side->listener.WaitFor("elevation"));

  // A reversal with the own identity goes to the partner as one packet.
  std::vector<uint8_t> slot(sizeof control + 3);
  control.command = kCommandReverseOwnIdentity;
  SetFieldText(control.displayName, "Ich");
  ASSERT_GT(WriteSessionControlRecord(slot, control, std::vector<uint8_t>{1, 2, 3}), 0u);
  ASSERT_EQ(host.Write(slot.data(), slot.size()), kChannelDone);
  const auto reversal = relay.Wait("frame", own);
  ASSERT_EQ(reversal.size(), 1u);
  // After the first two bytes comes the name with its length, 03 and 49 63 68 for "Ich", then the
  // picture length in four bytes, 00 00 00 03, and the picture itself, 01 02 03.
  EXPECT_EQ(reversal[0].hex, "0b010349636800000003010203");
  EXPECT_TRUE(side->listener.WaitFor("reverse"));

  control.command = kCommandReverseGivenIdentity;
  SetFieldText(control.displayName, "Neu");
  // Only the fixed struct is written this time, so the length must say that no picture bytes
  // follow.
  control.pictureLength = 0;
  ASSERT_EQ(WriteRecord(host, control), kChannelDone);
  EXPECT_TRUE(WaitStatus(host, [](const SessionStatusRecord& s) { return std::string(s.displayName) == "Neu"; }));
  EXPECT_TRUE(side->listener.WaitFor("reverse", 2));

  // A data record that claims more than a mailbox can carry is not sent; the next one is.
  ASSERT_EQ(host.WriteLyingData(kMaxDataPayload + 1), kChannelDone);
  ASSERT_EQ(host.WriteData({'a', 'b'}), kChannelDone);
  // Two frames in all: the first is the reversal packet from above. That "ab" comes directly after
  // it shows that neither the reversal with the given identity nor the oversized record put
  // anything on the wire.
  const auto frames = relay.Wait("frame", own, 2);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].hex, "6162");
  EXPECT_EQ(side->session->State(), kSessionEstablished);
}

TEST_F(SessionRelayTest, ConnectsThroughTheConfiguredProxy) {
  const struct {
    const char* kind;
    const char* script;
    int proxyMode;
    bool established;
  } cases[] = {
      {"socks5", "ok", 2, true},
      {"http", "ok", 2, true},
      {"http", "403", 2, false},
      {"http", "403", 0, true},  // proxy mode 0: the proxy settings are not used
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.script + " mode " + std::to_string(c.proxyMode));
    // Each case gets its own proxy with its own port, so config is filled in anew before the
    // session is created.
    test::PythonFake proxy("proxy.py", {"--kind", c.kind, "--script", c.script});
    ASSERT_TRUE(proxy.Running());
    config.proxyMode = c.proxyMode;
    // The SOCKS5 proxy is chosen by the scheme in front of the host; a host without a scheme is
    // used as an HTTP proxy.
    config.proxyHost = std::string(c.kind) == "socks5" ? "socks5://127.0.0.1" : "127.0.0.1";
    config.proxyPort = proxy.Port();
    auto side = AgainstPeer(true, "");
    ASSERT_TRUE(test::WaitUntil([&] { return side->Settled(); }));
    EXPECT_EQ(side->listener.Count("established"), c.established ? 1 : 0);
    if (!c.established) {
      EXPECT_EQ(side->session->CloseReason(), kCloseFailure);
    }
    side->Delete();
  }
}

// Relay connections whose set-up stalls at each step: where the session is pointed (the relay
// port it gets), and how the test puts things back for the next case.
class StalledRelaySetupTest : public SessionRelayTest {
 protected:
  // One way to stall. stall() has to run before the Side is built, since it may change config or
  // the relay, and restore() after the session is deleted, so that nothing changes under a running
  // session.
  struct Stall {
    const char* name;
    std::function<std::string()> stall;  // the relay port to use
    std::function<void()> restore;
  };

  void SetUp() override {
    SessionRelayTest::SetUp();
    for (const test::PythonFake* fake : {&fullBacklog, &socksSilent, &httpSilent, &httpNoLineEnd}) {
      ASSERT_TRUE(fake->Running());
    }
  }

  // The functions returned refer to this fixture and its fakes, so they may be used only while the
  // test runs.
  std::vector<Stall> Stalls() {
    // Makes the stall function for one proxy. It still returns the real relay's port: the session
    // is aimed at a working relay and gets stuck on the way there.
    const auto proxy = [this](const char* url, const test::PythonFake& fake) {
      return [this, url, &fake] {
        config.proxyMode = 2;
        config.proxyHost = url;
        config.proxyPort = fake.Port();
        return relay.Port();
      };
    };
    // Switching the mode back is enough. The proxy host and port keep their values but are not
    // used in mode 0.
    const auto direct = [this] { config.proxyMode = 0; };
    return {
        {"relay silent after the TCP connect",
         [this] {
           EXPECT_TRUE(relay.Request(R"({"cmd":"set","silent":true})"));
           return relay.Port();
         },
         [this] { EXPECT_TRUE(relay.Request(R"({"cmd":"set","silent":false})")); }},
        {"SOCKS5 proxy silent after the greeting", proxy("socks5://127.0.0.1", socksSilent), direct},
        {"HTTP proxy silent after the request", proxy("127.0.0.1", httpSilent), direct},
        {"HTTP status line without its end", proxy("127.0.0.1", httpNoLineEnd), direct},
        {"connect never answered", [this] { return fullBacklog.Port(); }, [] {}},
    };
  }

  test::PythonFake fullBacklog{"full_backlog.py", {}};
  test::PythonFake socksSilent{"proxy.py", {"--kind", "socks5", "--script", "silent"}};
  test::PythonFake httpSilent{"proxy.py", {"--kind", "http", "--script", "silent"}};
  test::PythonFake httpNoLineEnd{"proxy.py", {"--kind", "http", "--script", "no-crlf"}};
};

TEST_F(StalledRelaySetupTest, SessionEndsWithFiveWhenTheDeadlinePasses) {
  SessionTimings timings = test::ScaledSessionTimings();
  timings.connectSetupLimit = std::chrono::milliseconds(600);
  for (const Session::Kind kind : {Session::kOrdinary, Session::kDevice}) {
    for (const Stall& c : Stalls()) {
      SCOPED_TRACE(std::string(c.name) + (kind == Session::kDevice ? ", device session" : ""));
      // The arguments are evaluated before the constructor runs, so the stall is in place when the
      // session is created. The token is not registered with the relay, because these set-ups stop
      // before it would matter.
      Side side(config, kind, true, c.stall(), NewToken(), timings);
      const auto begin = std::chrono::steady_clock::now();
      side.Bind();
      ASSERT_TRUE(side.listener.WaitFor("finished"));
      const auto took = std::chrono::steady_clock::now() - begin;
      EXPECT_EQ(side.session->CloseReason(), kCloseFailure);
      EXPECT_EQ(side.listener.Count("established"), 0);
      // The lower bound shows that the deadline ended the session and not some earlier error with
      // the same reason.
      EXPECT_GE(took, timings.connectSetupLimit);
      EXPECT_LT(took, timings.connectSetupLimit + std::chrono::milliseconds(4000));  // room for a loaded machine
      // Past the point of acceptance: nothing goes to the control server.
      EXPECT_EQ(side.listener.Count("withdrawn") + side.listener.Count("rejected"), 0);
      side.Delete();
      c.restore();
    }
  }
}

TEST_F(StalledRelaySetupTest, CloseDuringEachWaitEndsWithinASecond) {
  std::vector<Stall> stalls = Stalls();
  // Silent after the relay's TLS layer ended: the session waits for the signal byte, which
  // comes only when the partner is there, so no deadline ends this one.
  SessionToken signalToken = NewToken();
  stalls.push_back({"relay silent before the signal byte",
                    [&] {
                      EXPECT_TRUE(relay.Request(R"({"cmd":"pair","a":")" + TokenText(signalToken) + R"(","b":")" +
                                                TokenText(NewToken()) + R"("})"));
                      EXPECT_TRUE(relay.Request(R"({"cmd":"token","token":")" + TokenText(signalToken) +
                                                R"(","no_signal":true})"));
                      return relay.Port();
                    },
                    [] {}});
  for (size_t i = 0; i < stalls.size(); ++i) {
    const Stall& c = stalls[i];
    SCOPED_TRACE(c.name);
    // The case added above is recognised by being the last in the list, so it has to stay there.
    // It needs the token its stall function registered; the others take any new one.
    const bool waitsForSignal = i + 1 == stalls.size();
    Side side(config, Session::kOrdinary, true, c.stall(), waitsForSignal ? signalToken : NewToken());
    side.Bind();
    if (waitsForSignal) {
      // The fake reports that it is holding the signal back, which proves that the session has got
      // past TLS and the token before it is closed.
      ASSERT_EQ(relay.Wait("holding", signalToken).size(), 1u);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // well inside the wait
    // Were the session already over, the close below would interrupt nothing and the time measured
    // would say little.
    EXPECT_FALSE(side.Finished());
    const auto begin = std::chrono::steady_clock::now();
    side.session->Close(kCloseCancelled);
    // Delete() closes a second time and joins the threads. The time below therefore includes the
    // join, so a thread stuck in a blocking call would exceed it, and the single "finished" shows
    // that closing twice reports one end.
    side.Delete();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
    EXPECT_EQ(side.listener.Count("finished"), 1);
    c.restore();
  }
}

}  // namespace
}  // namespace torvix

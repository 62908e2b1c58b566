// A Session bound to in-process stand-ins of its interactive process and requester: binding,
// status records, closing and teardown, without a relay.
#include "net/win/Session.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/ConfigFiles.h"
#include "net/win/NetworkSocketWin.h"
#include "tests/net/win/SessionTestSupport.h"
#include "tests/support/TestSupport.h"

namespace torvix {
namespace {

using test::RecordingListener;
using test::StandInProcess;
using test::StatusOf;

// A port on 127.0.0.1 that nothing listens on.
std::string ClosedPort() {
  // Listening on "0" lets the system pick a free port. The number has to be read before Close, and
  // once the socket is closed a connection attempt to it finds no listener. If listening fails,
  // "1" is returned instead.
  NetworkSocketWin probe;
  if (probe.Listen(1, "0", kProtocolTcp) != kSocketOk) return "1";
  const std::string port = std::to_string(probe.LocalPort());
  probe.Close();
  return port;
}

// Sessions made by the helpers hold on to the fixture's listener and config, so each one is a
// local of its test and is gone before these members are destroyed.
class SessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(InitWinsock()); }
  SessionTest() : config(false, ConfigSeams{scratch.File("settings.conf"), nullptr, {}}) { config.proxyMode = 0; }

  // The third argument false makes the session incoming;
  // ClosingBeforeTheRelayReportsWithdrawnOrRejectedOnce varies the same argument through its
  // table. The id 7 comes back in the status records.
  std::unique_ptr<Session> Incoming(SessionId id = 7) {
    return std::make_unique<Session>(Session::kOrdinary, listener, false, config, false, id, "100000002", "",
                                     test::ScaledSessionTimings());
  }
  std::unique_ptr<Session> Outgoing(SessionId id = 8) {
    return std::make_unique<Session>(Session::kOrdinary, listener, true, config, true, id, "100000002", "HASH",
                                     test::ScaledSessionTimings());
  }
  // What the handler does after "finished".
  static void Delete(std::unique_ptr<Session>& session) {
    // The order matters: the final status needs the session and its channel still in place, and
    // the threads are joined before the object goes. The pointer is taken by reference, so the
    // caller's own is null afterwards.
    session->SendFinalStatus();
    session->JoinThreads();
    session.reset();
  }

  // Must stay declared before config: members are initialized in declaration order, and config's
  // constructor already takes a path from scratch.
  test::ScratchDir scratch;
  GlobalConfig config;
  RecordingListener listener;
};

TEST_F(SessionTest, ConstructionByKind) {
  auto incoming = Incoming();
  EXPECT_EQ(incoming->State(), kSessionAwaitingAcceptance);
  EXPECT_EQ(incoming->ProcessType(), kProcessHostSide);
  EXPECT_FALSE(incoming->IsInitiator());
  EXPECT_FALSE(incoming->RelayToken().has_value());
  EXPECT_EQ(incoming->LinkedDeviceSession(), kNoSession);

  auto outgoing = Outgoing();
  EXPECT_EQ(outgoing->State(), kSessionRequestSubmitted);
  EXPECT_EQ(outgoing->ProcessType(), kProcessViewer);
  EXPECT_TRUE(outgoing->IsInitiator());
  EXPECT_FALSE(outgoing->IsWaiting());
  // Both sessions above share this listener, so zero shows that neither constructor asked for a
  // process.
  EXPECT_EQ(listener.Starts(), 0);

  // Set before construction because a device session requests its process from within the
  // constructor. The listener writes 4242 through the processId pointer, and ExpectedProcessId
  // returns it below.
  listener.nextProcessId = 4242;
  Session device(Session::kDevice, listener, true, config, false, 9, "", "", test::ScaledSessionTimings());
  EXPECT_EQ(device.State(), kSessionAccepted);
  EXPECT_EQ(device.ProcessType(), kProcessDeviceViewer);
  EXPECT_TRUE(device.IsWaiting());
  EXPECT_FALSE(device.WaitsElevated());
  EXPECT_EQ(listener.Events(), (std::vector<std::string>{"start 6"}));
  EXPECT_EQ(device.ExpectedProcessId(), 4242u);
}

TEST_F(SessionTest, ClosingBeforeTheRelayReportsWithdrawnOrRejectedOnce) {
  // Before the relay, an outgoing session is withdrawn and an incoming one rejected. The last row
  // is already connecting, so nullptr means neither report may appear.
  const struct {
    bool outgoing;
    SessionState state;
    const char* report;
  } cases[] = {
      {true, kSessionRequestSubmitted, "withdrawn"}, {true, kSessionAwaitingAcceptance, "withdrawn"},
      {true, kSessionAccepted, "withdrawn"},         {false, kSessionAwaitingAcceptance, "rejected"},
      {false, kSessionAccepted, "rejected"},         {false, kSessionConnecting, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.outgoing ? "outgoing " : "incoming ") + std::to_string(c.state));
    // A fresh listener for each row, since its event list only grows and the counts below are
    // exact.
    RecordingListener own;
    Session session(Session::kOrdinary, own, c.outgoing, config, false, 3, "", "", test::ScaledSessionTimings());
    session.SetState(c.state);
    // Closes from several threads at once: one wins, the rest see it closed.
    std::vector<std::thread> closers;
    // The reason is captured by value because the loop variable changes while the threads run. Any
    // of the four may win, so the check further down accepts each of them.
    for (uint32_t reason : {4u, 6u, 8u, 5u}) closers.emplace_back([&, reason] { session.Close(reason); });
    for (auto& t : closers) t.join();
    EXPECT_EQ(session.State(), kSessionClosed);
    EXPECT_EQ(own.Count("finished"), 1);
    // Summing both counts also catches a report of the wrong direction: an outgoing row with one
    // "withdrawn" and one "rejected" would give 2.
    EXPECT_EQ(own.Count("withdrawn") + own.Count("rejected"), c.report != nullptr ? 1 : 0);
    if (c.report != nullptr) {
      EXPECT_EQ(own.Count(c.report), 1);
    }
    const uint32_t reason = session.CloseReason();
    EXPECT_TRUE(reason == 4 || reason == 6 || reason == 8 || reason == 5) << reason;
    session.Close(1);  // closed stays closed, with its first reason
    EXPECT_EQ(session.CloseReason(), reason);
    EXPECT_EQ(own.Count("finished"), 1);
  }
}

TEST_F(SessionTest, BindingStartsConnectingAndAFailedRelayEndsWithReasonFive) {
  auto session = Incoming();
  StandInProcess display(kProcessDisplay);
  std::shared_ptr<BackendChannel> requester = display.Channel();
  session->SetRequester(requester);
  // Relay and identity are given before any process is bound, because binding is what starts the
  // connection attempt.
  session->SetRelay("127.0.0.1", ClosedPort(), SessionToken{1, 2, 3});
  session->SetIdentity("Partner", std::vector<uint8_t>(3000, 0xAB));
  std::vector<uint8_t> record;
  ASSERT_TRUE(display.WaitRecord(kRecordPictureChunk, record));

  // A process that nobody waits for is not bound.
  StandInProcess early(kProcessHostSide);
  session->BindBackend(early.Channel());
  EXPECT_EQ(session->State(), kSessionAwaitingAcceptance);
  ASSERT_TRUE(test::WaitUntil([&] { return early.Closed(); }));

  session->SetState(kSessionAccepted);
  session->ArmBackendWait(false);
  EXPECT_TRUE(session->IsWaiting());
  StandInProcess host(kProcessHostSide);
  session->BindBackend(host.Channel());
  EXPECT_FALSE(session->IsWaiting());
  EXPECT_TRUE(listener.WaitFor("accepted"));
  ASSERT_TRUE(host.WaitRecord(kRecordSessionStatus, record));
  SessionStatusRecord status = StatusOf(record);
  EXPECT_EQ(status.endReason, 0u);  // to the own process on binding
  EXPECT_EQ(status.sessionId, 7u);
  EXPECT_STREQ(status.displayName, "Partner");

  // Nothing listens on the relay port.
  ASSERT_TRUE(listener.WaitFor("finished"));
  EXPECT_EQ(session->State(), kSessionClosed);
  EXPECT_EQ(session->CloseReason(), kCloseFailure);
  EXPECT_EQ(listener.Count("rejected"), 0);  // past the relay point: nothing to the server

  Delete(session);
  // The final status carries the close reason; the process's channel is closed. The stand-in
  // may still be reading the last records.
  std::vector<std::vector<uint8_t>> statuses;
  // The result is not checked here; the assertions after it show which part was missing. The list
  // is rebuilt on each poll from a fresh copy of the records.
  test::WaitUntil([&] {
    statuses.clear();
    for (const auto& r : host.Records()) {
      if (r[0] == kRecordSessionStatus) statuses.push_back(r);
    }
    return !statuses.empty() && StatusOf(statuses.back()).state == kSessionClosed;
  });
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(StatusOf(statuses.back()).state, kSessionClosed);
  EXPECT_EQ(StatusOf(statuses.back()).endReason, kCloseFailure);
  ASSERT_TRUE(test::WaitUntil([&] { return host.Closed(); }));
  // Every status before the final one carries 5 or, on binding, 0.
  for (size_t i = 0; i + 1 < statuses.size(); ++i) {
    const uint32_t reason = StatusOf(statuses[i]).endReason;
    EXPECT_TRUE(reason == 0 || reason == kCloseFailure) << reason;
  }
}

TEST_F(SessionTest, PictureGoesToTheRequesterInChunks) {
  auto session = Outgoing();
  StandInProcess main(kProcessMainWindow);
  session->SetRequester(main.Channel());
  std::vector<uint8_t> picture(2'500'000);
  // The cast keeps the low byte, so index 20 gives 260 and stores 4. Neighbouring bytes differ,
  // which makes lost or swapped data show up in the final comparison.
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 13);
  session->SetIdentity("Me", picture);
  std::vector<uint8_t> collected;
  // The index is both the chunk number and the count of picture records to skip, so each pass
  // takes the next one in arrival order.
  for (size_t i = 0; collected.size() < picture.size(); ++i) {
    std::vector<uint8_t> record;
    ASSERT_TRUE(main.WaitRecord(kRecordPictureChunk, record, i));
    PictureChunkHeader header;
    std::span<const uint8_t> chunk;
    ASSERT_TRUE(ParsePictureChunk(record, header, chunk));
    // Every chunk repeats the size of the whole picture, 2500000, not its own length.
    EXPECT_EQ(header.totalSize, picture.size());
    EXPECT_EQ(header.sessionId, 8u);
    EXPECT_EQ(header.continuation, i == 0 ? 0u : 1u);
    collected.insert(collected.end(), chunk.begin(), chunk.end());
  }
  EXPECT_EQ(collected, picture);
}

TEST_F(SessionTest, WritesToAHungProcessGiveUpInBoundedTime) {
  auto session = Outgoing();
  StandInProcess viewer(kProcessViewer);
  viewer.Hang(true);
  session->SetState(kSessionAccepted);
  session->ArmBackendWait(false);
  session->BindBackend(viewer.Channel());
  // The process reads at most one more record; then its mailbox stays full.
  const uint8_t record[1] = {kRecordLastConnectionsChanged};
  int result = kChannelDone;
  auto begin = std::chrono::steady_clock::now();
  // Three tries suffice: a reader already waiting can take one record, another can fill the
  // mailbox, and the next then has to time out.
  for (int i = 0; i < 3 && result == kChannelDone; ++i) {
    // Restarted for each attempt, so only the write that timed out is measured.
    begin = std::chrono::steady_clock::now();
    result = session->WriteToBackend(record, 1);
  }
  EXPECT_EQ(result, kChannelTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(kChannelWriteTimeoutMs + 1000));
  // Once the reader resumes and empties the mailbox, the same channel accepts writes again: a
  // timeout does not end the binding.
  viewer.Hang(false);
  EXPECT_EQ(session->WriteToBackend(record, 1), kChannelDone);
  session->Close(kCloseCancelled);
  Delete(session);
}

TEST_F(SessionTest, DestroyingClosesAPendingReplacement) {
  auto session = Incoming();
  session->SetState(kSessionAccepted);
  session->ArmBackendWait(false);
  StandInProcess first(kProcessHostSide);
  session->BindBackend(first.Channel());
  // Without this second wait the next process would be turned away and closed, as an unexpected
  // one is.
  session->ArmBackendWait(false);
  StandInProcess second(kProcessHostSide);
  session->BindBackend(second.Channel());  // the first is still bound: this one waits
  ASSERT_TRUE(test::WaitUntil([&] { return first.Closed(); }));
  // Still open means the session is holding the channel as a replacement; only deleting the
  // session closes it.
  EXPECT_FALSE(second.Closed());
  ASSERT_TRUE(listener.WaitFor("finished"));
  Delete(session);
  ASSERT_TRUE(test::WaitUntil([&] { return second.Closed(); }));
}

}  // namespace
}  // namespace torvix

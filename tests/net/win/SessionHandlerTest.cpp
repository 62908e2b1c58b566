// The session handler driven the way the watchdog thread drives it (Dispatch), with
// interactive processes at the other end of real mailboxes made in this process, a
// recording Controller, a launcher that only hands out process ids and scaled timings.
#include "net/win/SessionHandler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ConfigFiles.h"
#include "core/Log.h"
#include "core/ProcessFlags.h"
#include "net/SessionRights.h"
#include "tests/net/win/NetFakes.h"
#include "tests/net/win/HandlerFakes.h"
#include "tests/net/PlainProtector.h"
#include "tests/support/TestSupport.h"

namespace torvix {
namespace {

using test::FakeProcess;
using test::Received;

SessionTimings Scaled() {
  SessionTimings t;
  t.relaunchInterval = std::chrono::milliseconds(30);
  t.idleStopAfter = std::chrono::milliseconds(300);
  t.backendWatchPeriod = std::chrono::milliseconds(10);
  // A record that finds the slot still full after this long is dropped, as for a hung front
  // end. The fakes read at once, but on a loaded machine "at once" can take a while.
  t.channelWaitStep = std::chrono::milliseconds(2000);
  return t;
}

const std::string kHash = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";

class SessionHandlerTest : public ::testing::Test {
 protected:
  SessionHandlerTest()
      : config(false, Seams("settings.conf")),
        lastConnections(Seams("last_connections.conf")),
        launcherScope(launcher) {}
  ~SessionHandlerTest() override {
    handler.reset();
  }

  // A relay for sessions that get that far: it completes TLS and then never answers the
  // token, so such a session stays connecting until it is closed.
  const std::string& RelayPort() {
    if (!relay) {
      EXPECT_TRUE(test::TestPki().ready);
      relay = std::make_unique<test::PythonFake>(
          "tls_server.py", std::vector<std::string>{"--cert", test::TestPki().Unix("server.pem"), "--key",
                                                    test::TestPki().Unix("server.key"), "--mode", "silent"});
      EXPECT_TRUE(relay->Running());
    }
    return relay->Port();
  }

  ConfigSeams Seams(const std::string& name) {
    ConfigSeams seams;
    seams.filePath = scratch.File(name);
    seams.protector = &protector;
    return seams;
  }

  // As the service, the channel and the starts are the machine-wide ones.
  void Start(bool service, const SessionTimings& timings = Scaled()) {
    channelScope.emplace(service);
    handler = std::make_unique<SessionHandler>(service, config, lastConnections, recorder, timings);
  }

  FakeProcess& Connect(uint32_t type, uint32_t processId, bool elevated = false, bool reading = true) {
    fakes.push_back(std::make_unique<FakeProcess>(type, processId, elevated, reading));
    EXPECT_TRUE(fakes.back()->Ok());
    handler->AddBackendChannel(fakes.back()->TakeChannel());
    handler->Dispatch();
    return *fakes.back();
  }
  // The process the handler started last with `arguments` connects.
  FakeProcess& ConnectStarted(const std::string& arguments, uint32_t type, bool elevated = false) {
    const auto launch = launcher.Last(arguments);
    EXPECT_TRUE(launch.has_value()) << arguments;
    return Connect(type, launch ? launch->processId : 0, elevated);
  }

  template <typename Done>
  bool DispatchUntil(Done done, int timeoutMs = test::kWaitMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      handler->Dispatch();
      ::Sleep(2);
    }
    return true;
  }
  // Dispatches until the handler has handled what `process` sent, and once more for the
  // events that handling pushed.
  bool DispatchUntilHandled(FakeProcess& process) {
    if (!DispatchUntil([&] { return process.Handled(); })) return false;
    handler->Dispatch();
    return true;
  }
  // Dispatches for a while (for things that must not happen).
  void DispatchFor(int ms) {
    DispatchUntil([] { return false; }, ms);
  }

  bool HasSession(uint64_t id) {
    const auto ids = handler->SessionIds();
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }

  uint64_t Incoming(uint8_t tokenByte, bool unattended = false) {
    IncomingSession s;
    s.displayName = "Partner";
    s.relay = {"127.0.0.1", RelayPort()};
    s.token.fill(tokenByte);
    s.acceptedUnattended = unattended;
    const uint64_t id = handler->AddIncomingSession(std::move(s));
    handler->Dispatch();
    return id;
  }

  // A connect request from `requester`; the id from the session_init it caused.
  uint64_t Outgoing(FakeProcess& requester, const std::string& address, const std::string& hash = {}) {
    const size_t before = recorder.Count("init ");
    requester.SendCommand(hash.empty() ? kCommandConnect : kCommandConnectWithPassword, kNewSessionId, address, hash,
                          "Anna");
    EXPECT_TRUE(DispatchUntil([&] { return recorder.Count("init ") > before; }));
    std::string last;
    for (const std::string& c : recorder.Calls()) {
      if (c.rfind("init ", 0) == 0) last = c;
    }
    const uint64_t id = std::strtoull(last.c_str() + 5, nullptr, 10);
    handler->Dispatch();  // the session joins the map
    return id;
  }

  // Takes an outgoing session to "accepted" and binds a viewer to it; the relay stays silent,
  // so the session keeps connecting.
  FakeProcess& AcceptAndBindViewer(uint64_t id, uint8_t tokenByte) {
    RelayToken token;
    token.fill(tokenByte);
    handler->AssignRelay(id, {"127.0.0.1", RelayPort()}, token);
    handler->AcceptSession(id, false);
    handler->Dispatch();
    FakeProcess& viewer = ConnectStarted("--controller", kProcessViewer);
    EXPECT_TRUE(viewer.WaitForStatus(id, [](const SessionStatusRecord& s) { return s.endReason == 0; }));
    return viewer;
  }

  // Connects the display the handler started, which then lists the session.
  FakeProcess& ConnectDisplay(uint64_t listed) {
    EXPECT_TRUE(DispatchUntil([&] { return launcher.Count("--display") > 0; }));
    FakeProcess& display = ConnectStarted("--display", kProcessDisplay);
    EXPECT_TRUE(display.WaitForStatus(listed, [](const SessionStatusRecord& s) { return s.show == 1; }));
    return display;
  }

  // Incoming session accepted at the display, host side bound; relay silent.
  FakeProcess& AcceptAndBindHost(uint64_t id, FakeProcess& display, uint32_t command = kCommandAccept) {
    const auto starts = [&] { return launcher.Count("--session") + launcher.Count("--session_elevator"); };
    const size_t before = starts();
    display.SendCommand(command, id);
    EXPECT_TRUE(DispatchUntil([&] { return starts() > before; }));
    // Locally the elevated host side comes through the elevator, whose process id is unknown.
    const bool admin = command == kCommandAcceptAsAdmin && !machineWideChannel;
    FakeProcess& host = admin ? Connect(kProcessHostSide, 0, true) : ConnectStarted("--session", kProcessHostSide);
    EXPECT_TRUE(host.WaitForStatus(id, [](const SessionStatusRecord& s) { return s.endReason == 0; }));
    return host;
  }

  test::ScratchDir scratch;
  test::PlainProtector protector;
  GlobalConfig config;
  LastConnectionsList lastConnections;
  test::RecordingController recorder;
  test::NumberingLauncher launcher;
  ScopedProcessLauncher launcherScope;
  std::optional<ScopedMachineWideChannel> channelScope;
  std::unique_ptr<test::PythonFake> relay;
  std::vector<std::unique_ptr<FakeProcess>> fakes;
  std::unique_ptr<SessionHandler> handler;
};

bool HasPrefix(const std::vector<std::string>& calls, const std::string& prefix) {
  return std::any_of(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
}

// ---- events ----

// An update closes every session (event 18 pushes one close per session, each close pushes
// the end, each end erases the session): all of it within the one Dispatch call. Kind 2 is
// ignored on the way.
TEST_F(SessionHandlerTest, EventsPushedWhileHandlingRunInTheSameDispatch) {
  Start(false);
  const uint64_t first = Incoming(1);
  const uint64_t second = Incoming(2);
  FakeProcess& display = ConnectDisplay(first);
  FakeProcess& host = AcceptAndBindHost(first, display);
  ASSERT_TRUE(HasSession(first) && HasSession(second));

  SessionEvent unused;
  unused.kind = kEventUnused;
  handler->Push(std::move(unused));
  handler->OnUpdatePending();
  handler->Dispatch();
  EXPECT_TRUE(handler->SessionIds().empty());
  EXPECT_TRUE(recorder.Has("rejected " + std::to_string(second) + " 2"));  // still awaiting acceptance
  EXPECT_TRUE(host.WaitForStatus(first, [](const SessionStatusRecord& s) { return s.endReason == kCloseUpdate; }));
}

// ---- outgoing sessions ----

TEST_F(SessionHandlerTest, OutgoingLifeCycleAddsTheLastConnection) {
  struct Case {
    const char* name;
    std::string hash;
  };
  const Case cases[] = {{"without password", ""}, {"with password", kHash}};
  Start(false);
  FakeProcess& main = Connect(kProcessMainWindow, 100);
  ASSERT_TRUE(main.WaitForKind(kRecordLastConnectionsChanged));
  uint8_t tokenByte = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    main.Forget();
    const std::string address = std::string("1234567") + (c.hash.empty() ? "0" : "1");
    const uint64_t id = Outgoing(main, address, c.hash);
    EXPECT_EQ(recorder.First("init " + std::to_string(id)),
              "init " + std::to_string(id) + " " + address + " [" + c.hash + "] Anna 0");
    EXPECT_TRUE(main.WaitForStatus(id, [](const SessionStatusRecord& s) {
      return s.show == 1 && s.state == kSessionRequestSubmitted && s.outgoing == 1 && s.endReason == kCloseFailure;
    }));
    FakeProcess& viewer = AcceptAndBindViewer(id, tokenByte++);
    EXPECT_TRUE(main.WaitForStatus(id, [](const SessionStatusRecord& s) { return s.state == kSessionAwaitingAcceptance; }));
    handler->OnSessionEstablished(id);
    handler->Dispatch();
    const auto entries = lastConnections.ReadLastConnections();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0].address, address);
    EXPECT_EQ(entries[0].password, c.hash);
    EXPECT_TRUE(main.WaitForKind(kRecordLastConnectionsChanged));
    // Ended by its main window: the viewer hears why.
    main.SendCommand(kCommandEnd, id);
    EXPECT_TRUE(DispatchUntil([&] { return !HasSession(id); }));
    EXPECT_TRUE(viewer.WaitForStatus(id, [](const SessionStatusRecord& s) { return s.endReason == kCloseWithdrawn; }));
  }
}

TEST_F(SessionHandlerTest, AnswersReachTheControlServer) {
  Start(false);
  FakeProcess& main = Connect(kProcessMainWindow, 100);
  const uint64_t declined = Incoming(3);
  FakeProcess& display = ConnectDisplay(declined);
  display.SendCommand(kCommandDecline, declined);
  EXPECT_TRUE(DispatchUntil([&] { return !HasSession(declined); }));
  EXPECT_TRUE(recorder.Has("rejected " + std::to_string(declined) + " 3"));
  EXPECT_TRUE(display.WaitClosed());  // no incoming session is left for it

  const uint64_t accepted = Incoming(4);
  AcceptAndBindHost(accepted, ConnectDisplay(accepted));
  EXPECT_TRUE(recorder.Has("accepted " + std::to_string(accepted) + " 4"));

  const uint64_t withdrawn = Outgoing(main, "555");
  main.SendCommand(kCommandEnd, withdrawn);
  EXPECT_TRUE(DispatchUntil([&] { return !HasSession(withdrawn); }));
  EXPECT_TRUE(recorder.Has("withdrawn " + std::to_string(withdrawn)));
  EXPECT_EQ(recorder.Count("rejected "), 1u);
  EXPECT_EQ(recorder.Count("withdrawn "), 1u);
}

TEST_F(SessionHandlerTest, LostMainWindowEndsItsOutgoingSessions) {
  Start(false);
  FakeProcess& first = Connect(kProcessMainWindow, 100);
  FakeProcess& second = Connect(kProcessMainWindow, 101);
  const uint64_t lost = Outgoing(first, "111");
  FakeProcess& viewer = AcceptAndBindViewer(lost, 5);
  const uint64_t kept = Outgoing(second, "222");
  first.Leave();
  EXPECT_TRUE(DispatchUntil([&] { return !HasSession(lost); }));
  EXPECT_TRUE(viewer.WaitForStatus(lost, [](const SessionStatusRecord& s) { return s.endReason == kCloseCancelled; }))
      << viewer.Describe();
  DispatchFor(50);
  EXPECT_TRUE(HasSession(kept));
}

// ---- the display ----

// Started at once, then every interval while none connects; at the tenth count the incoming
// sessions end with reason 5. A display that connects and goes is started again at once and
// the count starts over.
TEST_F(SessionHandlerTest, DisplayStartsAgainAndGivesUp) {
  const std::string log = scratch.File("torvix.log");
  InitLogAt(log, "TorvixTestHandlerLog" + std::to_string(::GetCurrentProcessId()), "Test");
  Start(false);
  const uint64_t id = Incoming(6);
  ASSERT_TRUE(DispatchUntil([&] { return launcher.Count("--display") == 3; }));
  FakeProcess& display = ConnectStarted("--display", kProcessDisplay);
  ASSERT_TRUE(display.WaitForStatus(id, [](const SessionStatusRecord& s) { return s.show == 1; }));
  display.Leave();
  handler->Dispatch();
  EXPECT_EQ(launcher.Count("--display"), 4u);  // at once
  EXPECT_TRUE(DispatchUntil([&] { return !HasSession(id); }));
  EXPECT_EQ(launcher.Count("--display"), 4u + 9u);
  EXPECT_TRUE(recorder.Has("rejected " + std::to_string(id) + " 6"));
  // The count stays at its limit: a later incoming session ends at the next tick.
  const uint64_t later = Incoming(7);
  EXPECT_TRUE(DispatchUntil([&] { return !HasSession(later); }));
  EXPECT_EQ(launcher.Count("--display"), 13u);
  CloseLog();
  const std::string lines = test::ReadFileBytes(log);
  EXPECT_NE(lines.find("Info"), std::string::npos);
  EXPECT_NE(lines.find("SessionHandler"), std::string::npos);
  EXPECT_NE(lines.find("Try starting display backend"), std::string::npos);
  EXPECT_NE(lines.find("Warning"), std::string::npos);
  EXPECT_NE(lines.find("Lost display backend connection"), std::string::npos);
  EXPECT_EQ(lines.find("SessionHandlerTick"), std::string::npos);
}

TEST_F(SessionHandlerTest, DisplayClosingEndsIncomingSessions) {
  Start(false);
  const uint64_t id = Incoming(8);
  FakeProcess& display = ConnectDisplay(id);
  display.SendKind(kRecordClose);
  EXPECT_TRUE(DispatchUntil([&] { return !HasSession(id); }));
  EXPECT_TRUE(display.WaitClosed());
  EXPECT_TRUE(recorder.Has("rejected " + std::to_string(id) + " 8"));
}

TEST_F(SessionHandlerTest, SecondDisplayReplacesTheFirst) {
  Start(false);
  const uint64_t id = Incoming(9);
  FakeProcess& first = ConnectDisplay(id);
  FakeProcess& second = Connect(kProcessDisplay, 4242);
  EXPECT_TRUE(first.WaitClosed());
  EXPECT_TRUE(second.WaitForStatus(id, [](const SessionStatusRecord& s) { return s.show == 1; }));
}

// ---- settings, state and the idle stop ----

TEST_F(SessionHandlerTest, SettingsFromAFrontEnd) {
  Start(false);
  FakeProcess& settings = Connect(kProcessSettings, 200);
  FakeProcess& tray = Connect(kProcessTray, 201);
  ASSERT_TRUE(settings.WaitForKind(kRecordSettings));
  settings.Forget();
  tray.Forget();

  SettingsRecord proxy;
  proxy.proxyValid = 1;
  proxy.proxyMode = kProxyModeConfigured;
  SetFieldText(proxy.proxyHost, "proxy.example");
  SetFieldText(proxy.proxyPort, "8080");
  SetFieldText(proxy.proxyUser, "me");
  SetFieldText(proxy.proxyPassword, "secret");
  settings.Send(&proxy, sizeof proxy);
  ASSERT_TRUE(DispatchUntil([&] { return recorder.Has("reconnect"); }));
  handler->Dispatch();  // the settings go out
  const auto told = tray.WaitFor([](const Received& r) {
    SettingsRecord s;
    return CopyRecord(r, s) && FieldText(s.proxyHost) == "proxy.example";
  });
  ASSERT_TRUE(told);
  {
    std::lock_guard<std::mutex> lock(config.mutex);
    ASSERT_TRUE(config.Load());
    EXPECT_EQ(config.proxyMode, 2);
    EXPECT_EQ(config.proxyPassword, "secret");
  }

  SettingsRecord unattended;
  unattended.unattendedValid = 1;
  unattended.unattended = 1;
  SetFieldText(unattended.unattendedHash, kHash);
  ASSERT_TRUE(settings.Send(&unattended, sizeof unattended));
  ASSERT_TRUE(DispatchUntilHandled(settings));
  EXPECT_EQ(recorder.Count("reconnect"), 1u);
  std::lock_guard<std::mutex> lock(config.mutex);
  ASSERT_TRUE(config.Load());
  EXPECT_EQ(config.unattendedPassword, kHash);
}

// The other records a front end sends, and the alias answer that finds its way back to the
// front end that asked.
TEST_F(SessionHandlerTest, FrontEndRecords) {
  Start(false);
  FakeProcess& settings = Connect(kProcessSettings, 200);
  FakeProcess& main = Connect(kProcessMainWindow, 201);
  ASSERT_TRUE(main.WaitForKind(kRecordLastConnectionsChanged));

  AliasRecord unregister;
  settings.Send(&unregister, sizeof unregister);
  ASSERT_TRUE(DispatchUntil([&] { return recorder.Has("unregister"); }));
  main.Forget();
  handler->AnswerAlias(recorder.LastFrontend(), kAliasAlreadyInUse);
  const auto answer = settings.WaitForKind(kRecordAlias);
  ASSERT_TRUE(answer);
  AliasRecord record;
  ASSERT_TRUE(CopyRecord(*answer, record));
  EXPECT_EQ(record.code, static_cast<uint32_t>(kAliasAlreadyInUse));
  handler->AnswerAlias(12345, kAliasRegistered);  // nobody: ignored

  OpenSettingsRecord open;
  open.showAlias = 1;
  ASSERT_TRUE(settings.Send(&open, sizeof open));
  ASSERT_TRUE(DispatchUntilHandled(settings));
  FakeProcess& later = Connect(kProcessDialog, 202);
  EXPECT_TRUE(later.WaitFor([](const Received& r) {
    OpenSettingsRecord o;
    return CopyRecord(r, o) && o.showAlias == 1 && o.showProxy == 0;
  }));

  ASSERT_TRUE(settings.SendKind(kRecordProfileChanged));
  ASSERT_TRUE(DispatchUntilHandled(settings));
  EXPECT_TRUE(main.WaitForKind(kRecordProfileChanged));
  EXPECT_TRUE(later.WaitForKind(kRecordProfileChanged));
  EXPECT_FALSE(main.WaitForKind(kRecordAlias, 0));

  ASSERT_TRUE(settings.SendKind(kRecordInstallRequest));
  EXPECT_TRUE(DispatchUntil([&] { return launcher.Count("--install") == 1; }));
}

TEST_F(SessionHandlerTest, PublishedStateReachesEveryFrontEnd) {
  Start(false);
  FakeProcess& main = Connect(kProcessMainWindow, 100);
  FakeProcess& tray = Connect(kProcessTray, 101);
  handler->PublishState({kControllerRegistered, 0, "123456789", "@desk"});
  handler->Dispatch();
  for (FakeProcess* p : {&main, &tray}) {
    EXPECT_TRUE(p->WaitFor([](const Received& r) {
      BackendStateRecord s;
      return CopyRecord(r, s) && s.controllerState == kControllerRegistered && FieldText(s.ownAddress) == "123456789" &&
             FieldText(s.alias) == "@desk";
    }));
  }
  EXPECT_EQ(recorder.Count("notice"), 2u);
}

TEST_F(SessionHandlerTest, LocalBackgroundStopsWhenNoUserWindowIsLeft) {
  // An idle time that outlasts making the two fakes on a loaded machine: the clock runs from
  // the start, and the main window is not there to keep it running until it is connected.
  SessionTimings timings = Scaled();
  timings.idleStopAfter = std::chrono::milliseconds(1500);
  Start(false, timings);
  Connect(kProcessTray, 300);
  FakeProcess& main = Connect(kProcessMainWindow, 301);
  DispatchFor(2000);  // longer than the idle time: the main window keeps it running
  EXPECT_FALSE(recorder.Has("stop"));
  main.Leave();
  EXPECT_TRUE(DispatchUntil([&] { return recorder.Has("stop"); }));
  EXPECT_EQ(recorder.Count("stop"), 1u);
}

TEST_F(SessionHandlerTest, ServiceNeverStopsForIdleness) {
  Start(true);
  Connect(kProcessTray, 300);
  DispatchFor(500);
  EXPECT_FALSE(recorder.Has("stop"));
}

// A front end that stops reading its mailbox loses records but holds nobody up.
TEST_F(SessionHandlerTest, HungFrontEndDoesNotHoldUpTheOthers) {
  SessionTimings timings = Scaled();
  timings.channelWaitStep = std::chrono::milliseconds(20);
  Start(false, timings);
  Connect(kProcessMainWindow, 400, false, false);
  FakeProcess& tray = Connect(kProcessTray, 401);
  // Each record waits its 20 ms step for the hung front end's slot, never the channel's whole
  // write time-out. Each is timed on its own: a loaded machine stretches the short waits (the
  // twenty took 2.1 s together once at the start of a run), but not one to a whole time-out.
  std::chrono::steady_clock::duration longest{};
  for (uint32_t state = 0; state < 20; ++state) {
    const auto start = std::chrono::steady_clock::now();
    handler->PublishState({state, 0, "1", ""});
    handler->Dispatch();
    longest = std::max(longest, std::chrono::steady_clock::now() - start);
  }
  EXPECT_LT(longest, std::chrono::milliseconds(kChannelWriteTimeoutMs));
  EXPECT_TRUE(tray.WaitFor([](const Received& r) {
    BackendStateRecord s;
    return CopyRecord(r, s) && s.controllerState == 19;
  }));
}

// A front end that was busy when the state changed still learns it, once it reads again,
// without another change.
TEST_F(SessionHandlerTest, StateThatFoundTheSlotTakenFollowsOnceItIsFree) {
  SessionTimings timings = Scaled();
  timings.channelWaitStep = std::chrono::milliseconds(20);
  Start(false, timings);
  FakeProcess& main = Connect(kProcessMainWindow, 410, false, false);  // the greeting's first record fills the slot
  handler->PublishState({kControllerRegistered, 0, "987654321", "@spaet"});
  handler->Dispatch();
  main.StartReading();
  const auto registered = [](const Received& r) {
    BackendStateRecord s;
    return CopyRecord(r, s) && s.controllerState == kControllerRegistered && FieldText(s.alias) == "@spaet";
  };
  EXPECT_TRUE(DispatchUntil([&] { return main.WaitFor(registered, 0).has_value(); })) << main.Describe();
  // Sent once: the next ticks owe nothing.
  DispatchFor(100);
  EXPECT_EQ(main.Count(registered), 1u);
}

// ---- reversal ----

TEST_F(SessionHandlerTest, ReversalOfAnOutgoingSession) {
  Start(false);
  FakeProcess& main = Connect(kProcessMainWindow, 100);
  const uint64_t id = Outgoing(main, "777");
  FakeProcess& viewer = AcceptAndBindViewer(id, 11);
  main.Forget();
  viewer.Forget();
  handler->OnReverseDirection(id);
  handler->Dispatch();
  EXPECT_TRUE(viewer.WaitForStatus(id, [](const SessionStatusRecord& s) { return s.endReason == 0 && s.outgoing == 0; }));
  EXPECT_TRUE(viewer.WaitClosed());
  EXPECT_TRUE(main.WaitForStatus(id, [](const SessionStatusRecord& s) { return s.released == 1; }));
  // Now incoming: the display lists it.
  FakeProcess& display = ConnectDisplay(id);
  EXPECT_TRUE(display.WaitForStatus(id, [](const SessionStatusRecord& s) { return s.show == 1 && s.outgoing == 0; }));
}

TEST_F(SessionHandlerTest, ReversalOfAnIncomingSession) {
  Start(false);
  const uint64_t id = Incoming(12);
  FakeProcess& display = ConnectDisplay(id);
  FakeProcess& host = AcceptAndBindHost(id, display);
  display.Forget();
  host.Forget();
  handler->OnReverseDirection(id);
  handler->Dispatch();
  EXPECT_TRUE(display.WaitForStatus(id, [](const SessionStatusRecord& s) { return s.outgoing == 1; }));
  EXPECT_TRUE(host.WaitForStatus(id, [](const SessionStatusRecord& s) { return s.endReason == 0; }));
  EXPECT_TRUE(host.WaitClosed());
}

// ---- device sessions ----

TEST_F(SessionHandlerTest, DeviceSessionTokensGoToTheViewer) {
  Start(false);
  FakeProcess& main = Connect(kProcessMainWindow, 100);
  const uint64_t id = Outgoing(main, "888");
  FakeProcess& viewer = AcceptAndBindViewer(id, 13);
  RelayToken relayToken;
  relayToken.fill(14);
  RelayToken deviceToken;
  deviceToken.fill(15);
  handler->CreateDeviceSession(id, relayToken, deviceToken, "relay.example", "443", "relay.example", "link");
  EXPECT_EQ(launcher.Count("--device_viewer"), 1u);
  handler->Dispatch();
  const auto request = viewer.WaitForKind(kRecordDeviceSessionRequest);
  ASSERT_TRUE(request);
  DeviceSessionRequestRecord record;
  ASSERT_TRUE(CopyRecord(*request, record));
  EXPECT_EQ(record.cancel, 0);
  EXPECT_EQ(record.token[0], 15);
  EXPECT_EQ(FieldText(record.firstLink), "relay.example");
  EXPECT_EQ(FieldText(record.secondLink), "link");
  ASSERT_EQ(handler->SessionIds().size(), 2u);
  const auto ids = handler->SessionIds();
  const uint64_t device = ids[0] == id ? ids[1] : ids[0];
  // The device session ends: the viewer's request is cancelled.
  viewer.Forget();
  handler->CloseSession(device, kCloseWithdrawn);
  handler->Dispatch();
  EXPECT_TRUE(viewer.WaitFor([](const Received& r) {
    DeviceSessionRequestRecord d;
    return CopyRecord(r, d) && d.cancel == 1;
  }));
  // Tokens for a session that is gone: the new device session is dropped.
  handler->CreateDeviceSession(99, relayToken, deviceToken, "relay.example", "443", "relay.example", "link");
  handler->Dispatch();
  EXPECT_EQ(handler->SessionIds(), std::vector<uint64_t>{id});
}

// ---- rights as the service ----

TEST_F(SessionHandlerTest, ServiceRefusesSettingsAndAliasesFromLimitedProcesses) {
  Start(true);
  FakeProcess& limited = Connect(kProcessSettings, 500, false);
  FakeProcess& elevated = Connect(kProcessSettings, 501, true);
  {
    std::lock_guard<std::mutex> lock(config.mutex);
    config.proxyMode = 2;
    config.proxyHost = "proxy.example";
    config.proxyPort = "8080";
    config.proxyUsername = "me";
    config.proxyPassword = "secret";
    ASSERT_TRUE(config.Save());
  }
  SettingsRecord change;
  change.proxyValid = 1;
  change.proxyMode = 0;
  AliasRecord alias;
  SetFieldText(alias.alias, "desk");
  alias.registerAlias = 1;
  ASSERT_TRUE(limited.Send(&change, sizeof change));
  ASSERT_TRUE(DispatchUntilHandled(limited));
  ASSERT_TRUE(limited.Send(&alias, sizeof alias));
  ASSERT_TRUE(DispatchUntilHandled(limited));
  EXPECT_FALSE(recorder.Has("reconnect"));
  EXPECT_FALSE(HasPrefix(recorder.Calls(), "register"));
  {
    std::lock_guard<std::mutex> lock(config.mutex);
    ASSERT_TRUE(config.Load());
    EXPECT_EQ(config.proxyMode, 2);
  }

  // The proxy credentials went only to the elevated one.
  limited.Forget();
  elevated.Forget();
  handler->Push([] {
    SessionEvent e;
    e.kind = kEventSettingsChanged;
    return e;
  }());
  handler->Dispatch();
  const auto toLimited = limited.WaitForKind(kRecordSettings);
  const auto toElevated = elevated.WaitForKind(kRecordSettings);
  ASSERT_TRUE(toLimited && toElevated);
  SettingsRecord a;
  SettingsRecord b;
  ASSERT_TRUE(CopyRecord(*toLimited, a) && CopyRecord(*toElevated, b));
  EXPECT_EQ(FieldText(a.proxyHost), "proxy.example");
  EXPECT_EQ(FieldText(a.proxyUser), "");
  EXPECT_EQ(FieldText(a.proxyPassword), "");
  EXPECT_EQ(FieldText(b.proxyUser), "me");
  EXPECT_EQ(FieldText(b.proxyPassword), "secret");

  elevated.Send(&alias, sizeof alias);
  EXPECT_TRUE(DispatchUntil([&] { return recorder.Has("register desk 1"); }));
  elevated.Send(&change, sizeof change);
  EXPECT_TRUE(DispatchUntil([&] { return recorder.Has("reconnect"); }));
}

TEST_F(SessionHandlerTest, ServiceTakesAnswersOnlyFromTheDisplay) {
  Start(true);
  FakeProcess& main = Connect(kProcessMainWindow, 600, false);
  const uint64_t id = Incoming(16);
  FakeProcess& display = ConnectDisplay(id);
  ASSERT_TRUE(main.SendCommand(kCommandAccept, id));
  ASSERT_TRUE(DispatchUntilHandled(main));
  ASSERT_TRUE(main.SendCommand(kCommandDecline, id));
  ASSERT_TRUE(DispatchUntilHandled(main));
  EXPECT_EQ(launcher.Count("--session"), 0u);
  EXPECT_TRUE(HasSession(id));
  AcceptAndBindHost(id, display);
  EXPECT_TRUE(recorder.Has("accepted " + std::to_string(id) + " 16"));
}

TEST_F(SessionHandlerTest, ServiceTakesOnlyTheDisplayItStarted) {
  Start(true);
  const uint64_t id = Incoming(17);
  ASSERT_TRUE(DispatchUntil([&] { return launcher.Count("--display") > 0; }));
  FakeProcess& stranger = Connect(kProcessDisplay, 4711, false);
  EXPECT_TRUE(stranger.WaitClosed());
  FakeProcess& display = ConnectStarted("--display", kProcessDisplay);
  EXPECT_TRUE(display.WaitForStatus(id, [](const SessionStatusRecord& s) { return s.show == 1; }));
}

TEST_F(SessionHandlerTest, ServiceBindsOnlyTheProcessItStarted) {
  Start(true);
  const uint64_t id = Incoming(18);
  FakeProcess& display = ConnectDisplay(id);
  display.SendCommand(kCommandAccept, id);
  ASSERT_TRUE(DispatchUntil([&] { return launcher.Count("--session") == 1; }));
  const uint32_t started = launcher.Last("--session")->processId;
  FakeProcess& impostor = Connect(kProcessHostSide, 4711, false);  // not one of the started ids
  EXPECT_TRUE(impostor.WaitClosed());
  EXPECT_FALSE(HasPrefix(recorder.Calls(), "accepted"));
  FakeProcess& host = Connect(kProcessHostSide, started, false);
  EXPECT_TRUE(host.WaitForStatus(id, [](const SessionStatusRecord& s) { return s.endReason == 0; }));
  EXPECT_TRUE(recorder.Has("accepted " + std::to_string(id) + " 18"));
}

TEST_F(SessionHandlerTest, ServiceElevatesOnlyWithConsent) {
  Start(true);
  const uint64_t plain = Incoming(19);
  FakeProcess& display = ConnectDisplay(plain);
  AcceptAndBindHost(plain, display);
  const size_t before = launcher.Launches().size();
  ASSERT_TRUE(display.SendCommand(kCommandElevate, plain));
  ASSERT_TRUE(DispatchUntilHandled(display));
  handler->OnElevationRequested(plain);
  DispatchFor(50);
  EXPECT_EQ(launcher.Launches().size(), before);

  const uint64_t admin = Incoming(20);
  ASSERT_TRUE(display.WaitForStatus(admin, [](const SessionStatusRecord& s) { return s.show == 1; }));
  ASSERT_TRUE(display.SendCommand(kCommandAcceptAsAdmin, admin));
  ASSERT_TRUE(DispatchUntilHandled(display));
  const size_t accepted = launcher.Launches().size();
  EXPECT_GT(accepted, before);
  handler->OnElevationRequested(admin);
  handler->Dispatch();
  EXPECT_EQ(launcher.Launches().size(), accepted + 1);
}

TEST_F(SessionHandlerTest, StopRequests) {
  struct Case {
    const char* name;
    bool service;
    uint32_t type;
    bool elevated;
    bool stops;
  };
  const Case cases[] = {
      {"service, limited stop request", true, kProcessStopRequest, false, false},
      {"service, elevated stop request", true, kProcessStopRequest, true, true},
      {"service, limited installer", true, kProcessInstall, false, false},
      {"local, limited stop request", false, kProcessStopRequest, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    handler.reset();
    test::RecordingController fresh;
    handler = std::make_unique<SessionHandler>(c.service, config, lastConnections, fresh, Scaled());
    FakeProcess& p = Connect(c.type, 700, c.elevated);
    EXPECT_TRUE(p.WaitClosed());
    EXPECT_EQ(fresh.Has("stop"), c.stops);
    handler.reset();
  }
}

// A lost host side is started again; as the service only a process it started takes over.
TEST_F(SessionHandlerTest, LostHostSideIsStartedAgainAndReplaced) {
  SessionTimings timings = Scaled();
  timings.relaunchInterval = std::chrono::milliseconds(300);
  Start(true, timings);
  const uint64_t id = Incoming(22);
  FakeProcess& display = ConnectDisplay(id);
  FakeProcess& host = AcceptAndBindHost(id, display);
  host.Leave();
  ASSERT_TRUE(DispatchUntil([&] { return launcher.Count("--session") == 2; }));
  FakeProcess& stranger = Connect(kProcessHostSide, 4711, false);
  EXPECT_TRUE(stranger.WaitClosed());
  FakeProcess& replacement = ConnectStarted("--session", kProcessHostSide);
  EXPECT_TRUE(replacement.WaitForStatus(id, [](const SessionStatusRecord& s) { return s.endReason == 0; }))
      << replacement.Describe();
  EXPECT_TRUE(HasSession(id));
}

// The console session goes: a session accepted with administrator rights waits for a new
// host side, any other incoming session ends for missing rights.
TEST_F(SessionHandlerTest, LostSystemContext) {
  Start(false);
  const uint64_t admin = Incoming(23);
  FakeProcess& display = ConnectDisplay(admin);
  FakeProcess& adminHost = AcceptAndBindHost(admin, display, kCommandAcceptAsAdmin);
  const uint64_t plain = Incoming(24);
  ASSERT_TRUE(display.WaitForStatus(plain, [](const SessionStatusRecord& s) { return s.show == 1; }));
  FakeProcess& plainHost = AcceptAndBindHost(plain, display);
  handler->OnSystemContextLost();
  handler->Dispatch();
  EXPECT_TRUE(adminHost.WaitClosed());
  EXPECT_TRUE(plainHost.WaitForStatus(plain, [](const SessionStatusRecord& s) { return s.endReason == kCloseMissingRights; }));
  EXPECT_TRUE(DispatchUntil([&] { return !HasSession(plain); }));
  EXPECT_TRUE(HasSession(admin));
}

// In local mode, a host side started through the elevator has no known id: any elevated
// host side will do.
TEST_F(SessionHandlerTest, LocalElevationTakesAnyElevatedHostSide) {
  Start(false);
  const uint64_t id = Incoming(21);
  FakeProcess& display = ConnectDisplay(id);
  display.SendCommand(kCommandAcceptAsAdmin, id);
  ASSERT_TRUE(DispatchUntil([&] { return launcher.Count("--session_elevator") == 1; }));
  FakeProcess& host = Connect(kProcessHostSide, 9999, true);
  EXPECT_TRUE(host.WaitForStatus(id, [](const SessionStatusRecord& s) { return s.endReason == 0; }));
  EXPECT_TRUE(recorder.Has("accepted " + std::to_string(id) + " 21"));
}

}  // namespace
}  // namespace torvix

// The session handler listening as the Windows service does, with stand-in interactive
// processes (ChannelClient) connecting over the real local channel. The processes play a
// limited user's (Wine runs every process elevated). These tests use the channel's real
// object names, so they run alone in the prefix.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/ConfigFiles.h"
#include "core/ProcessFlags.h"
#include "core/win/ProcessUtils.h"
#include "net/win/SessionHandler.h"
#include "tests/net/win/HandlerFakes.h"
#include "tests/support/TestSupport.h"

namespace torvix {
namespace {

using test::ChildProcess;

class LimitedRights final : public IRightsCheck {
 public:
  bool IsProcessElevated() override { return false; }
  bool IsProcessElevatedById(DWORD) override { return false; }
};

bool HasLine(const std::string& path, const std::string& text) {
  std::istringstream in(test::ReadFileBytes(path));
  for (std::string line; std::getline(in, line);) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

template <typename Done>
bool WaitUntil(Done done, int timeoutMs = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    ::Sleep(10);
  }
  return true;
}

class ServiceWithProcesses : public ::testing::Test {
 protected:
  ServiceWithProcesses()
      : rights(limited),
        config(true, Seams("settings.conf")),
        lastConnections(Seams("last_connections.conf")),
        launcherScope(launcher) {
    launcher.start = [this](const std::string& arguments) { return Start(arguments); };
    handler = std::make_unique<SessionHandler>(true, config, lastConnections, recorder, Timings());
  }
  ~ServiceWithProcesses() override {
    running = false;
    if (watchdog.joinable()) watchdog.join();
    handler.reset();
    for (auto& p : processes) p->Wait(5000);
  }

  static SessionTimings Timings() {
    SessionTimings t;
    t.relaunchInterval = std::chrono::seconds(5);  // one display is enough
    t.channelWaitStep = std::chrono::milliseconds(20);
    return t;
  }
  ConfigSeams Seams(const std::string& name) {
    ConfigSeams seams;
    seams.filePath = dir.File(name);
    return seams;
  }

  // What the "started" program is: a stand-in of the process type the arguments name.
  uint32_t Start(const std::string& arguments) {
    std::vector<std::string> args;
    if (arguments == "--display") {
      args = {dir.File("display.txt"), "2", "answer:1", "hold"};
    } else if (arguments == "--session") {
      // A process of the same type that the service did not start comes first.
      Spawn({dir.File("impostor.txt"), "1", "hold"});
      args = {dir.File("host.txt"), "1", "--delay", "1500", "read"};
    } else {
      return 0;
    }
    return Spawn(args);
  }
  uint32_t Spawn(const std::vector<std::string>& args) {
    auto process = ChildProcess::Start(test::TestProgram("ChannelClient"), args);
    if (!process) return 0;
    const uint32_t id = process->Id();
    std::lock_guard<std::mutex> lock(mutex);
    processes.push_back(std::move(process));
    return id;
  }

  void RunWatchdog() {
    running = true;
    watchdog = std::thread([this] {
      while (running) {
        handler->Dispatch();
        ::Sleep(16);
      }
    });
  }

  test::ScratchDir dir;
  LimitedRights limited;
  ScopedRightsCheck rights;
  GlobalConfig config;
  LastConnectionsList lastConnections;
  test::RecordingController recorder;
  test::NumberingLauncher launcher;
  ScopedProcessLauncher launcherScope;
  ScopedMachineWideChannel channelScope{true};
  std::mutex mutex;
  std::vector<std::unique_ptr<ChildProcess>> processes;
  std::unique_ptr<SessionHandler> handler;
  std::atomic<bool> running{false};
  std::thread watchdog;
};

// The display the service started accepts; of two host sides the one the service did not
// start is turned away although it came first, and the started one takes the session.
TEST_F(ServiceWithProcesses, AcceptedSessionTakesOnlyTheStartedHostSide) {
  ASSERT_TRUE(handler->StartListening());
  RunWatchdog();
  IncomingSession incoming;
  incoming.displayName = "Partner";
  incoming.relay = {"127.0.0.1", "1"};
  incoming.token.fill(7);
  const uint64_t id = handler->AddIncomingSession(std::move(incoming));

  EXPECT_TRUE(WaitUntil([&] { return HasLine(dir.File("display.txt"), "answer 1 " + std::to_string(id) + " ok"); }))
      << test::ReadFileBytes(dir.File("display.txt"));
  EXPECT_TRUE(WaitUntil([&] { return HasLine(dir.File("impostor.txt"), "closed"); }))
      << test::ReadFileBytes(dir.File("impostor.txt"));
  EXPECT_TRUE(HasLine(dir.File("impostor.txt"), "connect 0"));
  EXPECT_TRUE(WaitUntil([&] { return recorder.Has("accepted " + std::to_string(id) + " 7"); }));
  EXPECT_TRUE(WaitUntil([&] { return HasLine(dir.File("host.txt"), "recv 4"); }))
      << test::ReadFileBytes(dir.File("host.txt"));
}

// A stop request from a limited user's process does not stop the service.
TEST_F(ServiceWithProcesses, LimitedStopRequestIsTurnedAway) {
  ASSERT_TRUE(handler->StartListening());
  RunWatchdog();
  const uint32_t stopper = Spawn({dir.File("stop.txt"), "8", "hold"});
  ASSERT_NE(stopper, 0u);
  EXPECT_TRUE(WaitUntil([&] { return HasLine(dir.File("stop.txt"), "closed"); }))
      << test::ReadFileBytes(dir.File("stop.txt"));
  EXPECT_TRUE(HasLine(dir.File("stop.txt"), "connect 0"));
  EXPECT_FALSE(recorder.Has("stop"));
}

}  // namespace
}  // namespace torvix

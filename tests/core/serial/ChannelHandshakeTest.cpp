// The local channel between real processes: the stand-in background process (ChannelService)
// and stand-in interactive processes (ChannelClient). These tests use the channel's real
// object names, so they run alone in the prefix.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/ProcessFlags.h"
#include "core/win/ServiceChannel.h"
#include "core/win/WinHandle.h"
#include "core/win/WinText.h"
#include "tests/support/TestSupport.h"

namespace torvix {
namespace {

using test::ChildProcess;
using test::ScratchDir;

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> out;
  std::istringstream in(test::ReadFileBytes(path));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

bool HasLine(const std::string& path, const std::string& text) {
  for (const std::string& line : Lines(path)) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

bool WaitForLine(const std::string& path, const std::string& text, DWORD timeoutMs = 10000) {
  const ULONGLONG start = ::GetTickCount64();
  while (!HasLine(path, text)) {
    if (::GetTickCount64() - start > timeoutMs) return false;
    ::Sleep(10);
  }
  return true;
}

class StandInService {
 public:
  StandInService(const ScratchDir& dir, std::vector<std::string> options, const std::string& name = "service")
      : out_(dir.File(name + ".txt")) {
    options.insert(options.begin(), out_);
    process_ = ChildProcess::Start(test::TestProgram("ChannelService"), options);
  }
  ~StandInService() {
    if (process_) process_->Kill();
  }
  bool Listening() { return process_ && WaitForLine(out_, "listen "); }
  const std::string& Out() const { return out_; }
  uint32_t Id() const { return process_->Id(); }

 private:
  std::string out_;
  std::unique_ptr<ChildProcess> process_;
};

struct Client {
  std::string out;
  std::unique_ptr<ChildProcess> process;
};

Client StartClient(const ScratchDir& dir, const std::string& name, std::vector<std::string> args) {
  Client c{dir.File(name + ".txt"), nullptr};
  args.insert(args.begin(), c.out);
  c.process = ChildProcess::Start(test::TestProgram("ChannelClient"), args);
  return c;
}

std::string Accepted(uint32_t type, uint32_t pid) {
  return "accepted type=" + std::to_string(type) + " pid=" + std::to_string(pid) + " ";
}

class ChannelHandshake : public ::testing::TestWithParam<bool> {};

// Every process type at once, as the default start does with "--app" and "--tray" back to
// back, in both kinds of background process: they queue on the request mutex and all get in.
TEST_P(ChannelHandshake, EveryProcessTypeConnectsAtOnce) {
  ScratchDir dir;
  StandInService service(dir, GetParam() ? std::vector<std::string>{"--global"} : std::vector<std::string>{});
  ASSERT_TRUE(service.Listening());
  ASSERT_TRUE(HasLine(service.Out(), "listen 1"));
  std::vector<Client> clients;
  for (uint32_t type = 0; type <= 10; ++type) {
    clients.push_back(StartClient(dir, "client" + std::to_string(type), {std::to_string(type), "send:9", "hold"}));
    ASSERT_NE(clients.back().process, nullptr);
  }
  for (uint32_t type = 0; type <= 10; ++type) {
    Client& c = clients[type];
    SCOPED_TRACE("type " + std::to_string(type));
    EXPECT_EQ(c.process->Wait(20000), 0) << test::ReadFileBytes(c.out) << test::ReadFileBytes(c.out + ".log");
    EXPECT_TRUE(HasLine(c.out, "connect 0"));
    EXPECT_TRUE(HasLine(c.out, "send 9 0"));
    EXPECT_TRUE(HasLine(service.Out(), Accepted(type, c.process->Id()) + "session="));
    EXPECT_TRUE(WaitForLine(service.Out(), "gone pid=" + std::to_string(c.process->Id())));
  }
  // Wine runs every process elevated, and each client named its own id.
  for (const std::string& line : Lines(service.Out())) {
    if (line.rfind("accepted", 0) == 0) {
      EXPECT_NE(line.find("elevated=1"), std::string::npos) << line;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(LocalAndGlobal, ChannelHandshake, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Global" : "Local"; });

TEST(ChannelHandshakeRules, VersionRule) {
  struct Case {
    const char* name;
    const char* version;
    uint32_t type;
    int connectResult;
    bool accepted;
    const char* launched;
  };
  const Case cases[] = {
      {"older tray: replaced, never answered", "3.0", 7, 1, false, "launched --tray"},
      {"newer main window: refused", "3.2", 0, 2, false, nullptr},
      {"newer tray: connects", "3.2", 7, 0, true, nullptr},
      {"same version main window: connects", "3.1", 0, 0, true, nullptr},
  };
  ScratchDir dir;
  const std::string launchLog = dir.File("launches.txt");
  ::SetEnvironmentVariableW(L"TORVIX_TEST_LAUNCH_LOG", Utf8ToWideString(launchLog).c_str());
  StandInService service(dir, {});
  ASSERT_TRUE(service.Listening());
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client = StartClient(dir, "v" + std::to_string(n++), {std::to_string(c.type), "--version", c.version, "send:9"});
    const int code = client.process->Wait(20000);
    EXPECT_EQ(code, c.connectResult);
    EXPECT_TRUE(HasLine(client.out, "connect " + std::to_string(c.connectResult)));
    if (c.connectResult == 2) {
      EXPECT_TRUE(HasLine(client.out + ".log", "KVT failed: Backend is newer version"));
    }
    if (c.accepted) {
      EXPECT_TRUE(WaitForLine(service.Out(), "gone pid=" + std::to_string(client.process->Id())));
    }
    EXPECT_EQ(HasLine(service.Out(), Accepted(c.type, client.process->Id())), c.accepted);
    if (c.launched != nullptr) {
      EXPECT_TRUE(WaitForLine(launchLog, c.launched));
      EXPECT_TRUE(HasLine(service.Out() + ".log", "Applications version is lower"));
    }
  }
  EXPECT_TRUE(HasLine(service.Out() + ".log", "Application with newer version connected"));
  ::SetEnvironmentVariableW(L"TORVIX_TEST_LAUNCH_LOG", nullptr);
}

// Data records up to the mailbox size pass both ways; one byte more is refused by the
// writer. A record of a kind the reader does not know is acknowledged like any other.
TEST(ChannelHandshakeRules, RecordsOverTheConnection) {
  ScratchDir dir;
  StandInService service(dir, {"--greet"});
  ASSERT_TRUE(service.Listening());
  Client client = StartClient(dir, "data", {"0", "expect:99", "expect:2", "data:1000038", "expect:3", "data:1000039",
                                            "data:0", "expect:3", "send:9"});
  EXPECT_EQ(client.process->Wait(20000), 0) << test::ReadFileBytes(client.out);
  const std::vector<std::string> expected = {"connect 0",    "recv 99 0",          "recv 2 0",
                                             "data 1000038 ok", "recv 3 1000038", "data 1000039 refused",
                                             "data 0 ok",    "recv 3 0",           "send 9 0",
                                             "done"};
  EXPECT_EQ(Lines(client.out), expected);
  const std::string pid = std::to_string(client.process->Id());
  EXPECT_TRUE(HasLine(service.Out(), "recv pid=" + pid + " kind=3 size=1000038"));
}

TEST(ChannelHandshakeRules, NoBackgroundProcess) {
  ScratchDir dir;
  Client client = StartClient(dir, "alone", {"0"});
  EXPECT_EQ(client.process->Wait(20000), 1);
  EXPECT_TRUE(HasLine(client.out + ".log", "KVT failed: Could not find service"));
}

TEST(ChannelHandshakeRules, SecondBackgroundProcessStops) {
  ScratchDir dir;
  StandInService first(dir, {});
  ASSERT_TRUE(first.Listening());
  StandInService second(dir, {}, "second");
  ASSERT_TRUE(second.Listening());
  EXPECT_TRUE(HasLine(second.Out(), "listen 0"));
  EXPECT_TRUE(HasLine(second.Out() + ".log", "KVT failed: Server is already running"));
}

// A requester killed after it asked (its thread ends holding the request mutex, which
// abandons it like a killed process) delays the next one but does not break it.
TEST(ChannelHandshakeRules, RequesterKilledMidHandshake) {
  ScratchDir dir;
  StandInService service(dir, {});
  ASSERT_TRUE(service.Listening());
  for (bool resetAnswer : {false, true}) {
    SCOPED_TRACE(resetAnswer ? "died after taking the answer" : "died before the answer");
    HANDLE queue = nullptr;
    std::thread([resetAnswer, &queue] {
      queue = ::OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, L"TorvixKVTMtx");
      ASSERT_NE(queue, nullptr);
      ASSERT_EQ(::WaitForSingleObject(queue, 10000) & ~WAIT_ABANDONED, WAIT_OBJECT_0);
      UniqueHandle request(::OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, L"TorvixKVTEv"));
      UniqueHandle answer(::OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, L"TorvixKVTEvR"));
      ::SetEvent(request.Get());
      if (resetAnswer) {
        ::WaitForSingleObject(answer.Get(), 2000);
        ::ResetEvent(answer.Get());
      }
      // ends holding `queue`
    }).join();
    UniqueHandle abandoned(queue);
    Client client = StartClient(dir, resetAnswer ? "after1" : "after0", {"7", "send:9"});
    EXPECT_EQ(client.process->Wait(20000), 0) << test::ReadFileBytes(client.out + ".log");
    EXPECT_TRUE(HasLine(service.Out(), Accepted(7, client.process->Id())));
  }
}

// The elevated flag is the rights check's answer for the connecting process.
TEST(ChannelHandshakeRules, ElevationComesFromTheRightsCheck) {
  for (bool limited : {false, true}) {
    SCOPED_TRACE(limited ? "limited" : "elevated");
    ScratchDir dir;
    StandInService service(dir, limited ? std::vector<std::string>{"--global", "--limited"}
                                         : std::vector<std::string>{"--global"});
    ASSERT_TRUE(service.Listening());
    Client client = StartClient(dir, "rights", {"5", "send:9"});
    EXPECT_EQ(client.process->Wait(20000), 0);
    EXPECT_TRUE(HasLine(service.Out(), Accepted(5, client.process->Id()) + "session="));
    EXPECT_EQ(HasLine(service.Out(), std::string("elevated=") + (limited ? "0" : "1")), true);
  }
}

// Clients of other versions mark the shared hello mailboxes closed when they let go of
// them, possibly after the background process has finished with them. The next handshake
// must not trip over that mark.
TEST(ChannelHandshakeRules, HelloMailboxesLeftClosedByAnotherClient) {
  ScratchDir dir;
  StandInService service(dir, {});
  ASSERT_TRUE(service.Listening());
  for (const wchar_t* name : {L"TorvixKVTTSPipe", L"TorvixKVTFSPipe"}) {
    ServiceChannel hello;
    ASSERT_TRUE(hello.Open(name, 1024));
    hello.SignalClosed();
    hello.CloseQuietly();
  }
  Client client = StartClient(dir, "next", {"7", "send:9"});
  EXPECT_EQ(client.process->Wait(20000), 0) << test::ReadFileBytes(client.out + ".log");
  EXPECT_TRUE(HasLine(service.Out(), Accepted(7, client.process->Id())));
}

// A process that names another process's id in its hello (here: the background process's
// own, which runs elevated) and makes that id's alive mutex itself gets a channel, but the
// named process's elevation is not lent to it. Its mutex carries an owner of its own,
// standing in for the unprivileged user that a real impostor would be.
TEST(ChannelHandshakeRules, BorrowedProcessIdGetsNoElevation) {
  ScratchDir dir;
  StandInService service(dir, {"--global"});
  ASSERT_TRUE(service.Listening());
  const uint32_t victim = service.Id();
  ScopedMachineWideChannel machineWide(true);

  UniqueHandle queue(::OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, ChannelObjectName(L"TorvixKVTMtx").c_str()));
  ASSERT_TRUE(queue);
  ASSERT_EQ(::WaitForSingleObject(queue.Get(), 10000), WAIT_OBJECT_0);
  UniqueHandle request(::OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, ChannelObjectName(L"TorvixKVTEv").c_str()));
  UniqueHandle answer(::OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, ChannelObjectName(L"TorvixKVTEvR").c_str()));
  ASSERT_TRUE(request && answer);
  ::SetEvent(request.Get());
  ASSERT_EQ(::WaitForSingleObject(answer.Get(), 2000), WAIT_OBJECT_0);
  ::ResetEvent(answer.Get());
  ServiceChannel toService;
  ServiceChannel fromService;
  ASSERT_TRUE(toService.Open(ChannelObjectName(L"TorvixKVTTSPipe"), 1024));
  ASSERT_TRUE(fromService.Open(ChannelObjectName(L"TorvixKVTFSPipe"), 1024));

  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:LSD:(A;;GA;;;WD)", SDDL_REVISION_1,
                                                                      &descriptor, nullptr));
  UniqueLocalMemory descriptorOwner(descriptor);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  UniqueHandle alive(::CreateMutexW(&attributes, TRUE, ChannelObjectName(L"KVTM%u", victim).c_str()));
  ASSERT_TRUE(alive);

  HelloRecord hello;
  hello.processId = victim;
  hello.processType = kProcessStopRequest;
  hello.version = kChannelVersion;
  ASSERT_EQ(toService.Write(&hello, sizeof hello), kChannelDone);
  HelloRecord reply;
  ASSERT_EQ(fromService.ReadHello(reply), kChannelDone);
  EXPECT_EQ(reply.rejectFlag, 0);
  ::SetEvent(request.Get());
  EXPECT_EQ(::WaitForSingleObject(answer.Get(), 2000), WAIT_OBJECT_0);
  ::ResetEvent(answer.Get());
  toService.CloseQuietly();
  fromService.CloseQuietly();
  ::ReleaseMutex(queue.Get());

  EXPECT_TRUE(WaitForLine(service.Out(), Accepted(kProcessStopRequest, victim) + "session=0 elevated=0"))
      << test::ReadFileBytes(service.Out());
  EXPECT_TRUE(HasLine(service.Out() + ".log", "claims an id that is not its own"));
}

}  // namespace
}  // namespace torvix

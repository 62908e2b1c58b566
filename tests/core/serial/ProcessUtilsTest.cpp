// These tests start, find and terminate processes and services of the whole prefix (one
// ends every process named like the program), so they never run beside other tests.
#include "core/win/ProcessUtils.h"

#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "core/win/WinHandle.h"
#include "core/win/WinText.h"
#include "tests/support/TestSupport.h"

namespace torvix {
namespace {

using namespace std::chrono_literals;

// The helper writes its process id and arguments into the file named by its first argument. Tests
// that pass "forever" have to end it themselves.
std::wstring Marker() { return Utf8ToWideString(test::TestProgram("MarkerProcess")); }

// Services, registry keys and image names are shared by the whole prefix; the random number keeps
// a run clear of what an earlier one left there.
std::string Unique(const char* prefix) { return prefix + std::to_string(std::random_device{}()); }

// The marker file's content ("<pid> <args>") once the child wrote it; empty on time-out.
std::string WaitForMarker(const std::string& path, std::chrono::milliseconds limit = 15s) {
  // The child writes whenever it gets to run, so the file is polled, and a file not yet there has
  // to read as empty. The steady clock keeps the limit right even if the system time is changed.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    const std::string text = test::ReadFileBytes(path);
    if (!text.empty()) return text;
    std::this_thread::sleep_for(20ms);
  }
  return {};
}

// Conversion stops at the blank after the number, so "1234 C:\x" gives 1234. Text without a
// leading number, such as the empty result of a time-out, makes stoul throw.
DWORD PidOf(const std::string& markerText) { return static_cast<DWORD>(std::stoul(markerText)); }

// A process that is already gone cannot be opened, and that counts as done. TerminateProcess
// returns before the process has ended, hence the wait: later checks rely on the exit.
void EndProcess(DWORD pid) {
  UniqueHandle p(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
  if (!p) return;
  ::TerminateProcess(p.Get(), 0);
  ::WaitForSingleObject(p.Get(), 5000);
}

TEST(Launch, PlainAndElevatedShellLaunchStartTheProgram) {
  for (bool elevate : {false, true}) {
    test::ScratchDir scratch;
    const std::string marker = scratch.File("started.txt");
    DWORD processId = 0;
    // The path is quoted because it travels in a command line, where a blank would split it. The
    // helper writes its arguments without quotes, so the text searched for below has none.
    ASSERT_TRUE(ShellLaunchProgram(Marker(), elevate, "\"" + marker + "\" plain", &processId));
    const std::string text = WaitForMarker(marker);
    EXPECT_NE(text.find(marker + " plain"), std::string::npos) << text;
    EXPECT_EQ(processId, PidOf(text));  // the id of the process that was started
  }
}

TEST(Launch, RunAndWaitGivesUpAtItsLimitAndKeepsLongCommandLines) {
  test::ScratchDir scratch;
  // A path far beyond 260 characters: a truncated command line would name another file.
  const std::string folder = scratch.File(std::string(120, 'a'));
  ::CreateDirectoryW(Utf8ToWideString(folder).c_str(), nullptr);
  // Folder and file name alone come to 120 + 1 + 154 characters, yet each part stays within the
  // limit of 255 for a single name. The prefix lets the child's file call go beyond MAX_PATH.
  const std::string marker = "\\\\?\\" + folder + "\\" + std::string(150, 'b') + ".txt";
  const auto start = std::chrono::steady_clock::now();
  // The child does not end by itself, so the call can return within the 5 seconds checked below
  // only by giving up after its 300 ms.
  RunProgramAndWait(Marker(), "\"" + marker + "\" forever", 300);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  const std::string text = WaitForMarker(marker);
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.find(marker + " forever"), std::string::npos);
  EndProcess(PidOf(text));
}

TEST(Launch, ConsoleSessionLaunchWithOwnToken) {
  test::ScratchDir scratch;
  const std::string marker = scratch.File("console.txt");
  uint32_t processId = 0;
  ASSERT_TRUE(SystemProcessLauncher().LaunchInConsoleSessionWithId(true, Marker(), "\"" + marker + "\" x", processId));
  const std::string text = WaitForMarker(marker);
  EXPECT_FALSE(text.empty());
  // The child wrote its own id, so the id of some process in between would not pass.
  EXPECT_EQ(processId, PidOf(text));
}

TEST(Launch, TokenOfAnotherProcessStartsAChildFoundBySessionAndName) {
  test::ScratchDir scratch;
  const std::string first = scratch.File("first.txt");
  auto holder = test::ChildProcess::Start(test::TestProgram("MarkerProcess"), {first, "forever"});
  ASSERT_TRUE(holder);
  // Once the marker exists the child is running its own code, so the lookup by name and the
  // opening of its token cannot come too early.
  ASSERT_FALSE(WaitForMarker(first).empty());
  DWORD session = 0;
  ASSERT_TRUE(::ProcessIdToSessionId(holder->Id(), &session));
  // The name is written in another case than the program's, so the lookup has to ignore case. No
  // match gives 0, which is no usable process id.
  EXPECT_EQ(FindProcessInSession(L"markerprocess.EXE", session), holder->Id());
  EXPECT_EQ(FindProcessInSession(L"NoSuchImage.exe", session), 0u);

  UniqueHandle process(::OpenProcess(MAXIMUM_ALLOWED, FALSE, holder->Id()));
  UniqueHandle token;
  // The holder has to be alive up to here; the opened token then stays valid through its own
  // handle.
  ASSERT_TRUE(::OpenProcessToken(process.Get(), TOKEN_ALL_ACCESS, token.Put()));
  const std::string second = scratch.File("second.txt");
  // This is the desktop the user sees; windows of a child started on another one would stay out of
  // sight.
  EXPECT_TRUE(LaunchWithToken(token.Get(), session, Marker(), "\"" + second + "\"", L"Winsta0\\Default",
                              CREATE_NEW_CONSOLE | NORMAL_PRIORITY_CLASS, true, true));
  EXPECT_FALSE(WaitForMarker(second).empty());
  holder->Kill();
}

// A launch that asks for no elevation gives the child no administrator rights even from an
// elevated process (Wine runs every process elevated, as Windows does a program an
// administrator started elevated); the background process binds a session accepted without
// them only to such a child.
TEST(Rights, LaunchWithoutElevationFromAnElevatedProcessStartsALimitedChild) {
  // The rest depends on this: a limited child of a limited process would prove nothing.
  ASSERT_TRUE(IsProcessElevated());
  test::ScratchDir scratch;
  // This child is started the plain way and keeps the parent's rights. It is the counterpart to
  // the limited one: as the check by id says true here, its false further down means something.
  auto elevated = test::ChildProcess::Start(test::TestProgram("MarkerProcess"), {scratch.File("e.txt"), "forever"});
  ASSERT_TRUE(elevated);
  EXPECT_TRUE(IsProcessElevatedById(elevated->Id()));

  // The blank in the name makes lost quotes show up, since the marker would then be written under
  // another name.
  const std::string marker = scratch.File("limited child.txt");
  DWORD processId = 0;
  ASSERT_TRUE(LaunchProgramWithoutElevation(Marker(), "\"" + marker + "\" forever", &processId));
  const std::string text = WaitForMarker(marker);
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.find(marker + " forever"), std::string::npos) << text;  // the whole command line
  EXPECT_EQ(processId, PidOf(text));
  EXPECT_FALSE(IsProcessElevatedById(processId));

  EndProcess(processId);
  elevated->Kill();
  // Gone and never-existing processes cannot be opened: not elevated.
  EXPECT_FALSE(IsProcessElevatedById(processId));
  EXPECT_FALSE(IsProcessElevatedById(0xFFFFFFF0u));
}

TEST(Rights, InteractiveUserIsTheProcessUser) {
  // A user name has at most 256 characters, plus the terminator. The length is the capacity on
  // entry and is overwritten by the call.
  wchar_t name[257];
  DWORD length = 257;
  ASSERT_TRUE(::GetUserNameW(name, &length));
  EXPECT_EQ(GetInteractiveUserName(), WideToUtf8String(name));
  EXPECT_FALSE(GetInteractiveUserName().empty());
}

TEST(Rights, SeamsReplaceAndRestore) {
  struct Limited final : IRightsCheck {
    bool IsProcessElevated() override { return false; }
    bool IsProcessElevatedById(DWORD) override { return false; }
  } limited;
  {
    ScopedRightsCheck scoped(limited);
    EXPECT_FALSE(IsProcessElevated());
  }
  EXPECT_TRUE(IsProcessElevated());
}

// ---- services, against Wine's service manager ----

SERVICE_FAILURE_ACTIONSW recordedActions{};
// The steps are copied because lpsaActions points into memory of whoever called the writer, which
// may be gone when the test looks. For the same reason the pointer inside recordedActions must not
// be followed later.
std::vector<SC_ACTION> recordedSteps;
int recordedCalls = 0;

// Notes what was asked for and then passes it to WriteFailureActions, so the installation goes on
// with the real outcome. The count adds up over calls; the test sets it to 0 before each
// installation.
bool RecordFailureActions(SC_HANDLE service, SERVICE_FAILURE_ACTIONSW& actions) {
  ++recordedCalls;
  recordedActions = actions;
  recordedSteps.assign(actions.lpsaActions, actions.lpsaActions + actions.cActions);
  return WriteFailureActions(service, actions);
}

// A service changes state in its own time, so this asks up to 200 times, 50 ms apart, about 10
// seconds. After a time-out it returns the last state seen, which then fails the caller's
// comparison; 0, no valid state, means the query itself failed.
DWORD WaitForState(SC_HANDLE service, DWORD wanted) {
  SERVICE_STATUS status{};
  for (int i = 0; i < 200; ++i) {
    if (!::QueryServiceStatus(service, &status)) return 0;
    if (status.dwCurrentState == wanted) break;
    ::Sleep(50);
  }
  return status.dwCurrentState;
}

// One service goes through its whole life, and each stage needs the state the one before left:
// installed and running, stopped, installed again while present, started, stopped, deleted.
TEST(Services, InstallReadBackStartStopDelete) {
  const std::string name = Unique("TorvixTestService");
  const std::wstring wname = Utf8ToWideString(name);
  const std::wstring stub = Utf8ToWideString(test::TestProgram("ServiceStub"));
  recordedCalls = 0;
  const FailureActionsWriter previous = SetFailureActionsWriter(&RecordFailureActions);
  ASSERT_TRUE(InstallService(wname.c_str(), stub, name, true, true));
  SetFailureActionsWriter(previous);

  EXPECT_TRUE(ServiceExists(wname.c_str()));
  ASSERT_EQ(recordedCalls, 1);
  // The reset period is in seconds, the delays are in milliseconds: the failure count starts
  // afresh after two hours without a failure. As the last step also applies to further failures,
  // the service is restarted twice, 5 seconds after each failure, and then left alone.
  EXPECT_EQ(recordedActions.dwResetPeriod, 7200u);
  EXPECT_EQ(recordedActions.lpRebootMsg, nullptr);
  EXPECT_EQ(recordedActions.lpCommand, nullptr);
  // Stops the test on a wrong size, since the indexes below would otherwise read past the end.
  ASSERT_EQ(recordedSteps.size(), 3u);
  EXPECT_EQ(recordedSteps[0].Type, SC_ACTION_RESTART);
  EXPECT_EQ(recordedSteps[0].Delay, 5000u);
  EXPECT_EQ(recordedSteps[1].Type, SC_ACTION_RESTART);
  EXPECT_EQ(recordedSteps[1].Delay, 5000u);
  EXPECT_EQ(recordedSteps[2].Type, SC_ACTION_NONE);

  UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  ASSERT_TRUE(manager);
  UniqueServiceHandle service(::OpenServiceW(manager.Get(), wname.c_str(), SERVICE_ALL_ACCESS));
  ASSERT_TRUE(service);
  // The strings that the configuration points to lie in this same buffer behind the structure, so
  // it must live as long as they are read.
  std::vector<BYTE> buffer(8192);
  DWORD needed = 0;
  ASSERT_TRUE(::QueryServiceConfigW(service.Get(), reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data()),
                                    static_cast<DWORD>(buffer.size()), &needed));
  const auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  // The mask leaves out further type bits that may be set beside this one.
  EXPECT_EQ(config->dwServiceType & SERVICE_WIN32_OWN_PROCESS, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_AUTO_START));
  EXPECT_EQ(config->dwErrorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
  // The quotes keep a blank in the path from splitting it, and the service name follows as the
  // program's argument.
  EXPECT_EQ(std::wstring(config->lpBinaryPathName), L"\"" + stub + L"\" " + wname);
  EXPECT_EQ(std::wstring(config->lpDisplayName), wname);
  EXPECT_TRUE(config->lpServiceStartName == nullptr || std::wstring(config->lpServiceStartName) == L"LocalSystem");

  // The test has made no start call so far, so the installation itself must have started the
  // service.
  EXPECT_EQ(WaitForState(service.Get(), SERVICE_RUNNING), static_cast<DWORD>(SERVICE_RUNNING));
  SERVICE_STATUS status{};
  ASSERT_TRUE(::ControlService(service.Get(), SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(WaitForState(service.Get(), SERVICE_STOPPED), static_cast<DWORD>(SERVICE_STOPPED));

  // Installing again opens the existing service; CreateAndStartService starts it.
  recordedCalls = 0;
  SetFailureActionsWriter(&RecordFailureActions);
  EXPECT_TRUE(InstallService(wname.c_str(), stub, name, false, false));
  SetFailureActionsWriter(nullptr);
  // With both flags false the existing service is left as it was: no failure actions are written
  // and, as the next check shows, it is not started.
  EXPECT_EQ(recordedCalls, 0);
  EXPECT_EQ(WaitForState(service.Get(), SERVICE_STOPPED), static_cast<DWORD>(SERVICE_STOPPED));
  CreateAndStartService(wname.c_str(), "ignored, the service exists");
  EXPECT_EQ(WaitForState(service.Get(), SERVICE_RUNNING), static_cast<DWORD>(SERVICE_RUNNING));
  ::ControlService(service.Get(), SERVICE_CONTROL_STOP, &status);
  // A running service would merely be marked for deletion and stay until it stops.
  WaitForState(service.Get(), SERVICE_STOPPED);

  EXPECT_TRUE(::DeleteService(service.Get()));
  // While this handle is open the service can still be found, and the loop below would run to its
  // limit.
  service.Reset();
  // The service manager deletes a service once its last handle is closed, asynchronously.
  bool gone = false;
  // The condition sets the flag before it looks at the time, so a last check follows the last
  // sleep.
  for (int waited = 0; !(gone = !ServiceExists(wname.c_str())) && waited < test::kWaitMs; waited += 50) ::Sleep(50);
  EXPECT_TRUE(gone);
}

// ---- files, shortcuts, registry, other processes ----

TEST(Files, FolderProbeLeavesNothingBehind) {
  test::ScratchDir scratch;
  EXPECT_TRUE(IsFolderWritable(Utf8ToWideString(scratch.Path())));
  WIN32_FIND_DATAW data{};
  // The pattern catches a left-over probe by its extension, whatever its name. No match gives
  // INVALID_HANDLE_VALUE, not null.
  HANDLE find = ::FindFirstFileW(Utf8ToWideString(scratch.File("*.tmp")).c_str(), &data);
  EXPECT_EQ(find, INVALID_HANDLE_VALUE) << "probe file left behind";
  if (find != INVALID_HANDLE_VALUE) ::FindClose(find);
  EXPECT_FALSE(IsFolderWritable(Utf8ToWideString(scratch.File("missing"))));
}

TEST(Processes, TerminatesMatchingProcessesAlsoThoseStartedMeanwhile) {
  test::ScratchDir scratch;
  // Processes are picked by image name, so the copy gets one that no other helper shares;
  // otherwise the sweep would end those as well.
  const std::string victimName = Unique("Victim");
  const std::string victim = scratch.File(victimName + ".exe");
  ASSERT_TRUE(::CopyFileW(Marker().c_str(), Utf8ToWideString(victim).c_str(), FALSE));
  auto early = test::ChildProcess::Start(victim, {scratch.File("early.txt"), "forever"});
  ASSERT_TRUE(early);
  ASSERT_FALSE(WaitForMarker(scratch.File("early.txt")).empty());
  // The second copy starts once the first sweep has ended the first one, so it is surely one
  // started meanwhile; the window leaves a loaded machine seconds to start it.
  std::unique_ptr<test::ChildProcess> late;
  std::thread starter([&] {
    // The sweep ends its victims with exit code 1. On any other result the second copy is not
    // started, the pointer stays null and the assertion after the join fails.
    if (early->Wait(test::kWaitMs) == 1) late = test::ChildProcess::Start(victim, {scratch.File("late.txt"), "forever"});
  });
  TerminateOtherProcessesNamedLike(Utf8ToWideString(victimName), 6000);
  // The starter thread writes the pointer, so it may be read only after this join.
  starter.join();
  ASSERT_TRUE(late);
  EXPECT_EQ(late->Wait(test::kWaitMs), 1);
}

TEST(Shortcuts, LinkCarriesTargetDescriptionAndArguments) {
  test::ScratchDir scratch;
  const std::string target = test::TestProgram("MarkerProcess");
  const struct {
    const char* arguments;
    const wchar_t* expected;
  } cases[] = {{"--tray", L"--tray"}, {nullptr, L""}};
  ::CoInitialize(nullptr);
  for (const auto& c : cases) {
    const std::string link = scratch.File(Unique("link") + ".lnk");
    ASSERT_EQ(CreateShortcut(target, link, c.arguments), S_OK);
    // Both interface pointers live inside the loop, so they are released before COM is shut down
    // at the end.
    ComPtr<IShellLinkW> shell;
    ASSERT_EQ(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, shell.PutVoid()), S_OK);
    ComPtr<IPersistFile> file;
    ASSERT_EQ(shell.As(file), S_OK);
    ASSERT_EQ(file->Load(Utf8ToWideString(link).c_str(), STGM_READ), S_OK);
    wchar_t text[MAX_PATH] = {};
    shell->GetPath(text, MAX_PATH, nullptr, 0);
    // Windows paths do not depend on case, and the shell may return this one spelt differently.
    EXPECT_EQ(lstrcmpiW(text, Utf8ToWideString(target).c_str()), 0) << WideToUtf8String(text);
    shell->GetDescription(text, MAX_PATH);
    EXPECT_STREQ(text, L"Torvix");
    shell->GetArguments(text, MAX_PATH);
    EXPECT_STREQ(text, c.expected);
  }
  ::CoUninitialize();
}

TEST(Registry, DeletesWholeTreesAndTreatsMissingKeysAsDeleted) {
  const std::wstring root = L"Software\\" + Utf8ToWideString(Unique("TorvixTestKey"));
  // Creating a key also creates its missing parents, so three calls give a tree of six keys with
  // branches on two levels. The plain system call refuses a key that has subkeys, so only a delete
  // that works from the leaves up can pass.
  for (const wchar_t* sub : {L"\\a\\b\\c", L"\\a\\d", L"\\e"}) {
    UniqueRegKey key;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, (root + sub).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                key.Put(), nullptr),
              ERROR_SUCCESS);
    const DWORD value = 7;
    ::RegSetValueExW(key.Get(), L"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  }
  EXPECT_TRUE(DeleteRegistryKey(root));
  UniqueRegKey gone;
  EXPECT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, root.c_str(), 0, KEY_READ, gone.Put()), ERROR_FILE_NOT_FOUND);
  // The tree is already gone, so this checks that a missing key counts as success and a cleanup
  // can be repeated.
  EXPECT_TRUE(DeleteRegistryTree(root));
}

}  // namespace
}  // namespace torvix

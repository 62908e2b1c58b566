// The update client's steps in this test's prefix: the download from the fake web server over
// real TLS on 127.0.0.1 (also through tests/fakes/proxy.py), the install of executables that
// osslsigncode signed at test time, the start of the updater copy with a recording launcher,
// and the cleanup after an update.
#include "maintenance/win/UpdateClient.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/win/WinHandle.h"
#include "core/win/WinText.h"
#include "maintenance/UpdateArguments.h"
#include "tests/maintenance/win/SignedFixtures.h"
#include "tests/net/win/FakeWebServerProcess.h"
#include "tests/net/win/NetFakes.h"
#include "tests/support/RecordingLauncher.h"
#include "tests/support/TestSupport.h"

namespace torvix {
namespace {

// Sets the settings path alone and leaves the other seams at their defaults; callers pass a file
// in their scratch folder, so a test's record has a settings file of its own.
ConfigSeams FileSeams(const std::string& path) {
  ConfigSeams seams;
  seams.filePath = path;
  return seams;
}

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using test::ReadFileBytes;
using test::WriteFileBytes;

std::wstring Wide(const std::string& text) { return Utf8ToWideString(text); }
// Also true for a folder. Any failure to read the attributes counts as absent, not just a missing
// file.
bool Exists(const std::string& path) { return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Files left in `folder` whose names start with `prefix`.
int CountFiles(const std::string& folder, const std::string& prefix) {
  WIN32_FIND_DATAA found;
  HANDLE search = ::FindFirstFileA((folder + "\\" + prefix + "*").c_str(), &found);
  // No match ends here, and so does a folder that cannot be searched: both give 0.
  if (search == INVALID_HANDLE_VALUE) return 0;
  int count = 0;
  // FindFirstFileA has already delivered the first match, so the count goes up before the next one
  // is asked for.
  do {
    ++count;
  } while (::FindNextFileA(search, &found));
  ::FindClose(search);
  return count;
}

// The static runs the fixture maker at the first call and keeps its result for the rest of the
// process. A failed run is kept as well: ready stays false and the later tests of UpdateInstall
// stop in SetUp without another wait.
const test::SignedFixtureFiles& Fixtures() {
  static const test::SignedFixtureFiles files =
      test::MakeSignedFixtures("small", test::TestProgram("AddRootCertificate"));
  return files;
}

// Shortened so that the waiting cases end soon; their ratio is the product's.
DownloadTimings TestTimings() {
  // The values depend on the cases in AnswersOfTheServer. The silence limit must stay above the
  // 200 ms steps of the dripping answer, so that this case is ended by the limit on the whole. The
  // set-up limit of 10 s lies above that test's bound of 8 s, so a case that ended only through it
  // would fail there.
  DownloadTimings t;
  t.setup = milliseconds(10000);
  t.silence = milliseconds(1000);
  t.whole = milliseconds(3000);
  return t;
}

// The bytes the fake server is expected to send for "pattern": n. Position i holds letter (i * 7)
// % 26, so the text starts a, h, o, v, c (4 * 7 = 28, 28 % 26 = 2). As 7 and 26 share no factor,
// 26 neighbouring positions hold 26 different letters, and a piece lost or swapped shows up unless
// it moved by a multiple of 26.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7) % 26);
  return s;
}

// ---- the download ----

class UpdateDownload : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so a missing certificate or server is
  // reported as such and not as a failed download.
  void SetUp() override {
    ASSERT_TRUE(test::TestPki().ready);
    ASSERT_TRUE(server_.Started());
  }
  UpdateClientWin Client(GlobalConfig* config, const std::string& port) {
    UpdateSeams seams;
    // Puts the download where Downloaded() looks for it.
    seams.folder = Wide(scratch_.Path());
    seams.timings = TestTimings();
    return UpdateClientWin("localhost", port, config, seams);
  }
  // A settings record of the test's own, without a proxy.
  std::unique_ptr<GlobalConfig> NoProxy() {
    auto config = std::make_unique<GlobalConfig>(false, FileSeams(scratch_.File("settings.conf")));
    config->proxyMode = 0;
    return config;
  }
  std::string Downloaded() const { return scratch_.File(kDownloadFileName); }

  test::ScratchDir scratch_;
  test::FakeWebServerProcess server_;
};

struct DownloadCase {
  const char* name;
  std::string answer;  // FakeWebServer answer JSON
  int result;
  // Read only when result is kUpdateDone; the failing cases leave it at 0.
  size_t bytes = 0;  // of the pattern, for a download that succeeds
};

TEST_F(UpdateDownload, AnswersOfTheServer) {
  const DownloadCase cases[] = {
      {"several pieces", R"({"status":200,"pattern":100000,"content_length":true})", kUpdateDone, 100000},
      {"empty", R"({"status":200,"content_length":true})", kUpdateDone, 0},
      {"no Content-Length", R"({"status":200,"pattern":1000})", kUpdateConnectionFailed},
      {"404", R"({"status":404,"reason":"Not Found","body":"no","content_length":true})", kUpdateConnectionFailed},
      {"cut mid-body", R"({"status":200,"pattern":100000,"content_length":true,"cut_after":30000})",
       kUpdateConnectionFailed},
      {"silent", R"({"silent":true})", kUpdateConnectionFailed},
      // Never 1 s without a byte, but the whole takes longer than allowed.
      {"dripping", R"({"status":200,"pattern":40,"content_length":true,"drip_ms":200})", kUpdateConnectionFailed},
  };
  // One record serves all cases, while the client is made anew for each, so no state inside a
  // client passes from one answer to the next.
  const std::unique_ptr<GlobalConfig> config = NoProxy();
  for (const DownloadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the answer of the case before, as the path stays the same.
    ASSERT_TRUE(server_.Answer("/u/new.exe", c.answer));
    ::DeleteFileA(Downloaded().c_str());
    UpdateClientWin client = Client(config.get(), server_.Port());
    const auto start = Clock::now();
    EXPECT_EQ(client.Download("/u/new.exe"), c.result);
    // The bound leaves room above the 3 s limit on the whole download but stays below the 10 s for
    // the set-up.
    EXPECT_LT(Clock::now() - start, milliseconds(8000)) << "the time-outs did not end it";
    if (c.result == kUpdateDone) {
      EXPECT_EQ(ReadFileBytes(Downloaded()), Pattern(c.bytes));
    } else {
      // The file was deleted before this download, so whatever is found here comes from it.
      EXPECT_FALSE(Exists(Downloaded())) << "a download that failed left a part of it";
    }
  }
  // The log covers all cases; its front is the request of the first one, "several pieces".
  const std::vector<test::RecordedRequest> requests = server_.Log();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().line, "GET /u/new.exe HTTP/1.1");
  // The header holds the bare name, although the client was given a port as well.
  EXPECT_EQ(requests.front().Header("Host"), "localhost");
}

TEST_F(UpdateDownload, NothingListening) {
  const std::unique_ptr<GlobalConfig> config = NoProxy();
  // Port 1 of the loopback: nothing of this machine listens there.
  UpdateClientWin client = Client(config.get(), "1");
  // No connection at all gives the same result as a bad answer or a time-out.
  EXPECT_EQ(client.Download("/u/new.exe"), kUpdateConnectionFailed);
  EXPECT_FALSE(Exists(Downloaded()));
}

// Mode 2 goes through the configured proxy; mode 0 ignores a configured one.
TEST_F(UpdateDownload, ThroughTheConfiguredProxyOnlyInMode2) {
  // The run's folder is shared by test processes, hence the unique name. The Python proxy writes
  // the log under its Unix path, and the test reads the same file through the Windows path.
  const std::string logUnix = test::RunDirUnix() + "/update-tunnels-" + test::UniqueStem() + ".txt";
  const std::string log = test::UnixToWindowsPath(logUnix);
  test::PythonFake proxy("proxy.py", {"--kind", "http", "--script", "ok", "--log", logUnix});
  ASSERT_TRUE(proxy.Running());
  ASSERT_TRUE(server_.Answer("/u/new.exe", R"({"status":200,"pattern":5000,"content_length":true})"));
  for (const int mode : {2, 0}) {
    SCOPED_TRACE(mode);
    GlobalConfig config(false, FileSeams(scratch_.File("settings.conf")));
    config.proxyMode = mode;
    // Host and port are the same in both rounds, so proxyMode alone decides the way taken.
    config.proxyHost = "127.0.0.1";
    config.proxyPort = proxy.Port();
    UpdateClientWin client = Client(&config, server_.Port());
    EXPECT_EQ(client.Download("/u/new.exe"), kUpdateDone);
    EXPECT_EQ(ReadFileBytes(Downloaded()), Pattern(5000));
  }
  // The whole log is compared, so a second tunnel in mode 0 would add a line and fail. The name in
  // it shows that the proxy was asked for "localhost" and not for an address the client had looked
  // up.
  EXPECT_EQ(ReadFileBytes(log), "tunnel localhost " + server_.Port() + " -\n") << "one tunnel, for mode 2";
}

// ---- the install ----

class UpdateInstall : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Fixtures().ready); }
  // The folder holds the installed "Torvix.exe" and the updater copy of it, both signed A.
  void Prepare(const std::string& running, const std::string& download) {
    // FALSE lets the copy overwrite. Prepare runs once per case in the same scratch folder, and a
    // target replaced by the case before has to become a.exe again.
    ASSERT_TRUE(::CopyFileA(Fixtures().Windows("a.exe").c_str(), Target().c_str(), FALSE));
    ASSERT_TRUE(::CopyFileA(Fixtures().Windows(running).c_str(), scratch_.File(kUpdaterCopyName).c_str(), FALSE));
    ::DeleteFileA(scratch_.File(kDownloadFileName).c_str());
    // With an empty name the folder is left without a download, as the one of the case before has
    // just been deleted.
    if (!download.empty()) {
      ASSERT_TRUE(::CopyFileA(Fixtures().Windows(download).c_str(), scratch_.File(kDownloadFileName).c_str(), FALSE));
    }
  }
  UpdateClientWin Client() {
    UpdateSeams seams;
    // The client runs as the updater copy here, not as Torvix.exe: the copy's signature is what
    // the download is measured against, and its folder holds the target.
    seams.executable = Wide(scratch_.File(kUpdaterCopyName));
    // Records the pause instead of waiting, which saves the 14 s of the target in use. The lambda
    // refers to the fixture, so a client must not outlive it.
    seams.pause = [this](DWORD ms) { pauses_.push_back(ms); };
    return UpdateClientWin("localhost", "443", nullptr, seams);
  }
  std::string Target() const { return scratch_.File("Torvix.exe"); }

  test::ScratchDir scratch_;
  std::vector<DWORD> pauses_;
};

struct InstallCase {
  const char* name;
  const char* running;   // the fixture that runs as the updater copy
  const char* download;  // the fixture in "update.exe"; empty: none
  bool installed;
};

// A refused install returns 0 and leaves the target byte for byte as it was. The last case matters
// on its own: two identical unsigned files have no signer in common, and their being equal must
// not count as a match.
TEST_F(UpdateInstall, OnlyWhatTheRunningExecutablesSignerSigned) {
  const InstallCase cases[] = {
      {"signed A", "a.exe", "a-new.exe", true},
      {"signed B", "a.exe", "b.exe", false},
      {"A's twin: same subject, other key", "a.exe", "twin.exe", false},
      {"unsigned", "a.exe", "unsigned.exe", false},
      {"one byte changed after signing", "a.exe", "changed.exe", false},
      {"empty", "a.exe", "empty.exe", false},
      {"no download", "a.exe", "", false},
      {"running executable unsigned", "unsigned.exe", "a-new.exe", false},
      {"running executable unsigned, download too", "unsigned.exe", "unsigned.exe", false},
  };
  for (const InstallCase& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare(c.running, c.download);
    EXPECT_EQ(Client().Install("Torvix.exe"), c.installed ? kUpdateDone : 0);
    EXPECT_EQ(ReadFileBytes(Target()), ReadFileBytes(Fixtures().Windows(c.installed ? "a-new.exe" : "a.exe")));
    EXPECT_EQ(CountFiles(scratch_.Path(), "Tvu"), 0) << "a temporary copy was left";
  }
  // Holds over all cases together: a refused signature or a missing download is final and is not
  // tried again after a pause.
  EXPECT_TRUE(pauses_.empty());
}

TEST_F(UpdateInstall, ATargetInUseIsTriedFifteenTimes) {
  Prepare("a.exe", "a-new.exe");
  {
    // Sharing for reading only lets others read the target but keeps them from writing, renaming
    // or deleting it while the handle is open. The inner block closes the handle before the target
    // is installed again.
    UniqueHandle held(::CreateFileW(Wide(Target()).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    0, nullptr));
    ASSERT_TRUE(held);
    EXPECT_EQ(Client().Install("Torvix.exe"), 0);
  }
  // Fifteen tries have fourteen pauses between them; none follows the last try.
  EXPECT_EQ(pauses_, std::vector<DWORD>(14, 1000));
  EXPECT_EQ(ReadFileBytes(Target()), ReadFileBytes(Fixtures().Windows("a.exe")));
  EXPECT_EQ(CountFiles(scratch_.Path(), "Tvu"), 0);
  // Free again, the same install goes through at once.
  pauses_.clear();
  // Prepare is not called again, so this also needs the failed install to have left the download
  // in place.
  EXPECT_EQ(Client().Install("Torvix.exe"), kUpdateDone);
  EXPECT_TRUE(pauses_.empty());
  EXPECT_EQ(ReadFileBytes(Target()), ReadFileBytes(Fixtures().Windows("a-new.exe")));
}

TEST_F(UpdateInstall, RefusesTargetsOutsideItsFolder) {
  // The download is one that would be installed under the name "Torvix.exe", so the refusals below
  // come from the target's name alone.
  Prepare("a.exe", "a-new.exe");
  for (const char* name : {"..\\Torvix.exe", "update.exe", "TorvixUpdater.exe", "Torvix.dll"}) {
    EXPECT_EQ(Client().Install(name), 0) << name;
  }
  // Had "TorvixUpdater.exe" been accepted, the copy would now hold a-new.exe.
  EXPECT_EQ(ReadFileBytes(scratch_.File(kUpdaterCopyName)), ReadFileBytes(Fixtures().Windows("a.exe")));
  EXPECT_EQ(ReadFileBytes(Target()), ReadFileBytes(Fixtures().Windows("a.exe")));
}

// ---- starting the updater, and the cleanup after it ----

class UpdaterStart : public ::testing::Test {
 protected:
  UpdateClientWin Client() {
    UpdateSeams seams;
    // Here the client is the installed program, which makes the copy, and not the copy itself as
    // in UpdateInstall.
    seams.executable = Wide(scratch_.File("Torvix.exe"));
    return UpdateClientWin("localhost", "443", nullptr, seams);
  }
  test::ScratchDir scratch_;
};

TEST_F(UpdaterStart, CopiesItselfAndStartsTheCopyWithTheCheckedArguments) {
  // Plain text is enough for an executable, because the recording launcher starts nothing; the two
  // different texts show later which file the copy came from.
  WriteFileBytes(scratch_.File("Torvix.exe"), "the running executable");
  WriteFileBytes(scratch_.File(kUpdaterCopyName), "an updater from an earlier update");
  const std::string copy = scratch_.File(kUpdaterCopyName);
  {
    test::RecordingLauncher launcher;
    ScopedProcessLauncher scoped(launcher);
    EXPECT_EQ(Client().StartUpdater(false, "/u/new.exe"), kUpdateDone);
    EXPECT_EQ(Client().StartUpdater(true, "/u/new.exe"), kUpdateDone);
    const std::vector<test::RecordedLaunch> launches = launcher.Launches();
    // Fatal, because the lines below index both entries.
    ASSERT_EQ(launches.size(), 2u);
    EXPECT_EQ(launches[0].kind, "LaunchProgram");
    EXPECT_EQ(launches[0].program, copy);
    EXPECT_EQ(launches[0].arguments, R"(--updating_portable "/u/new.exe" "Torvix.exe")");
    // The service's copy runs in the console session with the service's own token.
    EXPECT_EQ(launches[1].kind, "LaunchInConsoleSession");
    EXPECT_TRUE(launches[1].elevate);
    EXPECT_EQ(launches[1].program, copy);
    EXPECT_EQ(launches[1].arguments, R"(--updating_service "/u/new.exe" "Torvix.exe")");
    // The older updater was overwritten, so the copy started is the same build as the running
    // program.
    EXPECT_EQ(ReadFileBytes(copy), "the running executable");

    launcher.SetResult(false);
    EXPECT_EQ(Client().StartUpdater(false, "/u/new.exe"), 0) << "a copy that did not start";
  }

  ::DeleteFileA(copy.c_str());
  // The path ends up between quotes on a command line and in a request line, so a quote, a space
  // or a line break could end it early and add something of its own. The others lack the leading
  // slash, are empty, or are too long with 601 characters.
  const std::string refused[] = {"u/new.exe", "/u/\"new.exe", "/u/new file.exe", "/u/new.exe\r\nHost: x", "",
                                 "/" + std::string(600, 'p')};
  // A fresh recorder, so that the launches of the block above do not count here.
  test::RecordingLauncher launcher;
  ScopedProcessLauncher scoped(launcher);
  for (const std::string& path : refused) {
    EXPECT_EQ(Client().StartUpdater(false, path), 0) << path;
  }
  EXPECT_TRUE(launcher.Launches().empty());
  EXPECT_FALSE(Exists(copy)) << "a refused path still copied the updater";
}

TEST_F(UpdaterStart, CleanupRemovesBothFilesAndWritesTheEntryForTheRunningExecutable) {
  // The entry goes below a key of the test's own, with a unique name, so the machine's real
  // Uninstall entries stay untouched.
  const std::wstring parent = L"SOFTWARE\\TorvixUpdateTest-" + Utf8ToWideString(test::UniqueStem());
  UniqueRegKey key;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, parent.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Put(),
                              nullptr),
            ERROR_SUCCESS);
  WriteFileBytes(scratch_.File(kUpdaterCopyName), "copy");
  WriteFileBytes(scratch_.File(kDownloadFileName), "download");
  UpdateSeams seams;
  // No such file is written in this test; the entry's values follow from the path alone.
  seams.executable = Wide(scratch_.File("Torvix.exe"));
  seams.entry.uninstallParents = {parent};
  UpdateClientWin client("localhost", "443", nullptr, seams);
  EXPECT_TRUE(client.CleanupFiles());
  EXPECT_FALSE(Exists(scratch_.File(kUpdaterCopyName)));
  EXPECT_FALSE(Exists(scratch_.File(kDownloadFileName)));
  // The buffer starts zeroed, so a value that is missing reads as an empty string and fails the
  // comparison. The size is in bytes, as RegGetValueW expects.
  const auto value = [&](const wchar_t* name) {
    wchar_t text[1024] = {};
    DWORD size = sizeof text;
    ::RegGetValueW(HKEY_LOCAL_MACHINE, (parent + L"\\Torvix").c_str(), name, RRF_RT_REG_SZ, nullptr, text, &size);
    return WideToUtf8String(std::wstring(text));
  };
  EXPECT_EQ(value(L"DisplayIcon"), scratch_.File("Torvix.exe"));
  EXPECT_EQ(value(L"InstallLocation"), scratch_.Path()) << "after an update, without the trailing \\";
  // The path is quoted because it may contain spaces, with the switch outside the quotes.
  EXPECT_EQ(value(L"UninstallString"), "\"" + scratch_.File("Torvix.exe") + "\" --uninstall");
  // Nothing to remove is no failure.
  EXPECT_TRUE(client.CleanupFiles());
  // The handle is closed first, since a registry key deleted while open goes away only with its
  // last handle.
  key.Reset();
  DeleteRegistryTree(parent);
}

}  // namespace
}  // namespace torvix

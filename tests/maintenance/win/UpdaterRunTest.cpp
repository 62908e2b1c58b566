// The updater process's decisions before any window: what it does with arguments it must
// not use, with a mutex another updater holds and with a mutex it cannot make. Steps and
// launches are recorded; the settings file is the test's own; the mutex names are this
// process's, so no other program of the prefix stops starting.
#include "maintenance/win/UpdatingApplication.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/win/WinHandle.h"
#include "core/win/WinText.h"
#include "tests/support/RecordingLauncher.h"
#include "tests/support/TestSupport.h"

namespace torvix {
namespace {

ConfigSeams FileSeams(const std::string& path) {
  ConfigSeams seams;
  seams.filePath = path;
  return seams;
}

class CountingSteps final : public IUpdateSteps {
 public:
  int Download(const std::string&) override {
    ++calls;
    return kUpdateDone;
  }
  int Install(const std::string&) override {
    ++calls;
    return kUpdateDone;
  }
  std::atomic<int> calls{0};
};

class UpdaterRun : public ::testing::Test {
 protected:
  UpdaterSeams Seams(const std::wstring& mutexName) {
    UpdaterSeams seams;
    seams.mutexName = mutexName;
    seams.steps = &steps_;
    seams.client.folder = Utf8ToWideString(scratch_.Path());
    seams.config.filePath = scratch_.File("settings.conf");
    seams.stopBackgroundProcess = false;
    return seams;
  }
  static std::wstring OwnMutexName(const char* what) {
    return L"TorvixUpdateTest-" + Utf8ToWideString(std::string(what)) + L"-" + std::to_wstring(::GetCurrentProcessId());
  }
  // "just_updated just_update_failed" as the settings file holds them.
  std::string Flags() {
    GlobalConfig config(false, FileSeams(scratch_.File("settings.conf")));
    config.Load();
    return std::to_string(config.justUpdated) + " " + std::to_string(config.justUpdateFailed);
  }

  test::ScratchDir scratch_;
  CountingSteps steps_;
  test::RecordingLauncher launcher_;
  ScopedProcessLauncher scoped_{launcher_};
};

TEST_F(UpdaterRun, ArgumentsItMustNotUseStopAndChangeNothing) {
  const UpdaterOptions refused[] = {
      {false, "/u/new.exe", "..\\Windows\\notepad.exe"},
      {false, "/u/new.exe", "C:\\Windows\\notepad.exe"},
      {false, "/u/new.exe", "TorvixUpdater.exe"},
      {false, "/u/new.exe", "update.exe"},
      {false, "/u/new.exe", "Torvix.bat"},
      {false, "u/new.exe", "Torvix.exe"},
      {true, "/u/new.exe\r\nHost: elsewhere.test", "Torvix.exe"},
  };
  for (const UpdaterOptions& options : refused) {
    EXPECT_EQ(RunUpdater(::GetModuleHandleW(nullptr), options, Seams(OwnMutexName("args"))), 0);
  }
  EXPECT_EQ(steps_.calls, 0);
  EXPECT_TRUE(launcher_.Launches().empty());
  EXPECT_FALSE(::GetFileAttributesA(scratch_.File("settings.conf").c_str()) != INVALID_FILE_ATTRIBUTES);
}

TEST_F(UpdaterRun, AnotherUpdaterHoldsTheMutex) {
  const std::wstring name = OwnMutexName("held");
  UniqueHandle other(::CreateMutexW(nullptr, TRUE, name.c_str()));
  ASSERT_TRUE(other);
  EXPECT_EQ(RunUpdater(::GetModuleHandleW(nullptr), {false, "/u/new.exe", "Torvix.exe"}, Seams(name)), 0);
  EXPECT_EQ(steps_.calls, 0);
  EXPECT_TRUE(launcher_.Launches().empty()) << "the other updater starts the program again";
  EXPECT_EQ(Flags(), "0 0");
}

// Without its mutex the update cannot run; the program is not left stopped: it starts again
// and knows that the update failed.
TEST_F(UpdaterRun, AMutexThatCannotBeMadeCountsAsAFailedUpdate) {
  for (const bool service : {false, true}) {
    SCOPED_TRACE(service);
    const UpdaterSeams seams = Seams(L"NoSuchNamespace\\" + OwnMutexName("failed"));
    EXPECT_EQ(RunUpdater(::GetModuleHandleW(nullptr), {service, "/u/new.exe", "Torvix.exe"}, seams), 0);
    EXPECT_EQ(steps_.calls, 0);
    EXPECT_EQ(Flags(), "0 1");
    const std::vector<test::RecordedLaunch> launches = launcher_.Launches();
    ASSERT_EQ(launches.size(), service ? 2u : 1u);
    EXPECT_EQ(launches.back().kind, "LaunchProgram");
    EXPECT_EQ(launches.back().program, scratch_.File("Torvix.exe"));
    EXPECT_EQ(launches.back().arguments, service ? "--service_start" : "--local_service");
  }
}

}  // namespace
}  // namespace torvix

// The configuration files on Windows: real data protection and files held by others.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/ConfigFiles.h"
#include "core/ConfigPlatform.h"
#include "core/Log.h"
#include "core/win/WinHandle.h"
#include "core/win/WinText.h"
#include "tests/support/TestSupport.h"

namespace torvix {
namespace {

using namespace std::chrono_literals;

const std::string kHash = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";

TEST(ConfigFilesWin, DataProtectionSealsAndOpensInBothScopes) {
  for (bool machine : {true, false}) {
    auto protector = config_platform::CreateProtector(machine);
    std::string stored, clear;
    ASSERT_TRUE(SealSecret(*protector, kHash, stored));
    EXPECT_EQ(stored.rfind("dpapi:", 0), 0u);
    EXPECT_EQ(stored.find(kHash), std::string::npos);
    EXPECT_EQ(OpenSecret(*protector, stored, clear), StoredSecret::kOpened);
    EXPECT_EQ(clear, kHash);
    EXPECT_EQ(OpenSecret(*protector, "dpapi:AAAAAAAA", clear), StoredSecret::kForeign);
  }

  test::ScratchDir scratch;
  ConfigSeams seams;
  seams.filePath = scratch.File("settings.conf");
  GlobalConfig config(true, seams);
  config.proxyMode = 2;
  config.proxyPassword = "geheim";
  config.unattendedPassword = kHash;
  ASSERT_TRUE(config.Save());
  GlobalConfig back(true, seams);
  ASSERT_TRUE(back.Load());
  EXPECT_EQ(back.proxyPassword, "geheim");
  EXPECT_EQ(back.unattendedPassword, kHash);
}

// Holds the file open without sharing, as another process may, for `ms`; with kUntilGone
// for as long as the holder lives.
class FileHolder {
 public:
  static constexpr int kUntilGone = -1;
  FileHolder(const std::string& path, int ms) {
    file_.Reset(::CreateFileW(Utf8ToWideString(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (ms == kUntilGone) return;
    release_ = std::thread([this, ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      file_.Reset();
    });
  }
  ~FileHolder() {
    if (release_.joinable()) release_.join();
    file_.Reset();
  }
  bool Held() const { return file_.Valid(); }

 private:
  UniqueHandle file_;
  std::thread release_;
};

TEST(ConfigFilesWin, HeldFilesAreRetriedThenReportedAndNeverHalfWritten) {
  test::ScratchDir scratch;
  const std::string log = scratch.File("config.log");
  InitLogAt(log, "ConfigFilesWinTestLog", "Test");
  ConfigSeams seams;
  seams.filePath = scratch.File("settings.conf");
  {
    GlobalConfig first(true, seams);
    first.proxyMode = 0;
    first.alias = "before";
    ASSERT_TRUE(first.Save());
  }

  {  // held for a moment: the retries bridge it
    FileHolder holder(seams.filePath, 400);
    ASSERT_TRUE(holder.Held());
    GlobalConfig config(true, seams);
    EXPECT_TRUE(config.Load());
    EXPECT_EQ(config.alias, "before");
  }
  {  // held for longer than 20 attempts: the load fails with its log line
    FileHolder holder(seams.filePath, FileHolder::kUntilGone);
    GlobalConfig config(true, seams);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(config.Load());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1800ms);
  }
  {  // a save that cannot write its new file fails and leaves the old one whole. (Wine, unlike
     // Windows, replaces a file that another process holds, so the held file is the new one.)
    FileHolder holder(seams.filePath + ".tmp", FileHolder::kUntilGone);
    GlobalConfig config(true, seams);
    config.proxyMode = 0;
    config.alias = "after";
    EXPECT_FALSE(config.Save());
  }
  ::DeleteFileW(Utf8ToWideString(seams.filePath + ".tmp").c_str());
  {
    GlobalConfig config(true, seams);
    ASSERT_TRUE(config.Load());
    EXPECT_EQ(config.alias, "before");
    config.alias = "saved";
    ASSERT_TRUE(config.Save());
  }
  CloseLog();
  const std::string logText = test::ReadFileBytes(log);
  EXPECT_NE(logText.find("Loading config failed 13\n"), std::string::npos) << logText;
  EXPECT_NE(logText.find("Saving config failed 13\n"), std::string::npos) << logText;
  EXPECT_EQ(::GetFileAttributesW(Utf8ToWideString(seams.filePath + ".tmp").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(ConfigFilesWin, SystemProxyQueryDoesNotFail) {
  std::string text;
  EXPECT_TRUE(config_platform::QuerySystemProxy(text));
}

}  // namespace
}  // namespace torvix

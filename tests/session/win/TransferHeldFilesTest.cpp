// Files that another program holds open without sharing them (FileHolder): reading or
// replacing them is denied, and the transfer ends with access denied (1).
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/win/WinHandle.h"
#include "core/win/WinText.h"
#include "tests/session/TransferFixture.h"
#include "tests/session/TransferLoopback.h"
#include "tests/session/TransferTestFiles.h"

namespace torvix {
namespace {

using test::Results;
using test::TransferLoopback;
using TransferHeldFiles = test::TwoSides;

// FileHolder holding one file for as long as the object lives.
class HeldFile {
 public:
  explicit HeldFile(const std::string& path) {
    static int count = 0;
    name_ = L"torvix-test-holder-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++count);
    held_.Reset(::CreateEventW(nullptr, TRUE, FALSE, (name_ + L"-held").c_str()));
    release_.Reset(::CreateEventW(nullptr, TRUE, FALSE, (name_ + L"-release").c_str()));
    holder_ = test::ChildProcess::Start(test::TestProgram("FileHolder"), {path, WideToUtf8String(name_)});
  }
  ~HeldFile() {
    ::SetEvent(release_.Get());
    if (holder_) {
      EXPECT_EQ(holder_->Wait(30000), 0);
    }
  }
  // True once the holder has the file open (a Wine process may take a few seconds to start).
  bool Held() const { return holder_ && ::WaitForSingleObject(held_.Get(), 30000) == WAIT_OBJECT_0; }

 private:
  std::wstring name_;
  UniqueHandle held_;
  UniqueHandle release_;
  std::unique_ptr<test::ChildProcess> holder_;
};

TEST_P(TransferHeldFiles, AHeldSourceCannotBeRead) {
  test::WriteTree(files_, SourceRoot(), {{"held.txt", "busy"}});
  HeldFile held(Source("held.txt"));
  ASSERT_TRUE(held.Held());
  TransferLoopback loop;
  const int id = Start(loop, {"held.txt"});
  loop.Run();
  EXPECT_TRUE(loop.Idle());
  EXPECT_EQ(Sender(loop).events.finished[id], Results{TransferResult::kAccessDenied});
  EXPECT_EQ(Receiver(loop).events.finished[id], Results{TransferResult::kAccessDenied});
}

TEST_P(TransferHeldFiles, AHeldTargetCannotBeOverwritten) {
  test::WriteTree(files_, SourceRoot(), {{"held.txt", "new"}});
  test::WriteTree(files_, TargetRoot(), {{"held.txt", "old"}});
  HeldFile held(Target("held.txt"));
  ASSERT_TRUE(held.Held());
  TransferLoopback loop;
  loop.viewer.events.onQuestion = [&](const test::TransferEvents::Question& q) {
    loop.viewer.engine.AnswerQuestion(q.id, TransferAnswer::kOverwrite, false);
  };
  const int id = Start(loop, {"held.txt"});
  loop.Run();
  EXPECT_TRUE(loop.Idle());
  EXPECT_EQ(loop.viewer.events.questions.size(), 1u);
  const Results denied{TransferResult::kAccessDenied};
  const Results deniedThenAcknowledged{TransferResult::kAccessDenied, TransferResult::kCancelled};
  // Downloading, the viewer finds it and the host acknowledges; uploading, the host reports it.
  EXPECT_EQ(Receiver(loop).events.finished[id], Download() ? deniedThenAcknowledged : denied);
  EXPECT_EQ(Sender(loop).events.finished[id], denied);
}

INSTANTIATE_TEST_SUITE_P(BothWays, TransferHeldFiles, test::kBothDirections, test::DirectionName);

}  // namespace
}  // namespace torvix

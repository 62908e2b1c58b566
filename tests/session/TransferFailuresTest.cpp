// Transfers whose files fail them, on either side: each ends with the code of its failure on
// both sides, and nothing is reported complete that is not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/TransferPath.h"
#include "tests/session/TransferFixture.h"
#include "tests/session/TransferLoopback.h"
#include "tests/session/TransferTestFiles.h"

namespace torvix {
namespace {

using test::Results;
using test::TransferLoopback;
using TransferFailures = test::TwoSides;

constexpr TransferResult k6 = TransferResult::kOtherFailure;
constexpr TransferResult k7 = TransferResult::kCancelled;

TEST_P(TransferFailures, ReadErrorsAndShortReadsOfTheSenderEndWithOtherFailure) {
  for (const bool shortRead : {false, true}) {
    SCOPED_TRACE(shortRead ? "short read" : "read error");
    const std::string source = Source(shortRead ? "short" : "error");
    test::WriteTree(files_, source, {{"b.txt", test::Binary(40000)}, {"after.txt", "x"}});
    test::FaultyFileSystem sender;
    if (shortRead) {
      sender.ShortRead("b.txt", 2);
    } else {
      sender.FailRead("b.txt", 2);
    }
    TransferLoopback loop(FilesOf(&sender, nullptr));
    const int id = Start(loop, {"b.txt", "after.txt"}, source, Target(shortRead ? "short" : "error"));
    loop.Run();
    EXPECT_TRUE(loop.Idle());
    EXPECT_EQ(Sender(loop).events.finished[id], Results{k6});
    EXPECT_EQ(Receiver(loop).events.finished[id], Results{k6});
    EXPECT_FALSE(test::Exists(files_, JoinTransferPath(Target(shortRead ? "short" : "error"), "after.txt")));
  }
}

TEST_P(TransferFailures, AFileDeletedAfterTheCountEndsWithNotFound) {
  test::WriteTree(files_, SourceRoot(), {{"a.txt", "first"}, {"b.txt", "second"}});
  TransferLoopback loop;
  const int id = Start(loop, {"a.txt", "b.txt"});
  loop.Run([&] { return Receiver(loop).events.totals.count(static_cast<uint8_t>(id)) > 0; });
  ASSERT_TRUE(test::RemoveFile(Source("b.txt")));
  loop.Run();
  EXPECT_TRUE(loop.Idle());
  EXPECT_EQ(Sender(loop).events.finished[id], Results{TransferResult::kNotFound});
  EXPECT_EQ(Receiver(loop).events.finished[id], Results{TransferResult::kNotFound});
  EXPECT_EQ(test::ReadContent(files_, Target("a.txt")), "first");
}

// The receiver's third write fails as on a full disk, or writes less without a failure: the
// receiver ends the transfer with 6 (then 7 when the sender acknowledges), the sender with 6,
// and nothing is written after the failure.
TEST_P(TransferFailures, AFailedWriteOfTheReceiverEndsTheTransfer) {
  for (const bool shortWrite : {false, true}) {
    SCOPED_TRACE(shortWrite ? "short write" : "disk full");
    const std::string target = Target(shortWrite ? "short" : "full");
    test::WriteTree(files_, SourceRoot(), {{"big.bin", test::Binary(100000)}, {"after.txt", "x"}});
    test::FaultyFileSystem receiver;
    if (shortWrite) {
      receiver.ShortWrite("big.bin", 3);
    } else {
      receiver.DiskFullOnWrite("big.bin", 3);
    }
    TransferLoopback loop(FilesOf(nullptr, &receiver));
    const int id = Start(loop, {"big.bin", "after.txt"}, SourceRoot(), target);
    loop.Run();
    EXPECT_TRUE(loop.Idle());
    EXPECT_EQ(Sender(loop).events.finished[id], Results{k6});
    EXPECT_EQ(Receiver(loop).events.finished[id], (Results{k6, k7}));
    TransferFileStatus status;
    ASSERT_EQ(files_.QueryStatus(JoinTransferPath(target, "big.bin"), status), TransferResult::kSuccess);
    EXPECT_EQ(status.size, 2 * kMaxSliceBytes + (shortWrite ? kMaxSliceBytes - 1 : 0));
    EXPECT_FALSE(test::Exists(files_, JoinTransferPath(target, "after.txt")));
  }
}

// A folder of the tree cannot be listed: the sender's count finds it, so the transfer ends
// before any path or data is sent and nothing is created on the receiver.
TEST_P(TransferFailures, AFolderThatCannotBeListedEndsTheTransferBeforeAnyData) {
  const struct {
    const char* name;
    const char* folder;
    int entries;
    TransferResult result;
  } cases[] = {
      {"denied", "d\\sub", -1, TransferResult::kAccessDenied},
      {"read error after one entry", "d", 1, k6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = Target(c.name);
    test::WriteTree(files_, SourceRoot(), {{"d\\a.txt", "a"}, {"d\\sub\\b.txt", "b"}, {"d\\z.txt", "z"}});
    test::FaultyFileSystem sender;
    sender.Unlistable(c.folder, c.result, c.entries);
    TransferLoopback loop(FilesOf(&sender, nullptr));
    const int id = Start(loop, {"d"}, SourceRoot(), target);
    loop.Run();
    EXPECT_TRUE(loop.Idle());
    EXPECT_EQ(Sender(loop).events.finished[id], Results{c.result});
    EXPECT_EQ(Receiver(loop).events.finished[id], Results{c.result});
    const std::vector<test::WireRecord> records = loop.RecordsOf(static_cast<uint8_t>(id));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].command, transfer_command::kError);
    EXPECT_EQ(records[0].value, static_cast<uint8_t>(c.result));
    EXPECT_TRUE(test::ReadTree(files_, target).empty());
  }
}

// A read-only target that the user chose to overwrite: access denied (1).
TEST_P(TransferFailures, AReadOnlyTargetCannotBeOverwritten) {
  test::WriteTree(files_, TargetRoot(), {{"ro.txt", "old"}, {"probe.txt", "p"}});
  ASSERT_TRUE(test::MakeReadOnly(Target("ro.txt")));
  ASSERT_TRUE(test::MakeReadOnly(Target("probe.txt")));
  std::unique_ptr<IOpenFile> probe;
  if (files_.CreateForWriting(Target("probe.txt"), CreateMode::kAlways, probe) == TransferResult::kSuccess) {
    GTEST_SKIP() << "read-only files are writable here (the tests run as root)";
  }
  test::WriteTree(files_, SourceRoot(), {{"ro.txt", "new"}});
  TransferLoopback loop;
  loop.viewer.events.onQuestion = [&](const test::TransferEvents::Question& q) {
    loop.viewer.engine.AnswerQuestion(q.id, TransferAnswer::kOverwrite, false);
  };
  const int id = Start(loop, {"ro.txt"});
  loop.Run();
  EXPECT_TRUE(loop.Idle());
  ASSERT_EQ(loop.viewer.events.questions.size(), 1u);
  EXPECT_EQ(test::ReadContent(files_, Target("ro.txt")), "old");
  const Results denied{TransferResult::kAccessDenied};
  const Results deniedThenAcknowledged{TransferResult::kAccessDenied, k7};
  // Downloading, the viewer finds the failure itself; uploading, the host reports it to the
  // viewer, which ends the transfer.
  EXPECT_EQ(Receiver(loop).events.finished[id], Download() ? deniedThenAcknowledged : denied);
  EXPECT_EQ(Sender(loop).events.finished[id], denied);
}

INSTANTIATE_TEST_SUITE_P(BothWays, TransferFailures, test::kBothDirections, test::DirectionName);

}  // namespace
}  // namespace torvix

// The viewer's and the host's engine copying real folder trees to each other (the stand-in
// natively, Win32 under Wine), both ways.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/TransferPath.h"
#include "tests/session/TransferFixture.h"
#include "tests/session/TransferLoopback.h"
#include "tests/session/TransferTestFiles.h"
#include "tests/support/TestSupport.h"

namespace torvix {
namespace {

using test::Direction;
using test::Results;
using test::TransferLoopback;
using test::Tree;

using TransferLoopbackTest = test::TwoSides;

// The target starts empty, so each entry must be created and no question may come up. The tree
// mixes empty files, empty folders, dot names, non-ASCII names and sizes on and off the message
// limit.
TEST_P(TransferLoopbackTest, FolderTreesArriveByteForByte) {
  const Tree tree = {
      {"top.txt", "hello"},
      {"empty.txt", ""},
      {".dotfile", "dot"},
      {"emptydir\\", ""},
      {"d\\.hidden", "h"},
      {"d\\inner.bin", test::Binary(40000)},  // three messages
      {"d\\exact.bin", test::Binary(16000)},  // one whole message
      {"d\\sub\\deep.txt", "deep"},
      {"d\\sub\\empty\\", ""},
      {"Gr\xC3\xBC\xC3\x9F" "e\\\xE2\x82\xAC.txt", "euro"},
  };
  test::WriteTree(files_, SourceRoot(), tree);
  TransferLoopback loop;
  // Only top-level names are given; the sender's walk has to find the rest. The literal is split
  // before the "e" because a hex escape would take that letter as one more digit.
  const int id = Start(loop, {"top.txt", "empty.txt", ".dotfile", "emptydir", "d", "Gr\xC3\xBC\xC3\x9F" "e"});
  ASSERT_GE(id, 0);
  loop.Run();

  EXPECT_EQ(test::ReadTree(files_, TargetRoot()), test::Expected(tree));
  EXPECT_TRUE(loop.Idle());
  for (TransferLoopback::Side* side : {&loop.viewer, &loop.host}) {
    // Comparing the whole list also catches a second report for the same transfer.
    EXPECT_EQ(side->events.finished[id], Results{TransferResult::kSuccess});
  }
  // top.txt, .dotfile, .hidden, inner.bin, exact.bin, deep.txt and the euro file; empty.txt adds
  // nothing here but counts among the 8 files. The 5 folders include those that the tree only
  // implies: emptydir, d, d\sub, d\sub\empty and the non-ASCII one.
  const uint64_t bytes = 5 + 3 + 1 + 40000 + 16000 + 4 + 4;
  const test::TransferEvents::Totals totals = Receiver(loop).events.totals[id];
  EXPECT_EQ(totals.bytes, bytes);
  EXPECT_EQ(totals.files, 8u);
  EXPECT_EQ(totals.folders, 5u);
  for (TransferLoopback::Side* side : {&loop.viewer, &loop.host}) {
    EXPECT_EQ(side->events.progress[id].last, bytes);
    EXPECT_TRUE(side->events.progress[id].rising);
  }
  EXPECT_TRUE(Receiver(loop).events.questions.empty());
}

TEST_P(TransferLoopbackTest, EachEntryCostsOneRoundTripAndAnEmptyFileNoData) {
  test::WriteTree(files_, SourceRoot(), {{"d\\empty.txt", ""}});
  TransferLoopback loop;
  const int id = Start(loop, {"d"});
  loop.Run();
  std::vector<std::string> exchange;
  for (const test::WireRecord& r : loop.RecordsOf(static_cast<uint8_t>(id))) {
    // In a download the host sends, so a record with fromViewer false gives false != true, the
    // sender. In an upload fromViewer true gives true != false, again the sender.
    const bool fromSender = r.fromViewer != Download();
    std::string line = std::string(fromSender ? "sender " : "receiver ") + std::to_string(r.command);
    if (r.command == transfer_command::kPath) line += " " + r.path + (r.folderFlag ? " folder" : " file");
    if (r.command == transfer_command::kReply) line += " " + std::to_string(r.value);
    exchange.push_back(line);
  }
  // The order matters as much as the content: the file's path goes out only after the reply for
  // its folder has come back.
  const std::vector<std::string> expected = {
      "sender 6",  // totals
      "sender 1 d folder", "receiver 4 5", "sender 1 d\\empty.txt file", "receiver 4 5",
      "sender 2",  // end: no data record for the empty file
  };
  EXPECT_EQ(exchange, expected);
  EXPECT_EQ(test::ReadTree(files_, TargetRoot()), (std::map<std::string, std::string>{{"d\\", ""}, {"d\\empty.txt", ""}}));
}

TEST_P(TransferLoopbackTest, RelativePathsOfMoreThanAThousandBytes) {
  std::string deep;
  // Eleven folders of 100 letters and a separator make 1111 bytes, and the file name brings the
  // path to 1119. That no longer fits one length byte, while each single name stays short enough
  // for common file systems.
  for (char c = 'a'; c <= 'k'; ++c) deep += std::string(100, c) + "\\";
  deep += "file.txt";
  ASSERT_GT(deep.size(), 1000u);
  const Tree tree = {{deep, "far down"}, {"top\\" + deep, "further"}};
  test::WriteTree(files_, SourceRoot(), tree);
  TransferLoopback loop;
  const int id = Start(loop, {std::string(100, 'a'), "top"});
  loop.Run();
  EXPECT_EQ(test::ReadTree(files_, TargetRoot()), test::Expected(tree));
  EXPECT_EQ(Receiver(loop).events.finished[id], Results{TransferResult::kSuccess});
}

TEST_P(TransferLoopbackTest, AFileOfFiveGibibytesArrivesWholeAndItsProgressPassesFourGibibytes) {
  // 5368721465 bytes; cut to 32 bits this would be 1073754169, so a narrow counter shows up in the
  // totals and in the last progress value.
  constexpr uint64_t kSize = (5ull << 30) + 12345;
  test::FaultyFileSystem sender, receiver;
  const std::string source = SourceRoot();
  sender.AddGeneratedFile(JoinTransferPath(source, "huge.bin"), kSize);
  receiver.CheckWritesAgainstPattern("huge.bin");
  // No WriteTree call prepares this test's folders, so the target is made here.
  files_.CreateDirectories(false, TargetRoot());
  TransferLoopback::Options options = FilesOf(&sender, &receiver);
  // At 16000 bytes a record, the log would grow by more than 335,000 entries that nothing here
  // reads.
  options.recordWire = false;
  TransferLoopback loop(options);
  const int id = Start(loop, {"huge.bin"});
  loop.Run();

  // The count shows that nothing is missing, the match that the content is right; neither is
  // enough alone.
  EXPECT_EQ(receiver.CheckedBytes(), kSize);
  EXPECT_TRUE(receiver.CheckedBytesMatch());
  for (TransferLoopback::Side* side : {&loop.viewer, &loop.host}) {
    EXPECT_EQ(side->events.finished[id], Results{TransferResult::kSuccess});
    EXPECT_EQ(side->events.progress[id].last, kSize);
    // A wrapped counter would drop from almost 4 GiB to near zero, and that one fall clears the
    // flag for good.
    EXPECT_TRUE(side->events.progress[id].rising) << "no wrap at 4 GiB";
  }
  EXPECT_EQ(Receiver(loop).events.totals[id].bytes, kSize);
}

// Links met during the walk count as folders but are not entered: tree, real, folder-link and loop
// make 4 folders, and inner.txt is counted once, under real. A link that is itself selected is
// entered like a folder.
TEST_P(TransferLoopbackTest, FolderLinksArriveAsEmptyFoldersAndASelectedLinkIsWalked) {
  const std::string links = test::LinkTreeFolder(dir_);
  ASSERT_FALSE(links.empty()) << "no link tree (under Wine the test run's setup step makes it)";
  // Links are only read: the tree's side is always the sender.
  TransferLoopback loop;
  const int id = Start(loop, {"tree"}, links);
  loop.Run();
  EXPECT_EQ(Receiver(loop).events.finished[id], Results{TransferResult::kSuccess});
  EXPECT_EQ(test::ReadTree(files_, TargetRoot()), (std::map<std::string, std::string>{
                                                      {"tree\\", ""},
                                                      {"tree\\real\\", ""},
                                                      {"tree\\real\\inner.txt", "inner"},
                                                      {"tree\\folder-link\\", ""},
                                                      {"tree\\loop\\", ""},
                                                  }));
  const test::TransferEvents::Totals totals = Receiver(loop).events.totals[id];
  EXPECT_EQ(totals.files, 1u);
  EXPECT_EQ(totals.folders, 4u);

  // The second transfer may get the id that the first has given back. Its result would then be
  // appended to the old one, and the comparison with a single success would fail.
  Receiver(loop).events.finished.clear();
  const std::string walked = JoinTransferPath(TargetRoot(), "walked");
  const int second = Start(loop, {"folder-link"}, JoinTransferPath(links, "tree"), walked);
  loop.Run();
  EXPECT_EQ(Receiver(loop).events.finished[second], Results{TransferResult::kSuccess});
  EXPECT_EQ(test::ReadTree(files_, walked),
            (std::map<std::string, std::string>{{"folder-link\\", ""}, {"folder-link\\inner.txt", "inner"}}));
}

// A sender that names a path outside the receiver's folder (the viewer asks the host for
// "..\outside.txt", or uploads it): the receiver refuses it and both ends finish with 6.
TEST_P(TransferLoopbackTest, APathOutsideTheTargetEndsTheTransferOnBothSides) {
  // outside.txt really exists next to the sender's folder, so the refusal cannot be mistaken for a
  // file that was not found.
  test::WriteTree(files_, SourceRoot(), {{"inner\\", ""}, {"outside.txt", "secret"}});
  test::WriteTree(files_, TargetRoot(), {{"target\\", ""}});
  // The receiver's folder lies one level below TargetRoot. A file that escaped it would land in
  // TargetRoot itself, where the comparison of the two trees sees it.
  const std::map<std::string, std::string> before = test::ReadTree(files_, TargetRoot());
  TransferLoopback loop;
  const int id = Start(loop, {"..\\outside.txt"}, JoinTransferPath(SourceRoot(), "inner"),
                       JoinTransferPath(TargetRoot(), "target"));
  loop.Run();

  EXPECT_EQ(test::ReadTree(files_, TargetRoot()), before);
  EXPECT_TRUE(loop.Idle());
  EXPECT_EQ(Sender(loop).events.finished[id], Results{TransferResult::kOtherFailure});
  EXPECT_EQ(Receiver(loop).events.finished[id], (Results{TransferResult::kOtherFailure, TransferResult::kCancelled}))
      << "finished by its own error, then by the sender's acknowledgement";
  std::vector<uint8_t> errors;
  for (const test::WireRecord& r : loop.RecordsOf(static_cast<uint8_t>(id))) {
    EXPECT_NE(r.command, transfer_command::kReport);
    if (r.command == transfer_command::kError) errors.push_back(r.value);
  }
  // The receiver's refusal crosses first as 6, then the sender's acknowledgement as 7, which
  // explains the receiver's second result above.
  EXPECT_EQ(errors, (std::vector<uint8_t>{6, 7}));
}

// The viewer's user cancels as soon as the first file data has moved: what is still on its
// way is passed over and both ends finish with 7.
TEST_P(TransferLoopbackTest, CancellingMidFileEndsBothSidesAndDropsTheDataInFlight) {
  // 200000 bytes take 13 slices, so a cancel after the first leaves most of the file unsent and
  // after.txt not yet begun.
  test::WriteTree(files_, SourceRoot(), {{"big.bin", test::Binary(200000)}, {"after.txt", "later"}});
  TransferLoopback loop;
  int id = -1;
  uint64_t atCancel = 0;
  loop.viewer.events.onProgress = [&](uint8_t transfer, uint64_t bytes) {
    // Only the first progress call cancels; atCancel keeps the byte count of that moment for the
    // checks below.
    if (atCancel != 0) return;
    atCancel = bytes;
    loop.viewer.engine.CancelTransfer(transfer);  // inside the engine's call, the lock already held
  };
  id = Start(loop, {"big.bin", "after.txt"});
  loop.Run();

  EXPECT_EQ(atCancel, kMaxSliceBytes) << "the first data record fills its message";
  EXPECT_TRUE(loop.Idle());
  // One result on each side, unlike a refused path, where the receiver reports twice.
  EXPECT_EQ(loop.viewer.events.finished[id], Results{TransferResult::kCancelled});
  EXPECT_EQ(loop.host.events.finished[id], Results{TransferResult::kCancelled});
  TransferFileStatus status;
  ASSERT_EQ(files_.QueryStatus(JoinTransferPath(TargetRoot(), "big.bin"), status), TransferResult::kSuccess);
  // In a download, further messages of the same round may already be queued when the viewer
  // cancels. The file must still hold just the one slice written before.
  EXPECT_EQ(status.size, atCancel) << "nothing written after the cancel";
  EXPECT_FALSE(test::Exists(files_, JoinTransferPath(TargetRoot(), "after.txt")));
}

// Each test above runs twice, and the direction ends its name, as in
// BothWays/TransferLoopbackTest.FolderTreesArriveByteForByte/Download.
INSTANTIATE_TEST_SUITE_P(BothWays, TransferLoopbackTest, test::kBothDirections, test::DirectionName);

}  // namespace
}  // namespace torvix

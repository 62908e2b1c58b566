// One engine at a time against records made by hand: what a partner may send that the
// other engine never would, and the limits of the messages the engine fills.
#include "session/FileTransferManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "session/TransferPath.h"
#include "tests/session/TransferLoopback.h"
#include "tests/session/TransferTestFiles.h"
#include "tests/support/TestSupport.h"

namespace torvix {
namespace {

using test::TransferEvents;
using test::WireRecord;

using Bytes = std::vector<uint8_t>;

// Takes the left side by value, so it is extended and handed back. This lets a test chain several
// records into one message.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Builds a path record: id, command, folder flag, overwrite flag, then the length with its high
// byte first. "f.txt" gives length bytes 0 and 5 and a record of 6 + 5 = 11 bytes. The length has
// two bytes, so a path over 65535 bytes would get a wrong one.
Bytes PathRecord(uint8_t id, const std::string& path, bool folder = false, bool overwrite = false) {
  Bytes r = {id, transfer_command::kPath, uint8_t(folder ? 1 : 0), uint8_t(overwrite ? 1 : 0),
             uint8_t(path.size() >> 8), uint8_t(path.size())};
  r.insert(r.end(), path.begin(), path.end());
  return r;
}
// Has a header of four bytes, without the two flags of a path record: "new" becomes 4 + 3 = 7
// bytes. The length is again two bytes, high byte first.
Bytes DataRecord(uint8_t id, const std::string& data) {
  Bytes r = {id, transfer_command::kData, uint8_t(data.size() >> 8), uint8_t(data.size())};
  r.insert(r.end(), data.begin(), data.end());
  return r;
}
Bytes Record3(uint8_t id, uint8_t command, uint8_t value) { return {id, command, value}; }
Bytes EndRecord(uint8_t id) { return {id, transfer_command::kEnd}; }

// One call stands for one incoming message. Records joined with + before the call therefore share
// a message, which matters where a bad record drops what follows it.
void Feed(FileTransferManager& engine, const Bytes& bytes) { engine.HandleIncoming(bytes.data(), bytes.size()); }

// Everything the engine has to send now, as records.
std::vector<WireRecord> Drain(FileTransferManager& engine, size_t limit = kMaxSliceBytes) {
  std::vector<WireRecord> all;
  for (;;) {
    // The limit is not a hard end: a record that starts below it may run past it, so the buffer
    // needs the spare room on top.
    Bytes buffer(limit + kTransferRecordSpare);
    const size_t n = engine.FillOutgoing(buffer.data(), buffer.size(), limit);
    // Zero means nothing can be sent now, not that the transfers are done. An upload whose path
    // waits for a reply also ends the loop here.
    if (n == 0) return all;
    const std::vector<WireRecord> records = test::ParseRecords(buffer.data(), n, false);
    all.insert(all.end(), records.begin(), records.end());
  }
}

std::string Describe(const std::vector<WireRecord>& records) {
  std::string text;
  for (const WireRecord& r : records) {
    text += "[" + std::to_string(r.id) + " cmd " + std::to_string(r.command) + " v " + std::to_string(r.value) +
            (r.path.empty() ? "" : " " + r.path) + "]";
  }
  return text;
}

// Incoming and outgoing transfers draw on the same 256 ids, and the lowest free one is offered
// first. With 200 and 3 freed, 3 comes back; once an upload takes 3, the next is 200.
TEST(FileTransferManager, IdsRunOutAtTwoHundredFiftySixAndFreedOnesComeBack) {
  FileTransferManager engine({});
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(engine.FindFreeId(), i);
    engine.AddIncomingTransfer(static_cast<uint8_t>(i), "x");
  }
  EXPECT_EQ(engine.FindFreeId(), -1);
  EXPECT_TRUE(engine.RemoveTransfer(200));
  EXPECT_TRUE(engine.RemoveTransfer(3));
  EXPECT_FALSE(engine.RemoveTransfer(3)) << "nothing left to remove";
  EXPECT_EQ(engine.FindFreeId(), 3);
  engine.AddOutgoingTransfer(3, "x", {"a"}, false);
  EXPECT_EQ(engine.FindFreeId(), 200);
  EXPECT_TRUE(engine.HoldsAnyTransfer());
}

TEST(FileTransferManager, OnlyAWaitingUploadIsStartedByTheAcknowledgement) {
  test::ScratchDir dir;
  test::WriteTree(SystemFileSystem(), dir.Path(), {{"a.txt", "abc"}, {"b.txt", "de"}});
  FileTransferManager engine({.asksUser = true});
  TransferEvents events;
  engine.SetListener(&events);
  engine.AddIncomingTransfer(1, dir.File("in"));
  // The last argument false leaves the upload waiting for AcknowledgeUpload. Tests that pass true
  // can scan at once.
  engine.AddOutgoingTransfer(2, dir.Path(), {"a.txt", "b.txt"}, false);

  EXPECT_FALSE(engine.ScanUploads());
  EXPECT_TRUE(Drain(engine).empty()) << "an upload waits for the host";
  engine.AcknowledgeUpload(1);  // an incoming transfer
  engine.AcknowledgeUpload(7);  // no transfer
  EXPECT_FALSE(engine.ScanUploads());

  engine.AcknowledgeUpload(2);
  // ScanUploads counts in steps and returns true while there is more to count. The totals record
  // goes out after the counting is finished.
  while (engine.ScanUploads()) {
  }
  std::vector<WireRecord> sent = Drain(engine);
  // Two files are queued but one path is sent: b.txt has to wait until a.txt has been answered and
  // dealt with.
  ASSERT_EQ(sent.size(), 2u) << Describe(sent);
  EXPECT_EQ(sent[0].command, transfer_command::kTotals);
  EXPECT_EQ(sent[1].command, transfer_command::kPath);
  EXPECT_EQ(sent[1].path, "a.txt");
  // 3 bytes of "abc" and 2 of "de", counted before either file's data is sent.
  EXPECT_EQ(events.totals[2].bytes, 5u);
  EXPECT_EQ(events.totals[2].files, 2u);

  // A second acknowledgement while the first path waits for its reply starts nothing again.
  engine.AcknowledgeUpload(2);
  EXPECT_FALSE(engine.ScanUploads());
  EXPECT_TRUE(Drain(engine).empty());
  EXPECT_EQ(events.totals.size(), 1u);
}

// The receiving side against a partner's path records: nothing leaves the target folder.
class TransferPartnerPaths : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // The target sits one level below the scratch folder's parent entry, next to marker.txt. A
    // path that climbs out, such as "..\marker.txt", would then hit something that the comparison
    // of the whole parent tree can see.
    parent_ = dir_.File("parent");
    target_ = JoinTransferPath(parent_, "target");
    test::WriteTree(files_, parent_, {{"target\\", ""}, {"marker.txt", "m"}});
    engine_.SetListener(&events_);
  }

  bool asksUser() const { return GetParam(); }

  // Declared before the engine, so it is destroyed after it, when the engine no longer holds files
  // open in the folder.
  test::ScratchDir dir_;
  ITransferFileSystem& files_ = SystemFileSystem();
  std::string parent_, target_;
  // Runs with both settings: true plays the viewer, whose user can be asked, and false the host.
  FileTransferManager engine_{{.asksUser = GetParam()}};
  TransferEvents events_;
};

TEST_P(TransferPartnerPaths, ThoseThatWouldLeaveTheTargetOrNameADeviceEndTheTransfer) {
  const std::map<std::string, std::string> before = test::ReadTree(files_, parent_);
  // The groups are climbing paths, rooted, drive and share paths, a stream name, device names in
  // mixed case and with extensions, empty parts, trailing dots or spaces, control characters,
  // invalid UTF-8, wildcards and other reserved characters, and the empty path. "a\x01" "b" is
  // split because a hex escape takes every hex digit after it and would swallow the b.
  const std::string bad[] = {
      "..", ".", "a\\..\\..\\x", "..\\marker.txt", "\\x", "C:\\x", "C:x", "\\\\srv\\s\\x", "x.txt:ads", "NUL",
      "nul.txt", "sub\\Nul .tar.gz", "COM1", "lpt9.log", "COM\xC2\xB9", "CONIN$", "conout$.txt", "a\\", "a\\\\b",
      "a.", "a ", "a/b", "a\x01" "b", "x\ny", "\xFF\xFE", "a\xC0\xAF", "q?", "s*", "p|q", "<a>", "\"q\"", "",
  };
  uint8_t id = 0;
  for (const std::string& path : bad) {
    // Each path is tried as a file and as a folder under a fresh id, so the results in
    // events_.finished do not mix. 32 paths make 64 ids, well within a uint8_t.
    for (const bool folder : {false, true}) {
      ++id;
      engine_.AddIncomingTransfer(id, target_);
      Feed(engine_, PathRecord(id, path, folder));
      const std::vector<WireRecord> answer = Drain(engine_);
      ASSERT_EQ(answer.size(), 1u) << path << ": " << Describe(answer);
      EXPECT_EQ(answer[0].command, transfer_command::kError) << path << " (never a report or a question)";
      EXPECT_EQ(answer[0].value, 6) << path;
      EXPECT_TRUE(events_.questions.empty()) << path;
      if (asksUser()) {
        EXPECT_EQ(events_.finished[id], std::vector<TransferResult>{TransferResult::kOtherFailure}) << path;
      }
      // The partner acknowledges; nothing is left of the transfer.
      Feed(engine_, Record3(id, transfer_command::kError, 7));
      EXPECT_FALSE(engine_.HoldsAnyTransfer()) << path;
    }
  }
  EXPECT_EQ(test::ReadTree(files_, parent_), before) << "target and parent unchanged";
}

TEST_P(TransferPartnerPaths, OrdinaryNamesThatLookOddAreCreated) {
  // Near misses of the refused names: "COM10" and "nul2" only begin like devices, "a..b" and "..a"
  // contain dots without climbing. Nothing creates d or d\e beforehand, so "d\e\f.txt" also shows
  // that missing folders are made.
  const std::string good[] = {".git", "a..b", "CONSOLE.txt", "nul2", "COM0", "COM10", "lpt", "a b", "x.y.z",
                              "Gr\xC3\xBC\xC3\x9F" "e", "d\\e\\f.txt", "..a", "a~1"};
  uint8_t id = 0;
  for (const std::string& path : good) {
    engine_.AddIncomingTransfer(++id, target_);
    Feed(engine_, PathRecord(id, path));
    const std::vector<WireRecord> answer = Drain(engine_);
    ASSERT_EQ(answer.size(), 1u) << path;
    EXPECT_EQ(answer[0].command, transfer_command::kReply) << path;
    EXPECT_EQ(answer[0].value, transfer_reply::kGoOn) << path;
    // An end with no data before it is a complete empty file, hence the empty content expected
    // next.
    Feed(engine_, EndRecord(id));
    EXPECT_EQ(test::ReadContent(files_, JoinTransferPath(target_, path)), "") << path << " was created";
  }
}

// Becomes the last part of each test's name, so a failure shows which side it happened on.
std::string SideName(const ::testing::TestParamInfo<bool>& param) { return param.param ? "Viewer" : "Host"; }
INSTANTIATE_TEST_SUITE_P(WithAndWithoutUser, TransferPartnerPaths, ::testing::Bool(), SideName);

TEST(FileTransferManager, PartnerOverwriteFlagReplacesOnlyOnTheHost) {
  for (const bool asksUser : {true, false}) {
    test::ScratchDir dir;
    test::WriteTree(SystemFileSystem(), dir.Path(), {{"keep.txt", "mine"}});
    FileTransferManager engine({.asksUser = asksUser});
    TransferEvents events;
    engine.SetListener(&events);
    engine.AddIncomingTransfer(4, dir.Path());
    // The last argument sets the overwrite byte in the record. Both rounds send the same bytes;
    // the engine's asksUser setting alone decides the outcome.
    Feed(engine, PathRecord(4, "keep.txt", false, true));
    const std::vector<WireRecord> answer = Drain(engine);
    if (asksUser) {
      EXPECT_TRUE(answer.empty()) << Describe(answer);
      ASSERT_EQ(events.questions.size(), 1u) << "the viewer's user decides, not the partner";
      EXPECT_TRUE(events.questions[0].local);
      EXPECT_EQ(test::ReadContent(SystemFileSystem(), dir.File("keep.txt")), "mine");
    } else {
      ASSERT_EQ(answer.size(), 1u) << Describe(answer);
      EXPECT_EQ(answer[0].command, transfer_command::kReply) << "the host obeys the viewer's overwrite";
      EXPECT_EQ(answer[0].value, transfer_reply::kGoOn);
      Feed(engine, DataRecord(4, "new") + EndRecord(4));
      // The new content is one byte shorter than "mine", so a file written over without being
      // emptied would read "newe" and fail.
      EXPECT_EQ(test::ReadContent(SystemFileSystem(), dir.File("keep.txt")), "new");
    }
  }
}

// A viewer receiving "f.txt" into a target folder, its file open; each case is one message.
TEST(FileTransferManager, RecordsThatCannotBeMeasuredDropTheRestOfTheMessage) {
  // A known command gives its record's length, so records for an unknown id can be stepped over.
  // An unknown command gives none, so the next record cannot be found: in the first row "ab" is
  // written and "cd" is lost. A record cut short is not applied in part either: the one announcing
  // 10 bytes with 2 present writes nothing. stillHeld is false where an end record for id 1 is
  // reached.
  const struct {
    const char* name;
    Bytes message;
    std::string content;
    bool stillHeld;
  } cases[] = {
      {"unknown command after data", DataRecord(1, "ab") + Bytes{1, 7, 0, 0, 0} + DataRecord(1, "cd"), "ab", true},
      {"unknown command first", Bytes{1, 7} + EndRecord(1), "", true},
      {"unknown command of another id", Bytes{9, 200, 1} + EndRecord(1), "", true},
      {"data running past the end", Bytes{1, transfer_command::kData, 0, 10, 'a', 'b'}, "", true},
      {"data header cut", DataRecord(1, "xy") + Bytes{1, transfer_command::kData, 0}, "xy", true},
      {"path header cut", DataRecord(1, "xy") + Bytes{1, transfer_command::kPath, 0, 0, 0}, "xy", true},
      {"one byte left", DataRecord(1, "xy") + Bytes{1}, "xy", true},
      {"a single byte", Bytes{1}, "", true},
      {"totals cut", Bytes{1, transfer_command::kTotals, 0, 0, 0} + EndRecord(1), "", true},
      {"records of an unknown id are passed over whole", DataRecord(9, "zz") + DataRecord(1, "ok") + EndRecord(1), "ok",
       false},
      {"records of a removed id are passed over whole", DataRecord(5, "gone") + DataRecord(1, "ok") + EndRecord(1), "ok",
       false},
      {"a sender's record for the receiver is passed over", Record3(1, transfer_command::kReply, 0) + DataRecord(1, "ok"),
       "ok", true},
  };
  for (const auto& c : cases) {
    test::ScratchDir dir;
    FileTransferManager engine({.asksUser = true});
    TransferEvents events;
    engine.SetListener(&events);
    // Added and removed again so that id 5 is one the engine once knew, unlike id 9.
    engine.AddIncomingTransfer(5, dir.File("other"));
    engine.AddIncomingTransfer(1, dir.Path());
    engine.RemoveTransfer(5);
    Feed(engine, PathRecord(1, "f.txt"));
    // The path must be answered before the case's message is fed, since data is accepted for a
    // file already open.
    ASSERT_EQ(Drain(engine).size(), 1u);

    Feed(engine, c.message);
    engine.RemoveTransfer(1);  // closes the file
    EXPECT_EQ(test::ReadContent(SystemFileSystem(), dir.File("f.txt")), c.content) << c.name;
    // RemoveTransfer reports no result, so an entry for id 1 can only come from an end record in
    // the message. count() is used because operator[] would add an entry.
    EXPECT_EQ(events.finished.count(1) == 0, c.stillHeld) << c.name;
  }
}

TEST(FileTransferManager, AReplyBeforeAnUnmeasurableRecordStands) {
  test::ScratchDir dir;
  test::WriteTree(SystemFileSystem(), dir.Path(), {{"a.txt", "abc"}});
  FileTransferManager engine({.asksUser = true});
  TransferEvents events;
  engine.SetListener(&events);
  engine.AddOutgoingTransfer(2, dir.Path(), {"a.txt"}, true);
  while (engine.ScanUploads()) {
  }
  ASSERT_EQ(Drain(engine).size(), 2u);  // totals, path

  // One message with three records: a reply, a record with unknown command 9, and an error. The
  // first takes effect, and the last is lost with the bad one.
  Feed(engine, Record3(2, transfer_command::kReply, transfer_reply::kGoOn) + Bytes{2, 9, 9} +
                   Record3(2, transfer_command::kError, 1));
  const std::vector<WireRecord> sent = Drain(engine);
  ASSERT_EQ(sent.size(), 2u) << Describe(sent);
  EXPECT_EQ(sent[0].command, transfer_command::kData) << "the reply was applied";
  EXPECT_EQ(sent[0].dataBytes, 3u);
  EXPECT_EQ(sent[1].command, transfer_command::kEnd) << "the error behind the bad record was not";
  EXPECT_EQ(events.finished[2], std::vector<TransferResult>{TransferResult::kSuccess});
}

// An upload of one file, acknowledged and counted: FillOutgoing's limits.
class TransferFillLimits : public ::testing::Test {
 protected:
  // Leaves the upload counted but with nothing sent, so a test's first Fill begins with the 18
  // bytes of totals. The file's content is a pattern that MatchesPattern can check from any
  // offset.
  void Start(const std::string& name, uint64_t size) {
    files_.AddGeneratedFile(JoinTransferPath(dir_.Path(), name), size);
    engine_.SetListener(&events_);
    engine_.AddOutgoingTransfer(3, dir_.Path(), {name}, true);
    while (engine_.ScanUploads()) {
    }
  }
  // FillOutgoing into a buffer of `capacity` bytes followed by a guard that must stay untouched.
  size_t Fill(size_t capacity, size_t limit, Bytes& out) {
    // Refills the whole buffer on each call, so bytes left by an earlier Fill cannot pass for new
    // output. The engine is told the capacity without the 64 guard bytes.
    out.assign(capacity + 64, 0xA5);
    const size_t n = engine_.FillOutgoing(out.data(), capacity, limit);
    for (size_t i = capacity; i < out.size(); ++i) EXPECT_EQ(out[i], 0xA5) << "written past the capacity at " << i;
    EXPECT_LE(n, capacity);
    return n;
  }

  test::ScratchDir dir_;
  test::FaultyFileSystem files_;
  // Holds a pointer to files_, which must therefore stay declared above it.
  FileTransferManager engine_{{.asksUser = true, .files = &files_}};
  TransferEvents events_;
};

TEST_F(TransferFillLimits, APathRecordThatStartsBelowTheLimitIsWrittenWhole) {
  Start("p.txt", 10);
  Bytes out;
  // The totals leave one byte below the limit of 19. That is enough for the path record to start,
  // and its 11 bytes end at 29, ten past the limit.
  ASSERT_EQ(Fill(1000, 19, out), 18u + 6 + 5) << "totals (18 bytes), then the path record from byte 18 on";
  const std::vector<WireRecord> records = test::ParseRecords(out.data(), 29, false);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].path, "p.txt");
}

TEST_F(TransferFillLimits, DataRecordsCarryExactlyTheRoomLeft) {
  Start("big.bin", 10000);
  Bytes out;
  ASSERT_EQ(Fill(1000, 1000, out), 18u + 6 + 7);
  Feed(engine_, Record3(3, transfer_command::kReply, transfer_reply::kGoOn));
  // The limit counts data here, not the record's header: 1000 bytes of data and 4 of header.
  ASSERT_EQ(Fill(2000, 1000, out), 1004u);
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[1], transfer_command::kData);
  EXPECT_EQ((out[2] << 8) | out[3], 1000);
  EXPECT_TRUE(test::MatchesPattern(0, out.data() + 4, 1000));
  ASSERT_EQ(Fill(2000, 1, out), 5u) << "one byte of room: one byte of data";
  EXPECT_TRUE(test::MatchesPattern(1000, out.data() + 4, 1));
  // 1001 of 10000 bytes are gone, so 8999 remain. The capacity less the 4 header bytes is also
  // 8999, below the limit of 9500. The record fills the buffer to its last byte, which leaves the
  // end record for the next call.
  ASSERT_EQ(Fill(8999 + 4, 9500, out), 8999u + 4) << "the capacity caps the record";
  ASSERT_EQ(Fill(100, 100, out), 2u) << "then the end";
  EXPECT_EQ(events_.progress[3].last, 10000u);
}

TEST_F(TransferFillLimits, APathRecordLongerThanTheSpareRoomWaitsForTheNextMessage) {
  const std::string name(5000, 'n');
  Start(name, 1);
  Bytes out;
  // After the totals, 1082 of the 1100 bytes are left, too few for the 5006 of the path record. It
  // is held back and not lost: the next call, with the full spare room, sends it although the
  // limit is only 100.
  ASSERT_EQ(Fill(100 + 1000, 100, out), 18u) << "the totals only; the path record does not fit";
  ASSERT_EQ(Fill(100 + kTransferRecordSpare, 100, out), 5006u);
  const std::vector<WireRecord> records = test::ParseRecords(out.data(), 5006, false);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].path, name) << "whole, never cut";
}

TEST_F(TransferFillLimits, APathTooLongForItsRecordEndsTheTransfer) {
  // One byte more than a record may carry, so waiting for a larger buffer would not help and the
  // transfer has to fail.
  Start(std::string(kMaxRecordPayload + 1, 'n'), 1);
  Bytes out;
  const size_t n = Fill(100 + kTransferRecordSpare, 100, out);
  const std::vector<WireRecord> records = test::ParseRecords(out.data(), n, false);
  ASSERT_EQ(records.size(), 1u) << Describe(records);
  EXPECT_EQ(records[0].command, transfer_command::kTotals);
  // The failure shows up in the message after the totals, as an error record whose value is the
  // TransferResult.
  const std::vector<WireRecord> next = Drain(engine_);
  ASSERT_EQ(next.size(), 1u) << Describe(next);
  EXPECT_EQ(next[0].command, transfer_command::kError);
  EXPECT_EQ(next[0].value, static_cast<uint8_t>(TransferResult::kTooLarge));
  EXPECT_EQ(events_.finished[3], std::vector<TransferResult>{TransferResult::kTooLarge});
  // Nothing was fed in after the error, so this transfer is let go without an answer from the
  // partner.
  EXPECT_FALSE(engine_.HoldsAnyTransfer());
}

TEST_F(TransferFillLimits, AMessageIsTheTypeByteAndTheRecords) {
  Start("m.txt", 3);
  QueuedMessage message = engine_.FillMessage(kMaxSliceBytes);
  // The type byte comes on top of what FillOutgoing writes: 1 + 18 for the totals + 11 for the
  // path record = 30.
  ASSERT_EQ(message.Size(), 1u + 18 + 6 + 5);
  EXPECT_EQ(message.Data()[0], packet_type::kTransferData);
  EXPECT_TRUE(message.Counted());
  EXPECT_EQ(engine_.FillMessage(kMaxSliceBytes).Size(), 0u) << "nothing more until the reply";
}

TEST(FileTransferManager, FinishAllEndsEveryTransferAndSendsNothingMore) {
  FileTransferManager engine({.asksUser = true});
  TransferEvents events;
  engine.SetListener(&events);
  engine.AddIncomingTransfer(0, "in");
  engine.AddOutgoingTransfer(1, "out", {"a"}, false);
  // Cancelled first, so FinishAll meets one transfer already being ended and one untouched. Each
  // must report exactly one result, and the cancelled one must leave no record behind to send.
  engine.CancelTransfer(0);
  engine.FinishAll(TransferResult::kOtherFailure);
  EXPECT_FALSE(engine.HoldsAnyTransfer());
  EXPECT_EQ(events.finished[0], std::vector<TransferResult>{TransferResult::kOtherFailure});
  EXPECT_EQ(events.finished[1], std::vector<TransferResult>{TransferResult::kOtherFailure});
  EXPECT_TRUE(Drain(engine).empty());
}

}  // namespace
}  // namespace torvix

// The host session carrying the viewer's file requests over the machine's real files: the
// viewer's side is a real transfer engine with a scripted user, fed what the session's send
// thread writes, and its file data, starts and folder requests go back in as the viewer
// sends them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/session/HostRig.h"
#include "tests/session/TransferTestFiles.h"

namespace torvix::test {
namespace {

enum class Direction { kDownload, kUpload };

const char* Name(Direction d) { return d == Direction::kDownload ? "download" : "upload"; }

// More than one message of file data, a folder tree, an empty folder, and a path of over
// 1000 bytes (its record may start just below a message's limit and must still fit).
Tree SourceTree() {
  std::string big(300000, 0);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
  std::string deep = "sub";
  for (char c = 'a'; c < 'f'; ++c) deep += "\\" + std::string(200, c);
  return {{"a.txt", "hello"}, {"sub\\big.bin", big}, {"sub\\deep\\c.txt", "c"}, {"empty\\", ""},
          {deep + "\\long.txt", "long"}};
}
const std::vector<std::string> kNames = {"a.txt", "sub", "empty"};

// Starts the transfer from the viewer's side: the source tree is on the sending machine,
// `target` the receiving machine's folder. Returns the transfer's id.
uint8_t Start(HostRig& rig, Direction direction, const std::string& source, const std::string& target,
              const std::vector<std::string>& names = kNames) {
  uint8_t id = 0;
  if (direction == Direction::kDownload) {
    rig.Receive(rig.viewer.files.StartDownload(target, source, names, id));
  } else {
    rig.Receive(rig.viewer.files.StartUpload(source, names, target, id));
  }
  return id;
}

TEST(SenderSessionTransfers, ATreeCrossesWholeEitherWay) {
  for (const Direction direction : {Direction::kDownload, Direction::kUpload}) {
    SCOPED_TRACE(Name(direction));
    ScratchDir source;
    ScratchDir target;
    WriteTree(SystemFileSystem(), source.Path(), SourceTree());
    HostRig rig;
    const uint8_t id = Start(rig, direction, source.Path(), target.Path());
    ASSERT_TRUE(rig.ExchangeFilesUntil([&] { return rig.viewer.files.Finished(id); }));
    EXPECT_EQ(rig.viewer.files.events.finished[id], (std::vector<TransferResult>{TransferResult::kSuccess}));
    EXPECT_TRUE(rig.viewer.files.events.questions.empty());
    rig.Flush();
    EXPECT_EQ(ReadTree(SystemFileSystem(), target.Path()), Expected(SourceTree()));
  }
}

// A file of the transfer exists on the receiving side. Downloading, the viewer finds it;
// uploading, the host reports it and obeys the answer the viewer's user gives.
TEST(SenderSessionTransfers, AConflictIsDecidedByTheViewersUser) {
  const struct {
    Direction direction;
    TransferAnswer answer;
    std::string content;
  } cases[] = {
      {Direction::kDownload, TransferAnswer::kOverwrite, "hello"},
      {Direction::kDownload, TransferAnswer::kSkip, "old"},
      {Direction::kUpload, TransferAnswer::kOverwrite, "hello"},
      {Direction::kUpload, TransferAnswer::kSkip, "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(Name(c.direction)) + (c.answer == TransferAnswer::kSkip ? ", skip" : ", overwrite"));
    ScratchDir source;
    ScratchDir target;
    WriteTree(SystemFileSystem(), source.Path(), {{"a.txt", "hello"}, {"b.txt", "bee"}});
    WriteTree(SystemFileSystem(), target.Path(), {{"a.txt", "old"}});
    HostRig rig;
    rig.viewer.files.events.onQuestion = [&](const ViewerFileEvents::Question& q) {
      rig.viewer.files.Answer(q.id, c.answer, false);
    };
    const uint8_t id = Start(rig, c.direction, source.Path(), target.Path(), {"a.txt", "b.txt"});
    ASSERT_TRUE(rig.ExchangeFilesUntil([&] { return rig.viewer.files.Finished(id); }));
    EXPECT_EQ(rig.viewer.files.events.finished[id], (std::vector<TransferResult>{TransferResult::kSuccess}));
    ASSERT_EQ(rig.viewer.files.events.questions.size(), 1u);
    const ViewerFileEvents::Question& q = rig.viewer.files.events.questions[0];
    EXPECT_EQ(q.path, "a.txt");
    EXPECT_FALSE(q.folder);
    EXPECT_EQ(q.local, c.direction == Direction::kDownload) << "an upload's conflict is on the host";
    rig.Flush();
    EXPECT_EQ(ReadTree(SystemFileSystem(), target.Path()),
              (std::map<std::string, std::string>{{"a.txt", c.content}, {"b.txt", "bee"}}));
  }
}

// An upload into a folder the host cannot create ends with the host's code at the viewer,
// and the session goes on serving the next transfer.
TEST(SenderSessionTransfers, AFailedUploadIsReportedAndTheNextOneRuns) {
  ScratchDir source;
  ScratchDir target;
  WriteTree(SystemFileSystem(), source.Path(), {{"a.txt", "hello"}});
  WriteTree(SystemFileSystem(), target.Path(), {{"blocker", "a file, not a folder"}});
  HostRig rig;
  const uint8_t failed = Start(rig, Direction::kUpload, source.Path(), target.File("blocker"), {"a.txt"});
  ASSERT_TRUE(rig.ExchangeFilesUntil([&] { return rig.viewer.files.Finished(failed); }));
  ASSERT_FALSE(rig.viewer.files.events.finished[failed].empty());
  EXPECT_EQ(rig.viewer.files.events.finished[failed][0], TransferResult::kNotFound) << "no folder \"blocker\"";
  ASSERT_TRUE(rig.ExchangeFilesUntil([&] { return !rig.viewer.files.HoldsAnyTransfer(); }));

  rig.viewer.files.events.finished.clear();  // the viewer takes the same id again
  const uint8_t next = Start(rig, Direction::kUpload, source.Path(), target.Path(), {"a.txt"});
  EXPECT_EQ(next, failed);
  ASSERT_TRUE(rig.ExchangeFilesUntil([&] { return rig.viewer.files.Finished(next); }));
  EXPECT_EQ(rig.viewer.files.events.finished[next], (std::vector<TransferResult>{TransferResult::kSuccess}));
  rig.Flush();
  EXPECT_EQ(ReadContent(SystemFileSystem(), target.File("a.txt")), "hello");
}

// The session ends in the middle of an upload: the half-written file is closed at once, so
// the machine may delete it (Windows refuses while a file is open for writing).
TEST(SenderSessionTransfers, StoppingTheSessionClosesTheFilesOfRunningTransfers) {
  ScratchDir source;
  ScratchDir target;
  WriteTree(SystemFileSystem(), source.Path(), {{"big.bin", std::string(4 << 20, 'q')}});
  HostRig rig;
  const uint8_t id = Start(rig, Direction::kUpload, source.Path(), target.Path(), {"big.bin"});
  ASSERT_TRUE(rig.ExchangeFilesUntil([&] { return rig.viewer.files.Progress(id) >= 100000; }));
  ASSERT_FALSE(rig.viewer.files.Finished(id));
  rig.session->Stop();
  EXPECT_TRUE(RemoveFile(target.File("big.bin")));
}

// The listing of a real folder and the creation of folders with their missing parents, as
// the viewer's explorer asks for them.
TEST(SenderSessionTransfers, FoldersAreListedAndCreatedOnTheMachine) {
  ScratchDir dir;
  WriteTree(SystemFileSystem(), dir.Path(), {{"a.txt", "hello"}, {"sub\\b.txt", "b"}});
  HostRig rig;
  rig.Flush();

  CreateFolderPacket create;
  create.path = dir.File("neu") + "\\x\\y";
  rig.Receive(create);
  rig.Receive(create);
  PathRequestPacket request;
  request.path = dir.Path();
  rig.Receive(request);
  request.path = dir.File("missing");
  rig.Receive(request);
  ASSERT_TRUE(rig.ExchangeFilesUntil([&] {
    return rig.viewer.files.listings.size() == 2 && rig.viewer.files.folderAnswers.size() == 2;
  }));

  const PathResponsePacket& listing = rig.viewer.files.listings[0];
  EXPECT_EQ(listing.path, dir.Path());
  EXPECT_EQ(listing.errorCode, uint8_t(TransferResult::kSuccess));
  EXPECT_FALSE(listing.more);
  std::vector<PathStruct> entries = listing.entries;
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "a.txt");
  EXPECT_EQ(entries[0].type, path_type::kFile);
  EXPECT_EQ(entries[0].size, 5u);
  EXPECT_NE(entries[0].time, 0u);
  EXPECT_EQ(entries[1].name, "neu");
  EXPECT_EQ(entries[1].type, path_type::kFolder);
  EXPECT_EQ(entries[2].name, "sub");
  EXPECT_EQ(entries[2].type, path_type::kFolder);

  EXPECT_EQ(rig.viewer.files.folderAnswers[0].result, uint8_t(TransferResult::kSuccess));
  EXPECT_EQ(rig.viewer.files.folderAnswers[1].result, uint8_t(TransferResult::kAlreadyExists));
  EXPECT_EQ(rig.viewer.files.folderAnswers[1].path, create.path);
  EXPECT_EQ(ReadTree(SystemFileSystem(), dir.File("neu")), (std::map<std::string, std::string>{{"x\\", ""}, {"x\\y\\", ""}}));

  const PathResponsePacket& missing = rig.viewer.files.listings[1];
  EXPECT_EQ(missing.errorCode, uint8_t(TransferResult::kNotFound));
  EXPECT_TRUE(missing.entries.empty());
}

}  // namespace
}  // namespace torvix::test

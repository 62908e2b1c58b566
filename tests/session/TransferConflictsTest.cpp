// Name conflicts: a file or folder of the transfer exists on the receiving side already.
// Downloading, the viewer finds it and asks its user (local); uploading, the host reports it
// and the viewer asks about the partner's (not local). Either way the user's answers decide.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/session/TransferFixture.h"
#include "tests/session/TransferLoopback.h"
#include "tests/session/TransferTestFiles.h"

namespace torvix {
namespace {

using test::Results;
using test::TransferEvents;
using test::TransferLoopback;
using Files = std::map<std::string, std::string>;
using TransferConflicts = test::TwoSides;

// Runs whole transfers between a viewer engine and a host engine onto a target that already holds
// some of the names, and checks which questions come up and what the target holds afterwards. A
// test writes both trees, starts the transfer and lets the loop run; the answers come either from
// a policy installed beforehand or by hand between two runs. An unanswered question leaves the
// loop not idle, which is how the tests tell waiting from finished. Questions are collected at the
// viewer in both directions, and only their local flag tells whose files are in conflict.
const test::Tree kSource = {{"f1.txt", "new1"},     {"f2.txt", "new2"},           {"d\\x.txt", "newx"},
                            {"d\\abc\\in.txt", "in"}, {"d\\abc2\\in2.txt", "in2"}, {"e\\y.txt", "newy"}};
// Five names collide with the source: f1.txt, f2.txt, d, d\abc and e. The files old.txt and
// keep.txt exist only here, so they show whether a merge leaves the folder's other content alone.
const test::Tree kExisting = {
    {"f1.txt", "old1"}, {"f2.txt", "old2"}, {"d\\old.txt", "oldd"}, {"d\\abc\\keep.txt", "keep"}, {"e\\", ""}};
// Only top-level names are requested, so the conflict on d\abc can come up only while the content
// of d is handled.
const std::vector<std::string> kNames = {"f1.txt", "f2.txt", "d", "e"};

struct Answer {
  TransferAnswer answer;
  // Covers the later conflicts of the same kind only: an answer for all files leaves the folders
  // to be asked about, and the other way round.
  bool forAll;
};
using Policy = std::function<Answer(const TransferEvents::Question&)>;

// Takes the base map by value, so the caller's map stays usable for the next case. A path in both
// maps gets its content from the changes.
Files With(Files files, const Files& changes) {
  for (const auto& [path, content] : changes) files[path] = content;
  return files;
}

// The scripted user answers each question at once, from inside the engine's call.
void AnswerWith(TransferLoopback& loop, Policy policy) {
  // The policy is captured by copy because the handler is called after AnswerWith has returned. A
  // second AnswerWith on the same loop replaces the handler.
  loop.viewer.events.onQuestion = [&loop, policy](const TransferEvents::Question& q) {
    const Answer a = policy(q);
    loop.viewer.engine.AnswerQuestion(q.id, a.answer, a.forAll);
  };
}

// Sorted, so the tests don't depend on the order of the questions. Repeats are kept, so an item
// asked about twice would fail the comparison.
std::vector<std::string> Asked(const TransferEvents& events) {
  std::vector<std::string> asked;
  for (const auto& q : events.questions) asked.push_back((q.folder ? "folder " : "file ") + q.path);
  std::sort(asked.begin(), asked.end());
  return asked;
}

TEST_P(TransferConflicts, TheAnswersDecideWhatIsSkippedOverwrittenOrMerged) {
  const Files existing = test::Expected(kExisting);
  // A folder is an entry with a trailing backslash and no content. Only d\abc2 needs one here,
  // since d, d\abc and e are in the existing tree already.
  const Files added = {{"d\\x.txt", "newx"}, {"d\\abc\\in.txt", "in"}, {"d\\abc2\\", ""},
                       {"d\\abc2\\in2.txt", "in2"}, {"e\\y.txt", "newy"}};
  const Files overwritten = {{"f1.txt", "new1"}, {"f2.txt", "new2"}};
  const auto file = [](const TransferEvents::Question& q) { return !q.folder; };
  const struct {
    const char* name;
    Policy policy;
    std::vector<std::string> asked;
    Files result;
  } cases[] = {
      {"skip files, merge folders, skip d\\abc",
       [&](const auto& q) {
         // Skipping d\abc must keep in.txt out but still let d\abc2 arrive, although its path
         // begins with the same characters.
         return Answer{file(q) || q.path == "d\\abc" ? TransferAnswer::kSkip : TransferAnswer::kMerge, false};
       },
       {"file f1.txt", "file f2.txt", "folder d", "folder d\\abc", "folder e"},
       With(existing, {{"d\\x.txt", "newx"}, {"d\\abc2\\", ""}, {"d\\abc2\\in2.txt", "in2"}, {"e\\y.txt", "newy"}})},
      {"overwrite files, merge folders",
       [&](const auto& q) { return Answer{file(q) ? TransferAnswer::kOverwrite : TransferAnswer::kMerge, false}; },
       {"file f1.txt", "file f2.txt", "folder d", "folder d\\abc", "folder e"},
       With(With(existing, added), overwritten)},
      {"overwrite for all files on the first, folders still asked",
       [&](const auto& q) {
         // The answer given for f1.txt also overwrites f2.txt, which is therefore missing from the
         // expected questions.
         return file(q) ? Answer{TransferAnswer::kOverwrite, true} : Answer{TransferAnswer::kMerge, false};
       },
       {"file f1.txt", "folder d", "folder d\\abc", "folder e"}, With(With(existing, added), overwritten)},
      {"skip for all folders on the first, files still asked",
       [&](const auto& q) {
         // The answer for d also skips e without a question, and d\abc never comes up because its
         // parent is skipped. Only f1.txt and f2.txt change.
         return file(q) ? Answer{TransferAnswer::kOverwrite, false} : Answer{TransferAnswer::kSkip, true};
       },
       {"file f1.txt", "file f2.txt", "folder d"}, With(existing, overwritten)},
      {"merge for all folders on the first, files skipped one by one",
       [&](const auto& q) {
         // After the answer for d, both d\abc and e are merged without a question, while each of
         // the two files is still asked about.
         return file(q) ? Answer{TransferAnswer::kSkip, false} : Answer{TransferAnswer::kMerge, true};
       },
       {"file f1.txt", "file f2.txt", "folder d"}, With(existing, added)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own target, so files written under one policy can't turn into conflicts
    // of the next.
    const std::string target = Target(c.name);
    test::WriteTree(files_, SourceRoot(), kSource);
    test::WriteTree(files_, target, kExisting);
    TransferLoopback loop;
    AnswerWith(loop, c.policy);
    const int id = Start(loop, kNames, SourceRoot(), target);
    loop.Run();
    EXPECT_TRUE(loop.Idle());
    EXPECT_EQ(test::ReadTree(files_, target), c.result);
    EXPECT_EQ(Asked(loop.viewer.events), c.asked);
    for (const auto& q : loop.viewer.events.questions) EXPECT_EQ(q.local, Download()) << q.path;
    EXPECT_EQ(loop.viewer.events.finished[id], Results{TransferResult::kSuccess});
  }
}

TEST_P(TransferConflicts, AForAllAnswerEndsWithItsTransfer) {
  test::WriteTree(files_, SourceRoot(), {{"f1.txt", "new1"}, {"f2.txt", "new2"}});
  test::WriteTree(files_, TargetRoot(), {{"f1.txt", "old1"}, {"f2.txt", "old2"}});
  TransferLoopback loop;
  AnswerWith(loop, [](const auto&) { return Answer{TransferAnswer::kSkip, true}; });
  Start(loop, {"f1.txt", "f2.txt"});
  loop.Run();
  EXPECT_EQ(Asked(loop.viewer.events), (std::vector<std::string>{"file f1.txt"}));

  // Without this the second list would still contain the question of the first transfer. Both
  // files were skipped, so the same two conflicts are there again.
  loop.viewer.events.questions.clear();
  AnswerWith(loop, [](const auto&) { return Answer{TransferAnswer::kSkip, false}; });
  Start(loop, {"f1.txt", "f2.txt"});
  loop.Run();
  EXPECT_EQ(Asked(loop.viewer.events), (std::vector<std::string>{"file f1.txt", "file f2.txt"}))
      << "the next transfer asks again";
  EXPECT_EQ(test::ReadContent(files_, Target("f1.txt")), "old1");
}

TEST_P(TransferConflicts, AQuestionWaitsForItsAnswer) {
  test::WriteTree(files_, SourceRoot(), {{"f1.txt", "new1"}, {"after.txt", "a"}});
  test::WriteTree(files_, TargetRoot(), {{"f1.txt", "old1"}});
  TransferLoopback loop;
  const int id = Start(loop, {"f1.txt", "after.txt"});
  // No handler is installed, so the run returns with the question still open.
  loop.Run();
  ASSERT_EQ(loop.viewer.events.questions.size(), 1u);
  EXPECT_FALSE(loop.Idle());

  // Neither this answer nor the next may settle the question: the loop stays busy and f1.txt keeps
  // its old content.
  loop.Answer(static_cast<uint8_t>(id), static_cast<TransferAnswer>(9), false);  // no such answer
  loop.Answer(static_cast<uint8_t>(id + 1), TransferAnswer::kOverwrite, false);  // no such transfer
  loop.Run();
  EXPECT_FALSE(loop.Idle());
  EXPECT_EQ(test::ReadContent(files_, Target("f1.txt")), "old1");

  loop.Answer(static_cast<uint8_t>(id), TransferAnswer::kOverwrite, false);
  // The first valid answer counts. If this late skip took effect, f1.txt would still hold old1 at
  // the end.
  loop.Answer(static_cast<uint8_t>(id), TransferAnswer::kSkip, false);  // the question is answered already
  loop.Run();
  EXPECT_TRUE(loop.Idle());
  EXPECT_EQ(test::ReadContent(files_, Target("f1.txt")), "new1");
  EXPECT_EQ(test::ReadContent(files_, Target("after.txt")), "a");
  EXPECT_EQ(loop.viewer.events.finished[id], Results{TransferResult::kSuccess});
}

TEST_P(TransferConflicts, CancellingInsteadOfAnsweringEndsBothSides) {
  test::WriteTree(files_, SourceRoot(), {{"f1.txt", "new1"}});
  test::WriteTree(files_, TargetRoot(), {{"f1.txt", "old1"}});
  TransferLoopback loop;
  const int id = Start(loop, {"f1.txt"});
  loop.Run();
  ASSERT_EQ(loop.viewer.events.questions.size(), 1u);
  // The question is still open here, so cancelling has to end the waiting transfer on the host as
  // well, with one result on each side and the existing file untouched.
  loop.Cancel(static_cast<uint8_t>(id));
  loop.Run();
  EXPECT_TRUE(loop.Idle());
  EXPECT_EQ(loop.viewer.events.finished[id], Results{TransferResult::kCancelled});
  EXPECT_EQ(loop.host.events.finished[id], Results{TransferResult::kCancelled});
  EXPECT_EQ(test::ReadContent(files_, Target("f1.txt")), "old1");
}

// Runs each test above once per direction. Download() gives the current one, which is also the
// value expected in a question's local flag.
INSTANTIATE_TEST_SUITE_P(BothWays, TransferConflicts, test::kBothDirections, test::DirectionName);

}  // namespace
}  // namespace torvix

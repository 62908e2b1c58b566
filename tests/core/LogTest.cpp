/*
 * Tests the log in three layers: formatting a line, trimming a file to a size limit, and the
 * complete log with real files, threads and processes. Trimming runs against a file held in
 * memory, which allows a limit of 100 bytes and exact checks of what remains. The complete log is
 * process-wide: InitLogAt opens it, WriteLog adds lines and CloseLog ends it, after which a test
 * reads the file back. The concurrent tests judge each line by a regular expression, since a torn
 * or mixed line can't match it.
 */
#include "core/Log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/TestSupport.h"

namespace torvix {
namespace {

class MemoryLogFile final : public ILogFile {
 public:
  std::string bytes;
  bool Size(uint64_t& size) override {
    size = bytes.size();
    return true;
  }
  bool ReadAt(uint64_t offset, void* buffer, size_t length, size_t& read) override {
    // Reads at the end return what is left: with 10 bytes in the file, 5 requested at offset 8
    // give 2, and at offset 10 or later none.
    read = offset >= bytes.size() ? 0 : std::min<size_t>(length, bytes.size() - static_cast<size_t>(offset));
    std::memcpy(buffer, bytes.data() + offset, read);
    return true;
  }
  bool WriteAt(uint64_t offset, const void* data, size_t length) override {
    // Writing beyond the end grows the file, but writing within it never shrinks it, so a trimmed
    // file gets shorter only through Truncate.
    if (bytes.size() < offset + length) bytes.resize(static_cast<size_t>(offset + length));
    std::memcpy(bytes.data() + offset, data, length);
    return true;
  }
  bool Truncate(uint64_t size) override {
    bytes.resize(static_cast<size_t>(size));
    return true;
  }
  void Flush() override {}
};

// A final line break adds no empty entry, so the size of the result equals the number of complete
// lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(LogLine, ExactFormat) {
  char line[kLogLineBuffer];
  const size_t n = FormatLogLine(line, kLogInfo, "2026-12-16 10:11:12", "GlobalService", "Main", 4242, "Service started");
  EXPECT_EQ(std::string(line, n), "Info 2026-12-16 10:11:12 GlobalService Main 4242 Service started\n");
}

TEST(LogLine, LevelTexts) {
  const struct { int level; const char* text; } cases[] = {
      {0, "Error"}, {1, "Info"}, {2, "Warning"}, {3, "Critical"}, {4, "Unknown"}, {-1, "Unknown"}, {99, "Unknown"}};
  for (const auto& c : cases) EXPECT_STREQ(LogLevelText(c.level), c.text);
}

TEST(LogLine, SourceNameLosesFolderAndExtension) {
  EXPECT_EQ(LogSourceName("C:\\src\\core\\Main.cpp"), "Main");
  EXPECT_EQ(LogSourceName("/work/core/win/LogPlatform.cpp"), "LogPlatform");
  EXPECT_EQ(LogSourceName("Main"), "Main");
  // Only the part after the last dot is removed.
  EXPECT_EQ(LogSourceName("a.b.c"), "a.b");
}

TEST(LogLine, MessageIsDataAndOverlongLinesKeepTheirBreak) {
  char line[kLogLineBuffer];
  // The message is copied as text and not used as a format, or "%s" and "%n" would reach for
  // arguments that don't exist.
  size_t n = FormatLogLine(line, kLogError, "t", "App", "X", 1, "100% %s %n done");
  EXPECT_EQ(std::string(line, n), "Error t App X 1 100% %s %n done\n");
  const std::string huge(5000, 'y');
  n = FormatLogLine(line, kLogError, "t", "App", "X", 1, huge.c_str());
  // An over-long line is cut one byte short of the buffer size, and its last character is still
  // the line break. Without it the next entry would continue on the same line.
  EXPECT_EQ(n, kLogLineBuffer - 1);
  EXPECT_EQ(line[n - 1], '\n');
}

TEST(LogTrim, DropsOldestWholeLinesAndNeverExceedsTheLimit) {
  MemoryLogFile file;
  // The work buffer is as large as the limit passed with it.
  std::vector<char> scratch(100);
  for (int i = 0; i < 50; ++i) {
    const std::string line = "line " + std::to_string(i) + "\n";
    AppendWithTrim(file, line.data(), line.size(), 100, scratch.data());
    ASSERT_LE(file.bytes.size(), 100u);
  }
  const auto lines = Lines(file.bytes);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "line 49");  // the newest survives
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i], "line " + std::to_string(50 - lines.size() + i)) << "lines stay whole and in order";
  }
  EXPECT_EQ(file.bytes.back(), '\n');
}

TEST(LogTrim, ExactFitIsNotTrimmed) {
  MemoryLogFile file;
  file.bytes = std::string(94, 'a') + "\n";  // 95 bytes
  std::vector<char> scratch(100);
  // 95 + 5 bytes reach the limit of 100 exactly, and nothing is dropped. The next 2 bytes would
  // make 102, so the oldest line goes with all its 95 bytes, leaving 5 + 2.
  AppendWithTrim(file, "1234\n", 5, 100, scratch.data());
  EXPECT_EQ(file.bytes.size(), 100u);
  AppendWithTrim(file, "z\n", 2, 100, scratch.data());
  EXPECT_EQ(file.bytes, "1234\nz\n");
}

TEST(LogTrim, FileWithoutLineBreakIsEmptiedInsteadOfLoopingForever) {
  MemoryLogFile file;
  // Without a break there is no whole line to drop, so the complete content has to go before the
  // new line fits.
  file.bytes = std::string(100, 'a');
  std::vector<char> scratch(100);
  AppendWithTrim(file, "new\n", 4, 100, scratch.data());
  EXPECT_EQ(file.bytes, "new\n");
  file.bytes = std::string(250, 'b');  // larger than the limit and the read window
  AppendWithTrim(file, "new\n", 4, 100, scratch.data());
  EXPECT_EQ(file.bytes, "new\n");
}

class LogFileTest : public ::testing::Test {
 protected:
  // Also runs after a failed assertion, so an open log doesn't carry over into the next test. Most
  // tests have closed it by then, so CloseLog must accept a second call.
  void TearDown() override { CloseLog(); }
  test::ScratchDir dir_;
  // Initialised from dir_, which therefore has to be declared first.
  std::string path_ = dir_.File("torvix.log");
  // The name is handed to the child processes as well, so that they share one mutex with each
  // other; the address keeps it different between fixtures alive in parallel in one process.
  std::string mutex_ = "TorvixTestLog" + std::to_string(reinterpret_cast<uintptr_t>(this) & 0xFFFFFF);
};

TEST_F(LogFileTest, WritesTheSpecifiedLine) {
  InitLogAt(path_, mutex_, "Tray");
  WriteLog("C:\\x\\TrayApplication.cpp", kLogWarning, "value %d and %s", 7, "100%");
  CloseLog();
  const std::string text = test::ReadFileBytes(path_);
  // regex_match covers the whole file, so exactly one line may be there. The "%" from the argument
  // arrives unchanged.
  const std::regex shape(R"(Warning \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} Tray TrayApplication \d+ value 7 and 100%\n)");
  EXPECT_TRUE(std::regex_match(text, shape)) << text;
}

TEST_F(LogFileTest, MessageIsCutTo1023Bytes) {
  InitLogAt(path_, mutex_, "App");
  const std::string huge(3000, 'q');
  WriteLog("Main", kLogInfo, "%s", huge.c_str());
  CloseLog();
  const std::string text = test::ReadFileBytes(path_);
  // The cut applies to the message alone, not to the fields before it: 1023 characters are
  // followed directly by the break, and no run of 1024 exists.
  EXPECT_NE(text.find(std::string(1023, 'q') + "\n"), std::string::npos);
  EXPECT_EQ(text.find(std::string(1024, 'q')), std::string::npos);
}

TEST_F(LogFileTest, NothingIsWrittenBeforeTheLogIsOpened) {
  // Lines written while no log is open are discarded and not kept for later, so "dropped" must not
  // appear after opening either.
  WriteLog("Main", kLogInfo, "dropped");
  InitLogAt(path_, mutex_, "App");
  WriteLog("Main", kLogInfo, "kept");
  CloseLog();
  WriteLog("Main", kLogInfo, "dropped again");
  const std::string text = test::ReadFileBytes(path_);
  EXPECT_EQ(text.find("dropped"), std::string::npos);
  EXPECT_NE(text.find("kept"), std::string::npos);
}

TEST_F(LogFileTest, ThreadsWriteWholeLines) {
  InitLogAt(path_, mutex_, "App");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) WriteLog("Main", kLogInfo, "thread %d line %d %s", t, i, std::string(100, 'z').c_str());
    });
  }
  for (auto& th : threads) th.join();
  CloseLog();
  const auto lines = Lines(test::ReadFileBytes(path_));
  // 4 threads with 200 lines each; a lost line lowers the count, and a mixed one fails the pattern
  // below.
  EXPECT_EQ(lines.size(), 800u);
  const std::regex shape(R"(Info \S+ \S+ App Main \d+ thread \d line \d+ z{100})");
  for (const auto& l : lines) ASSERT_TRUE(std::regex_match(l, shape)) << l;
}

TEST_F(LogFileTest, TwoProcessesNeverInterleaveWithinALine) {
  // Both writers get the same file and mutex name, the only things they have in common; locks
  // inside a process couldn't keep them apart.
  auto a = test::ChildProcess::Start(test::TestProgram("LogWriter"), {path_, mutex_, "Tray", "400", "A"});
  auto b = test::ChildProcess::Start(test::TestProgram("LogWriter"), {path_, mutex_, "App", "400", "B"});
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->Wait(60000), 0);
  EXPECT_EQ(b->Wait(60000), 0);
  const auto lines = Lines(test::ReadFileBytes(path_));
  EXPECT_EQ(lines.size(), 800u);
  const std::regex shape(R"(Info \S+ \S+ (Tray|App) LogWriter \d+ writer [AB] line \d+ x{200} end)");
  for (const auto& l : lines) ASSERT_TRUE(std::regex_match(l, shape)) << l;
}

TEST_F(LogFileTest, FileStaysWithinTheLimitAcrossProcesses) {
  // Start near the limit so that the writers trim while they race.
  test::WriteFileBytes(path_, std::string(kLogFileLimit - 1000, 'o') + "\n" + std::string(999, 'p') + "\n");
  // The prepared file is one byte over the limit: (limit - 1000) + 1 + 999 + 1. The first append
  // must therefore drop the long "o" line, whichever process gets there first.
  auto a = test::ChildProcess::Start(test::TestProgram("LogWriter"), {path_, mutex_, "Tray", "300", "A"});
  auto b = test::ChildProcess::Start(test::TestProgram("LogWriter"), {path_, mutex_, "App", "300", "B"});
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->Wait(120000), 0);
  EXPECT_EQ(b->Wait(120000), 0);
  const std::string text = test::ReadFileBytes(path_);
  EXPECT_LE(text.size(), kLogFileLimit);
  const auto lines = Lines(text);
  // Both writers' 2 * 300 lines have to survive, as dropping the old filler makes enough room.
  // Filler lines don't contain " end" and are not counted.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find(" end") != std::string::npos; }), 600);
}

}  // namespace
}  // namespace torvix

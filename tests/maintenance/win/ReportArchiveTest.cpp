// The report archive on its own: names, entries, exclusive creation.
#include "maintenance/win/ReportArchive.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/maintenance/win/ReportTestSupport.h"

namespace torvix {
namespace {

using test::ReadFileBytes;
using test::ScratchDir;
using test::WriteFileBytes;

// The expected name for a drawn number, in lowercase hex without padding: 6703 gives
// "Torvix-Report-1a2f.zip". Eight digits at most make 26 characters, which fit the buffer.
std::string ArchiveName(uint32_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "Torvix-Report-%x.zip", value);
  return text;
}

TEST(ProblemReportArchive, EntriesAreNamedWithoutTheirFolderAndFailuresSkipOnlyTheirFile) {
  ScratchDir dir;
  // The literal is split because a hex escape takes in all hex digits that follow, and "e" is one.
  const std::string folder = dir.File("Gr\xC3\xBC\xC3\x9F" "e");
  ASSERT_TRUE(::CreateDirectoryW(Utf8ToWideString(folder).c_str(), nullptr));
  WriteFileBytes(folder + "\\first.log", "eins\n");
  WriteFileBytes(dir.File("second.dmp"), std::string(100000, 'z'));
  const std::string archive = folder + "\\Bericht.zip";
  // The missing file stands in the middle, so second.dmp in the archive proves that packing went
  // on after the failure.
  const std::vector<std::string> files = {folder + "\\first.log", dir.File("missing.dmp"), dir.File("second.dmp")};
  EXPECT_FALSE(WriteReportArchive(files, archive)) << "a file that cannot be read fails the archive";
  const test::ZipListing zip = test::ListZip(ReadFileBytes(archive));
  ASSERT_TRUE(zip.ok) << zip.error;
  EXPECT_TRUE(zip.clean);
  EXPECT_EQ(zip.Names(), (std::vector<std::string>{"first.log", "second.dmp"}));
  EXPECT_EQ(zip.entries[1].data, std::string(100000, 'z'));

  // No files at all is a success and gives a valid archive without entries.
  EXPECT_TRUE(WriteReportArchive({}, dir.File("empty.zip")));
  const test::ZipListing empty = test::ListZip(ReadFileBytes(dir.File("empty.zip")));
  EXPECT_TRUE(empty.ok) << empty.error;
  EXPECT_TRUE(empty.entries.empty());
  EXPECT_FALSE(WriteReportArchive({}, dir.File("no-such-folder\\x.zip")));
}

TEST(ProblemReportArchive, ANameInUseDrawsAnotherNumber) {
  ScratchDir dir;
  // The same seed draws the same numbers: what a second report in the same second would get.
  SimpleRandom first(12345);
  // A twin generator with the same seed foretells the first two numbers, a and b.
  SimpleRandom again(12345);
  const uint32_t a = static_cast<uint32_t>(again.Next());
  const uint32_t b = static_cast<uint32_t>(again.Next());
  std::string path, name;
  ASSERT_TRUE(CreateReportArchiveFile(dir.Path(), first, path, name));
  EXPECT_EQ(name, ArchiveName(a));
  EXPECT_EQ(path, dir.File(name));
  // Starting from the same seed, this one draws a first, finds that name taken and goes on to b.
  // The folder is passed with a trailing backslash here and without one above.
  SimpleRandom second(12345);
  std::string otherPath, otherName;
  ASSERT_TRUE(CreateReportArchiveFile(dir.Path() + "\\", second, otherPath, otherName));
  EXPECT_EQ(otherName, ArchiveName(b)) << "the second report must not take the first one's file";
  EXPECT_TRUE(test::Exists(path));
  EXPECT_TRUE(test::Exists(otherPath));
  std::string none;
  // A folder that does not exist must end in failure, not in drawing numbers without end.
  EXPECT_FALSE(CreateReportArchiveFile(dir.File("missing"), second, none, none));
}

}  // namespace
}  // namespace torvix

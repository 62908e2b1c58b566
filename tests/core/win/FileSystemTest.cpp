/*
 * Exercises the path conversion, the error mapping and the file operations that take UTF-8 paths,
 * using scratch folders and the machine's own drives. The operations return a TransferResult and
 * hand their data back through reference arguments. Those arguments are often filled with stale
 * values first, so that a call which leaves them untouched is noticed. Conversion and mapping are
 * checked by tables, the operations by what is then found on disk.
 */
#include "core/win/FileSystem.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/win/WinText.h"
#include "tests/support/TestSupport.h"

namespace torvix {
namespace {

// Converts with Utf8ToPath so that folders beyond MAX_PATH can be queried too. The failure value
// has all bits set, including the directory bit, so it must be ruled out first.
bool IsFolder(const std::string& path) {
  const DWORD a = ::GetFileAttributesW(Utf8ToPath(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Gives the first two characters of the current folder, such as "D:", so the process must run from
// a folder on a drive letter.
std::wstring CurrentDrive() {
  wchar_t folder[MAX_PATH] = {};
  ::GetCurrentDirectoryW(MAX_PATH, folder);
  return std::wstring(folder, 2);
}

TEST(TransferFileSystemPaths, Utf8ToPathGivesTheExtendedAbsoluteForm) {
  const std::wstring drive = CurrentDrive();
  // Windows does not resolve "." and ".." or turn slashes round behind the extended prefix, so the
  // conversion has to do it beforehand. Input that already has an extended or device prefix passes
  // unchanged, even with ".." in it.
  const struct { std::string in; std::wstring out; } cases[] = {
      {"C:", L"\\\\?\\C:\\"},  // a bare drive name is the drive's root, not its current folder
      {"C:/a/../b", L"\\\\?\\C:\\b"},
      {"C:\\a\\.\\b\\", L"\\\\?\\C:\\a\\b\\"},
      {"\\\\srv\\s\\x", L"\\\\?\\UNC\\srv\\s\\x"},
      {"//srv/s/x", L"\\\\?\\UNC\\srv\\s\\x"},
      {"\\x", L"\\\\?\\" + drive + L"\\x"},
      {"\\\\?\\C:\\keep\\..\\as-is", L"\\\\?\\C:\\keep\\..\\as-is"},
      {"\\\\.\\pipe\\p", L"\\\\.\\pipe\\p"},
      {"C:\\Gr\xC3\xBC\xC3\x9F" "e", L"\\\\?\\C:\\Gr\u00FC\u00DFe"},
      {"", L""},  // names nothing; no drive root from an empty folder
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToPath(c.in), c.out) << c.in;

  // 3 + 300 + 1 + 300 = 604 characters, far beyond MAX_PATH, so a fixed buffer of that size would
  // fail here.
  const std::string longPath = "C:\\" + std::string(300, 'a') + "\\" + std::string(300, 'b');
  EXPECT_EQ(Utf8ToPath(longPath), L"\\\\?\\" + Utf8ToWideString(longPath)) << "no length limit";
}

TEST(TransferFileSystemPaths, LastWindowsErrorMapsToResults) {
  const struct { DWORD error; TransferResult result; } cases[] = {
      {ERROR_SUCCESS, TransferResult::kSuccess},           {ERROR_FILE_NOT_FOUND, TransferResult::kNotFound},
      {ERROR_PATH_NOT_FOUND, TransferResult::kNotFound},   {ERROR_ACCESS_DENIED, TransferResult::kAccessDenied},
      {ERROR_SHARING_VIOLATION, TransferResult::kAccessDenied}, {ERROR_LOCK_VIOLATION, TransferResult::kAccessDenied},
      {148, TransferResult::kAccessDenied},  // path busy
      {220, TransferResult::kAccessDenied},  /* file checked out */ {223, TransferResult::kTooLarge},
      {ERROR_DISK_FULL, TransferResult::kOtherFailure},    {ERROR_FILE_EXISTS, TransferResult::kOtherFailure},
  };
  // The error is set directly before the mapping reads it, since another API call in between could
  // replace it.
  for (const auto& c : cases) {
    ::SetLastError(c.error);
    EXPECT_EQ(MapLastError(), c.result) << c.error;
  }
}

TEST(TransferFileSystem, CreateDirectoriesCreatesBelowTheRootInEveryForm) {
  test::ScratchDir dir;
  const std::string extended = "\\\\?\\" + dir.File("ext\\a\\b");
  EXPECT_EQ(CreateDirectories(false, extended), TransferResult::kSuccess);
  EXPECT_TRUE(IsFolder(dir.File("ext\\a\\b"))) << "an extended path is created, not passed over";

  const std::string slashes = dir.File("fwd/c/d");
  EXPECT_EQ(CreateDirectories(false, slashes), TransferResult::kSuccess);
  EXPECT_TRUE(IsFolder(dir.File("fwd\\c\\d")));

  // Six levels of 61 characters each add 366 to the scratch path, so the whole passes MAX_PATH
  // while each single name stays within the limit for one component.
  std::string deep = dir.Path();
  for (int i = 0; i < 6; ++i) deep += "\\" + std::string(60, static_cast<char>('k' + i));
  ASSERT_GT(deep.size(), 300u);
  // With true the last component is taken as a file name and cut off, so the folder made is deep
  // itself.
  EXPECT_EQ(CreateDirectories(true, deep + "\\file.txt"), TransferResult::kSuccess);
  EXPECT_TRUE(IsFolder(deep));

  // This folder came into being above as a parent of ext\a\b.
  EXPECT_EQ(CreateDirectories(false, dir.File("ext")), TransferResult::kAlreadyExists);
  EXPECT_EQ(CreateDirectories(false, "C:"), TransferResult::kAlreadyExists) << "a drive root exists";
  EXPECT_EQ(CreateDirectories(false, ""), TransferResult::kNotFound);
}

TEST(TransferFileSystem, StatusSizeAndRemovalOfFilesAndFolders) {
  test::ScratchDir dir;
  test::WriteFileBytes(dir.File("five.bin"), "12345");
  ASSERT_EQ(CreateDirectories(false, dir.File("sub")), TransferResult::kSuccess);

  // Both start with values that differ from the expected ones, so an output that was never written
  // fails the checks.
  bool folder = true;
  uint64_t size = 99;
  EXPECT_EQ(QueryIsDirectory(dir.File("five.bin"), folder), TransferResult::kSuccess);
  EXPECT_FALSE(folder);
  EXPECT_EQ(QueryFileSize(dir.File("five.bin"), size), TransferResult::kSuccess);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(QueryIsDirectory(dir.File("sub"), folder), TransferResult::kSuccess);
  EXPECT_TRUE(folder);
  // The flag is still true from the query before, so false afterwards shows that a failed query
  // resets it. The size below likewise goes from 5 to 0.
  EXPECT_EQ(QueryIsDirectory(dir.File("missing"), folder), TransferResult::kNotFound);
  EXPECT_FALSE(folder);
  EXPECT_EQ(QueryFileSize(dir.File("missing\\deeper"), size), TransferResult::kNotFound);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(QueryIsDirectory("", folder), TransferResult::kNotFound);
  EXPECT_EQ(QueryFileSize("", size), TransferResult::kNotFound);

  EXPECT_EQ(RemovePath(dir.File("five.bin")), TransferResult::kSuccess);
  EXPECT_EQ(RemovePath(dir.File("sub")), TransferResult::kSuccess);
  EXPECT_EQ(RemovePath(dir.File("five.bin")), TransferResult::kSuccess) << "already gone counts as removed";
  EXPECT_EQ(QueryIsDirectory(dir.File("sub"), folder), TransferResult::kNotFound);
  EXPECT_EQ(RemovePath(""), TransferResult::kNotFound);

  // Only "full" is created, because the file name is cut; the folder has to exist before the file
  // can be written into it.
  ASSERT_EQ(CreateDirectories(true, dir.File("full\\inner.txt")), TransferResult::kSuccess);
  test::WriteFileBytes(dir.File("full\\inner.txt"), "x");
  // Which failure is reported is left open; what counts is that it is no success and that the
  // folder survives.
  const TransferResult notEmpty = RemovePath(dir.File("full"));
  EXPECT_NE(notEmpty, TransferResult::kSuccess) << "only an empty folder is removed";
  EXPECT_TRUE(IsFolder(dir.File("full")));
}

TEST(TransferFileSystem, ListDirectoryReportsEntriesAndFailures) {
  test::ScratchDir dir;
  test::WriteFileBytes(dir.File("a.txt"), "abc");
  test::WriteFileBytes(dir.File(".hidden"), "");
  ASSERT_EQ(CreateDirectories(false, dir.File("folder")), TransferResult::kSuccess);

  std::vector<PathStruct> entries;
  ASSERT_EQ(ListDirectory(entries, dir.Path()), TransferResult::kSuccess);
  // The listing promises no order, so it is sorted by bytes: "." comes before "a", and "a" before
  // "f".
  std::sort(entries.begin(), entries.end(), [](const PathStruct& a, const PathStruct& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 3u) << "\".\" and \"..\" are not entries";
  EXPECT_EQ(entries[0].name, ".hidden");
  EXPECT_EQ(entries[1].name, "a.txt");
  EXPECT_EQ(entries[1].type, path_type::kFile);
  EXPECT_EQ(entries[1].size, 3u);
  EXPECT_NE(entries[1].time, 0u);
  EXPECT_EQ(entries[2].name, "folder");
  EXPECT_EQ(entries[2].type, path_type::kFolder);
  EXPECT_EQ(entries[2].size, 0u);

  // The vector still holds the three entries from above, so this also shows that a listing
  // replaces old content instead of adding to it.
  ASSERT_EQ(ListDirectory(entries, dir.File("folder")), TransferResult::kSuccess);
  EXPECT_TRUE(entries.empty());

  // Two stale entries are put in so that the check after the failure proves the vector was
  // cleared.
  entries.resize(2);
  EXPECT_EQ(ListDirectory(entries, dir.File("missing")), TransferResult::kNotFound);
  EXPECT_TRUE(entries.empty());
  entries.resize(2);
  EXPECT_EQ(ListDirectory(entries, ""), TransferResult::kNotFound) << "not the current drive's root";
  EXPECT_TRUE(entries.empty());
  EXPECT_NE(ListDirectory(entries, dir.File("a.txt")), TransferResult::kSuccess) << "a file is no folder";
}

TEST(TransferFileSystem, DrivesAreTwoByteNamesWhoseRootsCanBeListed) {
  std::vector<PathStruct> drives;
  ListDrives(drives);
  // Needs a machine whose drive C is a fixed one.
  const auto c = std::find_if(drives.begin(), drives.end(), [](const PathStruct& d) { return d.name == "C:"; });
  ASSERT_NE(c, drives.end());
  EXPECT_EQ(c->name.size(), 2u);
  EXPECT_EQ(c->type, path_type::kFixedDrive);
  EXPECT_EQ(c->size, 0u);
  EXPECT_EQ(c->time, 0u);

  std::vector<PathStruct> entries;
  ASSERT_EQ(ListDirectory(entries, c->name), TransferResult::kSuccess) << "\"C:\" lists the root of drive C";
  EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const PathStruct& e) { return e.name == "windows" || e.name == "Windows"; }));
}

TEST(TransferFileSystem, KnownFoldersAreTheFourKinds) {
  for (int kind = 2; kind <= 5; ++kind) {
    std::string path;
    ASSERT_TRUE(GetKnownFolderPath(kind, path)) << kind;
    EXPECT_FALSE(path.empty()) << kind;
    // A colon at index 1 means the path starts with a drive letter, not with a network or extended
    // prefix.
    EXPECT_EQ(path.find(':'), 1u) << kind << ": " << path;
  }
  std::string profile, desktop;
  ASSERT_TRUE(GetKnownFolderPath(3, profile));
  ASSERT_TRUE(GetKnownFolderPath(4, desktop));
  // The added backslash keeps a sibling from passing: with profile C:\Users\ann, a desktop below
  // C:\Users\ann2 does not match. The test needs a desktop that is not redirected elsewhere.
  EXPECT_EQ(desktop.rfind(profile + "\\", 0), 0u) << "the desktop lies in the profile: " << desktop;
  // 1 and 6 are the direct neighbours of the valid range. Unlike the size query, a refused kind
  // leaves the output as it was.
  for (const int kind : {-1, 0, 1, 6, 26}) {
    std::string path = "unchanged";
    EXPECT_FALSE(GetKnownFolderPath(kind, path)) << kind;
    EXPECT_EQ(path, "unchanged");
  }
}

}  // namespace
}  // namespace torvix

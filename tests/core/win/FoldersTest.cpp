/*
 * Checks where the program keeps its data, how missing folders are created, the size limit of the
 * profile picture, and the Windows text conversions. The folder tests work in the real per-user
 * and machine-wide locations, because asking for a path there also creates its folders; the
 * directory tests stay in a scratch folder. The conversions are compared with the portable ones.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "core/Text.h"
#include "core/win/AppFolders.h"
#include "core/win/FileSystem.h"
#include "core/win/WinText.h"
#include "tests/support/TestSupport.h"

namespace torvix {
namespace {

// Uses the plain conversion without the extended prefix, so it suits only paths within the usual
// length limit.
bool IsFolder(const std::string& path) {
  const DWORD a = ::GetFileAttributesW(Utf8ToWideString(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Cuts at the last backslash; a path without one comes back whole.
std::string ParentOf(const std::string& path) { return path.substr(0, path.rfind('\\')); }

TEST(AppFolders, PerUserAndMachineWidePathsEndInTheProgramFolderAndAreCreated) {
  std::string user, machine;
  ASSERT_TRUE(GetAppDataFilePath(user, false, "debug\\probe-user.log"));
  ASSERT_TRUE(GetAppDataFilePath(machine, true, "debug\\probe-machine.log"));
  EXPECT_NE(user.find("\\Torvix\\debug\\probe-user.log"), std::string::npos) << user;
  EXPECT_NE(machine.find("\\Torvix\\debug\\probe-machine.log"), std::string::npos) << machine;
  EXPECT_NE(ParentOf(user), ParentOf(machine));
  EXPECT_TRUE(IsFolder(ParentOf(user)));
  EXPECT_TRUE(IsFolder(ParentOf(machine)));

  wchar_t appData[MAX_PATH] = {};
  ASSERT_EQ(::GetEnvironmentVariableW(L"APPDATA", appData, MAX_PATH) > 0, true);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(user.rfind(WideToUtf8String(appData), 0), 0u) << "per user means the roaming folder: " << user;
}

TEST(AppFolders, NameEndingInBackslashCreatesThatFolder) {
  std::string path;
  ASSERT_TRUE(GetAppDataFilePath(path, false, "probe-folder\\dumps\\"));
  // The trailing backslash is removed so that the folder itself is queried.
  EXPECT_TRUE(IsFolder(path.substr(0, path.size() - 1)));
}

TEST(AppFolders, ProfilePictureUpToTheLimitIsRead) {
  std::string path;
  ASSERT_TRUE(GetProfilePicturePath(path));
  // The reader is given no size, so its buffer must hold kProfilePictureLimit bytes; this one has
  // exactly that many.
  std::string buffer(kProfilePictureLimit, '\0');
  auto* bytes = reinterpret_cast<uint8_t*>(buffer.data());

  ::DeleteFileW(Utf8ToWideString(path).c_str());
  EXPECT_EQ(ReadProfilePicture(bytes), 0u) << "missing";

  // The first and last bytes differ from the filling, so a shifted or shortened read cannot
  // compare equal.
  std::string picture(kProfilePictureLimit, 'p');
  picture[0] = 'P';
  picture.back() = 'Q';
  test::WriteFileBytes(path, picture);
  ASSERT_EQ(ReadProfilePicture(bytes), kProfilePictureLimit);
  EXPECT_EQ(buffer, picture);

  test::WriteFileBytes(path, picture + "x");
  EXPECT_EQ(ReadProfilePicture(bytes), 0u) << "one byte over the limit";
  ::DeleteFileW(Utf8ToWideString(path).c_str());
}

TEST(FileSystem, CreateDirectoriesMakesMissingParentsOnlyOnce) {
  test::ScratchDir dir;
  const std::string deep = dir.File("a\\b\\c");
  EXPECT_EQ(CreateDirectories(false, deep), TransferResult::kSuccess);
  EXPECT_TRUE(IsFolder(deep));
  EXPECT_EQ(CreateDirectories(false, deep), TransferResult::kAlreadyExists) << "existing folder: nothing created";

  const std::string file = dir.File("x\\y\\file.txt");
  EXPECT_EQ(CreateDirectories(true, file), TransferResult::kSuccess);
  EXPECT_TRUE(IsFolder(dir.File("x\\y")));
  EXPECT_FALSE(IsFolder(file)) << "the cut drops the file name";

  // The literal is split before "e" because a hex escape would otherwise take that letter as a
  // further digit.
  const std::string unicode = dir.File("Gr\xC3\xBC\xC3\x9F" "e\\\xE2\x82\xAC");
  EXPECT_EQ(CreateDirectories(false, unicode), TransferResult::kSuccess);
  EXPECT_TRUE(IsFolder(unicode));
}

TEST(FileSystem, CreatingBelowAFileFails) {
  test::ScratchDir dir;
  test::WriteFileBytes(dir.File("plain"), "data");
  // The result must also differ from kAlreadyExists, which callers could take to mean that the
  // folder is there.
  const TransferResult r = CreateDirectories(false, dir.File("plain\\sub"));
  EXPECT_NE(r, TransferResult::kSuccess);
  EXPECT_NE(r, TransferResult::kAlreadyExists);
}

TEST(WinText, AgreesWithThePortableConversion) {
  // Covers a two-byte character, one that needs a surrogate pair, an invalid byte, a sequence cut
  // short, and empty text. For broken input both conversions must agree on the outcome.
  const std::string texts[] = {"P\xC3\xA4ss", "\xF0\x9F\x98\x80", "a\xFF" "b", "\xE2\x82", "", "plain"};
  for (const std::string& t : texts) {
    const std::wstring wide = Utf8ToWideString(t);
    const std::u16string portable = Utf8ToUtf16(t);
    EXPECT_EQ(std::u16string(wide.begin(), wide.end()), portable) << t;
    // Only valid text can be expected back unchanged, since the wide form does not keep the broken
    // bytes.
    if (IsValidUtf8(t)) {
      EXPECT_EQ(WideToUtf8String(wide), t);
    }
  }
}

TEST(WinText, FormatWide2048IsBoundedAndTerminated) {
  wchar_t buffer[kFormatWideCapacity];
  FormatWide2048(buffer, L"KVTR%d", 1234);
  EXPECT_STREQ(buffer, L"KVTR1234");
  // Must stay longer than kFormatWideCapacity, or nothing is cut. The result then fills the buffer
  // except for the terminator.
  const std::wstring huge(5000, L'w');
  FormatWide2048(buffer, L"%ls", huge.c_str());
  EXPECT_EQ(std::wstring(buffer).size(), kFormatWideCapacity - 1);
}

}  // namespace
}  // namespace torvix

// Pieces of the installer that need no machine of their own: the uninstaller copy's folder
// and the same-file test that keeps the installed executable from installing itself.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <cwctype>
#include <string>
#include <vector>

#include "core/win/WinHandle.h"
#include "core/win/WinText.h"
#include "maintenance/win/Installer.h"
#include "tests/support/TestSupport.h"

namespace torvix {
namespace {

std::wstring DaclOf(const std::wstring& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr,
                              &descriptor) != ERROR_SUCCESS) {
    return L"unreadable";
  }
  UniqueLocalMemory owned(descriptor);
  wchar_t* text = nullptr;
  if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                              &text, nullptr)) {
    return L"unconvertible";
  }
  std::wstring sddl = text;
  ::LocalFree(text);
  return sddl;
}

TEST(InstallUninstallerFolder, TakesANewNameOnlyAndKeepsUsersOut) {
  test::ScratchDir scratch;
  const std::wstring parent = Utf8ToWideString(scratch.Path());
  // A folder (or file) that is there already, perhaps planted, is never taken over.
  ASSERT_TRUE(::CreateDirectoryW((parent + L"\\TorvixUninstall-0000000000000001").c_str(), nullptr));
  test::WriteFileBytes(scratch.File("TorvixUninstall-0000000000000002"), "planted");
  std::vector<uint64_t> numbers = {1, 2, 3};
  size_t next = 0;
  std::wstring folder;
  ASSERT_TRUE(CreateUninstallerFolder(parent, [&] { return numbers[next++]; }, folder));
  EXPECT_EQ(folder, parent + L"\\TorvixUninstall-0000000000000003");
  // Wine reads the rights back only roughly (without the protection flag, Administrators as
  // the user it runs as); what must hold anywhere is that no group of users may write there.
  const std::wstring dacl = DaclOf(folder);
  EXPECT_NE(dacl.find(L";;;SY)"), std::wstring::npos) << dacl;
  for (const wchar_t* user : {L";;;BU)", L";;;WD)", L";;;AU)", L";;;IU)"}) EXPECT_EQ(dacl.find(user), std::wstring::npos) << dacl;

  // Every name taken: no folder at all.
  std::wstring none;
  EXPECT_FALSE(CreateUninstallerFolder(parent, [] { return uint64_t{1}; }, none));
  EXPECT_TRUE(none.empty());
  ::RemoveDirectoryW(folder.c_str());
}

TEST(InstallSameFile, SeesOneFileUnderOtherSpellings) {
  test::ScratchDir scratch;
  test::WriteFileBytes(scratch.File("Torvix.exe"), "x");
  test::WriteFileBytes(scratch.File("Other.exe"), "x");
  const std::wstring file = Utf8ToWideString(scratch.File("Torvix.exe"));
  std::wstring upper = file;
  for (wchar_t& c : upper) c = static_cast<wchar_t>(::towupper(c));
  EXPECT_TRUE(SameFile(file, upper));
  EXPECT_TRUE(SameFile(file, Utf8ToWideString(scratch.File("sub\\..\\Torvix.exe"))));
  EXPECT_FALSE(SameFile(file, Utf8ToWideString(scratch.File("Other.exe"))));
  EXPECT_FALSE(SameFile(file, Utf8ToWideString(scratch.File("Missing.exe"))));
}

}  // namespace
}  // namespace torvix

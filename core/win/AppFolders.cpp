/*
 * Works out the folders for data and installation files and returns them as UTF-8 paths, creating
 * most of them on the way. Data paths come from the common folder or from the console user's
 * roaming one; the installation folders share one helper that appends a fixed suffix. In an
 * elevated process, the first machine-wide request also puts the data folder under its restricted
 * rights before the path is handed out.
 */
#include "core/win/AppFolders.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>
#include <wtsapi32.h>

#include <mutex>

#include "core/win/FileSystem.h"
#include "core/win/ProcessUtils.h"
#include "core/win/WinHandle.h"
#include "core/win/WinText.h"

namespace torvix {
namespace {

bool CsidlFolder(int csidl, std::wstring& folder) {
  wchar_t buffer[MAX_PATH] = {};
  if (FAILED(::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer))) return false;
  folder = buffer;
  return true;
}

bool RoamingFolderOfConsoleUser(std::wstring& folder) {
  return KnownFolderOfConsoleUser(FOLDERID_RoamingAppData, KF_FLAG_CREATE, folder);
}

// The suffix must end in a backslash, since callers append file names. Only a failed folder lookup
// gives false; the result of creating the directories is not looked at.
bool InstallFolder(int csidl, const wchar_t* suffix, std::string& path) {
  std::wstring folder;
  if (!CsidlFolder(csidl, folder)) return false;
  path = WideToUtf8String(folder + suffix);
  CreateDirectories(false, path);
  return true;
}

}  // namespace

bool SecureMachineDataFolder(const std::wstring& folder) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kMachineDataFolderSddl, SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
    return false;
  }
  // dacl and owner, fetched below, point into this descriptor, so it has to live until the last
  // security call has returned.
  UniqueLocalMemory owned(descriptor);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  // A new folder gets its rights in the same call that creates it, so it never exists with
  // inherited ones.
  if (::CreateDirectoryW(folder.c_str(), &attributes)) return true;
  if (::GetLastError() != ERROR_ALREADY_EXISTS) return false;

  // The folder was there already, perhaps made by a user to plant files: take the owner
  // over and reset the whole tree to the folder's rights.
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  PSID owner = nullptr;
  if (!::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) ||
      !::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted)) {
    return false;
  }
  constexpr SECURITY_INFORMATION kWhat =
      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
  // The security functions take a non-const name, hence the copy.
  std::wstring name = folder;
  // The FALSE after the null SACL is KeepExplicit: entries set directly on files and subfolders
  // are removed, and they keep only what they inherit from this folder.
  if (::TreeResetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, kWhat, owner, nullptr, dacl, nullptr, FALSE, nullptr,
                                    ProgressInvokeNever, nullptr) == ERROR_SUCCESS) {
    return true;
  }
  // When the tree reset fails, at least the owner and rights of the folder itself are set.
  return ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, kWhat, owner, nullptr, dacl, nullptr) == ERROR_SUCCESS;
}

bool GetAppDataFilePath(std::string& path, bool machineWide, const std::string& name) {
  std::wstring folder;
  if (machineWide ? !CsidlFolder(CSIDL_COMMON_APPDATA, folder) : !RoamingFolderOfConsoleUser(folder)) return false;
  if (machineWide && IsProcessElevated()) {
    // The service's settings live here; once per process an elevated one makes sure that
    // only SYSTEM and Administrators can write (users can only read).
    static std::once_flag secured;
    // Has to come before CreateDirectories below, which would otherwise make a missing folder
    // without these rights.
    std::call_once(secured, [&] { SecureMachineDataFolder(folder + L"\\Torvix"); });
  }
  path = WideToUtf8String(folder) + "\\Torvix\\" + name;
  CreateDirectories(true, path);  // failures show later, on the file itself
  return true;
}

bool GetProfilePicturePath(std::string& path) { return GetAppDataFilePath(path, false, "profile.png"); }

size_t ReadProfilePicture(uint8_t* buffer) {
  std::string path;
  if (!GetProfilePicturePath(path)) return 0;
  UniqueHandle file(::CreateFileW(Utf8ToWideString(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return 0;
  LARGE_INTEGER size{};
  // Checked before any reading, because the buffer is only promised to hold the limit: 100000
  // bytes are accepted, 100001 give 0.
  if (!::GetFileSizeEx(file.Get(), &size) || size.QuadPart > static_cast<LONGLONG>(kProfilePictureLimit)) return 0;
  size_t done = 0;
  const auto total = static_cast<size_t>(size.QuadPart);
  while (done < total) {
    DWORD n = 0;
    // ReadFile may deliver less than asked for, so the loop continues at `done`. Success with n ==
    // 0 means the end of the file; without that test the loop would never finish.
    if (!::ReadFile(file.Get(), buffer + done, static_cast<DWORD>(total - done), &n, nullptr) || n == 0) break;
    done += n;
  }
  return done;
}

bool GetStartMenuFolder(std::string& path) { return InstallFolder(CSIDL_COMMON_STARTMENU, L"\\Programs\\Torvix\\", path); }
bool GetStartupFolder(std::string& path) { return InstallFolder(CSIDL_COMMON_STARTMENU, L"\\Programs\\StartUp\\", path); }
bool GetInstallFolder(std::string& path) { return InstallFolder(CSIDL_PROGRAM_FILES, L"\\Torvix\\", path); }

bool GetCommonDesktopFolder(std::string& path) {
  std::wstring folder;
  if (!CsidlFolder(CSIDL_COMMON_DESKTOPDIRECTORY, folder)) return false;
  path = WideToUtf8String(folder);
  return true;
}

}  // namespace torvix

/*
 * Puts the program on the machine and takes it off again. Installing chains its steps with && and
 * stops at the first failure, while uninstalling joins results with &= and carries on. Both sides
 * build their paths from the same folder lookups and fixed names, which is how removal finds what
 * installation made. Because a running executable cannot delete itself, removal can be handed to a
 * copy in a restricted temporary folder, which is created and started here.
 */
#include "maintenance/win/Installer.h"

#include <windows.h>
#include <sddl.h>
#include <shlobj.h>

#include <cstdio>
#include <random>

#include "core/win/AppFolders.h"
#include "core/win/FileSystem.h"
#include "core/win/ProcessUtils.h"
#include "core/win/WinHandle.h"
#include "core/win/WinText.h"

namespace torvix {
namespace {

constexpr char kServiceArguments[] = "--service";
constexpr char kTrayArguments[] = "--tray";

std::wstring Wide(const std::string& text) { return Utf8ToWideString(text); }

std::wstring FolderOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// Stops at three characters, because "C:\" without its slash would mean the current folder of
// drive C; "C:\Apps\" becomes "C:\Apps".
std::wstring WithoutTrailingSlash(std::wstring path) {
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

bool Exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The running executable, copied under a name of its own into the install folder. It goes
// again unless it was moved over the installed executable.
class StagedExecutable {
 public:
  explicit StagedExecutable(const std::wstring& folder) {
    wchar_t name[MAX_PATH];
    // With 0 as the number, the call picks an unused name and creates an empty file under it,
    // which is why CopyFrom must be allowed to overwrite. On failure path_ stays empty, and
    // CopyFrom then refuses, so the install chain ends at its first step.
    if (::GetTempFileNameW(folder.c_str(), L"Tvx", 0, name) != 0) path_ = name;
  }
  ~StagedExecutable() {
    if (!path_.empty()) ::DeleteFileW(path_.c_str());
  }
  StagedExecutable(const StagedExecutable&) = delete;
  StagedExecutable& operator=(const StagedExecutable&) = delete;

  bool CopyFrom(const std::wstring& source) { return !path_.empty() && ::CopyFileW(source.c_str(), path_.c_str(), FALSE); }
  // Both names lie in the install folder, so this is a rename within one volume. path_ is cleared
  // only after success; until then the destructor still deletes the staged file.
  bool MoveOver(const std::wstring& target) {
    if (!::MoveFileExW(path_.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return false;
    path_.clear();
    return true;
  }

 private:
  std::wstring path_;
};

// The size is given in bytes and includes the terminating null: "3.1" takes (3 + 1) * 2 = 8 bytes.
bool SetString(HKEY key, const wchar_t* name, const std::wstring& value) {
  return ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

// The six values under the first parent that opens. `exe` is the executable the entry
// names, `location` its folder as the entry shows it.
bool WriteEntry(const InstallSeams& seams, const std::wstring& exe, const std::wstring& location) {
  UniqueRegKey parent;
  for (const std::wstring& path : seams.uninstallParents) {
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, parent.Put()) == ERROR_SUCCESS) break;
  }
  if (!parent) return false;
  UniqueRegKey entry;
  if (::RegCreateKeyExW(parent.Get(), kUninstallEntryName, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, entry.Put(),
                        nullptr) != ERROR_SUCCESS) {
    return false;
  }
  bool written = SetString(entry.Get(), L"DisplayIcon", exe);
  written &= SetString(entry.Get(), L"DisplayName", L"Torvix");
  written &= SetString(entry.Get(), L"DisplayVersion", L"3.1");
  written &= SetString(entry.Get(), L"InstallLocation", location);
  written &= SetString(entry.Get(), L"Publisher", L"Marlowick");
  written &= SetString(entry.Get(), L"UninstallString", L"\"" + exe + L"\" --uninstall");
  return written;
}

bool MakeShortcut(const std::wstring& exe, bool haveFolder, const std::string& link, const char* arguments) {
  return haveFolder && SUCCEEDED(CreateShortcut(WideToUtf8String(exe), link, arguments));
}

// The chain stops at the first link that fails and leaves the earlier ones in place; undoing them
// is up to the caller. Only the desktop path needs a separator added.
bool CreateShortcuts(const std::wstring& exe) {
  std::string startMenu, desktop, startup;
  const bool haveStartMenu = GetStartMenuFolder(startMenu);
  const bool haveDesktop = GetCommonDesktopFolder(desktop);
  const bool haveStartup = GetStartupFolder(startup);
  const std::string link = WideToUtf8String(kShortcutName);
  return MakeShortcut(exe, haveStartMenu, startMenu + link, nullptr) &&
         MakeShortcut(exe, haveDesktop, desktop + "\\" + link, nullptr) &&
         MakeShortcut(exe, haveStartup, startup + link, kTrayArguments);
}

// A file, or a folder when it holds nothing else; gone (or never there) counts as removed.
bool Remove(const std::string& path) { return RemovePath(path) == TransferResult::kSuccess; }

// The link in `folder` (which ends in "\"): when the folder is no folder, no link can be in it.
bool RemoveLinkIn(const std::string& folder) {
  bool isFolder = false;
  if (QueryIsDirectory(WideToUtf8String(WithoutTrailingSlash(Wide(folder))), isFolder) != TransferResult::kSuccess ||
      !isFolder) {
    return true;
  }
  return Remove(folder + WideToUtf8String(kShortcutName));
}

// The folder itself when it is one and nothing else is in it; failing that is no failure.
void RemoveFolderIfEmpty(const std::string& folder) {
  const std::string path = WideToUtf8String(WithoutTrailingSlash(Wide(folder)));
  bool isFolder = false;
  if (QueryIsDirectory(path, isFolder) == TransferResult::kSuccess && isFolder) RemovePath(path);
}

// The installed executable. The background process may still be on its way out after its
// channel closed, and a running executable cannot be removed: try again for a few seconds.
bool RemoveInstalledExecutable(const std::string& path) {
  // Twenty tries have 19 pauses between them, so the waiting adds up to at most 19 * 250 ms, about
  // 4.75 seconds.
  constexpr int kAttempts = 20;
  constexpr DWORD kPauseMs = 250;
  for (int attempt = 1;; ++attempt) {
    if (Remove(path)) return true;
    if (attempt == kAttempts) return false;
    ::Sleep(kPauseMs);
  }
}

bool DeleteOwnService() {
  UniqueServiceHandle manager(::OpenSCManagerW(nullptr, SERVICES_ACTIVE_DATABASEW, SC_MANAGER_ALL_ACCESS));
  if (!manager) return !ServiceExists(kServiceName);
  UniqueServiceHandle service(::OpenServiceW(manager.Get(), kServiceName, DELETE));
  if (!service) return ::GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
  // A service that still runs is deleted when it stops; it counts as gone.
  return ::DeleteService(service.Get()) || ::GetLastError() == ERROR_SERVICE_MARKED_FOR_DELETE;
}

}  // namespace

bool SameFile(const std::wstring& a, const std::wstring& b) {
  // The text comparison is cheap and also settles paths that do not exist. Only when it differs
  // are the files opened, which catches one file under two spellings, such as a short 8.3 name.
  if (::lstrcmpiW(FullPathOf(a).c_str(), FullPathOf(b).c_str()) == 0) return true;
  const auto identity = [](const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
    UniqueHandle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                    nullptr));
    return file && ::GetFileInformationByHandle(file.Get(), &info);
  };
  BY_HANDLE_FILE_INFORMATION first{}, second{};
  // A file index is unique only within its volume, so the serial number has to match too. A file
  // that cannot be opened gives false.
  return identity(a, first) && identity(b, second) && first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

bool IsInstalledExecutable(const std::wstring& path) {
  wchar_t programFiles[MAX_PATH] = {};
  if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, programFiles))) return false;
  return SameFile(path, std::wstring(programFiles) + L"\\Torvix\\" + kInstalledExeName);
}

bool InstallProgram(const InstallSeams& seams) {
  const std::wstring self = GetSelfPath();
  if (self.empty() || IsInstalledExecutable(self)) return false;
  std::string folder;
  if (!GetInstallFolder(folder)) return false;
  const std::wstring installFolder = Wide(folder);
  const std::wstring exe = installFolder + kInstalledExeName;
  // Must be read before anything is created: after a failure it decides whether the pieces are
  // removed or left to the installation that was already there.
  const bool fresh = !Exists(exe);

  bool installed;
  {
    // The inner block ends the life of `staged` before the cleanup below. Otherwise its temporary
    // file would still lie in the install folder, and UninstallProgram could not remove that
    // folder as empty.
    StagedExecutable staged(WithoutTrailingSlash(installFolder));
    // The service must run the installed executable and nothing else: InstallService checks
    // what the service manager holds, also of a service that was there before.
    installed = staged.CopyFrom(self) && InstallService(kServiceName, exe, kServiceArguments, false, true) &&
                CreateShortcuts(exe) && WriteEntry(seams, exe, installFolder) && staged.MoveOver(exe);
  }
  if (!installed && fresh) UninstallProgram();
  return installed;
}

bool UninstallProgram() {
  bool gone = DeleteOwnService();

  std::string startMenu, startup, desktop, installFolder;
  if (GetStartMenuFolder(startMenu)) {
    // The link has to go before its folder, which is removed only when empty. The startup and
    // desktop folders are shared with other programs and stay.
    gone &= RemoveLinkIn(startMenu);
    RemoveFolderIfEmpty(startMenu);
  }
  if (GetStartupFolder(startup)) gone &= RemoveLinkIn(startup);
  if (GetCommonDesktopFolder(desktop)) gone &= RemoveLinkIn(desktop + "\\");
  if (GetInstallFolder(installFolder)) {
    gone &= RemoveInstalledExecutable(installFolder + WideToUtf8String(kInstalledExeName));
    RemoveFolderIfEmpty(installFolder);
  }
  // WriteEntry takes whichever parent opens first, so the entry can be under either one, and both
  // are cleared.
  for (const wchar_t* parent : {kUninstallParentWow, kUninstallParent}) {
    gone &= DeleteRegistryKey(std::wstring(parent) + L"\\" + kUninstallEntryName);
  }
  return gone;
}

bool CreateUninstallerFolder(const std::wstring& parent, const std::function<uint64_t()>& random, std::wstring& folder) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kUninstallerFolderSddl, SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
    return false;
  }
  // Frees the descriptor that the conversion allocated. `attributes` merely points to it, so
  // `owned` has to outlive the last CreateDirectoryW call.
  UniqueLocalMemory owned(descriptor);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  const std::wstring base = WithoutTrailingSlash(parent);
  for (int attempt = 0; attempt < 16; ++attempt) {
    wchar_t name[40];
    std::swprintf(name, std::size(name), L"TorvixUninstall-%016llx", static_cast<unsigned long long>(random()));
    const std::wstring candidate = base + L"\\" + name;
    // Passing the rights at creation leaves no moment in which the folder exists with inherited
    // ones. The call fails for an existing folder, so one made by somebody else is not taken over.
    // Any other error ends the search, since another name would hardly help.
    if (::CreateDirectoryW(candidate.c_str(), &attributes)) {
      folder = candidate;
      return true;
    }
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

bool StartUninstallerCopy() {
  wchar_t temp[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(static_cast<DWORD>(std::size(temp)), temp);
  const std::wstring self = GetSelfPath();
  // GetTempPathW returns the length without the null, or the size it needs when the buffer is too
  // small, so a value above MAX_PATH means `temp` holds no usable path.
  if (length == 0 || length > MAX_PATH || self.empty()) return false;
  std::random_device device;
  std::mt19937_64 generator((static_cast<uint64_t>(device()) << 32) ^ device() ^ ::GetTickCount64());
  std::wstring folder;
  if (!CreateUninstallerFolder(std::wstring(temp, length), [&] { return generator(); }, folder)) return false;
  const std::wstring copy = folder + L"\\" + kUninstallerName;
  // TRUE refuses to overwrite an existing file. On failure the copy is deleted before its folder,
  // because RemoveDirectoryW accepts only an empty one.
  if (!::CopyFileW(self.c_str(), copy.c_str(), TRUE) || !LaunchProgram(copy, "--uninstall_go")) {
    ::DeleteFileW(copy.c_str());
    ::RemoveDirectoryW(folder.c_str());
    return false;
  }
  ::MoveFileExW(copy.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  ::MoveFileExW(folder.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  // The delayed deletions keep the same order, file before folder. Their results are not checked:
  // the uninstaller has already started, so the job counts as handed over.
  return true;
}

bool WriteUninstallEntry(const std::wstring& executable, const InstallSeams& seams) {
  if (executable.empty()) return false;
  return WriteEntry(seams, executable, FolderOf(executable));
}

}  // namespace torvix

/*
 * Works on files, folders and drives given by UTF-8 paths. The path functions first call
 * Utf8ToPath, which makes an absolute path with the extended prefix, so the usual MAX_PATH limit
 * does not apply, and they report Windows errors as TransferResult values through MapErrorCode.
 * QueryIsDirectory and QueryFileSize are narrow views of QueryFileStatus. ListDirectory drives a
 * DirectorySearch: Open first, then Next until it sets `end` or fails.
 */
#include "core/win/FileSystem.h"

#include <knownfolders.h>
#include <shlobj.h>
#include <wtsapi32.h>

#include <algorithm>

#include "core/win/ProcessUtils.h"
#include "core/win/WinText.h"

namespace torvix {
namespace {

bool StartsWith(const std::wstring& text, const wchar_t* prefix) { return text.rfind(prefix, 0) == 0; }

// Length of the part of an absolute path that is never created: "\\?\C:", "\\?\UNC\srv\share",
// "\\?\Volume{...}", or the same forms without the extended prefix.
size_t RootLength(const std::wstring& path) {
  // Returns the index of the backslash that ends the given number of parts counted from `from`, or
  // the whole length when the path stops earlier. For "\\?\UNC\srv\share\a" with from 8 and 2
  // parts, the backslashes are found at 11 and 17, so the root length is 17.
  const auto endOfParts = [&](size_t from, int parts) {
    size_t pos = from;
    for (int i = 0; i < parts; ++i) {
      pos = path.find(L'\\', pos);
      if (pos == std::wstring::npos) return path.size();
      if (i + 1 < parts) ++pos;
    }
    return pos;
  };
  // The longest prefix must be tested first. Taken as a plain "\\?\" path, "\\?\UNC\srv\share"
  // would have its root end after "UNC", and the server name would be treated as a folder to
  // create.
  if (StartsWith(path, L"\\\\?\\UNC\\")) return endOfParts(8, 2);
  if (StartsWith(path, L"\\\\?\\") || StartsWith(path, L"\\\\.\\")) return endOfParts(4, 1);
  if (StartsWith(path, L"\\\\")) return endOfParts(2, 2);
  if (path.size() >= 2 && path[1] == L':') return 2;
  return 0;
}

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

uint64_t FileTimeTicks(const FILETIME& time) {
  return (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

// Widened before the shift, since shifting a 32-bit value by 32 is undefined. High 1 and low 0
// give 4294967296 bytes.
uint64_t SizeOf(DWORD high, DWORD low) { return (uint64_t{high} << 32) | low; }

}  // namespace

// Call it directly after the failing call, before another system call can replace the last error.
TransferResult MapLastError() { return MapErrorCode(::GetLastError()); }

std::wstring Utf8ToPath(const std::string& path) {
  if (path.empty()) return {};
  std::wstring wide = Utf8ToWideString(path);
  // Windows takes a "\\?\" path literally, without resolving slashes or "..", so one that arrives
  // in this form is passed on unchanged.
  if (StartsWith(wide, L"\\\\?\\") || StartsWith(wide, L"\\\\.\\")) return wide;
  std::replace(wide.begin(), wide.end(), L'/', L'\\');
  // Tested again because "//?/C:/x" shows its prefix only after the slashes are turned.
  if (StartsWith(wide, L"\\\\?\\") || StartsWith(wide, L"\\\\.\\")) return wide;
  // "C:" alone is the current folder of drive C, not its root.
  if (wide.back() == L':') wide += L'\\';

  // Relative parts and ".." must be resolved before the prefix is added, as the prefix switches
  // that off. This first call returns the size with the terminating null, the second the length
  // without it, so a length not below `needed` means the buffer no longer sufficed.
  const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return wide;
  std::wstring full(needed, L'\0');
  const DWORD length = ::GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return wide;
  full.resize(length);
  if (StartsWith(full, L"\\\\?\\") || StartsWith(full, L"\\\\.\\")) return full;  // a device ("\\.\NUL")
  // The two leading backslashes are replaced: "\\srv\share\a" becomes "\\?\UNC\srv\share\a".
  if (StartsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

TransferResult CreateDirectories(bool cutToParent, const std::string& path) {
  if (path.empty()) return TransferResult::kNotFound;
  std::wstring wide = Utf8ToPath(path);
  // Anything already at the full path, even a file, ends the call here. With `cutToParent` the
  // full path is still what is tested, so an existing parent with a missing last part gives
  // kSuccess.
  if (::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) return TransferResult::kAlreadyExists;
  const DWORD statusError = ::GetLastError();
  if (statusError != ERROR_FILE_NOT_FOUND && statusError != ERROR_PATH_NOT_FOUND) return TransferResult::kAlreadyExists;

  const size_t root = RootLength(wide);
  if (cutToParent) {
    // The cut never reaches into the root: "\\?\C:\a" becomes "\\?\C:" and nothing is left to
    // create. A path ending in a backslash loses only that, so its last folder is still created.
    const size_t slash = wide.rfind(L'\\');
    if (slash != std::wstring::npos && slash >= root) wide.resize(slash);
  }
  while (wide.size() > root && wide.back() == L'\\') wide.pop_back();

  // From the top down; the root itself (drive, share) is never created, every component
  // after it is, and those that exist as folders are passed over.
  for (size_t pos = root; pos < wide.size();) {
    // For "\\?\C:\a\b" the root length is 6; the first pass creates "\\?\C:\a" (next 8), the
    // second the whole path (next 10). Doubled backslashes leave an empty part, which is skipped.
    const size_t next = std::min(wide.find(L'\\', pos + 1), wide.size());
    if (next > pos + 1) {
      const std::wstring part = wide.substr(0, next);
      if (!::CreateDirectoryW(part.c_str(), nullptr)) {
        // Creating first and checking afterwards also accepts a folder that another process made
        // in the meantime. The error is saved because IsFolder may change it.
        const DWORD error = ::GetLastError();
        if (!IsFolder(part)) return MapErrorCode(error);
      }
    }
    pos = next;
  }
  return TransferResult::kSuccess;
}

TransferResult RemovePath(const std::string& path) {
  if (path.empty()) return TransferResult::kNotFound;
  const std::wstring wide = Utf8ToPath(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    // A path that is already gone counts as removed, so a deletion can be repeated.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return TransferResult::kSuccess;
    return MapErrorCode(error);
  }
  // RemoveDirectoryW takes only an empty folder; the contents must be removed beforehand. On a
  // link to a folder it removes the link, not the target.
  const BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ::RemoveDirectoryW(wide.c_str())
                                                                   : ::DeleteFileW(wide.c_str());
  return removed ? TransferResult::kSuccess : MapLastError();
}

TransferResult QueryFileStatus(const std::string& path, bool& folder, uint64_t& size) {
  folder = false;
  size = 0;
  if (path.empty()) return TransferResult::kNotFound;
  const std::wstring wide = Utf8ToPath(path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return MapLastError();
  DWORD attributes = data.dwFileAttributes;
  uint64_t bytes = SizeOf(data.nFileSizeHigh, data.nFileSizeLow);
  // FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder, so links to folders work too. A link
  // whose target is gone fails here.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // A link reports itself; opening it reaches what it points to.
    UniqueHandle target(::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!target || !::GetFileInformationByHandle(target.Get(), &info)) return MapLastError();
    attributes = info.dwFileAttributes;
    bytes = SizeOf(info.nFileSizeHigh, info.nFileSizeLow);
  }
  folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  size = folder ? 0 : bytes;
  return TransferResult::kSuccess;
}

TransferResult QueryIsDirectory(const std::string& path, bool& folder) {
  uint64_t size = 0;
  return QueryFileStatus(path, folder, size);
}

// A folder gives kSuccess with size 0, so success does not prove that the path is a file.
TransferResult QueryFileSize(const std::string& path, uint64_t& size) {
  bool folder = false;
  const TransferResult result = QueryFileStatus(path, folder, size);
  if (result != TransferResult::kSuccess) size = 0;
  return result;
}

TransferResult DirectorySearch::Open(const std::string& folder) {
  find_.Reset();
  pending_ = false;
  if (folder.empty()) return TransferResult::kNotFound;
  const std::wstring wide = Utf8ToPath(folder);
  std::wstring pattern = wide;
  if (pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data_, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) return MapErrorCode(error);
    // Nothing matched: an empty drive root, as long as the folder is there at all.
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return MapLastError();
    // Success leaves `find_` empty, and Next then reports the end at once.
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? TransferResult::kSuccess : TransferResult::kOtherFailure;
  }
  find_.Reset(find);
  // FindFirstFileExW has already put the first entry into `data_`; this flag makes Next use it
  // before fetching another.
  pending_ = true;
  return TransferResult::kSuccess;
}

TransferResult DirectorySearch::Next(FoundEntry& entry, bool& end) {
  end = false;
  for (;;) {
    if (!pending_) {
      if (!find_) {
        end = true;
        return TransferResult::kSuccess;
      }
      if (!::FindNextFileW(find_.Get(), &data_)) {
        // Read before Reset, which may change it. With the handle gone, later calls report the
        // end, even after a failure.
        const DWORD error = ::GetLastError();
        find_.Reset();
        if (error == ERROR_NO_MORE_FILES) {
          end = true;
          return TransferResult::kSuccess;
        }
        return MapErrorCode(error);
      }
    }
    // Cleared before the name test, so that `continue` fetches a new entry instead of seeing "."
    // forever.
    pending_ = false;
    const wchar_t* name = data_.cFileName;
    // Skips exactly "." and ".."; names such as ".git" or "..a" are kept.
    if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0))) continue;
    entry.name = WideToUtf8String(name, ::wcslen(name));
    entry.attributes = data_.dwFileAttributes;
    entry.size = SizeOf(data_.nFileSizeHigh, data_.nFileSizeLow);
    entry.time = FileTimeTicks(data_.ftLastWriteTime);
    return TransferResult::kSuccess;
  }
}

TransferResult ListDirectory(std::vector<PathStruct>& entries, const std::string& folder) {
  entries.clear();
  DirectorySearch search;
  TransferResult result = search.Open(folder);
  FoundEntry found;
  bool end = false;
  // Next runs only after a successful Open, and the body only for a real entry, because the end
  // also comes with kSuccess.
  while (result == TransferResult::kSuccess && (result = search.Next(found, end)) == TransferResult::kSuccess && !end) {
    PathStruct& entry = entries.emplace_back();
    const bool isFolder = (found.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.name = std::move(found.name);
    entry.type = isFolder ? path_type::kFolder : path_type::kFile;
    entry.size = isFolder ? 0 : found.size;
    entry.time = found.time;
  }
  // A failure midway drops the entries read so far, so a partial list is never returned.
  if (result != TransferResult::kSuccess) entries.clear();
  return result;
}

void ListDrives(std::vector<PathStruct>& drives) {
  drives.clear();
  const DWORD mask = ::GetLogicalDrives();
  for (int bit = 0; bit < 26; ++bit) {
    // Bit 0 stands for A, so a mask of 12 (bits 2 and 3) lists "C:" and "D:".
    if ((mask & (DWORD{1} << bit)) == 0) continue;
    const wchar_t letter = static_cast<wchar_t>(L'A' + bit);
    const wchar_t root[] = {letter, L':', L'\\', 0};
    PathStruct& drive = drives.emplace_back();
    drive.name = {static_cast<char>('A' + bit), ':'};
    switch (::GetDriveTypeW(root)) {
      case DRIVE_REMOVABLE: drive.type = path_type::kRemovableDrive; break;
      case DRIVE_REMOTE: drive.type = path_type::kNetworkDrive; break;
      case DRIVE_CDROM: drive.type = path_type::kCdRomDrive; break;
      // Also takes RAM disks and drives whose type Windows cannot tell.
      default: drive.type = path_type::kFixedDrive; break;
    }
  }
}

bool KnownFolderOfConsoleUser(const GUID& id, DWORD flags, std::wstring& folder) {
  UniqueHandle token;
  // Only a process running as SYSTEM may take the console user's token; others get their own folder.
  if (!::WTSQueryUserToken(FindActiveSession(), token.Put())) token.Reset();
  wchar_t* path = nullptr;
  // A null token means the calling process's own user. The path buffer must be freed whether or
  // not the call succeeds, and CoTaskMemFree accepts null.
  const HRESULT hr = ::SHGetKnownFolderPath(id, flags, token.Get(), &path);
  const bool ok = SUCCEEDED(hr) && path != nullptr;
  if (ok) folder = path;
  ::CoTaskMemFree(path);
  return ok;
}

bool GetKnownFolderPath(int kind, std::string& path) {
  const GUID* id = nullptr;
  // Only kinds 2 to 5 are known; for others, or when the lookup fails, `path` stays as it was.
  switch (kind) {
    case 2: id = &FOLDERID_Downloads; break;
    case 3: id = &FOLDERID_Profile; break;
    case 4: id = &FOLDERID_Desktop; break;
    case 5: id = &FOLDERID_Documents; break;
    default: return false;
  }
  std::wstring folder;
  if (!KnownFolderOfConsoleUser(*id, 0, folder)) return false;
  path = WideToUtf8String(folder);
  return true;
}

}  // namespace torvix

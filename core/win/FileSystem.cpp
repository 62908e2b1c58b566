#include "core/win/FileSystem.h"

#include <windows.h>

#include "core/win/WinText.h"

namespace torvix {

TransferResult MapLastError() { return MapErrorCode(::GetLastError()); }

TransferResult CreateDirectories(bool cutToParent, const std::string& path) {
  std::wstring wide = Utf8ToWideString(path);
  if (::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) return TransferResult::kAlreadyExists;
  const DWORD statusError = ::GetLastError();
  if (statusError != ERROR_FILE_NOT_FOUND && statusError != ERROR_PATH_NOT_FOUND) return TransferResult::kAlreadyExists;

  if (cutToParent) {
    const size_t slash = wide.rfind(L'\\');
    if (slash != std::wstring::npos) wide.resize(slash);
  }
  while (!wide.empty() && (wide.back() == L'\\' || wide.back() == L'/')) wide.pop_back();
  if (wide.empty()) return TransferResult::kSuccess;

  // Create from the top down; components that exist already are passed over.
  for (size_t pos = 0;;) {
    pos = wide.find_first_of(L"\\/", pos + 1);
    const std::wstring part = wide.substr(0, pos);
    const bool isDriveOrShare = part.size() <= 2 || part.back() == L':' || part.rfind(L"\\\\", 0) == 0;
    if (!isDriveOrShare && !::CreateDirectoryW(part.c_str(), nullptr)) {
      const DWORD e = ::GetLastError();
      if (e != ERROR_ALREADY_EXISTS) {
        // A component that exists as a folder is fine; anything else is the failure.
        const DWORD attr = ::GetFileAttributesW(part.c_str());
        if (attr == INVALID_FILE_ATTRIBUTES || (attr & FILE_ATTRIBUTE_DIRECTORY) == 0) {
          ::SetLastError(e);
          return MapLastError();
        }
      }
    }
    if (pos == std::wstring::npos) break;
  }
  return TransferResult::kSuccess;
}

}  // namespace torvix

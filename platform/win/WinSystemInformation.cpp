#include "platform/win/WinSystemInformation.h"

#include <windows.h>

#include <iterator>

#include "core/Text.h"
#include "core/win/ProcessUtils.h"
#include "core/win/WinText.h"

namespace torvix {

namespace {
constexpr size_t kDescriptionLimit = 255;
}  // namespace

std::string WinSystemInformation::GetMachineName() {
  wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD length = static_cast<DWORD>(std::size(computer));
  if (!GetComputerNameW(computer, &length)) return std::string();
  std::string name = WideToUtf8String(computer, length);
  // Running as SYSTEM this is the console user, which is who the partner is talking to.
  const std::string user = GetInteractiveUserName();
  return user.empty() ? name : user + " @ " + name;
}

std::string WinSystemInformation::GetComputerDescription() {
  const std::string name = GetMachineName();
  return std::string(CutUtf8(name, kDescriptionLimit));
}

}  // namespace torvix

#include "platform/win/WinInputDesktop.h"

#include "core/win/WinText.h"

namespace torvix {

bool WinInputDesktop::Open(std::string& name) {
  name.clear();
  opened_.Reset(::OpenInputDesktop(0, FALSE, MAXIMUM_ALLOWED));
  if (!opened_) return false;
  wchar_t buffer[301] = {};
  DWORD needed = 0;
  if (::GetUserObjectInformationW(opened_.Get(), UOI_NAME, buffer, sizeof buffer - sizeof(wchar_t), &needed)) {
    name = WideToUtf8String(buffer);
  }
  return true;
}

bool WinInputDesktop::Attach() {
  if (!opened_ || !::SetThreadDesktop(opened_.Get())) return false;
  attached_ = std::move(opened_);  // the previous one is no longer in use and closes here
  return true;
}

}  // namespace torvix

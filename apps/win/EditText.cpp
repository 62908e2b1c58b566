#include "apps/win/EditText.h"

#include <vector>

#include "core/win/WinText.h"
#include "net/Sha256Hex.h"

namespace torvix {

void WipeText(std::wstring& text) { ::SecureZeroMemory(text.data(), text.size() * sizeof(wchar_t)); }
void WipeText(std::string& text) { ::SecureZeroMemory(text.data(), text.size()); }

std::wstring ReadEditText(HWND field, size_t limit) {
  // One unit more than the limit: it tells whether the last kept unit begins a pair.
  std::vector<wchar_t> buffer(limit + 2, L'\0');
  const int length = ::GetWindowTextW(field, buffer.data(), static_cast<int>(limit + 2));
  size_t kept = length > 0 ? static_cast<size_t>(length) : 0;
  if (kept > limit) kept = limit;
  // A first half of a pair at the end has lost its second half (to this limit or to the
  // field's own): it is no character.
  if (kept > 0 && buffer[kept - 1] >= 0xD800 && buffer[kept - 1] < 0xDC00) --kept;
  std::wstring text(buffer.data(), kept);
  ::SecureZeroMemory(buffer.data(), buffer.size() * sizeof(wchar_t));
  return text;
}

std::string EditTextUtf8(HWND field, size_t limit) {
  std::wstring wide = ReadEditText(field, limit);
  std::string utf8 = WideToUtf8String(wide);
  WipeText(wide);
  return utf8;
}

std::string HashEditText(HWND field, size_t limit) {
  std::string utf8 = EditTextUtf8(field, limit);
  std::string hash = utf8.empty() ? std::string() : Sha256Hex(utf8);
  WipeText(utf8);
  return hash;
}

}  // namespace torvix

/*
 * Converts text between UTF-8 and UTF-16, formats wide text into a fixed buffer and looks up
 * system error messages. Both converters ask the API for the size first and then fill a string of
 * that size; SystemErrorText passes its message through one of them. A failed conversion or lookup
 * shows as an empty string.
 */
#include "core/win/WinText.h"

#include <climits>
#include <cstdarg>
#include <cwchar>

namespace torvix {

std::wstring Utf8ToWideString(const char* utf8, size_t length) {
  if (length == 0 || length > INT_MAX) return {};
  // The measuring call: "é" is 2 bytes in and gives n = 1.
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8, static_cast<int>(length), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8, static_cast<int>(length), out.data(), n);
  return out;
}

std::string WideToUtf8String(const wchar_t* wide, size_t length) {
  if (length == 0 || length > INT_MAX) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), out.data(), n, nullptr, nullptr);
  return out;
}

void FormatWide2048(wchar_t* buffer, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vswprintf(buffer, kFormatWideCapacity, format, args);
  va_end(args);
  // A negative result means the text did not fit or convert; index 2047 then ends it.
  if (n < 0) buffer[kFormatWideCapacity - 1] = L'\0';
}

std::string SystemErrorText(DWORD error) {
  wchar_t* text = nullptr;
  // IGNORE_INSERTS leaves marks such as %1 alone, since no arguments are passed for them.
  // ALLOCATE_BUFFER makes the system allocate the text, hence LocalFree below.
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (n > 0 && text != nullptr) {
    out = WideToUtf8String(text, n);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
  }
  if (text != nullptr) ::LocalFree(text);
  return out;
}

}  // namespace torvix

// The one conversion pair at the Win32 boundary (code page 65001, default flags, so
// malformed input becomes U+FFFD), and the bounded wide formatter for object names.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace torvix {

std::wstring Utf8ToWideString(const char* utf8, size_t length);
inline std::wstring Utf8ToWideString(std::string_view utf8) { return Utf8ToWideString(utf8.data(), utf8.size()); }
std::string WideToUtf8String(const wchar_t* wide, size_t length);
inline std::string WideToUtf8String(std::wstring_view wide) { return WideToUtf8String(wide.data(), wide.size()); }

inline constexpr size_t kFormatWideCapacity = 2048;
// printf-style wide formatting (C99 rules: %ls for a wide text, %s for UTF-8) into a caller
// buffer of kFormatWideCapacity characters;
// the result is always terminated (cut when too long).
void FormatWide2048(wchar_t* buffer, const wchar_t* format, ...);

// The system's message for an error code, for log lines.
std::string SystemErrorText(DWORD error);

}  // namespace torvix

// Text conversions and small wire helpers shared by every part of the program.
//
// Inside the program text is UTF-8 (std::string); Windows calls take UTF-16. Portable code
// converts with Utf8ToUtf16/Utf16ToUtf8 (std::u16string, the same on every host); code at the
// Win32 boundary uses Utf8ToWideString/WideToUtf8String from core/win/WinText.h, which go
// through the system's code page 65001 conversion. Both turn every malformed sequence into
// U+FFFD, so a hostile text never stops a conversion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace torvix {

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

// The longest prefix of `text` of at most `maxBytes` bytes that does not split a UTF-8
// character. Used wherever a text is cut to a fixed field or length byte.
std::string_view CutUtf8(std::string_view text, size_t maxBytes);

// Standard alphabet with "=" padding, no line breaks.
std::string Base64Encode(const void* data, size_t length);
inline std::string Base64Encode(std::string_view bytes) { return Base64Encode(bytes.data(), bytes.size()); }
// Reads until the end, the first "=" or the first character outside the alphabet; a final
// group of n characters (2 or 3) gives n - 1 bytes. Malformed input is not reported.
std::vector<uint8_t> Base64Decode(std::string_view text);

// The 8 bytes at `offset`, most significant first. The caller guarantees offset + 8 <= size.
uint64_t ReadBigEndianU64(const uint8_t* bytes, size_t offset);
void WriteBigEndianU64(uint8_t* bytes, size_t offset, uint64_t value);

// A byte count as shown to the user: "0 B", "1023 B", "1 KB", "1.5 KB", "1.2 MB", "1024 GB".
std::string FormatFileSize(uint64_t bytes);

}  // namespace torvix

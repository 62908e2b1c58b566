// Reading what the user typed into an edit field, at the Win32 boundary: as UTF-16 with a
// limit, as UTF-8, or only as the SHA-256 of its UTF-8 bytes (passwords). Every temporary
// copy of the text is wiped before it is freed. UI thread of the field.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace torvix {

// At most `limit` UTF-16 units; a surrogate pair that the limit (or the field's own limit)
// cut is left out whole.
std::wstring ReadEditText(HWND field, size_t limit);
// The same, as UTF-8.
std::string EditTextUtf8(HWND field, size_t limit);
// The 64 upper-case hexadecimal digits of the SHA-256 of the text's UTF-8 bytes; empty when
// the field is empty or the digest could not be made.
std::string HashEditText(HWND field, size_t limit);

// Overwrites the characters of `text` with zeros.
void WipeText(std::wstring& text);
void WipeText(std::string& text);

}  // namespace torvix

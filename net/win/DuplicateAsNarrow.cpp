#include "net/win/DuplicateAsNarrow.h"

#include <windows.h>

#include <cwchar>

namespace torvix {

std::unique_ptr<char[]> DuplicateAsNarrow(const wchar_t* wide) {
  if (wide == nullptr) return nullptr;
  const size_t length = std::wcslen(wide);
  if (length > 0x7FFFFFFF) return nullptr;
  const int units = static_cast<int>(length);
  // A character outside ASCII takes up to three bytes: ask the conversion for the size.
  const int bytes = units == 0 ? 0 : ::WideCharToMultiByte(CP_UTF8, 0, wide, units, nullptr, 0, nullptr, nullptr);
  if (units != 0 && bytes <= 0) return nullptr;
  auto narrow = std::make_unique<char[]>(static_cast<size_t>(bytes) + 1);
  if (bytes > 0) ::WideCharToMultiByte(CP_UTF8, 0, wide, units, narrow.get(), bytes, nullptr, nullptr);
  narrow[static_cast<size_t>(bytes)] = '\0';
  return narrow;
}

}  // namespace torvix

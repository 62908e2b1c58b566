#include "platform/win/WinClipboardIntegrator.h"

#include <windows.h>

#include <cstring>
#include <string>

#include "core/Log.h"
#include "core/Text.h"
#include "core/win/WinText.h"

namespace torvix {

namespace {

// The clipboard open for the life of the object. Other programs (clipboard viewers, the
// partner's own reads, a program that polls it) hold it for moments, so opening is tried for
// up to about 200 ms.
class OpenedClipboard {
 public:
  explicit OpenedClipboard(HWND owner = nullptr) {
    for (int attempt = 0; attempt < kOpenAttempts && !open_; ++attempt) {
      if (attempt > 0) Sleep(kOpenPauseMs);
      open_ = OpenClipboard(owner) != FALSE;
    }
  }
  ~OpenedClipboard() {
    if (open_) CloseClipboard();
  }
  OpenedClipboard(const OpenedClipboard&) = delete;
  OpenedClipboard& operator=(const OpenedClipboard&) = delete;
  bool IsOpen() const { return open_; }

 private:
  static constexpr int kOpenAttempts = 20;
  static constexpr DWORD kOpenPauseMs = 10;
  bool open_ = false;
};

class GlobalLockGuard {
 public:
  explicit GlobalLockGuard(HGLOBAL memory) : memory_(memory), data_(GlobalLock(memory)) {}
  ~GlobalLockGuard() {
    if (data_ != nullptr) GlobalUnlock(memory_);
  }
  GlobalLockGuard(const GlobalLockGuard&) = delete;
  GlobalLockGuard& operator=(const GlobalLockGuard&) = delete;
  void* Data() const { return data_; }

 private:
  HGLOBAL memory_;
  void* data_;
};

}  // namespace

bool WinClipboardIntegrator::HasText() { return IsClipboardFormatAvailable(CF_UNICODETEXT) != FALSE; }

std::string WinClipboardIntegrator::GetText(size_t maxBytes) { return ReadText(maxBytes).value_or(std::string()); }

std::optional<std::string> WinClipboardIntegrator::ReadText(size_t maxBytes) {
  std::string text;
  {
    OpenedClipboard clipboard;
    if (!clipboard.IsOpen()) return std::nullopt;
    if (!IsClipboardFormatAvailable(CF_UNICODETEXT)) return text;
    // A text that is there but cannot be had just now (its owner renders it late, or Wine
    // fetches it from the display) is not an empty one either.
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    if (data == nullptr) return std::nullopt;
    GlobalLockGuard lock(data);
    if (lock.Data() == nullptr) return std::nullopt;
    // Any program can put data here: read to the terminator, but never past the block.
    const size_t capacity = GlobalSize(data) / sizeof(wchar_t);
    const auto* wide = static_cast<const wchar_t*>(lock.Data());
    size_t units = 0;
    while (units < capacity && wide[units] != 0) ++units;
    text = WideToUtf8String(wide, units);
  }
  if (text.size() > maxBytes) text.resize(CutUtf8(text, maxBytes).size());
  return text;
}

bool WinClipboardIntegrator::SetText(const char* utf8, size_t length) {
  OpenedClipboard clipboard(owner_);
  if (!clipboard.IsOpen()) return false;
  EmptyClipboard();
  const std::wstring wide = (utf8 != nullptr && length > 0) ? Utf8ToWideString(utf8, length) : std::wstring();
  const size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (memory == nullptr) return false;
  {
    GlobalLockGuard lock(memory);
    if (lock.Data() == nullptr) {
      GlobalFree(memory);
      return false;
    }
    std::memcpy(lock.Data(), wide.c_str(), bytes);
  }
  // On success the clipboard owns the memory; otherwise it stays ours to free.
  if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) {
    TLOG(kLogError, "SetClipboardData failed: %lu", GetLastError());
    GlobalFree(memory);
    return false;
  }
  return true;
}

}  // namespace torvix

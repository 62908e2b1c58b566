#include "platform/win/ScreenCapturing.h"

#include <windows.h>

#include "core/Log.h"
#include "platform/win/WinDeskDuplCapturer.h"
#include "platform/win/WinGDICapturer.h"

namespace torvix {

namespace {
constexpr const char* kLogSource = "ScreenCapturing";
constexpr int kDuplicationAttempts = 5;
// Duplication often fails for a moment after a mode or desktop switch; it comes back quickly.
constexpr DWORD kDuplicationRetryMs = 100;
}  // namespace

std::unique_ptr<IScreenCapturer> CreateScreenCapturer(int screen) {
  {
    auto duplication = std::make_unique<WinDeskDuplCapturer>();
    for (int attempt = 0; attempt < kDuplicationAttempts; ++attempt) {
      if (duplication->Init(screen)) return duplication;
      Sleep(kDuplicationRetryMs);
    }
  }
  WriteLog(kLogSource, kLogWarning, "Could not initialize DeskDupl, falling back to GDI");
  auto gdi = std::make_unique<WinGDICapturer>();
  if (gdi->Init(screen)) return gdi;
  WriteLog(kLogSource, kLogCritical, "Could not fallback to GDI screen capture");
  return nullptr;
}

}  // namespace torvix

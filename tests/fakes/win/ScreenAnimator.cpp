// The partner's screen of the session benchmark (scripts/bench-session), run on machine B:
//   ScreenAnimator [--at X Y] [--capture-out FILE] [--capture-frames N]
// First it measures what one frame of the host side's screen capture costs here: the
// capturer the host side would build (CreateScreenCapturer, the primary screen), N frames
// (default 40) after five to warm up, the median written to FILE (or standard output) as
// "capture_ms=<ms>". Then it shows a 256 x 256 window at (X, Y) (default 100, 100) that
// draws a 16-bit frame counter every 16 ms and turns its marker over at every key press it
// receives (ScreenAnimatorLayout.h), until it is closed (class "ScreenAnimator").
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/win/WinHandle.h"
#include "platform/win/ScreenCapturing.h"
#include "tests/fakes/win/ScreenAnimatorLayout.h"

namespace torvix {
namespace {

using namespace bench;

constexpr UINT_PTR kFrameTimer = 1;
constexpr UINT kFrameMs = 16;

struct Animator {
  uint16_t frame = 0;
  bool marker = false;
};

double MedianCaptureMs(int frames) {
  std::unique_ptr<IScreenCapturer> capturer = CreateScreenCapturer(0);
  if (!capturer) return -1;
  std::vector<double> times;
  for (int i = 0; i < frames + 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const uint8_t* pixels = capturer->CaptureFrame();
    const auto end = std::chrono::steady_clock::now();
    if (pixels == nullptr && capturer->IsLost()) return -1;
    if (i >= 5) times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(times.begin(), times.end());
  return times.empty() ? -1 : times[times.size() / 2];
}

void Paint(HWND window, const Animator& animator) {
  PAINTSTRUCT paint;
  HDC target = ::BeginPaint(window, &paint);
  // Drawn off screen and copied at once, so that a capture never sees half a frame drawn.
  UniqueMemoryDc memory(::CreateCompatibleDC(target));
  UniqueGdiObject bitmap(::CreateCompatibleBitmap(target, kAnimatorSize, kAnimatorSize));
  HGDIOBJ original = ::SelectObject(memory.Get(), bitmap.Get());
  const auto fill = [&](int left, int top, int width, int height, COLORREF colour) {
    RECT r{left, top, left + width, top + height};
    UniqueGdiObject brush(::CreateSolidBrush(colour));
    ::FillRect(memory.Get(), &r, static_cast<HBRUSH>(brush.Get()));
  };
  fill(0, 0, kAnimatorSize, kAnimatorSize, RGB(kBackgroundGrey, kBackgroundGrey, kBackgroundGrey));
  const uint16_t gray = ToGray(animator.frame);
  for (int bit = 0; bit < kCounterBits; ++bit) {
    fill(BitLeft(bit), BitTop(bit), kBitWidth, kBitHeight, (gray >> bit) & 1 ? RGB(255, 255, 255) : RGB(0, 0, 0));
  }
  fill(kMarkerLeft, kMarkerTop, kMarkerSize, kMarkerSize, animator.marker ? RGB(255, 255, 255) : RGB(0, 0, 0));
  ::BitBlt(target, 0, 0, kAnimatorSize, kAnimatorSize, memory.Get(), 0, 0, SRCCOPY);
  ::SelectObject(memory.Get(), original);
  ::EndPaint(window, &paint);
}

LRESULT CALLBACK AnimatorProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* animator = reinterpret_cast<Animator*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_NCCREATE:
      ::SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
      break;
    case WM_TIMER:
      if (wParam == kFrameTimer && animator != nullptr) {
        ++animator->frame;
        ::InvalidateRect(window, nullptr, FALSE);
        ::UpdateWindow(window);
      }
      return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      // A held key repeats; only a new press counts.
      if (animator != nullptr && (lParam & (1 << 30)) == 0) {
        animator->marker = !animator->marker;
        ::InvalidateRect(window, nullptr, FALSE);
        ::UpdateWindow(window);
      }
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT:
      if (animator != nullptr) {
        Paint(window, *animator);
        return 0;
      }
      break;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

int Run(int argc, char** argv) {
  int x = 100;
  int y = 100;
  int frames = 40;
  std::string captureOut;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--at" && i + 2 < argc) {
      x = std::atoi(argv[++i]);
      y = std::atoi(argv[++i]);
    } else if (a == "--capture-out" && i + 1 < argc) {
      captureOut = argv[++i];
    } else if (a == "--capture-frames" && i + 1 < argc) {
      frames = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: ScreenAnimator [--at X Y] [--capture-out FILE] [--capture-frames N]\n");
      return 2;
    }
  }
  char line[64];
  std::snprintf(line, sizeof line, "capture_ms=%.1f\n", MedianCaptureMs(frames));
  if (captureOut.empty()) {
    std::fputs(line, stdout);
    std::fflush(stdout);
  } else if (FILE* f = std::fopen(captureOut.c_str(), "wb")) {
    std::fputs(line, f);
    std::fclose(f);
  }

  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = AnimatorProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  windowClass.lpszClassName = L"ScreenAnimator";
  if (::RegisterClassW(&windowClass) == 0) return 1;
  Animator animator;
  HWND window = ::CreateWindowExW(0, L"ScreenAnimator", L"ScreenAnimator", WS_POPUP | WS_VISIBLE, x, y, kAnimatorSize,
                                  kAnimatorSize, nullptr, nullptr, instance, &animator);
  if (window == nullptr) return 1;
  ::SetForegroundWindow(window);
  ::SetFocus(window);
  ::SetTimer(window, kFrameTimer, kFrameMs, nullptr);
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return 0;
}

}  // namespace
}  // namespace torvix

int main(int argc, char** argv) { return torvix::Run(argc, argv); }

// ToolkitBench [--redraws N] [--warmup N]: how long full redraws of the control gallery take,
// and a re-layout from 96 to 144 dpi. Run it in a prefix at 144 dpi:
//   TORVIX_DPI=144 scripts/lib/harness scripts/lib/wine-run build/win64/bench/ToolkitBench.exe
// Prints
//   window=gallery dpi=D redraws=N median_ms=... p95_ms=...
//   window=gallery relayout=96-144 runs=10 median_ms=... max_ms=...
// A redraw is RedrawWindow with invalidate, erase, all children and update now, then GdiFlush.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/ui/gallery/GalleryLayout.h"
#include "tests/ui/gallery/GalleryWindow.h"
#include "ui/win/Dpi.h"
#include "ui/win/ProcessUi.h"
#include "ui/win/Toolkit.h"

namespace torvix {
namespace {

double Now() {
  static const double frequency = [] {
    LARGE_INTEGER f{};
    ::QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER t{};
  ::QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) * 1000.0 / frequency;
}

void PumpFor(DWORD milliseconds) {
  const ULONGLONG end = ::GetTickCount64() + milliseconds;
  while (::GetTickCount64() < end) {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    ::Sleep(5);
  }
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
  return values[index];
}

int Run(int redraws, int warmup) {
  InstallControlClasses();
  if (!InitComAndWic()) {
    std::fprintf(stderr, "ToolkitBench: no WIC factory\n");
    return 1;
  }
  InitDpiSupport();
  RegisterWindowClass(::GetModuleHandleW(nullptr));
  SetDpiSource(&gallery::AnnouncedDpi);
  gallery::GalleryWindow window(nullptr);
  if (!window.Create(nullptr)) {
    std::fprintf(stderr, "ToolkitBench: the gallery window could not be made\n");
    return 1;
  }
  PumpFor(500);
  const UINT dpi = GetWindowDpi(window.hwnd);

  auto redraw = [&] {
    const double start = Now();
    ::RedrawWindow(window.hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    ::GdiFlush();
    return Now() - start;
  };
  for (int i = 0; i < warmup; ++i) redraw();
  std::vector<double> times;
  for (int i = 0; i < redraws; ++i) times.push_back(redraw());
  std::printf("window=gallery dpi=%u redraws=%d median_ms=%.2f p95_ms=%.2f\n", dpi, redraws, Percentile(times, 0.5),
              Percentile(times, 0.95));

  if (std::getenv("TOOLKIT_BENCH_EACH")) {
    for (const gallery::Control& c : gallery::Controls()) {
      HWND child = window.ControlWindow(c.name);
      const double start = Now();
      for (int i = 0; i < 5; ++i) {
        ::RedrawWindow(child, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
        ::GdiFlush();
      }
      std::printf("control=%.*s ms=%.2f\n", static_cast<int>(c.name.size()), c.name.data(), (Now() - start) / 5);
    }
    const double start = Now();
    ::RedrawWindow(window.hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_NOCHILDREN | RDW_UPDATENOW);
    std::printf("background ms=%.2f\n", Now() - start);
  }
  std::vector<double> layouts;
  for (int i = 0; i < 10; ++i) {
    window.AnnounceDpi(96);
    PumpFor(50);
    const double start = Now();
    window.AnnounceDpi(144);
    layouts.push_back(Now() - start);
    PumpFor(50);
  }
  std::printf("window=gallery relayout=96-144 runs=10 median_ms=%.2f max_ms=%.2f\n", Percentile(layouts, 0.5),
              *std::max_element(layouts.begin(), layouts.end()));
  std::fflush(stdout);
  ::DestroyWindow(window.hwnd);
  return 0;
}

}  // namespace
}  // namespace torvix

int main(int argc, char** argv) {
  int redraws = 200;
  int warmup = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--redraws") == 0) redraws = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--warmup") == 0) warmup = std::max(0, std::atoi(argv[i + 1]));
  }
  return torvix::Run(redraws, warmup);
}

// ToolkitBench [--redraws N] [--warmup N] [--each]: how long full redraws of the control
// gallery take, and a re-layout from 96 to 144 dpi. Run it in a prefix at 144 dpi:
//   TORVIX_DPI=144 scripts/lib/harness scripts/lib/wine-run build/win64/bench/ToolkitBench.exe
// Prints
//   window=gallery dpi=D redraws=N median_ms=... p95_ms=...
//   window=gallery relayout=96-144 runs=10 median_ms=... max_ms=...
//   window=plain-children count=C redraws=N median_ms=... p95_ms=...
// A redraw is RedrawWindow with invalidate, erase, all children and update now, then GdiFlush.
// The last line redraws a window with as many empty child windows as the gallery has: what
// the system alone costs for that many windows. --each adds one line per control.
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

// Milliseconds from the performance counter. The frequency is fetched once, on the first call, and
// the starting point is arbitrary, so only the difference of two results means anything.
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

// Dispatches this thread's messages for at least the given time, so that posted work and pending
// paints are finished between measurements instead of inside one.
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

// Nearest rank: p is scaled to the last index and rounded. For 200 values, 0.95 gives 189.05 +
// 0.5, cut to index 189; 0.5 gives index 100, the upper of the two middle values. `values` must
// not be empty, as size() - 1 would wrap around.
double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
  return values[index];
}

// A top-level window of the gallery's size with `count` empty children (class background only).
double PlainChildrenRedraw(HWND like, int count, int redraws, int warmup, double* p95) {
  WNDCLASSW wc{};
  // With DefWindowProcW a redraw is only the erase with the class brush, so no drawing code of a
  // control enters the time.
  wc.lpfnWndProc = &::DefWindowProcW;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.hbrBackground = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
  wc.lpszClassName = L"TorvixBenchPlain";
  ::RegisterClassW(&wc);
  RECT r{};
  ::GetWindowRect(like, &r);
  HWND top = ::CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP | WS_VISIBLE, r.left, r.top, r.right - r.left,
                               r.bottom - r.top, nullptr, nullptr, wc.hInstance, nullptr);
  // A grid of eight per row, rows 40 pixels apart: child 9 lands in column 1 of row 1, at y = 40.
  const int columns = 8;
  for (int i = 0; i < count; ++i) {
    ::CreateWindowExW(0, wc.lpszClassName, L"", WS_CHILD | WS_VISIBLE, (i % columns) * ((r.right - r.left) / columns),
                      (i / columns) * 40, (r.right - r.left) / columns - 10, 30, top, nullptr, wc.hInstance, nullptr);
  }
  // Lets the first paints of the new windows pass before the clock starts.
  PumpFor(300);
  std::vector<double> times;
  for (int i = 0; i < warmup + redraws; ++i) {
    const double start = Now();
    ::RedrawWindow(top, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    ::GdiFlush();
    // The warmup rounds do the same work but are not recorded, which leaves exactly `redraws`
    // times.
    if (i >= warmup) times.push_back(Now() - start);
  }
  ::DestroyWindow(top);
  *p95 = Percentile(times, 0.95);
  return Percentile(times, 0.5);
}

int Run(int redraws, int warmup, bool each) {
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

  // RDW_UPDATENOW paints before RedrawWindow returns, and GdiFlush sends out the batched GDI
  // calls, so both costs fall inside the interval.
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

  if (each) {
    // Each figure is the mean of five redraws of that control with its children. The name is
    // printed by its length, so it needs no terminating zero.
    for (const gallery::Control& c : gallery::Controls()) {
      HWND child = window.ControlWindow(c.name);
      const double start = Now();
      for (int i = 0; i < 5; ++i) {
        ::RedrawWindow(child, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        ::GdiFlush();
      }
      std::printf("control=%.*s ms=%.2f\n", static_cast<int>(c.name.size()), c.name.data(), (Now() - start) / 5);
    }
    // RDW_NOCHILDREN leaves the controls out: this is the window's own share of a redraw.
    const double start = Now();
    ::RedrawWindow(window.hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_NOCHILDREN | RDW_UPDATENOW);
    std::printf("background ms=%.2f\n", Now() - start);
  }
  std::vector<double> layouts;
  for (int i = 0; i < 10; ++i) {
    // The step back to 96 is not timed; it only gives each run the same start. Pumping on both
    // sides keeps messages left over from one switch out of the next timing.
    window.AnnounceDpi(96);
    PumpFor(50);
    const double start = Now();
    window.AnnounceDpi(144);
    layouts.push_back(Now() - start);
    PumpFor(50);
  }
  std::printf("window=gallery relayout=96-144 runs=10 median_ms=%.2f max_ms=%.2f\n", Percentile(layouts, 0.5),
              *std::max_element(layouts.begin(), layouts.end()));
  // EnumChildWindows also visits children of children, so nested windows count too; the comparison
  // window gets them all as direct children.
  int children = 0;
  ::EnumChildWindows(window.hwnd, [](HWND, LPARAM n) { return ++*reinterpret_cast<int*>(n), TRUE; },
                     reinterpret_cast<LPARAM>(&children));
  double plainP95 = 0;
  // The gallery window must still exist here, because its rectangle sets the size of the
  // comparison window.
  const double plainMedian = PlainChildrenRedraw(window.hwnd, children, redraws, warmup, &plainP95);
  std::printf("window=plain-children count=%d redraws=%d median_ms=%.2f p95_ms=%.2f\n", children, redraws, plainMedian,
              plainP95);
  std::fflush(stdout);
  ::DestroyWindow(window.hwnd);
  return 0;
}

}  // namespace
}  // namespace torvix

int main(int argc, char** argv) {
  int redraws = 200;
  int warmup = 20;
  bool each = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--each") == 0) each = true;
    // At least one redraw keeps Percentile from getting an empty list; text that is no number
    // becomes 0 in atoi and so 1 here. Warmup may be 0.
    if (i + 1 < argc && std::strcmp(argv[i], "--redraws") == 0) redraws = std::max(1, std::atoi(argv[++i]));
    if (i + 1 < argc && std::strcmp(argv[i], "--warmup") == 0) warmup = std::max(0, std::atoi(argv[++i]));
  }
  return torvix::Run(redraws, warmup, each);
}

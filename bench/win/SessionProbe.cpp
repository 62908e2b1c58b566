// The supporter's side of the session benchmark (scripts/bench-session), run on machine A while
// its viewer shows machine B, where tests/fakes/win/ScreenAnimator draws a frame counter and a
// marker that turns over at every key press:
//   SessionProbe --at X Y [--keys N] [--seed S]
// (X, Y) is where the animator's top-left pixel appears on A's screen. Every millisecond it
// reads the counter and the marker from A's screen (BitBlt of a few pixels); meanwhile it
// sends N key presses (default 200) with SendInput at random gaps of 150 to 400 ms, which the
// viewer in front forwards to B, and times each one until the marker on A's screen turns over
// (or 3 s pass: lost). It prints one line:
//   fps=<counter values seen per second> latency_median_ms=... latency_p95_ms=... keys=N lost=L
#include <windows.h>
#include <timeapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/win/WinHandle.h"
#include "tests/fakes/win/ScreenAnimatorLayout.h"

namespace torvix {
namespace {

using namespace bench;
using Clock = std::chrono::steady_clock;

constexpr WORD kProbeKey = 'K';
constexpr auto kLostAfter = std::chrono::seconds(3);

// The pixels read at each sample: one strip through the centres of each row of counter bits,
// then the marker's centre.
constexpr int kRows = kCounterBits / 4;
constexpr int kStripLeft = kBitWidth / 2;
constexpr int kStripWidth = 3 * kBitWidth + 1;

struct Reading {
  bool valid = false;
  uint16_t counter = 0;
  bool marker = false;
};

class ScreenReader {
 public:
  ScreenReader(int x, int y) : x_(x), y_(y), screen_(::GetDC(nullptr)) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = kStripWidth;
    info.bmiHeader.biHeight = -(kRows + 1);
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    memory_.Reset(::CreateCompatibleDC(screen_));
    bitmap_.Reset(::CreateDIBSection(memory_.Get(), &info, DIB_RGB_COLORS, &bits_, nullptr, 0));
    original_ = ::SelectObject(memory_.Get(), bitmap_.Get());
  }
  ~ScreenReader() {
    ::SelectObject(memory_.Get(), original_);
    ::ReleaseDC(nullptr, screen_);
  }
  ScreenReader(const ScreenReader&) = delete;
  ScreenReader& operator=(const ScreenReader&) = delete;

  Reading Read() {
    Reading reading;
    if (bits_ == nullptr) return reading;
    bool copied = true;
    for (int row = 0; row < kRows; ++row) {
      copied &= ::BitBlt(memory_.Get(), 0, row, kStripWidth, 1, screen_, x_ + kStripLeft,
                         y_ + row * kBitHeight + kBitHeight / 2, SRCCOPY) != 0;
    }
    copied &= ::BitBlt(memory_.Get(), 0, kRows, 1, 1, screen_, x_ + kMarkerLeft + kMarkerSize / 2,
                       y_ + kMarkerTop + kMarkerSize / 2, SRCCOPY) != 0;
    ::GdiFlush();
    if (!copied) return reading;
    const auto* pixels = static_cast<const uint32_t*>(bits_);
    const auto white = [](uint32_t p) { return IsWhite(uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)); };
    uint16_t gray = 0;
    for (int bit = 0; bit < kCounterBits; ++bit) {
      const int column = BitLeft(bit) + kBitWidth / 2 - kStripLeft;
      if (white(pixels[(bit / 4) * kStripWidth + column])) gray = static_cast<uint16_t>(gray | (1u << bit));
    }
    reading.valid = true;
    reading.counter = FromGray(gray);
    reading.marker = white(pixels[kRows * kStripWidth]);
    return reading;
  }

 private:
  int x_;
  int y_;
  HDC screen_;
  UniqueMemoryDc memory_;
  UniqueGdiObject bitmap_;
  HGDIOBJ original_ = nullptr;
  void* bits_ = nullptr;
};

void PressKey() {
  INPUT inputs[2]{};
  for (INPUT& input : inputs) {
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = kProbeKey;
    input.ki.wScan = static_cast<WORD>(::MapVirtualKeyW(kProbeKey, MAPVK_VK_TO_VSC));
  }
  inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
  ::SendInput(2, inputs, sizeof(INPUT));
}

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(fraction * double(values.size())));
  return values[index];
}

int Run(int argc, char** argv) {
  int x = -1;
  int y = -1;
  int keys = 200;
  unsigned seed = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--at" && i + 2 < argc) {
      x = std::atoi(argv[++i]);
      y = std::atoi(argv[++i]);
    } else if (a == "--keys" && i + 1 < argc) {
      keys = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--seed" && i + 1 < argc) {
      seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else {
      x = -1;
      break;
    }
  }
  if (x < 0 || y < 0) {
    std::fprintf(stderr, "usage: SessionProbe --at X Y [--keys N] [--seed S]\n");
    return 2;
  }
  // Sleep(1) sleeps up to 15.6 ms on Windows otherwise.
  ::timeBeginPeriod(1);

  std::mutex mutex;
  Reading latest;                    // under mutex
  Clock::time_point latestAt;        // under mutex
  std::vector<uint16_t> seenValues;  // sampler thread only until it is joined
  std::atomic<bool> sampling{true};
  Clock::time_point firstSample;
  Clock::time_point lastSample;
  std::thread sampler([&] {
    ScreenReader reader(x, y);
    bool first = true;
    while (sampling) {
      const Reading reading = reader.Read();
      const Clock::time_point now = Clock::now();
      if (reading.valid) {
        if (first) firstSample = now;
        first = false;
        lastSample = now;
        if (seenValues.empty() || seenValues.back() != reading.counter) seenValues.push_back(reading.counter);
        std::lock_guard<std::mutex> lock(mutex);
        latest = reading;
        latestAt = now;
      }
      ::Sleep(1);
    }
  });
  const auto current = [&](Clock::time_point& at) {
    std::lock_guard<std::mutex> lock(mutex);
    at = latestAt;
    return latest;
  };

  std::mt19937 random(seed);
  std::uniform_int_distribution<int> gapMs(150, 400);
  std::vector<double> latencies;
  int lost = 0;
  ::Sleep(500);  // the first readings
  for (int k = 0; k < keys; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(gapMs(random)));
    Clock::time_point at;
    const bool before = current(at).marker;
    const Clock::time_point sent = Clock::now();
    PressKey();
    bool turned = false;
    while (Clock::now() - sent < kLostAfter) {
      const Reading now = current(at);
      if (at > sent && now.marker != before) {
        latencies.push_back(std::chrono::duration<double, std::milli>(at - sent).count());
        turned = true;
        break;
      }
      ::Sleep(1);
    }
    lost += turned ? 0 : 1;
  }
  sampling = false;
  sampler.join();
  ::timeEndPeriod(1);

  // Every counter value seen once counts as one picture that reached the screen.
  const double seconds = std::chrono::duration<double>(lastSample - firstSample).count();
  const double fps = seconds > 0 ? double(seenValues.size() > 0 ? seenValues.size() - 1 : 0) / seconds : 0;
  std::printf("fps=%.1f latency_median_ms=%.1f latency_p95_ms=%.1f keys=%d lost=%d\n", fps, Percentile(latencies, 0.5),
              Percentile(latencies, 0.95), keys, lost);
  std::fflush(stdout);
  return lost == keys ? 1 : 0;
}

}  // namespace
}  // namespace torvix

int main(int argc, char** argv) { return torvix::Run(argc, argv); }

// The two simulated machines of the two-machine test, as the test drives them: everything
// goes through scripts/lib/two-machines.sh in bash (a host program, started from inside
// Wine), which drives the machines with xdotool and reads them with UiProbe. Screens come
// back as pictures for comparing, both machines' screenshots go to the run's screenshots/.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/net/win/NetFakes.h"
#include "tests/support/TestSupport.h"

namespace torvix::test {

using namespace std::chrono_literals;

inline std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

inline std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

struct ShellRun {
  int code = -1;  // -1: it did not end in time
  std::string out;
  std::string err;
  bool Ok() const { return code == 0; }
  std::string Why() const { return "exit " + std::to_string(code) + "\n" + out + err; }
};

// An RGB picture read from a binary PPM (what ImageMagick writes for a screenshot).
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // rows top to bottom
  bool Empty() const { return width <= 0 || height <= 0; }
  const uint8_t* At(int x, int y) const { return rgb.data() + (size_t(y) * size_t(width) + size_t(x)) * 3; }
};

inline Picture ReadPpm(const std::string& bytes) {
  size_t pos = 0;
  const auto word = [&]() -> std::string {
    for (;;) {
      while (pos < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[pos]))) ++pos;
      if (pos < bytes.size() && bytes[pos] == '#') {
        while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
        continue;
      }
      break;
    }
    const size_t start = pos;
    while (pos < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[pos]))) ++pos;
    return bytes.substr(start, pos - start);
  };
  if (word() != "P6") return {};
  const int width = std::atoi(word().c_str());
  const int height = std::atoi(word().c_str());
  if (word() != "255" || width <= 0 || height <= 0) return {};
  ++pos;  // the one blank after the header
  const size_t size = size_t(width) * size_t(height) * 3;
  if (bytes.size() < pos + size) return {};
  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.rgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos), bytes.begin() + static_cast<std::ptrdiff_t>(pos + size));
  return picture;
}

// How A's viewer shows `screen` at `origin` of `shown`. The viewer shows what the stream's
// decoder makes of the screen, not its pixels: the stream quantises luma and carries chroma
// per 2 x 2 pixels, averaged over the 5 x 5 around them, so beside the thin bands of
// saturated yellow of the capture frame at the screen's edge a pixel's own colour is lost: a
// pale grey next to a band comes back yellow (blue 245 shown as 10), the cells a band shares
// with black come back pale, and with the clamping at saturated yellow not even the mean
// chroma of a 2 x 2 cell or an 8 x 8 block there is kept (up to 65 in Cb for cells, 41 for
// blocks). Measured on the session's picture of B over blocks of 8 x 8 pixels: luma means
// within 9.4 along the frame and within 4.7 everywhere else; Cb and Cr means within 9.7 away
// from the frame. A picture shifted by one pixel differs by 33 in luma along the frame. So
// luma is compared as block means everywhere, chroma as block means away from the frame
// (the blocks that touch the screen's edge are left out of it), each with a bound of the
// test's (BT.601 weights, full range). Blocks that meet one of `skip` (rectangles on
// `screen`) are left out of both.
struct PictureDifference {
  int luma = 0;  // the largest difference of a block's mean luma
  POINT lumaAt{};
  int lumaOnScreen = 0, lumaShown = 0;  // that block's mean luma on the screen and as shown
  int chroma = 0;  // the largest difference of a block's mean Cb or Cr, away from the edge
  POINT chromaAt{};
  int compared = 0;  // blocks compared
  // Blocks whose luma differs by more than `lumaBound`, and the box around them.
  int differing = 0;
  RECT differingBox{INT32_MAX, INT32_MAX, -1, -1};
  bool outside = false;  // the screen does not fit into `shown` at `origin`
};

inline PictureDifference ComparePictures(const Picture& screen, const Picture& shown, POINT origin,
                                         const std::vector<RECT>& skip, int lumaBound) {
  constexpr int kBlock = 8;
  // Luma, Cb and Cr of a pixel, times 256 (Cb and Cr about 0).
  const auto addComponents = [](const uint8_t* p, int64_t sums[3]) {
    const int r = p[0], g = p[1], b = p[2];
    sums[0] += 77 * r + 150 * g + 29 * b;
    sums[1] += -43 * r - 85 * g + 128 * b;
    sums[2] += 128 * r - 107 * g - 21 * b;
  };
  PictureDifference result;
  if (origin.x < 0 || origin.y < 0 || origin.x + screen.width > shown.width || origin.y + screen.height > shown.height) {
    result.outside = true;
    return result;
  }
  for (int by = 0; by + kBlock <= screen.height; by += kBlock) {
    for (int bx = 0; bx + kBlock <= screen.width; bx += kBlock) {
      const RECT block{bx, by, bx + kBlock, by + kBlock};
      RECT both{};
      if (std::any_of(skip.begin(), skip.end(), [&](const RECT& s) { return ::IntersectRect(&both, &block, &s); })) {
        continue;
      }
      int64_t sums[2][3] = {};
      for (int y = by; y < by + kBlock; ++y) {
        for (int x = bx; x < bx + kBlock; ++x) {
          addComponents(screen.At(x, y), sums[0]);
          addComponents(shown.At(origin.x + x, origin.y + y), sums[1]);
        }
      }
      ++result.compared;
      const bool edge = bx == 0 || by == 0 || bx + 2 * kBlock > screen.width || by + 2 * kBlock > screen.height;
      for (int k = 0; k < (edge ? 1 : 3); ++k) {
        const int difference = static_cast<int>(std::llabs(sums[0][k] - sums[1][k]) / (256 * kBlock * kBlock));
        if (k == 0 && difference > lumaBound) {
          ++result.differing;
          result.differingBox = {std::min<LONG>(result.differingBox.left, bx), std::min<LONG>(result.differingBox.top, by),
                                 std::max<LONG>(result.differingBox.right, bx + kBlock),
                                 std::max<LONG>(result.differingBox.bottom, by + kBlock)};
        }
        int& worst = k == 0 ? result.luma : result.chroma;
        if (difference > worst) {
          worst = difference;
          (k == 0 ? result.lumaAt : result.chromaAt) = {bx, by};
          if (k == 0) {
            result.lumaOnScreen = static_cast<int>(sums[0][0] / (256 * kBlock * kBlock));
            result.lumaShown = static_cast<int>(sums[1][0] / (256 * kBlock * kBlock));
          }
        }
      }
    }
  }
  return result;
}

inline std::string ToString(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " - " + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

class MachinePair {
 public:
  MachinePair() : folder_(RunDirUnix() + "/two-real-machines-" + UniqueStem()) {
    ::CreateDirectoryA(UnixToWindowsPath(folder_).c_str(), nullptr);
  }

  // Runs `commands` in bash with the two-machine library, bounded by `limit`.
  ShellRun Shell(const std::string& commands, std::chrono::seconds limit = 120s) const {
    const std::string stem = folder_ + "/step-" + std::to_string(counter_++);
    WriteFileBytes(UnixToWindowsPath(stem + ".sh"), ". " + Quote(std::string(TORVIX_SOURCE_DIR) +
                                                                 "/scripts/lib/two-machines.sh") +
                                                        " || exit 99\n" + commands + "\n");
    WriteFileBytes(UnixToWindowsPath(stem + ".run.sh"),
                   "export PATH=/usr/local/bin:/usr/bin:/bin:$PATH\n"
                   "export TM_BUILD=" + Quote(TORVIX_BINARY_DIR) + "\n" +
                       "timeout -k 5 " + std::to_string(limit.count()) + " bash " + Quote(stem + ".sh") + " >" +
                       Quote(stem + ".out") + " 2>" + Quote(stem + ".err") + " </dev/null\n"
                       "echo $? >" + Quote(stem + ".rc.tmp") + " && mv " + Quote(stem + ".rc.tmp") + " " +
                       Quote(stem + ".rc") + "\n");
    ShellRun run;
    // Wine gives no handle of a Unix program: its end is the result file.
    auto shell = ChildProcess::Start("Z:\\usr\\bin\\bash", {stem + ".run.sh"});
    if (!shell) return run;
    const std::string rc = UnixToWindowsPath(stem + ".rc");
    const auto end = std::chrono::steady_clock::now() + limit + 15s;
    while (std::chrono::steady_clock::now() < end) {
      const std::string code = ReadFileBytes(rc);
      if (!code.empty()) {
        run.code = std::atoi(code.c_str());
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
    run.out = ReadFileBytes(UnixToWindowsPath(stem + ".out"));
    run.err = ReadFileBytes(UnixToWindowsPath(stem + ".err"));
    return run;
  }

  ShellRun Probe(const std::string& machine, const std::vector<std::string>& args,
                 std::chrono::seconds limit = 60s) const {
    std::string command = "tm_probe " + machine;
    for (const std::string& a : args) command += " " + Quote(a);
    return Shell(command, limit);
  }
  std::string Text(const std::string& machine, const std::string& window, int control) const {
    return Trimmed(Probe(machine, {"text", window, std::to_string(control)}).out);
  }
  // Whether the control reads `text` within `seconds`; `seen` gets what it read last.
  bool TextBecomes(const std::string& machine, const std::string& window, int control, const std::string& text,
                   int seconds, std::string* seen = nullptr) const {
    const ShellRun run = Probe(machine, {"wait-text", window, std::to_string(control), text, std::to_string(seconds)},
                               std::chrono::seconds(seconds + 60));
    if (seen != nullptr) *seen = Trimmed(run.out);
    return run.Ok();
  }
  bool WindowShows(const std::string& machine, const std::string& window, int seconds) const {
    return Probe(machine, {"wait-window", window, std::to_string(seconds)}, std::chrono::seconds(seconds + 60)).Ok();
  }
  bool WindowGoes(const std::string& machine, const std::string& window, int seconds) const {
    return Probe(machine, {"wait-gone", window, std::to_string(seconds)}, std::chrono::seconds(seconds + 60)).Ok();
  }
  // A rectangle from UiProbe ("rect WINDOW [CONTROL]" or "client WINDOW"); empty when none.
  std::optional<RECT> Rect(const std::string& machine, const std::vector<std::string>& args) const {
    std::istringstream words(Probe(machine, args).out);
    RECT r{};
    if (!(words >> r.left >> r.top >> r.right >> r.bottom)) return std::nullopt;
    return r;
  }

  // "<pid> <first argument>" of the machine's Torvix.exe processes.
  std::vector<std::pair<uint32_t, std::string>> Processes(const std::string& machine) const {
    std::vector<std::pair<uint32_t, std::string>> processes;
    std::istringstream lines(Probe(machine, {"procs"}).out);
    uint32_t pid = 0;
    std::string role;
    while (lines >> pid >> role) processes.emplace_back(pid, role);
    return processes;
  }
  std::set<uint32_t> ProcessesOf(const std::string& machine, const std::string& role) const {
    std::set<uint32_t> pids;
    for (const auto& [pid, r] : Processes(machine)) {
      if (r == role) pids.insert(pid);
    }
    return pids;
  }
  bool Runs(const std::string& machine, const std::string& role) const { return !ProcessesOf(machine, role).empty(); }
  // Whether a process of `role` runs (or, with `running` false, none does) within `seconds`.
  bool Eventually(const std::string& machine, const std::string& role, bool running, int seconds) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      if (Runs(machine, role) == running) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(200ms);
    }
  }

  // Both machines' screens, as "two-machines-<name>-A.png" and "...-B.png" in the run's
  // screenshot folder.
  void Shoot(const std::string& name) const {
    const std::string folder = RunDirUnix() + "/screenshots";
    ::CreateDirectoryA(UnixToWindowsPath(folder).c_str(), nullptr);
    Shell("tm_shot A " + Quote(folder + "/two-machines-" + name + "-A.png") + "; tm_shot B " +
          Quote(folder + "/two-machines-" + name + "-B.png"));
  }
  // One machine's screen.
  bool Screen(const std::string& machine, Picture& picture) const {
    const std::string file = folder_ + "/screen-" + std::to_string(counter_++) + ".ppm";
    if (!Shell("tm_shot " + machine + " " + Quote(file)).Ok()) return false;
    picture = ReadPpm(ReadFileBytes(UnixToWindowsPath(file)));
    ::DeleteFileA(UnixToWindowsPath(file).c_str());
    return !picture.Empty();
  }
  // B's screen, then A's, taken right after each other.
  bool Screens(Picture& b, Picture& a) const {
    const std::string stem = folder_ + "/screens-" + std::to_string(counter_++);
    if (!Shell("tm_shot B " + Quote(stem + "-B.ppm") + " && tm_shot A " + Quote(stem + "-A.ppm")).Ok()) return false;
    b = ReadPpm(ReadFileBytes(UnixToWindowsPath(stem + "-B.ppm")));
    a = ReadPpm(ReadFileBytes(UnixToWindowsPath(stem + "-A.ppm")));
    ::DeleteFileA(UnixToWindowsPath(stem + "-B.ppm").c_str());
    ::DeleteFileA(UnixToWindowsPath(stem + "-A.ppm").c_str());
    return !a.Empty() && !b.Empty();
  }

 private:
  std::string folder_;
  mutable std::atomic<int> counter_{0};
};

}  // namespace torvix::test

// Session benchmark: a real host session and a real viewer session over emulated links,
// the host's screen a 1920 x 1080 scene drawn at 60 frames per second.
//
//   SessionLoopbackBench [--seconds N] [--workers N] [--quiet] [--link NAME] [--scene NAME] [FOLDER...]
//
// Links: unlimited; 10 MB/s with 20 ms each way; 1 MB/s with 50 ms +- 5 ms; 256 KB/s with
// 150 ms; each once with the stream alone and once with one download and one upload running
// beside it. Scenes: typing and scroll, then every FOLDER of binary PPM frames.
//
// Each run starts the session, waits for the first picture, then measures for N seconds
// (default 30) and prints, for scripts:
//   link=<name> scene=<name> fps=... latency_ms_median=... latency_ms_p95=... bytes_per_frame=...
//   window_median=... window_min=... longest_stall_ms=... down_MBps=... up_MBps=...
// fps counts the pictures that reached the viewer window with a new frame number; latency is
// the time a picture reached the window minus the time its frame was first captured;
// bytes_per_frame the frame-slice bytes (with framing) per picture; the window is the one
// the host reports every 2.5 s; a stall is the longest gap between two pictures (the scene
// changes at every frame); down and up are the transfer rates, 0 without transfers.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "session/Packets.h"
#include "tests/loopback/SessionLoopback.h"

namespace torvix::bench {
namespace {

using loopback::LinkProfile;
using loopback::LoopbackDisplay;
using loopback::LoopbackOptions;
using loopback::SessionLoopback;
using loopback::SourceScreen;

constexpr double kMB = 1000000.0;
constexpr size_t kTransferFileBytes = size_t{128} << 20;

struct Link {
  std::string name;
  LinkProfile profile;
};

struct Result {
  std::string link;
  std::string scene;
  double fps = 0;
  double latencyMedian = 0;
  double latencyP95 = 0;
  double bytesPerFrame = 0;
  double windowMedian = 0;
  double windowMin = 0;
  double longestStallMs = 0;
  double downMBps = 0;
  double upMBps = 0;
};

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * double(values.size() - 1) + 0.5));
  return values[at];
}

void MakeFile(const std::filesystem::path& path, size_t size) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  uint32_t state = 99;
  for (char& c : block) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  for (size_t done = 0; done < size; done += block.size()) {
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - done)));
  }
}

std::unique_ptr<scenes::SceneStream> MakeScene(const std::string& name) {
  if (auto stream = scenes::MakeSceneStream(name)) return stream;
  return scenes::MakeFolderStream(name);
}

Result RunOne(const Link& link, bool transfers, const std::string& sceneName, int seconds, int workers,
              const std::filesystem::path& scratch, bool quiet) {
  Result r;
  r.link = link.name + (transfers ? "+transfers" : "");
  auto scene = MakeScene(sceneName);
  r.scene = scene ? scene->Name() : sceneName;
  if (!scene) return r;

  LoopbackDisplay display(SteadyClockNanoseconds);
  std::vector<SourceScreen> screens(1);
  screens[0].scene = std::move(scene);
  scenes::Picture first;
  {
    // The size of the scene's pictures (a stream of a folder may have any size).
    auto probe = MakeScene(sceneName);
    std::optional<SearchOffset> predicted;
    probe->Next(first, predicted);
  }
  screens[0].info.width = first.width;
  screens[0].info.height = first.height;
  display.SetScreens(std::move(screens));

  LoopbackOptions options;
  options.hostToViewer = link.profile;
  options.viewerToHost = link.profile;
  options.viewerToHost.seed = link.profile.seed + 1;
  options.encoderWorkers = workers;
  SessionLoopback loop(display, options);
  loop.Window().keepPictures = false;
  if (!loop.Window().WaitForPicture([](uint32_t n, const std::vector<uint32_t>&) { return n > 0; })) {
    std::fprintf(stderr, "%s %s: no picture\n", r.link.c_str(), r.scene.c_str());
    return r;
  }

  const std::filesystem::path hostDir = scratch / "host", viewerDir = scratch / "viewer";
  int upload = -1;
  bool download = false;
  loop.Window().Reset();
  const uint64_t slicesBefore = loop.HostToViewer().DeliveredBytesOfType(packet_type::kFrameSlice);
  const uint64_t start = SteadyClockNanoseconds();
  if (transfers) {
    std::filesystem::remove(viewerDir / "down.bin");
    std::filesystem::remove(hostDir / "up.bin");
    download = loop.Viewer().StartFileTransfer(viewerDir.string(), hostDir.string(), {"down.bin"});
    upload = loop.StartUpload((scratch / "source").string(), hostDir.string(), {"up.bin"});
  }
  for (int s = 0; s < seconds; ++s) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (!quiet) {
      std::fprintf(stderr, "%s %s: %d s, frame %u shown, %u captured, %zu and %zu messages on the link\n",
                   r.link.c_str(), r.scene.c_str(), s + 1, loop.Window().LastNumber(), display.CurrentNumber(0),
                   loop.HostToViewer().Queued(), loop.ViewerToHost().Queued());
    }
  }
  const uint64_t end = SteadyClockNanoseconds();
  const double elapsed = double(end - start) / 1e9;

  const auto shown = loop.Window().ShownNumbers();
  const auto captured = display.CaptureTimes();
  std::vector<double> latencies;
  uint64_t previous = start;
  double stall = 0;
  for (const auto& s : shown) {
    const auto it = captured.find(s.number);
    if (it != captured.end() && s.atNs >= it->second) latencies.push_back(double(s.atNs - it->second) / 1e6);
    stall = std::max(stall, double(s.atNs - previous) / 1e6);
    previous = s.atNs;
  }
  stall = std::max(stall, double(end - previous) / 1e6);
  r.fps = double(shown.size()) / elapsed;
  r.latencyMedian = Percentile(latencies, 0.5);
  r.latencyP95 = Percentile(latencies, 0.95);
  const uint64_t sliceBytes = loop.HostToViewer().DeliveredBytesOfType(packet_type::kFrameSlice) - slicesBefore;
  r.bytesPerFrame = shown.empty() ? 0 : double(sliceBytes) / double(shown.size());
  const std::vector<double> windows = loop.Window().HostWindows();
  r.windowMedian = Percentile(windows, 0.5);
  r.windowMin = windows.empty() ? 0 : *std::min_element(windows.begin(), windows.end());
  r.longestStallMs = stall;
  auto rate = [&](int id) {
    if (id < 0) return 0.0;
    const uint64_t bytes = loop.Window().TransferBytes(static_cast<uint8_t>(id));
    const uint64_t last = loop.Window().TransferLastProgressNs(static_cast<uint8_t>(id));
    // A transfer that finished early is measured up to its last progress.
    const double over = bytes >= kTransferFileBytes && last > start ? double(last - start) / 1e9 : elapsed;
    return double(bytes) / kMB / over;
  };
  r.downMBps = download ? rate(0) : 0;
  r.upMBps = rate(upload);
  if (transfers) {
    // Nothing may be left running into the next run.
    if (download) loop.Viewer().CancelFileTransfer(0);
    if (upload >= 0) loop.Viewer().CancelFileTransfer(static_cast<uint8_t>(upload));
  }
  return r;
}

int Main(int argc, char** argv) {
  int seconds = 30;
  int workers = 4;
  bool quiet = false;
  std::string onlyLink, onlyScene;
  std::vector<std::string> sceneNames = {"typing", "scroll"};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) {
      seconds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--workers" && i + 1 < argc) {
      workers = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--quiet") {
      quiet = true;
    } else if (arg == "--link" && i + 1 < argc) {
      onlyLink = argv[++i];
    } else if (arg == "--scene" && i + 1 < argc) {
      onlyScene = argv[++i];
    } else if (arg == "--help" || arg == "-h") {
      std::printf("usage: %s [--seconds N] [--workers N] [--quiet] [--link NAME] [--scene NAME] [FOLDER...]\n",
                  argv[0]);
      return 0;
    } else {
      sceneNames.push_back(arg);
    }
  }

  const std::vector<Link> links = {
      {"unlimited", {0, 0, 0, 1}},
      {"10MBps_20ms", {10e6, 20, 0, 2}},
      {"1MBps_50ms_jitter5ms", {1e6, 50, 5, 3}},
      {"256KBps_150ms", {256e3, 150, 0, 4}},
  };

  // The transfer files: one download and one upload, larger than any run moves.
  char pattern[] = "/tmp/torvix-loopback-bench.XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) {
    std::fprintf(stderr, "no scratch folder\n");
    return 1;
  }
  const std::filesystem::path scratch = made;
  std::filesystem::create_directories(scratch / "host");
  std::filesystem::create_directories(scratch / "viewer");
  std::filesystem::create_directories(scratch / "source");
  MakeFile(scratch / "host" / "down.bin", kTransferFileBytes);
  MakeFile(scratch / "source" / "up.bin", kTransferFileBytes);

  std::vector<Result> results;
  for (const Link& link : links) {
    if (!onlyLink.empty() && link.name != onlyLink) continue;
    for (bool transfers : {false, true}) {
      for (const std::string& scene : sceneNames) {
        if (!onlyScene.empty() && scene != onlyScene) continue;
        results.push_back(RunOne(link, transfers, scene, seconds, workers, scratch, quiet));
        const Result& r = results.back();
        std::fprintf(stderr, "done: %s %s fps %.1f\n", r.link.c_str(), r.scene.c_str(), r.fps);
      }
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);

  for (const Result& r : results) {
    std::printf(
        "link=%s scene=%s fps=%.1f latency_ms_median=%.1f latency_ms_p95=%.1f bytes_per_frame=%.0f "
        "window_median=%.0f window_min=%.0f longest_stall_ms=%.0f down_MBps=%.3f up_MBps=%.3f\n",
        r.link.c_str(), r.scene.c_str(), r.fps, r.latencyMedian, r.latencyP95, r.bytesPerFrame, r.windowMedian,
        r.windowMin, r.longestStallMs, r.downMBps, r.upMBps);
  }
  return 0;
}

}  // namespace
}  // namespace torvix::bench

int main(int argc, char** argv) { return torvix::bench::Main(argc, argv); }

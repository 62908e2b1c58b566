// "--debug_encode_decode": the developer's tool that runs the screen codec on this machine
// without a session: the first screen is captured, coded, decoded and shown in a window
// titled "Normal", with the decoder's rectangles while "D" is held and the encoding time and
// average frame size (apps/EncodeDecodeCycle.h, apps/win/DebugEncodeDecodeWindow.h). It opens
// no log and connects to no background process; it writes to a console of its own.
//
// Threads: Run's thread (console, mouse hook, window, message loop); the worker, which runs
// the cycle round after round while the running flag is set (it looks at the flag between
// rounds) and is joined when the message loop ends; the window's render thread. The worker
// runs without the crash guard: a failure there is the developer's to see.
//
// Start checks: when no screen is listed, no capturer starts, the encoder or the decoder
// refuses the screen, or the window cannot draw, Run writes the reason as one console line
// and returns 1 without leaving a window or a thread behind.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apps/EncodeDecodeCycle.h"
#include "apps/win/DebugEncodeDecodeWindow.h"
#include "platform/IScreenCapturer.h"
#include "platform/win/WinMouseIntegrator.h"
#include "platform/win/WinWindowIntegrator.h"

namespace torvix {

// The tool's reach into the system, replaceable for tests; each empty member means the real one.
struct DebugEncodeDecodeToolSeams {
  bool openConsole = true;                                    // AllocConsole and the CONIN$/CONOUT$ streams
  std::function<void(const std::string& line)> writeLine;      // standard output
  std::function<std::vector<ScreenInfo>()> listScreens;        // WinScreenIntegrator
  std::function<std::unique_ptr<IScreenCapturer>(int)> createCapturer;  // CreateScreenCapturer
  DebugEncodeDecodeWindowSeams window;
};

class DebugEncodeDecodeTool final : private IMouseListener {
 public:
  explicit DebugEncodeDecodeTool(DebugEncodeDecodeToolSeams seams = {});
  ~DebugEncodeDecodeTool();
  DebugEncodeDecodeTool(const DebugEncodeDecodeTool&) = delete;
  DebugEncodeDecodeTool& operator=(const DebugEncodeDecodeTool&) = delete;

  // 0 after the window closed, 1 when the tool could not start.
  int Run(HINSTANCE instance);

 private:
  void OpenConsole();
  void WriteLine(const std::string& line);
  bool Start();  // false after writing the reason
  void WorkerThread();
  void Stop();

  // The hook only has to keep the integrator's button state; nobody listens further.
  void OnMouseMove(int32_t, int32_t) override {}
  void OnMouseButton(int, bool, int32_t, int32_t) override {}
  void OnMouseWheel(int32_t) override {}

  DebugEncodeDecodeToolSeams seams_;
  DebugEncodeDecodeWindow window_;
  WinMouseIntegrator mouse_;
  WinWindowIntegrator foreground_;
  bool mouseStarted_ = false;
  std::unique_ptr<IScreenCapturer> capturer_;
  std::unique_ptr<EncodeDecodeCycle> cycle_;
  std::atomic<bool> running_{false};
  std::thread worker_;
};

// The role's entry (Main's mode table).
int RunEncodeDecodeToolRole(HINSTANCE instance);

}  // namespace torvix

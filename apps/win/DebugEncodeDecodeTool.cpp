/*
 * Runs capture, encoding, decoding and display in one process for the first listed screen. Run
 * prepares the process, calls Start, then serves window messages until the window is gone, and
 * Stop takes everything down. Start builds the chain in the order its parts need each other:
 * mouse, screen, capturer, cycle, window, worker. The worker drives the cycle, which was given
 * plain pointers to the capturer, the foreground integrator, the mouse and the window, so Stop
 * joins the worker before it releases any of them.
 */
#include "apps/win/DebugEncodeDecodeTool.h"

#include <cstdio>
#include <ctime>

#include "codec/MotionSearch.h"
#include "platform/win/MouseHook.h"
#include "platform/win/ScreenCapturing.h"
#include "platform/win/WinScreenIntegrator.h"
#include "ui/win/Toolkit.h"

namespace torvix {

namespace {

std::string SizeText(const ScreenInfo& screen) {
  return std::to_string(screen.width) + " x " + std::to_string(screen.height) + " pixels";
}

}  // namespace

int RunEncodeDecodeToolRole(HINSTANCE instance) {
  DebugEncodeDecodeTool tool;
  return tool.Run(instance);
}

DebugEncodeDecodeTool::DebugEncodeDecodeTool(DebugEncodeDecodeToolSeams seams)
    : seams_(std::move(seams)), window_(seams_.window) {}

DebugEncodeDecodeTool::~DebugEncodeDecodeTool() { Stop(); }

void DebugEncodeDecodeTool::OpenConsole() {
  // AllocConsole fails when the process already has a console; the three streams then stay as they
  // are.
  if (!::AllocConsole()) return;
  FILE* stream = nullptr;
  _wfreopen_s(&stream, L"CONIN$", L"r", stdin);
  _wfreopen_s(&stream, L"CONOUT$", L"w", stdout);
  _wfreopen_s(&stream, L"CONOUT$", L"w", stderr);
}

void DebugEncodeDecodeTool::WriteLine(const std::string& line) {
  if (seams_.writeLine) {
    seams_.writeLine(line);
    return;
  }
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

int DebugEncodeDecodeTool::Run(HINSTANCE instance) {
  if (seams_.openConsole) OpenConsole();
  InitDpiSupport();
  if (!RegisterWindowClass(instance)) {
    WriteLine("The window class could not be registered");
    return 1;
  }
  SeedProcessRandom(static_cast<uint32_t>(std::time(nullptr)));
  InitSearchOffsets();
  if (!Start()) {
    Stop();
    return 1;
  }

  MSG message;
  for (;;) {
    const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    // 0 means WM_QUIT and -1 an error; BOOL is an int, so a plain test for nonzero would take the
    // error for a message.
    if (got == 0 || got == -1) break;
    if (window_.hwnd != nullptr && ::IsDialogMessageW(window_.hwnd, &message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  Stop();
  return 0;
}

bool DebugEncodeDecodeTool::Start() {
  MouseHook::Install();
  mouse_.Init(this, 0);
  mouseStarted_ = true;

  std::vector<ScreenInfo> screens;
  if (seams_.listScreens) {
    screens = seams_.listScreens();
  } else {
    WinScreenIntegrator list;
    list.EnumerateScreens(0);
    screens = list.GetScreens();
  }
  if (screens.empty()) {
    WriteLine("No screen found");
    return false;
  }
  const ScreenInfo screen = screens.front();

  capturer_ = seams_.createCapturer ? seams_.createCapturer(0) : CreateScreenCapturer(0);
  if (!capturer_) {
    WriteLine("Screen capture could not be started");
    return false;
  }

  EncodeDecodeCycle::Refusal refusal = EncodeDecodeCycle::Refusal::kNone;
  cycle_ = EncodeDecodeCycle::Create(screen, EncodeDecodeCycle::Parts{capturer_.get(), &foreground_, &mouse_, &window_},
                                     EncodeDecodeCycle::Options{}, refusal);
  switch (refusal) {
    case EncodeDecodeCycle::Refusal::kNone: break;
    case EncodeDecodeCycle::Refusal::kEncoderRefused:
      WriteLine("The encoder does not take the screen of " + SizeText(screen) + " at a row pitch of " +
                std::to_string(capturer_->GetRowPitch()) + " bytes");
      return false;
    case EncodeDecodeCycle::Refusal::kDecoderUnusable:
      WriteLine("No decoder can be built for the screen of " + SizeText(screen));
      return false;
  }

  window_.title = L"Normal";
  if (!window_.Create(nullptr)) {
    WriteLine("The window could not draw with Direct2D");
    return false;
  }
  // Done before the worker starts, since the window drops frames until it knows their size.
  window_.SetFrameSize(screen.width, screen.height);

  // Set before the thread exists; otherwise the worker could find the flag false and end without a
  // single round.
  running_ = true;
  worker_ = std::thread([this] { WorkerThread(); });
  return true;
}

void DebugEncodeDecodeTool::WorkerThread() {
  while (running_) cycle_->RunRound();
}

// Works from whatever stage Start reached and may run twice, as it does when the destructor
// follows Run: a part that was not made or is already gone is passed over. The cycle goes before
// the capturer it points to.
void DebugEncodeDecodeTool::Stop() {
  running_ = false;
  if (worker_.joinable()) worker_.join();
  if (window_.hwnd != nullptr && ::IsWindow(window_.hwnd)) ::DestroyWindow(window_.hwnd);
  cycle_.reset();
  if (capturer_) capturer_->Shutdown();
  capturer_.reset();
  if (mouseStarted_) {
    mouse_.Shutdown();  // also removes the hook
    mouseStarted_ = false;
  }
}

}  // namespace torvix

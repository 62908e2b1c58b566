// The encode/decode tool's window: the decoded picture fitted into the client area, the
// decoder's rectangles over it while "D" is held, and two lines of statistics.
//
// Threads:
// - UI thread: Create, SetFrameSize, the window procedure (WM_SIZE hands the new client size
//   to the render thread), destruction.
// - the tool's worker: UpdateFrame, which copies the picture into a buffer under the mutex.
// - render thread (started by Create, ended at WM_DESTROY): every Direct2D call, because the
//   renderer's factory is single-threaded: it binds the renderer, creates the bitmap of the
//   frame size, uploads the buffer, resizes the target and draws; while running it draws
//   whenever something marked the window dirty, and looks again every 8 ms.
// The mutex guards the picture buffer, the overlay, the two statistics, the frame size and
// the client size; the running and dirty flags are atomic.
//
// Life cycle: Create (the window is shown only once the renderer is bound; false otherwise,
// and the window is gone again), SetFrameSize once, then UpdateFrame as often as frames come.
// The window procedure posts the quit message at WM_DESTROY of a window that was shown.
#pragma once

#include <windows.h>
#include <d2d1.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "apps/EncodeDecodeCycle.h"
#include "core/win/WinHandle.h"
#include "ui/win/D2DTextRenderer.h"
#include "ui/win/Layout.h"
#include "ui/win/Window.h"

namespace torvix {

struct DebugEncodeDecodeWindowSeams {
  // Binds the renderer to the window it draws on (render thread); D2DTextRenderer::Init when empty.
  std::function<bool(D2DTextRenderer& renderer, HWND window)> initRenderer;
  // Whether the overlay key "D" is held (worker thread); GetAsyncKeyState when empty.
  std::function<bool()> overlayKeyHeld;
};

class DebugEncodeDecodeWindow final : public IWindow, public EncodeDecodeListener {
 public:
  // One decoder rectangle in frame pixels (kind as ChangeKind).
  struct OverlayRect {
    int32_t kind;
    int32_t left, top, right, bottom;
  };

  explicit DebugEncodeDecodeWindow(DebugEncodeDecodeWindowSeams seams = {});
  ~DebugEncodeDecodeWindow() override;

  bool Create(HWND parent) override;
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

  // The size of the frames to come; the picture is black until the first one.
  void SetFrameSize(int32_t width, int32_t height);
  // A decoded frame (worker thread). Ignored before SetFrameSize, after WM_DESTROY and for a
  // picture of another size than the frame size.
  void UpdateFrame(const DecodedFrameReport& frame);
  void OnFrameDecoded(const DecodedFrameReport& frame) override { UpdateFrame(frame); }

  std::wstring title;  // set before Create
  HWND PanelWindow() const { return panel_.hwnd; }

 private:
  enum class RendererState : uint8_t { kPending, kReady, kFailed };

  // The child the picture is drawn on. Its client area belongs to the renderer: no GDI
  // erasing, and a paint request from the system (after the window was covered, restored or
  // invalidated) asks the render thread for a new drawing instead, since on an idle screen
  // no frame would ever bring the picture back.
  class PicturePanel final : public Panel {
   public:
    explicit PicturePanel(std::atomic<bool>& dirty) : dirty_(dirty) {}
    LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

   private:
    std::atomic<bool>& dirty_;
  };

  // What one drawing needs, taken under the mutex so that no Direct2D call runs under it
  // (a call that sends a message to the UI thread while that thread waits for the mutex
  // would never return).
  struct Scene {
    bool resize = false;
    UINT32 clientWidth = 0, clientHeight = 0;
    bool newBitmap = false;  // the frame size changed: a new bitmap
    bool upload = false;     // `upload_` holds a picture for the bitmap
    int32_t frameWidth = 0, frameHeight = 0;
    std::vector<OverlayRect> overlay;
    int32_t encodingMs = 0;
    double averageBytes = 0;
  };

  void RenderThread();
  void TakeScene(Scene& scene);  // render thread
  void Render(const Scene& scene);  // render thread
  void StopRendering();

  const DebugEncodeDecodeWindowSeams seams_;
  std::atomic<bool> running_{false};
  std::atomic<bool> dirty_{false};
  RelativeLayout layout_;
  PicturePanel panel_{dirty_};
  bool shown_ = false;  // UI thread

  std::mutex mutex_;
  std::condition_variable changed_;  // start and stop
  UniqueHandle rendererDecided_;     // set when the renderer state left kPending
  UniqueHandle renderEnded_;         // set as the render thread ends
  // Under the mutex.
  RendererState rendererState_ = RendererState::kPending;
  bool started_ = false;   // SetFrameSize was called
  bool stopping_ = false;  // WM_DESTROY or destruction
  int32_t frameWidth_ = 0;
  int32_t frameHeight_ = 0;
  std::vector<uint32_t> picture_;  // the newest picture, swapped with upload_ for drawing
  bool pictureChanged_ = false;
  bool bitmapStale_ = false;  // the frame size changed since the bitmap was made
  UINT32 clientWidth_ = 0;
  UINT32 clientHeight_ = 0;
  bool resizePending_ = false;
  std::vector<OverlayRect> overlay_;
  int32_t encodingMs_ = 0;
  double averageBytes_ = 0;

  // Render thread only.
  std::optional<D2DTextRenderer> renderer_;
  ComPtr<ID2D1Bitmap> bitmap_;
  std::vector<uint32_t> upload_;

  std::thread renderThread_;
};

}  // namespace torvix

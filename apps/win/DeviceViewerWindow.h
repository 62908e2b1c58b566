// The device viewer's window: the partner's camera picture, fitted into the client area, with
// a tool bar for full screen, pause and three sketch tools (free line, rectangle, ellipse).
// Each finished stroke goes to the device as a SketchPacket while the stream runs and fades out
// here over two seconds (apps/SketchModel.h); a rectangle or an ellipse is previewed at full
// opacity while it is dragged. Before the first stream the window says that it waits for the
// partner to scan the QR code and choose a camera.
//
// Threads:
// - UI thread: Create, the window procedures (tool bar, sketch input, size and dpi changes),
//   destruction.
// - the channel reader: OnStreamStarted and OnFrame (DeviceReceiverSessionListener), which
//   stage the picture for the render thread (apps/StagedPicture.h) and mark the window dirty,
//   and OnChannelEnded. They may come before Create: what they bring is kept, the first
//   stream sizes the window once it exists, and a channel that ended closes it at once.
// - render thread (started by Create, ended at WM_DESTROY): every Direct2D call, on the
//   content panel (ui/win/PanelRenderer.h), because the renderer's factory is single-threaded.
//   It draws only when something changed: a new picture or size, a paint request, a sketch
//   still fading, a preview being dragged.
// The render mutex guards the display state, the stream size, the dpi, the posting target
// and the sketches with the drag in progress; no Direct2D call and no window call is made
// while it is held. The staged picture has its own lock. The flags are atomic.
//
// Life cycle: construct with the session the pause and sketch messages go to; Create (the
// window is shown once the renderer is bound; without a renderer it stays hidden and the
// process runs until its channel ends); WM_CLOSE with wParam 1 means the channel ended,
// anything else that the user closed the window.
#pragma once

#include <windows.h>
#include <d2d1.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "apps/SketchModel.h"
#include "apps/StagedPicture.h"
#include "apps/win/StreamWindowFrame.h"
#include "core/win/WinHandle.h"
#include "session/DeviceReceiverSession.h"
#include "ui/StreamGeometry.h"
#include "ui/win/ImageLoading.h"
#include "ui/win/Layout.h"
#include "ui/win/PanelRenderer.h"
#include "ui/win/Window.h"

namespace torvix {

namespace device_viewer {
inline constexpr int kToggleCommand = 126;
inline constexpr int kFullScreenCommand = 112;
inline constexpr int kPauseCommand = 200;
inline constexpr int kFreeLineCommand = 201;
inline constexpr int kRectangleCommand = 202;
inline constexpr int kEllipseCommand = 203;
inline constexpr int kFullScreenPicture = 1063;
inline constexpr int kPausePicture = 1054;
inline constexpr int kPlayPicture = 1055;
inline constexpr int kPencilPicture = 1056;
inline constexpr int32_t kToolbarWidthUnits = 300;
inline constexpr int32_t kToolbarHeightUnits = 28;
inline constexpr float kStrokeUnits = 5.0f;
inline constexpr const char* kWaitingText = "Warten darauf, dass Partner den QR-Code scannt und eine Kamera auswählt ...";
}  // namespace device_viewer

class DeviceViewerWindow final : public IWindow, public DeviceReceiverSessionListener {
 public:
  enum DisplayState : int32_t { kWaitingForDevice = 1, kShowingPicture = 3 };

  explicit DeviceViewerWindow(DeviceReceiverSession* session);
  ~DeviceViewerWindow() override;

  bool Create(HWND parent) override;
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

  // Channel reader.
  void OnStreamStarted(int32_t width, int32_t height) override;
  void OnFrame(const uint32_t* pixels, int32_t width, int32_t height) override;
  // The channel to the background process ended: the window closes, not by the user.
  void OnChannelEnded();

  bool ClosedByUser() const { return closedByUser_; }
  bool Shown() const { return shown_; }

  // For tests: the child windows, the render passes so far (also those without a client area
  // to draw on) and the sketches kept.
  HWND ToolbarWindow() const { return toolbar_.hwnd; }
  HWND ContentWindow() const { return content_.hwnd; }
  HWND ToggleWindow() const { return toggle_.Handle(); }
  uint64_t Drawings() const { return drawings_.load(); }
  size_t SketchCount();
  bool Paused() const { return toolbar_.paused; }

 private:
  // The tool bar: full screen, pause and the three sketch tools.
  class MenuBar final : public Panel {
   public:
    explicit MenuBar(DeviceViewerWindow& owner) : owner_(owner) {}
    bool Create(HWND parent) override;
    LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    HWND Button(int command) const { return ::GetDlgItem(hwnd, command); }
    void ShowPaused(bool isPaused);

    bool paused = false;  // UI thread

   private:
    DeviceViewerWindow& owner_;
    UniqueBitmap fullScreenPicture_;
    UniqueBitmap pausePicture_;
    UniqueBitmap playPicture_;
    UniqueBitmap pencilPicture_;
  };

  // The child the picture is drawn on: its paint requests go to the renderer, its mouse
  // messages to the window.
  class ContentPanel final : public Panel {
   public:
    explicit ContentPanel(std::atomic<bool>& dirty) : dirty_(dirty) { forwardMouse = 1; }
    LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

   private:
    std::atomic<bool>& dirty_;
  };

  // What one drawing needs besides the bitmap, taken under the render mutex.
  struct Scene {
    DisplayState state = kWaitingForDevice;
    float strokePixels = device_viewer::kStrokeUnits;
    PicturePlacement placement;
    std::vector<SketchItem> sketches;
    std::optional<SketchItem> preview;
    uint64_t now = 0;
  };

  void OnToolbarCommand(int command, HWND button);
  void SelectTool(int command, bool checked);
  void OnMouse(UINT message, int32_t x, int32_t y);
  void SendStroke(const SketchStroke& stroke);
  void SetToolbarShown(bool shown);
  void RepaintAll();

  void RenderThread();
  void Render();
  void UploadPicture();
  void TakeScene(Scene& scene, const PixelRect& client);
  void DrawSketch(const SketchItem& item, float opacity, const Scene& scene);
  void StopRendering();

  DeviceReceiverSession* session_;
  std::atomic<bool> rendering_{false};
  std::atomic<bool> dirty_{false};
  std::atomic<bool> fading_{false};  // sketches were on the last drawing
  std::atomic<uint64_t> drawings_{0};
  bool shown_ = false;         // UI thread
  bool closedByUser_ = false;  // UI thread
  bool toolbarShown_ = true;   // UI thread; hidden once created

  RelativeLayout layout_;
  ToolbarToggle toggle_;
  FullScreenState fullScreen_;
  ContentPanel content_{dirty_};
  MenuBar toolbar_{*this};
  StagedPicture picture_;

  std::mutex renderMutex_;
  UniqueHandle rendererDecided_;  // set when the renderer was bound or failed
  UniqueHandle renderEnded_;
  // Under the render mutex.
  bool rendererReady_ = false;
  HWND postTarget_ = nullptr;     // the window once it exists, for the reader's posts
  bool fitOnFirstStream_ = true;  // the first stream sizes the window
  bool channelEnded_ = false;
  DisplayState state_ = kWaitingForDevice;
  int32_t streamWidth_ = 0;
  int32_t streamHeight_ = 0;
  uint32_t dpi_ = 96;
  SketchModel sketches_;

  // Render thread only.
  std::optional<PanelRenderer> renderer_;
  ComPtr<ID2D1Bitmap> bitmap_;
  int32_t bitmapWidth_ = 0;
  int32_t bitmapHeight_ = 0;
  uint64_t bitmapGeneration_ = 0;
  bool uploadWhole_ = false;  // the target was made again: the bitmap with it

  std::thread renderThread_;
};

}  // namespace torvix

// The viewer's window: the partner's screen in a picture panel, a tool bar that slides in
// from the top (screens, session, file explorer, full screen, view and keyboard menus), and
// the forwarding of keyboard, mouse and clipboard to the host.
//
// Threads:
// - UI thread: Create, the window procedures (window, picture panel, tool bar), the menus,
//   the keyboard hook (OnKeyboardHookEvent), mouse and clipboard forwarding, and every task
//   that another thread hands over through the inbox (RunOnUiThread): the title, the tool
//   bar's screen list, the window size on the first stream, the cursor over the panel.
// - Channel reader: the ReceiverSessionListener calls. They copy the picture into the staged
//   picture, keep the cursor picture and the statistics under their locks, set the atomic
//   flags, and post everything that touches a window, as owned copies, to the UI thread.
// - Render thread (started by Create, joined at WM_DESTROY): every Direct2D call. It draws
//   when the dirty flag, taken with an atomic exchange, was set, and looks again every 8 ms,
//   so a change that arrives while it draws is drawn next time.
// Locks, never two at a time: the staged picture's own, the cursor lock (cursor picture and
// position), the statistics lock, the drawn-picture lock (the rectangle and scale the render
// thread last drew, which the UI thread maps pointer positions with), the stream lock (the
// streamed screen's position and origin, written by the reader), the inbox lock.
//
// Ownership: the window belongs to the viewer's application and lives for the whole run; the
// session and the listener outlive it.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "apps/StagedPicture.h"
#include "apps/ViewerModel.h"
#include "apps/win/KeyboardHook.h"
#include "apps/win/StreamWindowFrame.h"
#include "apps/win/ViewerKeyTranslator.h"
#include "session/ReceiverSession.h"
#include "session/ReceiverSessionListener.h"
#include "ui/StreamGeometry.h"
#include "ui/win/ImageLoading.h"
#include "ui/win/PanelRenderer.h"
#include "ui/win/Window.h"

namespace torvix {

// What the viewer window asks of its application.
class ControllerWindowListener {
 public:
  virtual void OpenFileExplorer() = 0;
  virtual void SendDeviceSessionRequest() = 0;
  virtual void EndSession() = 0;
  virtual void StartReverseSession(bool given, const uint8_t* name, size_t nameLength, const uint8_t* picture,
                                   size_t pictureLength) = 0;

 protected:
  ~ControllerWindowListener() = default;
};

// Tests replace the drawing target and the keyboard's system side.
struct ControllerWindowSeams {
  // Binds the renderer to the picture panel (render thread); PanelRenderer::Init when empty.
  std::function<bool(PanelRenderer& renderer, HWND panel)> initRenderer;
  // Sees every EndDraw result and may replace it (render thread).
  std::function<HRESULT(HRESULT result)> endDraw;
  // The keyboard's state and layout; the system's when null.
  IKeyboardState* keyboard = nullptr;
};

struct CursorHandleTraits {
  using Type = HCURSOR;
  static Type Invalid() noexcept { return nullptr; }
  static bool Valid(Type h) noexcept { return h != nullptr; }
  static void Close(Type h) noexcept { ::DestroyCursor(h); }
};
using UniqueCursor = UniqueResource<CursorHandleTraits>;

namespace controller_command {
inline constexpr int kScreens = 110;
inline constexpr int kFullScreen = 112;
inline constexpr int kFileExplorer = 113;
inline constexpr int kSession = 114;
inline constexpr int kView = 115;
inline constexpr int kShowRemoteCursor = 116;
inline constexpr int kDebugView = 117;
inline constexpr int kElevate = 118;
inline constexpr int kDeviceRequest = 120;
inline constexpr int kEndSession = 122;
inline constexpr int kFitToStream = 123;
inline constexpr int kToggleToolbar = 126;
inline constexpr int kPreferQuality = 152;
inline constexpr int kPreferSpeed = 153;
inline constexpr int kLossless = 154;
inline constexpr int kDockToolbar = 156;
inline constexpr int kKeyboard = 157;
inline constexpr int kControl = 159;
inline constexpr int kKeysOneToOne = 160;
inline constexpr int kKeysTranslated = 161;
inline constexpr int kReverseDirection = 167;
inline constexpr int kFirstScreenItem = 1100;
}  // namespace controller_command

namespace controller_menu {
inline constexpr int kSession = 124;
inline constexpr int kView = 125;
inline constexpr int kKeyboard = 158;
}  // namespace controller_menu

namespace controller_picture {
inline constexpr int kScreens = 171;
inline constexpr int kFullScreen = 1063;
inline constexpr int kFolder = 1059;
inline constexpr int kView = 173;
inline constexpr int kKeyboard = 172;
}  // namespace controller_picture

class ControllerWindow final : public IWindow, public ReceiverSessionListener, public KeyboardHookListener {
 public:
  ControllerWindow(ControllerWindowListener& listener, ControllerWindowSeams seams = {});
  ~ControllerWindow() override;

  // The session is made after the window (it needs the window as its listener).
  void SetSession(ReceiverSession* session) { session_ = session; }

  // Creates and shows the window; false when the drawing could not be set up (the window is
  // then destroyed again and was never shown).
  bool Create(HWND parent) override;
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

  // ReceiverSessionListener (channel reader).
  void OnStreamStarted(int32_t screenIndex, int32_t width, int32_t height, const std::vector<ScreenInfo>& screens,
                       uint8_t captureFlag) override;
  void OnSessionInit(bool elevationPossible, const std::vector<ScreenInfo>& screens, uint8_t keyboardMode,
                     const uint8_t* machineName, size_t machineNameLength) override;
  void OnFrame(const uint32_t* picture, const std::vector<ChangedRect>& changed) override;
  void OnStateChanged(uint8_t accessState) override;
  void OnCursorImage(int32_t width, int32_t height, int32_t hotSpotX, int32_t hotSpotY, std::vector<uint32_t> pixels,
                     uint8_t kind) override;
  void OnCursorPosition(int32_t x, int32_t y, bool partnerActive) override;
  void OnSessionEndRequested() override;
  void OnRemoteStatistics(uint32_t hostLatencyMs, double hostWindow, int32_t ownLatencyMs, double ownWindow) override;
  void OnReverseDirection(bool started, const uint8_t* name, size_t nameLength, const uint8_t* picture,
                          size_t pictureLength) override;

  // KeyboardHookListener (UI thread).
  bool OnKeyboardHookEvent(int code, UINT message, const KBDLLHOOKSTRUCT& key) override;

  // Any thread: `task` runs on the UI thread; tasks handed over before the window exists
  // run once it is shown.
  void RunOnUiThread(std::function<void()> task);
  // Any thread: posts WM_CLOSE (wParam 1: the channel ended) once the window exists.
  void Close(WPARAM reason);

  // Mirrors the application's requested-here flag (enables the device request).
  void SetDeviceRequestAllowed(bool allowed) { deviceRequestAllowed_ = allowed; }

  // UI thread.
  void FitToStream();
  void SetFullScreen(bool on);
  void ShowToolbar(bool show);
  void SetToolbarDocked(bool docked);
  void PlaceToolbar();

  // For tests and the application (any thread unless noted).
  HWND PanelWindow() const { return panel_.hwnd; }
  HCURSOR PanelCursor() const { return panel_.cursor; }  // UI thread
  HWND ToolbarWindow() const { return bar_.hwnd; }
  HWND ToggleWindow() const { return toggle_.Handle(); }
  HWND ToolbarButton(int id) const { return bar_.hwnd != nullptr ? ::GetDlgItem(bar_.hwnd, id) : nullptr; }
  ViewerDisplay Display() const { return display_.load(); }
  bool ToolbarShown() const { return toolbarShown_; }          // UI thread
  bool FullScreen() const { return fullScreen_.On(); }         // UI thread
  bool Control() const { return control_.load(); }
  uint8_t KeyboardMode() const { return keyboardMode_.load(); }
  DrawnPicture Drawn() const;
  uint64_t FramesDrawn() const { return framesDrawn_.load(); }
  // The last copy of a frame into the drawing bitmap, in microseconds (render thread).
  uint32_t LastUploadMicroseconds() const { return lastUploadUs_.load(); }

 private:
  // The panel the picture is drawn on: its client area belongs to the renderer, and it
  // clips its siblings (the bar and the toggle lie above it) so drawing never covers them.
  class PicturePanel final : public Panel {
   public:
    explicit PicturePanel(ControllerWindow& owner) : owner_(owner) {}
    LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

   private:
    ControllerWindow& owner_;
  };

  // The tool bar: six flat buttons on an opaque white bar with a light frame.
  class MenuBar final : public Panel {
   public:
    explicit MenuBar(ControllerWindow& owner) : owner_(owner) {}
    bool CreateBar(HWND parent);
    LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

    // UI thread: the host's screens and the streamed one's position in that list.
    void SetScreens(std::vector<ScreenInfo> screens) { screens_ = std::move(screens); }
    void SetCurrentScreen(uint8_t position) { currentScreen_ = position; }
    const std::vector<ScreenInfo>& Screens() const { return screens_; }
    uint8_t CurrentScreen() const { return currentScreen_; }

   private:
    void Paint(HDC dc);
    void OnCommand(int id);
    void ShowScreenMenu(HWND button);
    void ShowSessionMenu(HWND button);
    void ShowViewMenu(HWND button);
    void ShowKeyboardMenu(HWND button);
    // Shows a loaded or built pop-up at the bottom-left corner of `button`; the chosen id or 0.
    int TrackMenu(HMENU popup, HWND button);

    ControllerWindow& owner_;
    std::vector<ScreenInfo> screens_;
    uint8_t currentScreen_ = 0;
    UniqueBitmap pictures_[5];
  };

  // What the render thread draws, taken under the locks at the start of a drawing.
  struct CursorScene {
    uint64_t generation = 0;
    int32_t x = 0, y = 0, width = 0, height = 0, hotX = 0, hotY = 0;
    uint8_t kind = kNoCursorImage;
    std::vector<uint32_t> pixels;
  };
  static constexpr uint8_t kNoCursorImage = 10;

  // Render thread.
  void RenderThread();
  void Render();
  bool MakeTarget();
  void UploadPicture(bool whole);
  void UploadCursor(bool force);
  void LogUploadTimes();
  void DrawDebugView();

  // UI thread.
  bool CreateChildren();
  void ApplyLayout();
  void DrainInbox();
  void WakeAfterDrawing();  // render thread
  void OnCommand(int id);
  void OnMouse(UINT message, WPARAM wParam, LPARAM lParam);
  void OnClipboardUpdate();
  void SendPacket(const PacketPreFab& packet);
  void SendKey(const KeyboardEventPacket& packet);
  // Sends the up of every key and button held on the host, frees the pointer and forgets
  // the translation's pressed keys (the window lost the foreground, control went off, close).
  void ReleaseHeldInput();
  void SetPanelCursor(HCURSOR cursor);
  void UpdatePanelCursor();
  void BuildCursor(int32_t width, int32_t height, int32_t hotX, int32_t hotY, const std::vector<uint32_t>& pixels);
  std::optional<StreamPoint> MapPoint(int32_t x, int32_t y) const;
  void StopRendering();
  void SetDisplay(ViewerDisplay display);

  ControllerWindowListener& listener_;
  const ControllerWindowSeams seams_;
  ReceiverSession* session_ = nullptr;
  SystemKeyboardState systemKeyboard_;

  // Flags shared between threads.
  std::atomic<bool> rendering_{false};
  std::atomic<bool> dirty_{false};
  std::atomic<bool> showRemoteCursor_{true};
  std::atomic<bool> control_{true};
  std::atomic<bool> debugView_{false};
  std::atomic<bool> partnerActive_{false};
  std::atomic<uint8_t> keyboardMode_{kKeyboardTranslated};
  std::atomic<bool> elevationPossible_{false};
  std::atomic<bool> elevationRequested_{false};
  std::atomic<bool> deviceRequestAllowed_{false};
  std::atomic<ViewerDisplay> display_{ViewerDisplay::kConnecting};
  std::atomic<bool> targetLost_{false};  // render thread: make target and bitmaps again
  std::atomic<uint64_t> framesDrawn_{0};
  std::atomic<uint32_t> lastUploadUs_{0};
  // Render thread: the copy times of the session's first pictures, whose median the thread
  // logs when it ends (what the session benchmark reads).
  std::vector<uint32_t> uploadTimesUs_;

  // UI thread.
  bool fitOnFirstStream_ = true;
  bool toolbarShown_ = true;
  bool toolbarDocked_ = false;
  FullScreenState fullScreen_;
  RelativeLayout layout_;
  PicturePanel panel_{*this};
  MenuBar bar_{*this};
  ToolbarToggle toggle_;
  size_t panelRule_ = SIZE_MAX;
  size_t barRule_ = SIZE_MAX;
  UniqueCursor remoteCursor_;  // built from the host's cursor picture
  std::optional<ViewerKeyTranslator> translator_;
  HeldInput held_;
  StreamPoint lastPoint_;   // where the last button or move went on the host
  bool menuOpen_ = false;   // a menu of the bar is open: keys stay local
  std::atomic<bool> created_{false};
  std::atomic<HWND> postTarget_{nullptr};
  std::atomic<bool> drawnPosted_{false};  // a wake-up after drawing waits for the UI thread  // the window while it is shown, for other threads
  std::atomic<bool> closeWanted_{false};  // the channel ended before the window was shown

  // The streamed screen (stream lock): its position in the host's list and origin.
  mutable std::mutex streamLock_;
  std::optional<StreamScreen> stream_;

  StagedPicture staged_;

  // Cursor lock: the host's cursor picture and position.
  mutable std::mutex cursorLock_;
  CursorScene cursor_;

  // Statistics lock.
  mutable std::mutex statsLock_;
  uint32_t remoteLatency_ = 0;
  double remoteWindow_ = 0;
  int32_t ownLatency_ = 0;
  double ownWindow_ = 0;
  std::chrono::steady_clock::time_point sessionStart_ = std::chrono::steady_clock::now();
  int32_t captureFlag_ = 1;

  // Drawn-picture lock: written by the render thread, read by the UI thread.
  mutable std::mutex drawnLock_;
  DrawnPicture drawn_;

  // Inbox lock: tasks for the UI thread.
  std::mutex inboxLock_;
  std::deque<std::function<void()>> inbox_;

  // Render thread only.
  std::optional<PanelRenderer> renderer_;
  ComPtr<ID2D1Bitmap> frameBitmap_;
  uint64_t frameGeneration_ = 0;
  int32_t frameWidth_ = 0, frameHeight_ = 0;
  ComPtr<ID2D1Bitmap> cursorBitmap_;
  uint64_t cursorGeneration_ = 0;
  UniqueHandle rendererDecided_;
  UniqueHandle renderEnded_;  // set as the render thread ends
  std::atomic<bool> rendererReady_{false};
  std::thread renderThread_;
};

}  // namespace torvix

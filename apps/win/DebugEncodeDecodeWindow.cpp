/*
 * Shows decoded frames in a window through a picture buffer handed between two threads.
 * UpdateFrame copies a frame into picture_ and marks the window dirty; the render thread notices
 * the mark, swaps the buffer into upload_ in TakeScene and draws it in Render without holding the
 * mutex. The window procedure never draws the picture: it records the new client size and sets the
 * same mark. Create waits until the renderer is bound or has failed, and SetFrameSize must follow
 * it, because the render thread waits for that call before its first drawing.
 */
#include "apps/win/DebugEncodeDecodeWindow.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/win/Brushes.h"
#include "ui/Units.h"
#include "ui/win/Direct2DSurface.h"
#include "ui/win/Dpi.h"
#include "ui/win/Toolkit.h"

namespace torvix {

namespace {

// The width and height are units scaled by the DPI, while the left and top position is passed to
// the system as plain pixels.
constexpr int32_t kWidthUnits = 480;
constexpr int32_t kHeightUnits = 320;
constexpr int kLeft = 300;
constexpr int kTop = 300;
// Limits the loop to at most 125 drawings a second (1000 / 8), however often the window is marked
// dirty.
constexpr DWORD kRenderPauseMs = 8;

// The high bit tells whether the key is down at this moment. The state is asked of the system, not
// taken from key messages, so the window needs no keyboard focus.
bool OverlayKeyDown() { return (::GetAsyncKeyState('D') & 0x8000) != 0; }

}  // namespace

DebugEncodeDecodeWindow::DebugEncodeDecodeWindow(DebugEncodeDecodeWindowSeams seams)
    : seams_(std::move(seams)),
      rendererDecided_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      renderEnded_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

// The render thread is ended first because it draws on the panel. Destroying the window then
// reaches StopRendering a second time through WM_DESTROY, where it returns early since the thread
// is already joined.
DebugEncodeDecodeWindow::~DebugEncodeDecodeWindow() {
  StopRendering();
  if (hwnd != nullptr && ::IsWindow(hwnd)) ::DestroyWindow(hwnd);
}

bool DebugEncodeDecodeWindow::Create(HWND parent) {
  if (!rendererDecided_ || !renderEnded_) return false;
  const uint32_t dpi = GetWindowDpi(nullptr);
  if (::CreateWindowExW(0, kWindowClassName, title.c_str(), WS_OVERLAPPEDWINDOW, kLeft, kTop,
                        UnitsToPixels(kWidthUnits, dpi), UnitsToPixels(kHeightUnits, dpi), parent, nullptr,
                        ToolkitInstance(), this) == nullptr ||
      !panel_.Create(hwnd)) {
    // The handle is set here when the window itself was made and only its panel failed.
    if (hwnd != nullptr) ::DestroyWindow(hwnd);
    return false;
  }
  layout_.AddRule(RuleFor(panel_.hwnd)
                      .Left(ContainerAnchor(hwnd, 0))
                      .Top(ContainerAnchor(hwnd, 0))
                      .Right(ContainerAnchor(hwnd, 0))
                      .Bottom(ContainerAnchor(hwnd, 0))
                      .Stretch(true, true));
  layout_.SetDpi(GetWindowDpi(hwnd));

  renderThread_ = std::thread([this] { RenderThread(); });
  // Waits in a way that still answers sent messages: binding a renderer to this thread's panel may
  // send some, and a plain wait would leave both threads waiting for each other.
  WaitServingSentMessages(rendererDecided_.Get());
  bool ready = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ready = rendererState_ == RendererState::kReady;
  }
  if (!ready) {
    StopRendering();
    ::DestroyWindow(hwnd);
    return false;
  }
  // Set only after the renderer is ready, so that the DestroyWindow on the failure paths above
  // posts no quit message into the caller's queue.
  shown_ = true;
  Show(true);
  ::UpdateWindow(hwnd);
  return true;
}

void DebugEncodeDecodeWindow::SetFrameSize(int32_t width, int32_t height) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    frameWidth_ = std::max(width, 0);
    frameHeight_ = std::max(height, 0);
    picture_.assign(size_t(frameWidth_) * size_t(frameHeight_), 0xFF000000u);
    pictureChanged_ = true;
    bitmapStale_ = true;
    // started_ and running_ change under one lock: a render thread woken by started_ must find
    // running_ true, or it would skip its loop and end.
    started_ = true;
    running_ = true;
    dirty_ = true;
  }
  changed_.notify_all();
}

void DebugEncodeDecodeWindow::UpdateFrame(const DecodedFrameReport& frame) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) return;
    // The bitmap has the frame size; a picture of any other size would be read past its end.
    if (frame.width != frameWidth_ || frame.height != frameHeight_ || frame.picture == nullptr) return;
    // After a swap this buffer may be empty or hold an older picture; resizing gives the memcpy
    // below its full length, and the old contents are overwritten.
    picture_.resize(size_t(frameWidth_) * size_t(frameHeight_));  // the last drawing's buffer (empty at first)
    overlay_.clear();
    const bool keyHeld = seams_.overlayKeyHeld ? seams_.overlayKeyHeld() : OverlayKeyDown();
    if (keyHeld && frame.changed != nullptr) {
      for (const ChangedRect& r : *frame.changed) overlay_.push_back({int32_t(r.kind), r.x0, r.y0, r.x1, r.y1});
    }
    encodingMs_ = int32_t(frame.encodingMs);
    // A moving average that starts at 0 and gives the newest frame a tenth of the weight: two
    // frames of 10000 bytes show 1000, then 1900. It needs many frames to approach the true size.
    averageBytes_ = 0.1 * double(frame.coded.size()) + 0.9 * averageBytes_;
    std::memcpy(picture_.data(), frame.picture, picture_.size() * sizeof(uint32_t));
    pictureChanged_ = true;
  }
  dirty_ = true;
}

// Both flags are needed: stopping_ wakes a thread still waiting for SetFrameSize, and running_
// ends one that is already drawing. A repeated call, or one without a thread, stops at the
// joinable test.
void DebugEncodeDecodeWindow::StopRendering() {
  running_ = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (!renderThread_.joinable()) return;
  WaitServingSentMessages(renderEnded_.Get());
  renderThread_.join();
}

void DebugEncodeDecodeWindow::RenderThread() {
  renderer_.emplace();
  HWND surface = Direct2DSurfaceWindow(panel_.hwnd);
  const bool bound = seams_.initRenderer ? seams_.initRenderer(*renderer_, surface) : renderer_->Init(surface);
  if (!bound) renderer_.reset();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    rendererState_ = bound ? RendererState::kReady : RendererState::kFailed;
  }
  ::SetEvent(rendererDecided_.Get());
  if (bound) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return started_ || stopping_; });
    }
    Scene scene;
    while (running_) {
      // The mark is cleared before the scene is taken, so a frame arriving during the drawing sets
      // it again and gets a drawing of its own. Clearing it afterwards would lose that frame.
      if (dirty_.exchange(false)) {
        TakeScene(scene);
        Render(scene);
      }
      ::Sleep(kRenderPauseMs);
    }
  }
  // Released on the thread that made them.
  bitmap_.Reset();
  renderer_.reset();
  ::SetEvent(renderEnded_.Get());
}

// Copies the state for one drawing and resets the one-time flags in the same lock, so each resize,
// new bitmap and picture is handed over once. All fields of the scene are overwritten, which lets
// the caller reuse it.
void DebugEncodeDecodeWindow::TakeScene(Scene& scene) {
  std::lock_guard<std::mutex> lock(mutex_);
  scene.resize = resizePending_;
  scene.clientWidth = clientWidth_;
  scene.clientHeight = clientHeight_;
  resizePending_ = false;
  scene.newBitmap = bitmapStale_;
  bitmapStale_ = false;
  scene.frameWidth = frameWidth_;
  scene.frameHeight = frameHeight_;
  scene.upload = pictureChanged_;
  if (pictureChanged_) {
    // The worker fills the other buffer meanwhile.
    picture_.swap(upload_);
    pictureChanged_ = false;
  }
  scene.overlay = overlay_;
  scene.encodingMs = encodingMs_;
  scene.averageBytes = averageBytes_;
}

void DebugEncodeDecodeWindow::Render(const Scene& scene) {
  ID2D1HwndRenderTarget* target = renderer_->Target();
  if (scene.resize) target->Resize(D2D1::SizeU(scene.clientWidth, scene.clientHeight));
  const size_t pixels = size_t(scene.frameWidth) * size_t(scene.frameHeight);
  // The copy calls below read width * height pixels from upload_, so a buffer of any other length
  // must not reach them.
  const bool uploadFits = scene.upload && upload_.size() == pixels;
  if (scene.newBitmap) {
    bitmap_.Reset();
    // With a frame size of zero no bitmap is made and only the two text lines are drawn; this also
    // keeps the divisions by width and height below away from zero.
    if (pixels > 0) {
      const D2D1_BITMAP_PROPERTIES properties =
          D2D1::BitmapProperties(D2D1::PixelFormat(DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED), 96.0f, 96.0f);
      target->CreateBitmap(D2D1::SizeU(UINT32(scene.frameWidth), UINT32(scene.frameHeight)),
                           uploadFits ? upload_.data() : nullptr, UINT32(scene.frameWidth) * 4, properties,
                           bitmap_.Put());
    }
  } else if (uploadFits && bitmap_) {
    bitmap_->CopyFromMemory(nullptr, upload_.data(), UINT32(scene.frameWidth) * 4);
  }

  target->BeginDraw();
  target->Clear(D2D1::ColorF(0, 0, 0, 1));
  if (bitmap_) {
    const D2D1_SIZE_F client = target->GetSize();
    const float width = float(scene.frameWidth);
    const float height = float(scene.frameHeight);
    // The smaller ratio lets the whole picture fit. A 1920 x 1080 frame in a 960 x 720 client area
    // gives min(0.667, 0.5) = 0.5, so it is drawn at 960 x 540 with left 0 and top 90.
    const float scale = std::min(client.height / height, client.width / width);
    const float left = (client.width - width * scale) / 2;
    const float top = (client.height - height * scale) / 2;
    target->DrawBitmap(bitmap_.Get(), D2D1::RectF(left, top, left + width * scale, top + height * scale), 1.0f,
                       D2D1_BITMAP_INTERPOLATION_MODE_LINEAR);
    for (const OverlayRect& r : scene.overlay) {
      ID2D1SolidColorBrush* brush = renderer_->White();
      switch (r.kind) {
        case int32_t(ChangeKind::kNewTile): brush = renderer_->Red(); break;
        case int32_t(ChangeKind::kMovedBlock): brush = renderer_->Green(); break;
        case int32_t(ChangeKind::kCachedTile): brush = renderer_->Blue(); break;
        case 3: brush = renderer_->Yellow(); break;
        default: break;
      }
      target->DrawRectangle(D2D1::RectF(left + float(r.left) * scale, top + float(r.top) * scale,
                                        left + float(r.right) * scale, top + float(r.bottom) * scale),
                            brush, 1.0f);
    }
  }
  char line[96];
  std::snprintf(line, sizeof line, "Encoding took: %d ms", scene.encodingMs);
  renderer_->DrawTextAt(0, line);
  std::snprintf(line, sizeof line, "Frame was: %f Bytes", scene.averageBytes);
  renderer_->DrawTextAt(16, line);
  target->EndDraw();
}

LRESULT DebugEncodeDecodeWindow::PicturePanel::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (LeavePaintingToRenderer(window, message, dirty_, result)) return result;
  return Panel::WindowProc(window, message, wParam, lParam);
}

LRESULT DebugEncodeDecodeWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (LeavePaintingToRenderer(window, message, dirty_, result)) return result;
  switch (message) {
    case WM_CREATE:
      layout_.owner = window;
      return 0;
    case WM_SIZE: {
      layout_.SetDpi(GetWindowDpi(window));
      ::InvalidateRect(window, nullptr, TRUE);
      {
        // Only the newest size is kept, so many WM_SIZE messages between two drawings cost one
        // resize of the target.
        std::lock_guard<std::mutex> lock(mutex_);
        clientWidth_ = LOWORD(lParam);
        clientHeight_ = HIWORD(lParam);
        resizePending_ = true;
      }
      dirty_ = true;
      return 0;
    }
    case WM_DPICHANGED: {
      if (const RECT* r = reinterpret_cast<const RECT*>(lParam)) {
        ::SetWindowPos(window, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                       SWP_NOZORDER | SWP_NOACTIVATE);
      }
      layout_.SetDpi(LOWORD(wParam));
      ::InvalidateRect(window, nullptr, TRUE);
      return 0;
    }
    case WM_CTLCOLORSTATIC:
      ::SetTextColor(reinterpret_cast<HDC>(wParam), RGB(0, 0, 0));
      ::SetBkColor(reinterpret_cast<HDC>(wParam), RGB(0xFF, 0xFF, 0xFF));
      return reinterpret_cast<LRESULT>(WhiteBackgroundBrush());
    case WM_CLOSE:
      ::DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      // The panel still exists at this point, as child windows are destroyed after their parent's
      // WM_DESTROY, so the renderer is released before its window goes.
      StopRendering();
      if (shown_) ::PostQuitMessage(0);
      return 0;
    default: return ::DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace torvix

// The viewer window's render thread: every Direct2D call of the window.
#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "apps/win/ControllerWindow.h"
#include "core/Log.h"
#include "core/ThreadGuard.h"

namespace torvix {

namespace {

// Caps the thread at about 125 rounds a second. Changes that fall into one pause share a single
// drawing.
constexpr DWORD kRenderPauseMs = 8;
// Copy times kept for the median logged at the end: a few minutes of pictures at 60 a second.
constexpr size_t kKeptUploadTimes = 1 << 14;

// The picture is made with its alpha ignored, the cursor with premultiplied alpha, so that the
// picture shows through around the pointer's shape.
D2D1_BITMAP_PROPERTIES PictureProperties(D2D1_ALPHA_MODE alpha) {
  return D2D1::BitmapProperties(D2D1::PixelFormat(DXGI_FORMAT_B8G8R8A8_UNORM, alpha), 96.0f, 96.0f);
}

// Multiplies before dividing to keep fractions of a second: 25,000 ticks at 10 MHz give 2,500
// microseconds.
uint32_t MicrosecondsSince(const LARGE_INTEGER& start) {
  LARGE_INTEGER now{}, frequency{};
  ::QueryPerformanceCounter(&now);
  ::QueryPerformanceFrequency(&frequency);
  if (frequency.QuadPart == 0) return 0;
  return static_cast<uint32_t>((now.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart);
}

}  // namespace

// Used for the first target and after a loss. Bitmaps belong to the target that made them, so both
// are dropped and their generations reset, which makes the next uploads create them again. On
// failure renderer_ is left empty and nothing may be drawn.
bool ControllerWindow::MakeTarget() {
  renderer_.emplace();
  const bool made = seams_.initRenderer ? seams_.initRenderer(*renderer_, panel_.hwnd) : renderer_->Init(panel_.hwnd);
  if (!made) renderer_.reset();
  frameBitmap_.Reset();
  cursorBitmap_.Reset();
  frameGeneration_ = 0;
  cursorGeneration_ = 0;
  return made;
}

void ControllerWindow::RenderThread() {
  RunGuarded("ControllerWindow", [this] {
    // The result is stored before the event is set, and the event is set on failure too, so a
    // thread waiting for the decision wakes either way and finds the answer.
    rendererReady_ = MakeTarget();
    ::SetEvent(rendererDecided_.Get());
    if (!rendererReady_) return;
    while (rendering_) {
      if (targetLost_.exchange(false)) {
        // Every resource of the lost target went with it: a new target, and the bitmaps again
        // from the last picture and cursor.
        TLOG(kLogInfo, "Drawing target recreated");
        if (!MakeTarget()) {
          TLOG(kLogError, "The drawing target could not be made again");
          break;
        }
        UploadPicture(true);
        UploadCursor(true);
        dirty_ = true;
      }
      // Taken before drawing: a change that arrives meanwhile sets it again for the next round.
      if (dirty_.exchange(false)) Render();
      ::Sleep(kRenderPauseMs);
    }
    // Reached after a normal end and also when a lost target could not be replaced.
    LogUploadTimes();
    // Released on the thread that made them.
    frameBitmap_.Reset();
    cursorBitmap_.Reset();
    renderer_.reset();
  });
  ::SetEvent(renderEnded_.Get());
}

// staged_ calls the function below with a view of its pixels. With whole set it is asked for the
// entire picture, which a new target needs because it holds nothing yet.
void ControllerWindow::UploadPicture(bool whole) {
  ID2D1RenderTarget* target = renderer_->Target();
  auto upload = [&](const StagedPicture::View& v) {
    LARGE_INTEGER start{};
    ::QueryPerformanceCounter(&start);
    const UINT32 pitch = UINT32(v.width) * 4;
    // A new size or generation needs a new bitmap, which is filled with the whole picture as it is
    // created. Otherwise only the rectangles that are due get copied.
    if (!frameBitmap_ || v.sizeGeneration != frameGeneration_ || v.width != frameWidth_ || v.height != frameHeight_) {
      frameBitmap_.Reset();
      frameWidth_ = v.width;
      frameHeight_ = v.height;
      frameGeneration_ = v.sizeGeneration;
      if (FAILED(target->CreateBitmap(D2D1::SizeU(UINT32(v.width), UINT32(v.height)), v.pixels, pitch,
                                      PictureProperties(D2D1_ALPHA_MODE_IGNORE), frameBitmap_.Put()))) {
        // Left empty after a failure, so Render draws no picture and the next upload tries to
        // create the bitmap again.
        frameBitmap_.Reset();
        TLOG(kLogWarning, "No bitmap for a picture of %d x %d", v.width, v.height);
      }
    } else {
      for (const PixelRect& r : *v.due) {
        const D2D1_RECT_U destination = D2D1::RectU(UINT32(r.left), UINT32(r.top), UINT32(r.right), UINT32(r.bottom));
        // The source offset counts pixels while the pitch counts bytes. In a picture 1920 wide, a
        // rectangle at left 5, top 10 starts at pixel 10 * 1920 + 5 = 19205, and the pitch is
        // 7680.
        frameBitmap_->CopyFromMemory(&destination, v.pixels + size_t(r.top) * size_t(v.width) + size_t(r.left), pitch);
      }
    }
    const uint32_t took = MicrosecondsSince(start);
    lastUploadUs_ = took;
    if (uploadTimesUs_.size() < kKeptUploadTimes) uploadTimesUs_.push_back(took);
  };
  if (whole) {
    staged_.UploadWhole(upload);
  } else {
    staged_.Upload(upload);
  }
}

void ControllerWindow::LogUploadTimes() {
  if (uploadTimesUs_.empty()) return;
  // Only the middle element has to be in its sorted place, so a full sort is not needed. With an
  // even count it is the upper of the two middle values: index 2 of 4.
  const auto middle = uploadTimesUs_.begin() + static_cast<std::ptrdiff_t>(uploadTimesUs_.size() / 2);
  std::nth_element(uploadTimesUs_.begin(), middle, uploadTimesUs_.end());
  TLOG(kLogInfo, "Frame copy into the bitmap: %u pictures, median %.3f ms", static_cast<unsigned>(uploadTimesUs_.size()),
       static_cast<double>(*middle) / 1000.0);
  uploadTimesUs_.clear();
}

void ControllerWindow::UploadCursor(bool force) {
  // Held through the creation of the bitmap, because Direct2D reads the pixels straight out of
  // cursor_.
  std::lock_guard<std::mutex> lock(cursorLock_);
  if (!force && cursor_.generation == cursorGeneration_) return;
  // Noted before the checks, so a shape without a usable image is looked at once and not again in
  // every round.
  cursorGeneration_ = cursor_.generation;
  cursorBitmap_.Reset();
  // CreateBitmap reads width times height pixels without knowing the buffer's length: a 32 x 32
  // cursor has to bring at least 1024.
  if (cursor_.kind == kNoCursorImage || cursor_.width <= 0 || cursor_.height <= 0 ||
      cursor_.pixels.size() < size_t(cursor_.width) * size_t(cursor_.height)) {
    return;
  }
  if (FAILED(renderer_->Target()->CreateBitmap(D2D1::SizeU(UINT32(cursor_.width), UINT32(cursor_.height)),
                                               cursor_.pixels.data(), UINT32(cursor_.width) * 4,
                                               PictureProperties(D2D1_ALPHA_MODE_PREMULTIPLIED),
                                               cursorBitmap_.Put()))) {
    cursorBitmap_.Reset();
  }
}

// Brings both bitmaps up to date, draws one frame and publishes where the picture lies. Runs only
// on the render thread, and only while renderer_ exists.
void ControllerWindow::Render() {
  UploadPicture(false);
  UploadCursor(false);
  if (!renderer_->Begin()) return;
  ID2D1RenderTarget* target = renderer_->Target();
  target->Clear(D2D1::ColorF(0, 0, 0, 1));
  // Read once, so that both tests below see the same state even if another thread changes it
  // during the drawing.
  const ViewerDisplay display = display_.load();
  if (display != ViewerDisplay::kPicture || !frameBitmap_) {
    // No picture on the screen: the pointer maps nowhere.
    {
      std::lock_guard<std::mutex> lock(drawnLock_);
      drawn_ = DrawnPicture{};
    }
    if (display != ViewerDisplay::kPicture) renderer_->DrawCenteredText(ViewerDisplayText(display));
  } else {
    const D2D1_SIZE_F size = renderer_->Size();
    // Fits the picture into the panel. The same placement is stored in drawn_, from which MapPoint
    // turns mouse positions into the partner's coordinates, so clicks match what is on the screen.
    const PicturePlacement p =
        PlacePicture({0, 0, int32_t(size.width), int32_t(size.height)}, frameWidth_, frameHeight_);
    target->DrawBitmap(frameBitmap_.Get(), D2D1::RectF(p.left, p.top, p.right, p.bottom), 1.0f,
                       D2D1_BITMAP_INTERPOLATION_MODE_LINEAR);
    {
      std::lock_guard<std::mutex> lock(drawnLock_);
      drawn_ = DrawnPicture{p.Pixels(), p.scale};
    }
    if (debugView_) DrawDebugView();
    if (showRemoteCursor_ && cursorBitmap_) {
      int32_t x = 0, y = 0, w = 0, h = 0, hotX = 0, hotY = 0;
      uint8_t kind = kNoCursorImage;
      {
        // Copied out so that the lock is not held while drawing.
        std::lock_guard<std::mutex> lock(cursorLock_);
        x = cursor_.x;
        y = cursor_.y;
        w = cursor_.width;
        h = cursor_.height;
        hotX = cursor_.hotX;
        hotY = cursor_.hotY;
        kind = cursor_.kind;
      }
      if (kind != kNoCursorImage) {
        // The hot spot, not the image's corner, marks the position. With x 110, hotX 10, scale 0.5
        // and the picture starting at 20, the image starts at (110 - 10) * 0.5 + 20 = 70.
        const float left = float(x - hotX) * p.scale + p.left;
        const float top = float(y - hotY) * p.scale + p.top;
        target->DrawBitmap(cursorBitmap_.Get(),
                           D2D1::RectF(left, top, left + float(w) * p.scale, top + float(h) * p.scale), 1.0f,
                           D2D1_BITMAP_INTERPOLATION_MODE_LINEAR);
      }
    }
  }
  HRESULT result = renderer_->End();
  if (seams_.endDraw) result = seams_.endDraw(result);
  // A lost target shows itself only when the drawing ends. The frame is not counted; the two flags
  // make RenderThread build a new target in its next round and draw again.
  if (result == static_cast<HRESULT>(D2DERR_RECREATE_TARGET)) {
    targetLost_ = true;
    dirty_ = true;
    return;
  }
  ++framesDrawn_;
  WakeAfterDrawing();
}

void ControllerWindow::DrawDebugView() {
  uint32_t remoteLatency = 0;
  double remoteWindow = 0;
  int32_t ownLatency = 0;
  double ownWindow = 0;
  int32_t captureFlag = 0;
  long long seconds = 0;
  {
    // The values are taken together under the lock and formatted after it, so the threads that
    // update them do not wait for the text drawing.
    std::lock_guard<std::mutex> lock(statsLock_);
    remoteLatency = remoteLatency_;
    remoteWindow = remoteWindow_;
    ownLatency = ownLatency_;
    ownWindow = ownWindow_;
    captureFlag = captureFlag_;
    seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - sessionStart_).count();
  }
  ID2D1RenderTarget* target = renderer_->Target();
  // Six lines, 16 units apart, fill the 96 units of height.
  target->FillRectangle(D2D1::RectF(0, 0, 300, 96), renderer_->TranslucentBlack());
  char line[128];
  std::snprintf(line, sizeof line, "Latency: %d ms", ownLatency);
  renderer_->DrawTextAt(0, line);
  std::snprintf(line, sizeof line, "CongestionBW: %.0f Bytes", ownWindow);
  renderer_->DrawTextAt(16, line);
  std::snprintf(line, sizeof line, "Remote Latency: %d ms", static_cast<int>(remoteLatency));
  renderer_->DrawTextAt(32, line);
  std::snprintf(line, sizeof line, "Remote CongestionBW: %.0f Bytes", remoteWindow);
  renderer_->DrawTextAt(48, line);
  std::snprintf(line, sizeof line, "CapturerType: %s", CapturerName(captureFlag));
  renderer_->DrawTextAt(64, line);
  std::snprintf(line, sizeof line, "Remote Session Process Time: %lld", seconds);
  renderer_->DrawTextAt(80, line);
}

// Returns a copy, so the UI thread can work with it while the render thread stores the next
// placement.
DrawnPicture ControllerWindow::Drawn() const {
  std::lock_guard<std::mutex> lock(drawnLock_);
  return drawn_;
}

}  // namespace torvix

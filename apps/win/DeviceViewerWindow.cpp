/*
 * Shows a camera stream, lets the user sketch on it and sends the sketches and pause requests to
 * the session. The channel reader stores frames in picture_ and sets dirty_; the render thread
 * uploads them, takes a copy of the shared state in TakeScene and draws. The UI thread handles the
 * tool bar and the mouse, changing the sketches under renderMutex_, which also guards the stream
 * size, the DPI and the handle that other threads post to. The reader may report before the window
 * exists, so Create picks up what it left. WM_DESTROY ends the posting first and the render thread
 * next.
 */
#include "apps/win/DeviceViewerWindow.h"

#include <windowsx.h>

#include <algorithm>
#include <cmath>

#include "core/Log.h"
#include "core/ThreadGuard.h"
#include "core/win/Brushes.h"
#include "session/Packets.h"
#include "ui/Units.h"
#include "ui/win/Direct2DSurface.h"
#include "ui/win/Dpi.h"
#include "ui/win/Drawing.h"
#include "ui/win/Toolkit.h"

namespace torvix {

using namespace device_viewer;

namespace {

// Also the pace of fading sketches: at most 125 drawings a second.
constexpr DWORD kRenderPauseMs = 8;
constexpr UINT kFitToStreamMessage = WM_APP + 1;  // wParam: width, lParam: height
constexpr int32_t kButtonUnits = 23;
constexpr int32_t kButtonTopUnits = 2;

// A system button of the bar (drawn by the toolkit's button class procedure).
HWND CreateBarButton(HWND bar, int command, const wchar_t* text, DWORD style) {
  // Created without a size, since the layout rule added by the caller places it. For a child
  // window the menu argument carries the command that WM_COMMAND later reports.
  return ::CreateWindowExW(0, L"Button", text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, 0, 0, 0, 0, bar,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(command)), ToolkitInstance(), nullptr);
}

// The button only refers to the bitmap and does not free it, so the handle must stay valid as long
// as the button shows it.
void SetButtonPicture(HWND button, HBITMAP picture) {
  ::SendMessageW(button, BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(picture));
}

LRESULT AnswerControlColour(WPARAM dc) {
  ::SetTextColor(reinterpret_cast<HDC>(dc), RGB(0, 0, 0));
  ::SetBkColor(reinterpret_cast<HDC>(dc), RGB(0xFF, 0xFF, 0xFF));
  // The system paints the control's background with the returned brush.
  return reinterpret_cast<LRESULT>(WhiteBackgroundBrush());
}

// Maps fractions of the picture to pixels of the target: with the picture drawn from left 100 at a
// width of 800, nx = 0.25 gives x = 300.
D2D1_POINT_2F Corner(const PixelRect& drawn, float nx, float ny) {
  return D2D1::Point2F(static_cast<float>(drawn.left) + static_cast<float>(drawn.Width()) * nx,
                       static_cast<float>(drawn.top) + static_cast<float>(drawn.Height()) * ny);
}

}  // namespace

// ---- the tool bar ----

bool DeviceViewerWindow::MenuBar::Create(HWND parent) {
  if (CreateToolkitChild(*this, parent, WS_CLIPSIBLINGS | WS_BORDER) == nullptr) return false;
  fullScreenPicture_ = LoadBitmapFromResource(kFullScreenPicture);
  pausePicture_ = LoadBitmapFromResource(kPausePicture);
  playPicture_ = LoadBitmapFromResource(kPlayPicture);
  pencilPicture_ = LoadBitmapFromResource(kPencilPicture);
  const DWORD toolStyle = BS_AUTOCHECKBOX | BS_PUSHLIKE;
  // The order in the table is the order on the bar, as each gap counts from the button before. In
  // units, the buttons begin at 2, 27, 66, 93 and 120, each being 23 wide.
  const struct {
    int command;
    const wchar_t* text;
    DWORD style;
    HBITMAP picture;
    int32_t gapUnits;  // from the previous button (the first: from the bar's edge)
  } buttons[] = {
      {kFullScreenCommand, L"", BS_PUSHBUTTON | BS_BITMAP, fullScreenPicture_.Get(), 2},
      {kPauseCommand, L"", BS_PUSHBUTTON | BS_BITMAP, pausePicture_.Get(), 2},
      {kFreeLineCommand, L"", toolStyle | BS_BITMAP, pencilPicture_.Get(), 16},
      {kRectangleCommand, L"[]", toolStyle, nullptr, 4},
      {kEllipseCommand, L"O", toolStyle, nullptr, 4},
  };
  HWND previous = nullptr;
  for (const auto& b : buttons) {
    HWND button = CreateBarButton(hwnd, b.command, b.text, b.style);
    // Buttons already made are left to the caller, which destroys the whole window.
    if (button == nullptr) return false;
    if (b.picture != nullptr) SetButtonPicture(button, b.picture);
    layout->AddRule(RuleFor(button)
                        .Top(ContainerAnchor(hwnd, kButtonTopUnits))
                        .Left(previous == nullptr ? ContainerAnchor(hwnd, b.gapUnits) : SiblingAnchor(previous, b.gapUnits))
                        .Size(kButtonUnits, kButtonUnits));
    previous = button;
  }
  Relayout();
  return true;
}

// The button shows what the next click will do, hence the play picture while paused.
void DeviceViewerWindow::MenuBar::ShowPaused(bool isPaused) {
  paused = isPaused;
  SetButtonPicture(Button(kPauseCommand), isPaused ? playPicture_.Get() : pausePicture_.Get());
}

LRESULT DeviceViewerWindow::MenuBar::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND: {
      // White like the faces of its buttons, with a light frame inside the border.
      RECT client{};
      ::GetClientRect(window, &client);
      const auto dc = reinterpret_cast<HDC>(wParam);
      ::FillRect(dc, &client, WhiteBackgroundBrush());
      auto graphics = ControlGraphics(dc);
      const Gdiplus::Pen frame(Gdiplus::Color(colour::kLightBorder), LineWidth(1, GetWindowDpi(window)));
      // GDI+ draws a rectangle one pixel beyond its width and height, so without the -1 the right
      // and bottom edges would fall outside the client area.
      graphics->DrawRectangle(&frame, 0, 0, client.right - 1, client.bottom - 1);
      // Tells the system that the background is done, so that it does not erase it again.
      return 1;
    }
    case WM_CTLCOLORSTATIC: return AnswerControlColour(wParam);
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED) {
        const int command = LOWORD(wParam);
        // The range test and the loop in SelectTool rely on the three sketch commands being
        // consecutive, from the free line to the ellipse.
        if (command == kFullScreenCommand || command == kPauseCommand ||
            (command >= kFreeLineCommand && command <= kEllipseCommand)) {
          owner_.OnToolbarCommand(command, reinterpret_cast<HWND>(lParam));
          return 0;
        }
      }
      break;
    default: break;
  }
  return Panel::WindowProc(window, message, wParam, lParam);
}

LRESULT DeviceViewerWindow::ContentPanel::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  // The picture's area is drawn by the render thread alone; painting it here as well would fight
  // with the Direct2D target.
  if (LeavePaintingToRenderer(window, message, dirty_, result)) return result;
  return Panel::WindowProc(window, message, wParam, lParam);
}

// ---- the window ----

DeviceViewerWindow::DeviceViewerWindow(DeviceReceiverSession* session)
    : session_(session),
      rendererDecided_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      renderEnded_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

// Safe to reach after WM_DESTROY has already run: the joined thread and the vanished window are
// both tested for.
DeviceViewerWindow::~DeviceViewerWindow() {
  StopRendering();
  if (hwnd != nullptr && ::IsWindow(hwnd)) ::DestroyWindow(hwnd);
}

// Fails in two ways. Without the window or its controls there is nothing to run; without a
// renderer the window is kept but hidden, so that it can still receive the close message when the
// channel ends. The parent is not used.
bool DeviceViewerWindow::Create(HWND) {
  if (!rendererDecided_ || !renderEnded_ || CreateStreamWindow(*this) == nullptr) {
    TLOG(kLogError, "The device viewer window could not be created: %lu", ::GetLastError());
    return false;
  }
  // Made in this order, so that the toggle and the bar lie above the picture.
  if (!toggle_.Create(hwnd, kToggleCommand) || !toolbar_.Create(hwnd) || !content_.Create(hwnd)) {
    TLOG(kLogError, "The device viewer's controls could not be created: %lu", ::GetLastError());
    ::DestroyWindow(hwnd);
    return false;
  }
  // Only the size is a rule here; the toggle's position comes from the tool bar functions, as it
  // depends on whether the bar is shown.
  layout_.AddRule(RuleFor(toggle_.Handle()).Size(ToolbarToggle::kWidthUnits, ToolbarToggle::kHeightUnits));
  layout_.AddRule(RuleFor(toolbar_.hwnd)
                      .Top(ContainerAnchor(hwnd, 0))
                      .Left(ContainerAnchor(hwnd, 0))
                      .Size(kToolbarWidthUnits, kToolbarHeightUnits));
  layout_.AddRule(RuleFor(content_.hwnd)
                      .Left(ContainerAnchor(hwnd, 0))
                      .Top(ContainerAnchor(hwnd, 0))
                      .Right(ContainerAnchor(hwnd, 0))
                      .Bottom(ContainerAnchor(hwnd, 0))
                      .Stretch(true, true));
  const UINT dpi = GetWindowDpi(hwnd);
  layout_.SetDpi(dpi);
  SetToolbarShown(false);

  bool fitNow = false;
  bool ended = false;
  int32_t width = 0;
  int32_t height = 0;
  {
    // Publishing the handle and reading what the reader left happen under one lock. A stream start
    // or channel end therefore falls either before it and is picked up here, or after it and is
    // posted by the reader, and none is lost or handled twice.
    std::lock_guard<std::mutex> lock(renderMutex_);
    dpi_ = dpi;
    postTarget_ = hwnd;
    // What the reader brought before the window existed.
    if (fitOnFirstStream_ && streamWidth_ > 0) {
      fitOnFirstStream_ = false;
      fitNow = true;
      width = streamWidth_;
      height = streamHeight_;
    }
    ended = channelEnded_;
  }
  // Called without the lock: sizing the window can run WindowProc on this thread, and its
  // WM_DPICHANGED case takes the same mutex, which cannot be locked twice.
  if (fitNow) FitWindowToStream(hwnd, width, height, 0);

  // Both flags are set before the thread starts, so that it enters its loop and draws the waiting
  // text without any outside event.
  rendering_ = true;
  dirty_ = true;
  renderThread_ = StartGuardedThread("DeviceViewerWindow", [this] { RenderThread(); });
  WaitServingSentMessages(rendererDecided_.Get());
  bool ready = false;
  {
    std::lock_guard<std::mutex> lock(renderMutex_);
    ready = rendererReady_;
  }
  // Posted, so it is handled by the message loop after Create has returned, and also when the
  // window stays hidden.
  if (ended) ::PostMessageW(hwnd, WM_CLOSE, 1, 0);
  if (!ready) {
    // The process goes on without a window until its channel ends.
    TLOG(kLogError, "The device viewer's picture cannot be drawn: the window stays hidden");
    return false;
  }
  // Comes after the fit to the stream, so that the final size is what gets centred.
  CenterOnMonitor(hwnd);
  ::ShowWindow(hwnd, SW_SHOWNORMAL);
  ::UpdateWindow(hwnd);
  shown_ = true;
  return true;
}

void DeviceViewerWindow::StopRendering() {
  rendering_ = false;
  if (!renderThread_.joinable()) return;
  // The render thread may still send messages to windows of this thread while it finishes, so they
  // are answered until it reports its end; only then is the join short.
  WaitServingSentMessages(renderEnded_.Get());
  renderThread_.join();
}

size_t DeviceViewerWindow::SketchCount() {
  std::lock_guard<std::mutex> lock(renderMutex_);
  return sketches_.Items().size();
}

// ---- the channel reader ----

void DeviceViewerWindow::OnStreamStarted(int32_t width, int32_t height) {
  if (!picture_.Reset(width, height)) TLOG(kLogWarning, "No picture for a camera stream of %d x %d pixels", width, height);
  HWND fitWindow = nullptr;
  {
    std::lock_guard<std::mutex> lock(renderMutex_);
    state_ = kShowingPicture;
    streamWidth_ = width;
    streamHeight_ = height;
    // Only the first stream sizes the window; later ones keep the size the user has chosen. Before
    // the window exists the flag stays set, and Create does the fitting.
    if (fitOnFirstStream_ && postTarget_ != nullptr) {
      fitOnFirstStream_ = false;
      fitWindow = postTarget_;
    }
  }
  dirty_ = true;
  // Windows are the UI thread's: it sizes the window.
  if (fitWindow != nullptr) ::PostMessageW(fitWindow, kFitToStreamMessage, WPARAM(width), LPARAM(height));
}

void DeviceViewerWindow::OnFrame(const uint32_t* pixels, int32_t width, int32_t height) {
  // Copied only when it has the size of the stream's picture (the whole of it).
  picture_.Store(pixels, width, height, {});
  // Marked after the copy, so that a drawing started by the mark finds the new pixels. No lock on
  // renderMutex_ is held while copying, so a large frame does not hold up the mouse.
  dirty_ = true;
}

void DeviceViewerWindow::OnChannelEnded() {
  HWND window = nullptr;
  {
    std::lock_guard<std::mutex> lock(renderMutex_);
    channelEnded_ = true;
    window = postTarget_;
  }
  // Posted and not sent: the UI thread joins the reader during the teardown, and a sent message
  // could leave each waiting for the other.
  if (window != nullptr) ::PostMessageW(window, WM_CLOSE, 1, 0);
}

// ---- the UI thread ----

void DeviceViewerWindow::RepaintAll() {
  // The layout moves the children without drawing them, and the window clips its children:
  // each of them paints again where it now lies, the picture with the next drawing.
  ::RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
  dirty_ = true;
}

void DeviceViewerWindow::SetToolbarShown(bool shown) {
  toolbarShown_ = shown;
  ShowToolbar(hwnd, toolbar_.hwnd, toggle_, shown);
}

void DeviceViewerWindow::OnToolbarCommand(int command, HWND button) {
  switch (command) {
    case kFullScreenCommand:
      fullScreen_.Set(hwnd, !fullScreen_.On());
      // Applies the bar's present state again, as the window has just changed its size; the state
      // itself does not change.
      SetToolbarShown(toolbarShown_);
      return;
    case kPauseCommand: {
      {
        std::lock_guard<std::mutex> lock(renderMutex_);
        if (state_ != kShowingPicture) return;  // nothing to pause before the stream
      }
      // The picture is switched first, so the packet carries the new state. It is queued after the
      // lock above has been released.
      toolbar_.ShowPaused(!toolbar_.paused);
      PausePacket pause;
      pause.pause = toolbar_.paused;
      session_->QueuePacket(SerializePacket(pause));
      return;
    }
    // An automatic check box has already changed its state when the click is reported, so this
    // reads the new state.
    default: SelectTool(command, ::SendMessageW(button, BM_GETCHECK, 0, 0) == BST_CHECKED); return;
  }
}

// Keeps at most one tool pressed, and a second click on the pressed one leaves none. BM_SETCHECK
// raises no click notification, so releasing the others does not come back here.
void DeviceViewerWindow::SelectTool(int command, bool checked) {
  if (checked) {
    for (int other = kFreeLineCommand; other <= kEllipseCommand; ++other) {
      if (other != command) ::SendMessageW(toolbar_.Button(other), BM_SETCHECK, BST_UNCHECKED, 0);
    }
  }
  // The offset from the free line's command is the tool's value (0 for the free line), so
  // SketchTool must list its tools in the order of the commands.
  const SketchTool tool = checked ? static_cast<SketchTool>(command - kFreeLineCommand) : kSketchNone;
  {
    std::lock_guard<std::mutex> lock(renderMutex_);
    sketches_.SetTool(tool);  // ends a drag whose release was not seen
  }
  dirty_ = true;
}

// Feeds the pointer to the sketches under the lock and acts on the result after releasing it. Move
// and Release can each hand back a finished stroke, which is sent only while a stream is shown.
void DeviceViewerWindow::OnMouse(UINT message, int32_t x, int32_t y) {
  std::optional<SketchStroke> stroke;
  bool redraw = false;
  bool streaming = false;
  {
    std::lock_guard<std::mutex> lock(renderMutex_);
    const uint64_t now = SteadyClockNanoseconds();
    switch (message) {
      case WM_LBUTTONDOWN: sketches_.Press(x, y); break;
      case WM_MOUSEMOVE: stroke = sketches_.Move(x, y, now); break;
      case WM_LBUTTONUP: stroke = sketches_.Release(x, y, now); break;
      default: break;
    }
    // Moving the pointer without a drag changes nothing visible and so causes no drawing.
    redraw = message != WM_MOUSEMOVE || sketches_.Dragging();
    streaming = state_ == kShowingPicture;
  }
  if (redraw) dirty_ = true;
  // Before the stream the sketch stays here.
  if (stroke && streaming) SendStroke(*stroke);
}

void DeviceViewerWindow::SendStroke(const SketchStroke& stroke) {
  SketchPacket packet;
  packet.tool = stroke.kind;
  packet.startX = stroke.x1;
  packet.startY = stroke.y1;
  packet.endX = stroke.x2;
  packet.endY = stroke.y2;
  session_->QueuePacket(SerializePacket(packet));
}

LRESULT DeviceViewerWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      layout_.owner = window;
      return 0;
    case WM_SIZE:
      layout_.SetDpi(GetWindowDpi(window));
      // The layout rule keeps the bar at the top left in either state, so the position for shown
      // or hidden is set after the layout.
      PlaceToolbar(window, toolbar_.hwnd, toggle_.Handle(), toolbarShown_);
      RepaintAll();
      return 0;
    case WM_DPICHANGED: {
      if (const RECT* r = reinterpret_cast<const RECT*>(lParam)) {
        ::SetWindowPos(window, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                       SWP_NOZORDER | SWP_NOACTIVATE);
      }
      const UINT dpi = LOWORD(wParam);
      layout_.SetDpi(dpi);
      {
        // The render thread reads the DPI for the width of the sketch lines.
        std::lock_guard<std::mutex> lock(renderMutex_);
        dpi_ = dpi;
      }
      PlaceToolbar(window, toolbar_.hwnd, toggle_.Handle(), toolbarShown_);
      RepaintAll();
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP: OnMouse(message, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)); return 0;
    case WM_COMMAND:
      if (LOWORD(wParam) == kToggleCommand && HIWORD(wParam) == BN_CLICKED) {
        SetToolbarShown(!toolbarShown_);
        return 0;
      }
      break;
    case kFitToStreamMessage: FitWindowToStream(window, int32_t(wParam), int32_t(lParam), 0); return 0;
    case WM_CTLCOLORSTATIC: return AnswerControlColour(wParam);
    case WM_CLOSE:
      // A close from the system menu or the title bar arrives with wParam 0; the value 1 is used
      // by the posts in Create and OnChannelEnded. Run's result depends on this difference.
      closedByUser_ = wParam != 1;  // 1: the channel ended
      ::DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      {
        std::lock_guard<std::mutex> lock(renderMutex_);
        postTarget_ = nullptr;  // the reader posts nothing more
      }
      // Done while the content panel, a child of this window, still exists, so the drawing target
      // is released before the window it belongs to.
      StopRendering();
      ::PostQuitMessage(0);
      return 0;
    default: break;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

// ---- the render thread ----

void DeviceViewerWindow::RenderThread() {
  // Made on this thread, where it is used and released too. The event below is set on failure as
  // well, or Create would wait for ever.
  renderer_.emplace();
  const bool bound = renderer_->Init(content_.hwnd);
  if (!bound) renderer_.reset();
  {
    std::lock_guard<std::mutex> lock(renderMutex_);
    rendererReady_ = bound;
  }
  ::SetEvent(rendererDecided_.Get());
  if (bound) {
    // The mark is cleared before the drawing, so a change that comes in meanwhile leads to another
    // one. fading_ needs no lock, as only this thread touches it.
    while (rendering_) {
      // A still picture without sketches costs no drawing at all.
      if (dirty_.exchange(false) || fading_) Render();
      ::Sleep(kRenderPauseMs);
    }
  }
  // Released on the thread that made them.
  bitmap_.Reset();
  renderer_.reset();
  ::SetEvent(renderEnded_.Get());
}

void DeviceViewerWindow::UploadPicture() {
  const auto upload = [this](const StagedPicture::View& view) {
    ID2D1RenderTarget* target = renderer_->Target();
    // A changed generation means a picture of another size. The new bitmap is filled with the
    // whole picture as it is made, so the single areas need no copy in that round.
    if (!bitmap_ || view.sizeGeneration != bitmapGeneration_) {
      bitmap_.Reset();
      bitmapGeneration_ = view.sizeGeneration;
      bitmapWidth_ = bitmapHeight_ = 0;
      const D2D1_BITMAP_PROPERTIES properties =
          D2D1::BitmapProperties(D2D1::PixelFormat(DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED), 96.0f, 96.0f);
      if (FAILED(target->CreateBitmap(D2D1::SizeU(UINT32(view.width), UINT32(view.height)), view.pixels,
                                      UINT32(view.width) * 4, properties, bitmap_.Put()))) {
        TLOG(kLogWarning, "No bitmap for the camera picture of %d x %d pixels", view.width, view.height);
        // Without a bitmap the placement stays empty and the client area black; the missing bitmap
        // makes the next upload try again.
        bitmap_.Reset();
        return;
      }
      bitmapWidth_ = view.width;
      bitmapHeight_ = view.height;
      return;
    }
    for (const PixelRect& r : *view.due) {
      const D2D1_RECT_U area = D2D1::RectU(UINT32(r.left), UINT32(r.top), UINT32(r.right), UINT32(r.bottom));
      // The source pointer is moved to the area's first pixel while the row pitch stays that of
      // the whole picture: for a width of 1280, left 16 and top 2 it starts 2576 pixels in, with
      // 5120 bytes per row.
      bitmap_->CopyFromMemory(&area, view.pixels + size_t(r.top) * size_t(view.width) + size_t(r.left),
                              UINT32(view.width) * 4);
    }
  };
  // After a lost target the new bitmap has to hold the whole picture, even if no area has changed
  // since the last upload.
  if (uploadWhole_) {
    uploadWhole_ = false;
    picture_.UploadWhole(upload);
  } else {
    picture_.Upload(upload);
  }
}

// Collects what one drawing needs, so that no Direct2D call runs under the lock. It also works the
// other way: it tells the sketches where the picture now lies and drops those that have expired.
void DeviceViewerWindow::TakeScene(Scene& scene, const PixelRect& client) {
  scene.placement = bitmap_ ? PlacePicture(client, bitmapWidth_, bitmapHeight_) : PicturePlacement{};
  scene.now = SteadyClockNanoseconds();
  std::lock_guard<std::mutex> lock(renderMutex_);
  scene.state = state_;
  scene.strokePixels = UnitsToPixelsF(kStrokeUnits, dpi_);
  // With no picture on screen the sketches get an empty rectangle, so that the pointer is not
  // measured against a place where the picture used to be.
  const bool drawn = scene.state == kShowingPicture && scene.placement.scale > 0;
  // Where the pointer's sketches are measured from: the picture as drawn now.
  sketches_.SetPicture(drawn ? scene.placement.Pixels() : PixelRect{}, float(streamWidth_), float(streamHeight_));
  sketches_.Expire(scene.now);
  // Fading sketches keep the drawing going; the drawing after the last one shows none.
  fading_ = !sketches_.Items().empty();
  scene.sketches = sketches_.Items();
  scene.preview = sketches_.Preview();
}

void DeviceViewerWindow::Render() {
  Scene scene;
  // The scene is taken even so: sketches go on expiring, and fading_ can become false and let the
  // loop rest.
  if (!renderer_->Begin()) {
    // No client area (the window was made that small): no picture to sketch on either.
    TakeScene(scene, PixelRect{});
    ++drawings_;
    return;
  }
  // Must come before TakeScene, which computes the placement from the size of the bitmap made
  // here.
  UploadPicture();
  const D2D1_SIZE_F size = renderer_->Size();
  TakeScene(scene, PixelRect{0, 0, int32_t(size.width), int32_t(size.height)});
  ID2D1RenderTarget* target = renderer_->Target();
  target->Clear(D2D1::ColorF(0, 0, 0, 1));
  if (scene.state == kWaitingForDevice) {
    renderer_->DrawCenteredText(kWaitingText);
  } else if (bitmap_ && scene.placement.scale > 0) {
    const PicturePlacement& p = scene.placement;
    target->DrawBitmap(bitmap_.Get(), D2D1::RectF(p.left, p.top, p.right, p.bottom), 1.0f,
                       D2D1_BITMAP_INTERPOLATION_MODE_LINEAR);
    for (const SketchItem& item : scene.sketches) {
      // The scene's time is read before the lock, so a sketch made in between can be newer than
      // it. The test gives such a sketch age 0; the unsigned difference of 1000 and 1005 would
      // wrap to an enormous age.
      DrawSketch(item, SketchOpacity(scene.now > item.createdNs ? scene.now - item.createdNs : 0), scene);
    }
    // Fully opaque, as a sketch still being dragged has not begun to fade.
    if (scene.preview) DrawSketch(*scene.preview, 1.0f, scene);
  }
  if (renderer_->End() == static_cast<HRESULT>(D2DERR_RECREATE_TARGET)) {
    // Everything made on the old target is gone: a new one, the whole picture again.
    bitmap_.Reset();
    if (!renderer_->Init(content_.hwnd)) TLOG(kLogError, "The device viewer's drawing target could not be made again");
    uploadWhole_ = true;
    // This drawing was lost with the old target, so another is asked for even if no new frame
    // comes.
    dirty_ = true;
  }
  ++drawings_;
}

// Draws one sketch with the renderer's shared white brush. The corners are fractions of the
// picture, so a sketch stays on the same spot when the window is resized.
void DeviceViewerWindow::DrawSketch(const SketchItem& item, float opacity, const Scene& scene) {
  if (opacity <= 0.0f) return;
  ID2D1RenderTarget* target = renderer_->Target();
  ID2D1SolidColorBrush* white = renderer_->White();
  white->SetOpacity(opacity);
  const PixelRect drawn = scene.placement.Pixels();
  const D2D1_POINT_2F a = Corner(drawn, item.x1, item.y1);
  const D2D1_POINT_2F b = Corner(drawn, item.x2, item.y2);
  switch (item.kind) {
    case kSketchLine: target->DrawLine(a, b, white, scene.strokePixels); break;
    case kSketchRectangle:
      // A drag may go in any direction: from (300, 200) to (100, 50) the rectangle still becomes
      // 100, 50, 300, 200.
      target->DrawRectangle(D2D1::RectF(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)),
                            white, scene.strokePixels);
      break;
    case kSketchEllipse:
      // The ellipse fills the box between the two corners: for (300, 200) and (100, 50) the centre
      // is (200, 125) with radii 100 and 75.
      target->DrawEllipse(D2D1::Ellipse(D2D1::Point2F((a.x + b.x) / 2, (a.y + b.y) / 2), std::abs(b.x - a.x) / 2,
                                        std::abs(b.y - a.y) / 2),
                          white, scene.strokePixels);
      break;
    default: break;
  }
  // Set back because the brush is shared; the next thing drawn in white would otherwise appear
  // faded.
  white->SetOpacity(1.0f);
}

}  // namespace torvix

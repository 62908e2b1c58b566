// The viewer window's life cycle, its window procedure, the session's calls and the tasks
// they hand to the UI thread. Drawing: ControllerRender.cpp; the tool bar:
// ControllerMenuBar.cpp; keyboard, mouse and clipboard: ControllerInput.cpp.
#include "apps/win/ControllerWindow.h"

#include "core/Log.h"
#include "core/win/Brushes.h"
#include "core/win/WinText.h"
#include "ui/win/Direct2DSurface.h"
#include "ui/win/Dpi.h"

namespace torvix {

namespace {

// Neither message carries data. kInboxMessage only says that inbox_ may hold tasks, and
// kDrawnMessage only makes the UI thread look at its queue.
constexpr UINT kInboxMessage = WM_APP + 21;
constexpr UINT kDrawnMessage = WM_APP + 22;
constexpr int32_t kToolbarWidthUnits = 490;
constexpr int32_t kToolbarHeightUnits = 32;

}  // namespace

// Both events are manual-reset and start unset, so once signalled they stay signalled and a later
// wait on them returns at once. The translator is built in the body because its keyboard is chosen
// there: the seam's if given, else systemKeyboard_.
ControllerWindow::ControllerWindow(ControllerWindowListener& listener, ControllerWindowSeams seams)
    : listener_(listener),
      seams_(std::move(seams)),
      rendererDecided_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      renderEnded_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  translator_.emplace(seams_.keyboard != nullptr ? *seams_.keyboard : static_cast<IKeyboardState&>(systemKeyboard_));
}

// The render thread has to end before any member goes, and destroying a std::thread that is still
// joinable would end the program. DestroyWindow then runs WM_DESTROY, whose own StopRendering
// finds nothing left to join.
ControllerWindow::~ControllerWindow() {
  StopRendering();
  if (hwnd != nullptr && ::IsWindow(hwnd)) ::DestroyWindow(hwnd);
}

// Builds the window hidden, starts the render thread and shows the window only once that thread
// has reported a working renderer. The parent argument is ignored. Until created_ is set, a
// failure destroys the window without posting a quit message.
bool ControllerWindow::Create(HWND) {
  if (!rendererDecided_ || !renderEnded_) return false;
  if (CreateStreamWindow(*this) == nullptr) {
    TLOG(kLogError, "CreateWindowExW(viewer) failed: %lu", ::GetLastError());
    return false;
  }
  if (!CreateChildren()) {
    TLOG(kLogError, "The viewer's controls could not be created: %lu", ::GetLastError());
    ::DestroyWindow(hwnd);
    return false;
  }
  ApplyLayout();
  ShowToolbar(false);

  // These are set before the thread starts, so that it finds rendering switched on and a first
  // drawing already due.
  rendering_ = true;
  dirty_ = true;
  display_ = ViewerDisplay::kConnecting;
  renderThread_ = std::thread([this] { RenderThread(); });
  // The UI thread blocks here until the renderer has succeeded or failed. It must keep answering
  // sent messages meanwhile, because a drawing call that sends one to this window would otherwise
  // wait for ever. rendererReady_ means something only after this wait.
  WaitServingSentMessages(rendererDecided_.Get());
  if (!rendererReady_) {
    StopRendering();
    ::DestroyWindow(hwnd);
    return false;
  }
  // From here WM_DESTROY ends the message loop. Publishing postTarget_ lets other threads post. A
  // task queued before that found no target and posted nothing, so the inbox message sent below is
  // what gets it run.
  created_ = true;
  postTarget_ = hwnd;
  CenterOnMonitor(hwnd);
  ::ShowWindow(hwnd, SW_SHOWNORMAL);
  ::UpdateWindow(hwnd);
  // What the session handed over while the window was being made.
  ::PostMessageW(hwnd, kInboxMessage, 0, 0);
  // Close sets closeWanted_ before it reads postTarget_, while this thread publishes the target
  // before it reads the flag, so a close arriving in between is seen by at least one side. The
  // reason given to Close is not kept; 1 is posted instead.
  if (closeWanted_) ::PostMessageW(hwnd, WM_CLOSE, 1, 0);
  return true;
}

void ControllerWindow::Close(WPARAM reason) {
  closeWanted_ = true;
  if (HWND target = postTarget_.load()) ::PostMessageW(target, WM_CLOSE, reason, 0);
}

// Stops at the first control that fails and leaves the clean-up to Create, which destroys the
// window. The rules need the children's handles, so they come after the creation.
bool ControllerWindow::CreateChildren() {
  // The panel first and at the bottom of the siblings, the bar and the toggle above it.
  panel_.forwardMouse = 1;
  if (!panel_.Create(hwnd) || !bar_.CreateBar(hwnd) || !toggle_.Create(hwnd, controller_command::kToggleToolbar)) {
    return false;
  }
  ::SetWindowPos(panel_.hwnd, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // This rule gives only a size and no anchor.
  layout_.AddRule(RuleFor(toggle_.Handle()).Size(ToolbarToggle::kWidthUnits, ToolbarToggle::kHeightUnits));
  // The returned indexes are kept because SetToolbarDocked later rewrites these two rules in
  // place.
  barRule_ = layout_.AddRule(RuleFor(bar_.hwnd)
                                 .Top(ContainerAnchor(hwnd, 0))
                                 .Left(ContainerAnchor(hwnd, 0))
                                 .Size(kToolbarWidthUnits, kToolbarHeightUnits));
  panelRule_ = layout_.AddRule(RuleFor(panel_.hwnd)
                                   .Top(ContainerAnchor(hwnd, 0))
                                   .Left(ContainerAnchor(hwnd, 0))
                                   .Right(ContainerAnchor(hwnd, 0))
                                   .Bottom(ContainerAnchor(hwnd, 0))
                                   .Stretch(true, true));
  return true;
}

// The tool bar is placed last, so that its shown or hidden position has the final word over the
// rule that ties it to the top-left corner.
void ControllerWindow::ApplyLayout() {
  layout_.SetDpi(GetWindowDpi(hwnd));
  bar_.Relayout();
  PlaceToolbar();
}

// Runs on the thread that owns the window and may be called repeatedly: without a joinable thread
// it returns at once. The flag must be cleared before the wait, or the render thread would have no
// reason to end.
void ControllerWindow::StopRendering() {
  rendering_ = false;
  if (!renderThread_.joinable()) return;
  // A Direct2D call of the render thread may send a message to this thread: served meanwhile.
  WaitServingSentMessages(renderEnded_.Get());
  renderThread_.join();
}

// The state is stored before the flag. In the other order the render thread could take the flag,
// draw the old state and not be told of the new one.
void ControllerWindow::SetDisplay(ViewerDisplay display) {
  display_ = display;
  dirty_ = true;
}

// Tasks run in the order they were queued. The task is stored before the message is posted, so the
// handler finds it. Without a target it just stays queued: Create posts for it later, but after
// WM_DESTROY nothing runs it.
void ControllerWindow::RunOnUiThread(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(inboxLock_);
    inbox_.push_back(std::move(task));
  }
  if (HWND target = postTarget_.load()) ::PostMessageW(target, kInboxMessage, 0, 0);
}

// Keeps at most one wake-up in the queue: the first drawing sets drawnPosted_ and posts, and
// further ones return early until the UI thread has handled the message and cleared the flag.
void ControllerWindow::WakeAfterDrawing() {
  // Under Wine a window's pixels reach the screen when the thread that owns the window looks
  // at its messages; a still UI thread would keep the last drawing to itself.
  if (drawnPosted_.exchange(true)) return;
  if (HWND target = postTarget_.load()) {
    ::PostMessageW(target, kDrawnMessage, 0, 0);
  } else {
    // Nothing was posted, so no handler will clear the flag; left set, it would block every later
    // wake-up.
    drawnPosted_ = false;
  }
}

// One message empties the whole queue, so messages posted for tasks already run find it empty and
// do nothing.
void ControllerWindow::DrainInbox() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> lock(inboxLock_);
      if (inbox_.empty()) return;
      // The task is moved out and run after the lock is released. A task may then call
      // RunOnUiThread itself, which would deadlock on this non-recursive mutex, and the channel
      // reader is not held up by slow window work.
      task = std::move(inbox_.front());
      inbox_.pop_front();
    }
    task();
  }
}

// ---- placement ----

void ControllerWindow::PlaceToolbar() {
  // A docked bar has no toggle, so none is passed.
  torvix::PlaceToolbar(hwnd, bar_.hwnd, toolbarDocked_ ? nullptr : toggle_.Handle(), toolbarShown_);
}

// The helper is handed the toggle as well, so a docked bar hides it again afterwards. A shown bar
// is raised to the top of its siblings, above the panel.
void ControllerWindow::ShowToolbar(bool show) {
  toolbarShown_ = show;
  torvix::ShowToolbar(hwnd, bar_.hwnd, toggle_, show);
  if (toolbarDocked_) ::ShowWindow(toggle_.Handle(), SW_HIDE);
  if (show) ::SetWindowPos(bar_.hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  dirty_ = true;
}

// Docked, the bar spans the window and the panel's top edge is tied to the bar; undocked, the
// panel fills the window and the bar lies over it. Either change ends with the bar shown.
void ControllerWindow::SetToolbarDocked(bool docked) {
  toolbarDocked_ = docked;
  // Both indexes are SIZE_MAX until CreateChildren has added the rules, so this test also covers a
  // call made before then.
  if (panelRule_ < layout_.rules.size() && barRule_ < layout_.rules.size()) {
    LayoutRule& panel = layout_.rules[panelRule_];
    LayoutRule& bar = layout_.rules[barRule_];
    if (docked) {
      panel.top = SiblingAnchor(bar_.hwnd, 0);
      bar.right = ContainerAnchor(hwnd, 0);
      bar.stretchHorizontally = 1;
    } else {
      panel.top = ContainerAnchor(hwnd, 0);
      // An empty anchor unties the right edge, so the bar no longer follows the window's width.
      bar.right = LayoutAnchor{};
      bar.stretchHorizontally = 0;
    }
  }
  ::ShowWindow(toggle_.Handle(), docked ? SW_HIDE : SW_SHOWNA);
  layout_.SetDpi(GetWindowDpi(hwnd));
  bar_.Relayout();
  PlaceToolbar();
  ShowToolbar(true);
}

// Copies the stream's size under the lock and lets go before touching the window, so the reader
// never waits for window calls. Full screen keeps its size.
void ControllerWindow::FitToStream() {
  std::optional<StreamScreen> stream;
  {
    std::lock_guard<std::mutex> lock(streamLock_);
    stream = stream_;
  }
  // Before the first stream there is no size to fit.
  if (!stream || fullScreen_.On()) return;
  // Only a docked bar takes height away from the picture. With its top at 100 and its bottom at
  // 132, the window is made 32 pixels taller than the stream needs.
  int32_t extra = 0;
  if (toolbarDocked_) {
    RECT bar{};
    ::GetWindowRect(bar_.hwnd, &bar);
    extra = bar.bottom - bar.top;
  }
  FitWindowToStream(hwnd, stream->width, stream->height, extra);
}

void ControllerWindow::SetFullScreen(bool on) {
  fullScreen_.Set(hwnd, on);
  ApplyLayout();
  ShowToolbar(true);
}

// ---- the session's calls (channel reader) ----

void ControllerWindow::OnStreamStarted(int32_t screenIndex, int32_t width, int32_t height,
                                       const std::vector<ScreenInfo>& screens, uint8_t captureFlag) {
  // If the list lacks the announced screen, stream_ becomes empty: FitToStream then does nothing
  // and OnFrame passes a size of 0 by 0.
  std::optional<StreamScreen> stream = FindStreamScreen(screens, screenIndex);
  if (stream) {
    // The picture's size is the announced one; the list entry's position is the screen number.
    stream->width = width;
    stream->height = height;
  }
  {
    std::lock_guard<std::mutex> lock(streamLock_);
    stream_ = stream;
  }
  {
    std::lock_guard<std::mutex> lock(statsLock_);
    captureFlag_ = captureFlag;
  }
  staged_.Reset(width, height);
  // The task owns copies of the list and the stream, since it runs after this call may have
  // returned. stream_ is stored before the task is queued, so FitToStream sees this stream or a
  // newer one.
  RunOnUiThread([this, screens, stream] {
    bar_.SetScreens(screens);
    if (stream) bar_.SetCurrentScreen(stream->position);
    // Only UI-thread tasks touch this flag, so it needs no lock. It is used up even when
    // FitToStream finds no size to fit.
    if (fitOnFirstStream_) {
      fitOnFirstStream_ = false;
      FitToStream();
    }
  });
  SetDisplay(ViewerDisplay::kPicture);
}

void ControllerWindow::OnSessionInit(bool elevationPossible, const std::vector<ScreenInfo>& screens,
                                     uint8_t keyboardMode, const uint8_t* machineName, size_t machineNameLength) {
  elevationPossible_ = elevationPossible;
  keyboardMode_ = keyboardMode;
  {
    std::lock_guard<std::mutex> lock(statsLock_);
    sessionStart_ = std::chrono::steady_clock::now();
  }
  // The name comes as bytes with a length, so no terminating zero is relied on. The copy outlives
  // the call, and the title is set on the thread that owns the window.
  std::string name(reinterpret_cast<const char*>(machineName), machineNameLength);
  RunOnUiThread([this, screens, name = std::move(name)] {
    ::SetWindowTextW(hwnd, Utf8ToWideString(name).c_str());
    bar_.SetScreens(screens);
  });
}

// The size is read under the stream lock, which is released before the staged picture takes its
// own. The picture is stored before SetDisplay marks the window dirty, so the next drawing finds
// it.
void ControllerWindow::OnFrame(const uint32_t* picture, const std::vector<ChangedRect>& changed) {
  int32_t width = 0, height = 0;
  {
    std::lock_guard<std::mutex> lock(streamLock_);
    if (stream_) {
      width = stream_->width;
      height = stream_->height;
    }
  }
  staged_.Store(picture, width, height, changed);
  SetDisplay(ViewerDisplay::kPicture);
}

// The outcome depends on the access state, on whether a picture has arrived and on whether
// elevation was requested, and it also decides whether that request stays pending.
void ControllerWindow::OnStateChanged(uint8_t accessState) {
  const AccessOutcome outcome =
      DisplayForAccessState(accessState, staged_.HasPicture(), elevationRequested_.load());
  elevationRequested_ = outcome.elevationRequestedAfter;
  SetDisplay(outcome.display);
}

void ControllerWindow::OnCursorImage(int32_t width, int32_t height, int32_t hotSpotX, int32_t hotSpotY,
                                     std::vector<uint32_t> pixels, uint8_t kind) {
  std::vector<uint32_t> copy;
  {
    std::lock_guard<std::mutex> lock(cursorLock_);
    // The count rises with each cursor message, including one without an image, so a reader can
    // tell a new picture from one it has already taken.
    ++cursor_.generation;
    cursor_.width = width;
    cursor_.height = height;
    cursor_.hotX = hotSpotX;
    cursor_.hotY = hotSpotY;
    cursor_.kind = kind;
    cursor_.pixels = std::move(pixels);
    // The pixels have just been moved into cursor_, so the UI task needs its own copy; it is
    // skipped when no cursor will be built.
    if (kind != kNoCursorImage) copy = cursor_.pixels;
  }
  dirty_ = true;
  // No image: nothing is drawn, and the pointer over the panel stays as it was.
  if (kind == kNoCursorImage) return;
  RunOnUiThread([this, width, height, hotSpotX, hotSpotY, copy = std::move(copy)] {
    BuildCursor(width, height, hotSpotX, hotSpotY, copy);
    UpdatePanelCursor();
  });
}

void ControllerWindow::OnCursorPosition(int32_t x, int32_t y, bool partnerActive) {
  {
    std::lock_guard<std::mutex> lock(cursorLock_);
    cursor_.x = x;
    cursor_.y = y;
  }
  // exchange returns the former value, so a task is queued only when it changes. Starting from
  // false, the reports false, true, true, false queue two tasks, however many positions arrive.
  if (partnerActive_.exchange(partnerActive) != partnerActive) RunOnUiThread([this] { UpdatePanelCursor(); });
  dirty_ = true;
}

void ControllerWindow::OnSessionEndRequested() { listener_.EndSession(); }

void ControllerWindow::OnRemoteStatistics(uint32_t hostLatencyMs, double hostWindow, int32_t ownLatencyMs,
                                          double ownWindow) {
  // dirty_ is left alone: new figures alone do not cause a drawing.
  std::lock_guard<std::mutex> lock(statsLock_);
  remoteLatency_ = hostLatencyMs;
  remoteWindow_ = hostWindow;
  ownLatency_ = ownLatencyMs;
  ownWindow_ = ownWindow;
}

void ControllerWindow::OnReverseDirection(bool started, const uint8_t* name, size_t nameLength, const uint8_t* picture,
                                          size_t pictureLength) {
  // The pointers are passed on uncopied, on the calling thread.
  listener_.StartReverseSession(started, name, nameLength, picture, pictureLength);
}

// ---- the pointer over the panel (UI thread) ----

void ControllerWindow::BuildCursor(int32_t width, int32_t height, int32_t hotX, int32_t hotY,
                                   const std::vector<uint32_t>& pixels) {
  // The factors are widened before multiplying, so a large size cannot overflow 32 bits. Surplus
  // pixels are ignored. Every early return in this method leaves the previous cursor in place.
  if (width <= 0 || height <= 0 || pixels.size() < size_t(width) * size_t(height)) return;
  HDC screen = ::GetDC(nullptr);
  UniqueGdiObject mask(::CreateCompatibleBitmap(screen, width, height));
  UniqueGdiObject colour(::CreateCompatibleBitmap(screen, width, height));
  UniqueMemoryDc maskDc(::CreateCompatibleDC(screen));
  UniqueMemoryDc colourDc(::CreateCompatibleDC(screen));
  ::ReleaseDC(nullptr, screen);
  if (!mask || !colour || !maskDc || !colourDc) return;
  HGDIOBJ oldMask = ::SelectObject(maskDc.Get(), mask.Get());
  HGDIOBJ oldColour = ::SelectObject(colourDc.Get(), colour.Get());
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t p = pixels[size_t(y) * size_t(width) + size_t(x)];
      // True when the top byte is not zero: 0x00FFFFFF is transparent and 0x01000000 already fully
      // opaque, as a mask knows no half tones. Opaque pixels get a black mask and their colour, so
      // 0xFF336699 becomes RGB(0x33, 0x66, 0x99). A white mask with black colour leaves the screen
      // unchanged.
      const bool opaque = p > 0x00FFFFFFu;
      ::SetPixel(maskDc.Get(), x, y, opaque ? RGB(0, 0, 0) : RGB(255, 255, 255));
      ::SetPixel(colourDc.Get(), x, y, opaque ? RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF) : RGB(0, 0, 0));
    }
  }
  ::SelectObject(maskDc.Get(), oldMask);
  ::SelectObject(colourDc.Get(), oldColour);
  // Both bitmaps must be out of their device contexts by now. CreateIconIndirect copies them, so
  // they can be freed when this method returns.
  ICONINFO info{};
  info.fIcon = FALSE;
  // A negative hot spot is raised to 0, because -1 cast to DWORD would become 4294967295.
  info.xHotspot = static_cast<DWORD>(std::max(hotX, 0));
  info.yHotspot = static_cast<DWORD>(std::max(hotY, 0));
  info.hbmMask = static_cast<HBITMAP>(mask.Get());
  info.hbmColor = static_cast<HBITMAP>(colour.Get());
  UniqueCursor built(::CreateIconIndirect(&info));
  if (!built) return;
  // The panel may still hold the replaced cursor's handle, so UpdatePanelCursor has to follow, as
  // it does in OnCursorImage.
  remoteCursor_ = std::move(built);
}

void ControllerWindow::SetPanelCursor(HCURSOR cursor) {
  panel_.cursor = cursor;
  POINT p{};
  // Windows asks for the cursor again only when the mouse moves, so a pointer resting on the panel
  // is changed at once. Elsewhere on the screen it is left alone.
  if (::GetCursorPos(&p) && ::WindowFromPoint(p) == panel_.hwnd) ::SetCursor(cursor);
}

// Without control the pointer is the arrow. With control, an active partner gives the "no" sign,
// ahead of the host's own cursor; the arrow remains until one has been built. Run this after a
// change to any of these inputs.
void ControllerWindow::UpdatePanelCursor() {
  HCURSOR cursor = ::LoadCursorW(nullptr, IDC_ARROW);
  if (control_) {
    if (partnerActive_) {
      cursor = ::LoadCursorW(nullptr, IDC_NO);
    } else if (remoteCursor_) {
      cursor = remoteCursor_.Get();
    }
  }
  SetPanelCursor(cursor);
}

// ---- window procedures (UI thread) ----

LRESULT ControllerWindow::PicturePanel::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (LeavePaintingToRenderer(window, message, owner_.dirty_, result)) return result;
  return Panel::WindowProc(window, message, wParam, lParam);
}

LRESULT ControllerWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (LeavePaintingToRenderer(window, message, dirty_, result)) return result;
  switch (message) {
    case WM_CREATE:
      ::AddClipboardFormatListener(window);
      layout_.owner = window;
      layout_.dpiApplied = 0;
      return 0;
    case WM_SIZE:
      // Sizes can arrive before CreateChildren has added rules, when there are no children to lay
      // out.
      if (layout_.rules.empty()) return 0;
      ApplyLayout();
      dirty_ = true;
      return 0;
    case WM_EXITSIZEMOVE: dirty_ = true; return 0;
    case WM_DPICHANGED: {
      ::InvalidateRect(window, nullptr, FALSE);
      if (const RECT* r = reinterpret_cast<const RECT*>(lParam)) {
        ::SetWindowPos(window, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                       SWP_NOZORDER | SWP_NOACTIVATE);
      }
      // The new DPI is taken from the message itself, hence these steps instead of ApplyLayout,
      // which asks the window.
      layout_.SetDpi(LOWORD(wParam));
      bar_.Relayout();
      PlaceToolbar();
      dirty_ = true;
      return 0;
    }
    case WM_ACTIVATE:
      // Once the window is inactive the key-up goes elsewhere, and a key held here would stay
      // pressed on the host.
      if (LOWORD(wParam) == WA_INACTIVE) ReleaseHeldInput();
      return 0;
    case WM_KILLFOCUS: ReleaseHeldInput(); return 0;
    case WM_COMMAND:
      if (LOWORD(wParam) == controller_command::kToggleToolbar) {
        ShowToolbar(!toolbarShown_);
        return 0;
      }
      return 0;
    case WM_CTLCOLORSTATIC:
      ::SetTextColor(reinterpret_cast<HDC>(wParam), RGB(0, 0, 0));
      ::SetBkColor(reinterpret_cast<HDC>(wParam), RGB(0xFF, 0xFF, 0xFF));
      // The system paints with the returned brush but does not take ownership of it.
      return reinterpret_cast<LRESULT>(WhiteBackgroundBrush());
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MOUSEWHEEL:
      OnMouse(message, wParam, lParam);
      return 0;
    case WM_CLIPBOARDUPDATE: OnClipboardUpdate(); return 0;
    case kInboxMessage: DrainInbox(); return 0;
    // Cleared here so that the next drawing can post its wake-up again.
    case kDrawnMessage: drawnPosted_ = false; return 0;
    case WM_CLOSE:
      ReleaseHeldInput();
      ::DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      // Cleared first, so that other threads stop posting to a window that is going away.
      postTarget_ = nullptr;
      // Repeated here because Create and the destructor destroy the window without a WM_CLOSE.
      ReleaseHeldInput();
      ::RemoveClipboardFormatListener(window);
      // The child windows still exist during the parent's WM_DESTROY, so the render thread ends
      // before its panel does.
      StopRendering();
      // A window that failed inside Create must not end the application's message loop.
      if (created_) ::PostQuitMessage(0);
      return 0;
    default: return ::DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace torvix

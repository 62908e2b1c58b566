#include "platform/win/WinMouseIntegrator.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <limits>

#include "platform/win/CursorImageReader.h"

namespace torvix {

namespace {

// The local user counts as idle for this long after Init, so a viewer may steer at once.
constexpr int64_t kInitialIdleNs = 2'000'000'000;
// Moves of at most 1.5 pixels are jitter of a resting mouse, not a user at the machine.
constexpr double kActivityDistanceSquared = 1.5 * 1.5;

struct StandardCursor {
  const wchar_t* id;
  int32_t type;
};
// Load order gives the slot; the slot gives the type the viewer draws.
const StandardCursor kStandardCursors[] = {
    {IDC_APPSTARTING, cursor_type::kArrow}, {IDC_ARROW, cursor_type::kArrow},
    {IDC_CROSS, cursor_type::kArrow},       {IDC_HAND, cursor_type::kHand},
    {IDC_HELP, cursor_type::kArrow},        {IDC_IBEAM, cursor_type::kIBeam},
    {IDC_NO, cursor_type::kArrow},          {MAKEINTRESOURCEW(32640), cursor_type::kSizeAll},
    {IDC_SIZEALL, cursor_type::kSizeAll},   {IDC_SIZENESW, cursor_type::kSizeNESW},
    {IDC_SIZENS, cursor_type::kSizeNS},     {IDC_SIZENWSE, cursor_type::kSizeNWSE},
    {IDC_SIZEWE, cursor_type::kSizeWE},     {IDC_UPARROW, cursor_type::kArrow},
    {IDC_WAIT, cursor_type::kWait},
};

int32_t UnpackX(uint64_t packed) { return static_cast<int32_t>(static_cast<uint32_t>(packed)); }
int32_t UnpackY(uint64_t packed) { return static_cast<int32_t>(static_cast<uint32_t>(packed >> 32)); }

// A relative move for mouse_event, kept in range however far apart the points are.
LONG MoveDelta(int32_t to, LONG from) {
  const int64_t delta = int64_t{to} - int64_t{from};
  return static_cast<LONG>(std::clamp<int64_t>(delta, std::numeric_limits<LONG>::min(),
                                               std::numeric_limits<LONG>::max()));
}

}  // namespace

int64_t WinMouseIntegrator::SteadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

WinMouseIntegrator::WinMouseIntegrator(Clock clock) : clock_(clock) {}

WinMouseIntegrator::~WinMouseIntegrator() { MouseHook::ClearListener(this); }

uint64_t WinMouseIntegrator::PackPosition(int32_t x, int32_t y) {
  return uint64_t{static_cast<uint32_t>(x)} | (uint64_t{static_cast<uint32_t>(y)} << 32);
}

void WinMouseIntegrator::Init(IMouseListener* listener, int /*unused*/) {
  listener_ = listener;
  lastActivity_.store(clock_() - kInitialIdleNs);
  for (size_t i = 0; i < std::size(kStandardCursors); ++i) cursors_[i] = LoadCursorW(nullptr, kStandardCursors[i].id);
  screenDc_.emplace(nullptr);
  memoryDc_.Reset(CreateCompatibleDC(screenDc_->Get()));
  MouseHook::SetListener(this);
}

void WinMouseIntegrator::Shutdown() {
  MouseHook::ClearListener(this);
  MouseHook::Remove();
}

void WinMouseIntegrator::OnMouseHookEvent(WPARAM message, const MSLLHOOKSTRUCT& event, bool selfFed) {
  const uint64_t last = lastPosition_.load();
  const bool fromLocalUser = !selfFed && (event.flags & LLMHF_INJECTED) == 0 && event.dwExtraInfo != kInjectedMouseTag;
  if (fromLocalUser) {
    const double dx = double(event.pt.x) - double(UnpackX(last));
    const double dy = double(event.pt.y) - double(UnpackY(last));
    if (dx * dx + dy * dy > kActivityDistanceSquared) lastActivity_.store(clock_());
  }
  lastPosition_.store(PackPosition(event.pt.x, event.pt.y));

  IMouseListener* listener = listener_;
  if (listener == nullptr) return;
  const int32_t x = event.pt.x;
  const int32_t y = event.pt.y;
  switch (message) {
    case WM_MOUSEMOVE: listener->OnMouseMove(x, y); break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
      left_.store(message == WM_LBUTTONDOWN);
      listener->OnMouseButton(0, message == WM_LBUTTONDOWN, x, y);
      break;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
      right_.store(message == WM_RBUTTONDOWN);
      listener->OnMouseButton(1, message == WM_RBUTTONDOWN, x, y);
      break;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
      middle_.store(message == WM_MBUTTONDOWN);
      listener->OnMouseButton(2, message == WM_MBUTTONDOWN, x, y);
      break;
    case WM_MOUSEWHEEL: listener->OnMouseWheel(static_cast<int16_t>(HIWORD(event.mouseData))); break;
    default: break;
  }
}

MouseState WinMouseIntegrator::GetMouseState() {
  CURSORINFO info{};
  info.cbSize = sizeof(info);
  if (GetCursorInfo(&info)) {
    cursorHandle_ = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(info.hCursor));
    if ((info.flags & CURSOR_SHOWING) != 0 && info.hCursor != nullptr) {
      // A custom cursor keeps the type of the last standard one.
      for (size_t i = 0; i < std::size(kStandardCursors); ++i) {
        if (cursors_[i] == info.hCursor) {
          cursorType_ = kStandardCursors[i].type;
          break;
        }
      }
    }
  }
  MouseState state;
  state.left = left_.load();
  state.right = right_.load();
  state.middle = middle_.load();
  state.cursorHandle = cursorHandle_;
  state.cursorType = cursorType_;
  const uint64_t position = lastPosition_.load();
  state.x = UnpackX(position);
  state.y = UnpackY(position);
  return state;
}

CursorImage WinMouseIntegrator::GetCursorImage() {
  CURSORINFO info{};
  info.cbSize = sizeof(info);
  if (!GetCursorInfo(&info) || (info.flags & CURSOR_SHOWING) == 0 || info.hCursor == nullptr) return CursorImage{};
  return ReadCursorImage(info.hCursor, memoryDc_.Get());
}

void WinMouseIntegrator::SetCursorPosition(int32_t x, int32_t y) {
  if (SetCursorPos(x, y)) return;
  // Another window holding the foreground lock can refuse the move; with the desktop in
  // front it goes through.
  SetForegroundWindow(GetDesktopWindow());
  SetCursorPos(x, y);
}

void WinMouseIntegrator::InjectButton(int button, bool down, int32_t x, int32_t y) {
  DWORD flags = 0;
  switch (button) {
    case 0: flags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP; break;
    case 1: flags = down ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP; break;
    case 2: flags = down ? MOUSEEVENTF_MIDDLEDOWN : MOUSEEVENTF_MIDDLEUP; break;
    default: return;  // not a button the viewer can have pressed
  }
  SetCursorPosition(x, y);
  mouse_event(flags, 0, 0, 0, kInjectedMouseTag);
}

void WinMouseIntegrator::InjectMove(int32_t x, int32_t y) {
  // The relative event wakes screen savers and reaches applications that read raw input;
  // the absolute set that follows puts the pointer exactly where the viewer wants it,
  // whatever the pointer speed and acceleration do to the relative move.
  POINT current{};
  if (GetCursorPos(&current))
    mouse_event(MOUSEEVENTF_MOVE, static_cast<DWORD>(MoveDelta(x, current.x)),
                static_cast<DWORD>(MoveDelta(y, current.y)), 0, kInjectedMouseTag);
  SetCursorPosition(x, y);
  MSLLHOOKSTRUCT event{};
  event.pt.x = x;
  event.pt.y = y;
  event.dwExtraInfo = kInjectedMouseTag;
  OnMouseHookEvent(WM_MOUSEMOVE, event, true);
}

void WinMouseIntegrator::InjectWheel(int32_t delta) {
  mouse_event(MOUSEEVENTF_WHEEL, 0, 0, static_cast<DWORD>(delta), kInjectedMouseTag);
}

int64_t WinMouseIntegrator::GetIdleMilliseconds() { return (clock_() - lastActivity_.load()) / 1'000'000; }

}  // namespace torvix

// The viewer window's forwarding of keyboard, mouse and clipboard to the host (UI thread).
#include "apps/win/ControllerWindow.h"

#include <windowsx.h>

#include "session/Packets.h"

namespace torvix {

void ControllerWindow::SendPacket(const PacketPreFab& packet) {
  if (session_ != nullptr) session_->SendPacket(SerializePacket(packet));
}

void ControllerWindow::SendKey(const KeyboardEventPacket& packet) {
  if (!packet.textMode && packet.virtualKey != 0) {
    if (packet.down) {
      held_.KeyDown(packet.virtualKey, packet.extended);
    } else {
      held_.KeyUp(packet.virtualKey);
    }
  }
  SendPacket(packet);
}

bool ControllerWindow::OnKeyboardHookEvent(int, UINT message, const KBDLLHOOKSTRUCT& key) {
  // Keys stay on this machine while control is off, another window is in front, or a menu of
  // the bar is open.
  if (!control_ || hwnd == nullptr || ::GetForegroundWindow() != hwnd || menuOpen_) return false;
  std::vector<KeyboardEventPacket> packets;
  const HookedKey hooked{message, key.vkCode, key.scanCode, key.flags};
  if (!translator_->Translate(hooked, keyboardMode_, packets)) return false;
  for (const KeyboardEventPacket& p : packets) SendKey(p);
  return true;
}

void ControllerWindow::ReleaseHeldInput() {
  ::ClipCursor(nullptr);
  for (const HeldInput::Key& k : held_.TakeKeys()) SendPacket(VirtualKeyPacket(false, k.virtualKey, k.extended));
  for (uint8_t button : held_.TakeButtons()) {
    MouseEventPacket up;
    up.button = button;
    up.down = false;
    up.x = lastPoint_.x;
    up.y = lastPoint_.y;
    SendPacket(up);
  }
  if (translator_) translator_->ReleaseAll();
}

std::optional<StreamPoint> ControllerWindow::MapPoint(int32_t x, int32_t y) const {
  std::optional<StreamScreen> stream;
  {
    std::lock_guard<std::mutex> lock(streamLock_);
    stream = stream_;
  }
  // Before the first stream nothing is known of the partner's screen.
  if (!stream) return std::nullopt;
  return MapToStream(Drawn(), x, y, stream->originX, stream->originY);
}

void ControllerWindow::OnMouse(UINT message, WPARAM wParam, LPARAM lParam) {
  if (!control_) return;
  const int32_t x = GET_X_LPARAM(lParam);
  const int32_t y = GET_Y_LPARAM(lParam);
  if (message == WM_MOUSEWHEEL) {
    // Only while a picture is shown, as every other pointer message.
    if (!MapPoint(0, 0)) return;
    MouseWheelPacket wheel;
    wheel.delta = GET_WHEEL_DELTA_WPARAM(wParam);
    SendPacket(wheel);
    return;
  }
  const std::optional<StreamPoint> point = MapPoint(x, y);
  if (!point) return;
  uint8_t button = 0;
  bool down = false;
  switch (message) {
    case WM_MOUSEMOVE: {
      if (!Drawn().Contains(x, y)) return;  // the black border sends nothing
      MousePacket move;
      move.x = point->x;
      move.y = point->y;
      lastPoint_ = *point;
      SendPacket(move);
      return;
    }
    case WM_LBUTTONDOWN: button = 0, down = true; break;
    case WM_RBUTTONDOWN: button = 1, down = true; break;
    case WM_MBUTTONDOWN: button = 2, down = true; break;
    case WM_LBUTTONUP: button = 0; break;
    case WM_RBUTTONUP: button = 1; break;
    case WM_MBUTTONUP: button = 2; break;
    default: return;
  }
  if (down) {
    RECT panel{};
    ::GetWindowRect(panel_.hwnd, &panel);
    ::ClipCursor(&panel);
    held_.ButtonDown(button);
  } else {
    ::ClipCursor(nullptr);
    held_.ButtonUp(button);
  }
  MouseEventPacket event;
  event.button = button;
  event.down = down;
  event.x = point->x;
  event.y = point->y;
  lastPoint_ = *point;
  SendPacket(event);
}

void ControllerWindow::OnClipboardUpdate() {
  if (session_ == nullptr) return;
  // The session itself just put the partner's text there: it does not go back.
  if (session_->TakeIgnoreNextClipboardUpdate()) return;
  IClipboardIntegrator& clipboard = session_->Clipboard();
  if (!clipboard.HasText()) return;
  ClipboardTextPacket packet;
  packet.text = clipboard.GetText(ReceiverSession::kClipboardReadLimit);
  if (packet.text.empty()) return;
  SendPacket(packet);
}

}  // namespace torvix

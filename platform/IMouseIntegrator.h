// Mouse injection, the cursor picture and state, and the clock of local mouse activity.
//
// Contract: Init(listener) first, Shutdown last. The low-level mouse hook feeds the
// integrator on the thread that installed it (the host process's window thread);
// InjectMove feeds it from the caller's thread as well. The listener is called on either of
// those threads. Every other call comes from the host session's stream thread. Button
// flags, the last hooked position and the activity clock may be read from any thread.
#pragma once

#include <cstdint>

#include "platform/CursorImage.h"
#include "platform/MouseState.h"

namespace torvix {

// Hears the mouse as the hook sees it (and the moves the integrator injects itself).
class IMouseListener {
 public:
  virtual void OnMouseMove(int32_t x, int32_t y) = 0;
  // button 0 left, 1 right, 2 middle
  virtual void OnMouseButton(int button, bool down, int32_t x, int32_t y) = 0;
  virtual void OnMouseWheel(int32_t delta) = 0;

 protected:
  ~IMouseListener() = default;
};

class IMouseIntegrator {
 public:
  virtual ~IMouseIntegrator() = default;
  // Stores the listener (not owned; it outlives Shutdown) and makes this integrator the
  // process's hook listener. The local user counts as idle for 2 s from here on.
  virtual void Init(IMouseListener* listener, int unused) = 0;
  // Stops listening and removes the process's low-level mouse hook.
  virtual void Shutdown() = 0;
  virtual CursorImage GetCursorImage() = 0;
  virtual MouseState GetMouseState() = 0;
  // Virtual-desktop pixels; button 0 left, 1 right, 2 middle.
  virtual void InjectButton(int button, bool down, int32_t x, int32_t y) = 0;
  virtual void InjectMove(int32_t x, int32_t y) = 0;
  virtual void InjectWheel(int32_t delta) = 0;
  // Milliseconds since the local user last moved or used the mouse.
  virtual int64_t GetIdleMilliseconds() = 0;
};

}  // namespace torvix

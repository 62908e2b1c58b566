// Captures one screen as 32-bit pixels.
//
// Contract: Init once, then CaptureFrame as often as wanted, then Shutdown; the owner deletes
// the capturer through this interface (the destructor shuts down what is still open). A
// capturer belongs to one thread at a time: the host session's stream thread, under the
// session's capture lock. After IsLost turns true it yields no more frames and the owner
// builds a new one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/ScreenInfo.h"

namespace torvix {

class IScreenCapturer {
 public:
  virtual ~IScreenCapturer() = default;

  // `screen` is the position in the enumerated screen list. True when ready to capture.
  virtual bool Init(int screen) = 0;
  // Releases everything; safe to call more than once.
  virtual void Shutdown() = 0;
  // The pixels of a new frame, or null when nothing changed or capture failed (see IsLost).
  // Format B8G8R8A8, rows top to bottom, GetRowPitch bytes apart. The pixels belong to the
  // capturer and stay valid until its next CaptureFrame or Shutdown.
  virtual const uint8_t* CaptureFrame() = 0;
  virtual size_t GetRowPitch() const = 0;
  virtual size_t GetFrameBufferSize() const = 0;  // width x height x 4
  // The captured area: index kFrameScreenIndex, origin (0, 0), the frame's width and height.
  virtual ScreenInfo GetFrameInfo() const = 0;
  virtual bool IsLost() const = 0;
  virtual bool IsDesktopDuplication() const = 0;
};

}  // namespace torvix

// What the device session tells the device viewer window.
//
// Threads: both calls run on the device viewer's channel reader thread, the one thread that
// hands the session the device's messages.
//
// The picture of OnFrame belongs to the session and is valid during the call only; the
// window copies it. Width and height always equal those of the last OnStreamStarted.
#pragma once

#include <cstdint>

namespace torvix {

class DeviceReceiverSessionListener {
 public:
  // A decoder was built for a camera stream of `width` x `height` pixels (1..4096 each).
  virtual void OnStreamStarted(int32_t width, int32_t height) = 0;
  // A coded picture ended: `pixels` holds width x height 32-bit pixels (blue in the lowest
  // byte, alpha 255). After a picture that could not be decoded it is the previous one again.
  virtual void OnFrame(const uint32_t* pixels, int32_t width, int32_t height) = 0;

 protected:
  ~DeviceReceiverSessionListener() = default;
};

}  // namespace torvix

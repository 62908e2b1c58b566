/*
 * Converts one ScreenInfo to and from its packet form, with writer and reader going through the
 * fields in the same order.
 */
#include "session/ScreenInfoWire.h"

#include <algorithm>

namespace torvix {
namespace {

// A plain cast would wrap: 70000 would become 4464, while the clamp gives 65535, and -5 gives 0.
uint16_t ClampToU16(int32_t value) { return static_cast<uint16_t>(std::clamp<int32_t>(value, 0, 0xFFFF)); }

}  // namespace

void WriteScreenInfo(PacketBuffer& out, const ScreenInfo& screen) {
  out.WriteU8(screen.index);
  out.WriteI32(screen.x);
  out.WriteI32(screen.y);
  out.WriteU16(ClampToU16(screen.width));
  out.WriteU16(ClampToU16(screen.height));
}

// On false, index and position may already be overwritten; width and height change only once all
// five reads have succeeded.
bool ReadScreenInfo(PacketBuffer& in, ScreenInfo& screen) {
  uint16_t width = 0;
  uint16_t height = 0;
  if (!in.ReadU8(screen.index) || !in.ReadI32(screen.x) || !in.ReadI32(screen.y) ||
      !in.ReadU16(width) || !in.ReadU16(height)) {
    return false;
  }
  screen.width = width;
  screen.height = height;
  return true;
}

}  // namespace torvix

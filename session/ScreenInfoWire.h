#pragma once
// The 13-byte wire form of a ScreenInfo inside InitPacket and InitStreamResPacket: index u8,
// x i32, y i32, width u16, height u16, big-endian. A size outside 0 to 65535 cannot be sent
// and is written clamped.
#include <cstddef>

#include "codec/PacketBuffer.h"
#include "core/ScreenInfo.h"

namespace torvix {

inline constexpr size_t kScreenInfoWireSize = 13;

void WriteScreenInfo(PacketBuffer& out, const ScreenInfo& screen);
bool ReadScreenInfo(PacketBuffer& in, ScreenInfo& screen);

}  // namespace torvix

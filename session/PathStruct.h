#pragma once
// The wire form of one directory entry (core/PathStruct.h) in a folder listing: type u8,
// size u64, time u64 (FILETIME ticks of the last write), u16 length + UTF-8 name (cut on a
// character boundary to 65535 bytes). PathStructSize = name + 19.
#include <cstddef>

#include "codec/PacketBuffer.h"
#include "core/PathStruct.h"

namespace torvix {

void WritePathStruct(PacketBuffer& out, const PathStruct& entry);
bool ReadPathStruct(PacketBuffer& in, PathStruct& entry);
size_t PathStructSize(const PathStruct& entry);

}  // namespace torvix

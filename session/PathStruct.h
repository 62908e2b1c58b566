#pragma once
// One directory entry as a folder listing sends it: type u8, size u64, time u64 (FILETIME
// ticks of the last write), u16 length + UTF-8 name (cut on a character boundary to 65535
// bytes). GetSize = name + 19.
#include <cstdint>
#include <string>

#include "codec/PacketBuffer.h"

namespace torvix {

struct PathStruct final : ISerializable {
  // type: 0 file, 1 folder, 2 fixed or other drive, 3 network, 4 CD-ROM, 5 removable drive
  std::string name;
  uint8_t type = 0;
  uint64_t size = 0;
  uint64_t time = 0;

  void Serialize(PacketBuffer& out) const override;
  bool Deserialize(PacketBuffer& in) override;
  size_t GetSize() const override;

  bool operator==(const PathStruct& other) const {
    return name == other.name && type == other.type && size == other.size && time == other.time;
  }
};

}  // namespace torvix

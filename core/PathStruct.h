// One directory entry as a folder listing reports it: the file-system helpers fill it, a
// folder listing sends it (wire form in session/PathStruct.h). A plain value type.
#pragma once

#include <cstdint>
#include <string>

namespace torvix {

namespace path_type {
inline constexpr uint8_t kFile = 0;
inline constexpr uint8_t kFolder = 1;
inline constexpr uint8_t kFixedDrive = 2;  // also any drive of another kind
inline constexpr uint8_t kNetworkDrive = 3;
inline constexpr uint8_t kCdRomDrive = 4;
inline constexpr uint8_t kRemovableDrive = 5;
}  // namespace path_type

struct PathStruct {
  std::string name;  // UTF-8
  uint8_t type = path_type::kFile;
  uint64_t size = 0;  // bytes
  uint64_t time = 0;  // last write time as FILETIME ticks (100 ns since 1601-01-01 UTC)

  bool operator==(const PathStruct& other) const = default;
};

}  // namespace torvix

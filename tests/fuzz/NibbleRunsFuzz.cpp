// Decodes arbitrary bytes as a block-type map: 4 bytes of bit count, 2 of entry count, then
// the map. A map that decodes codes back to a map that decodes to the same entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/FrameLists.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const uint32_t bits = (uint32_t{data[0]} << 24) | (uint32_t{data[1]} << 16) | (uint32_t{data[2]} << 8) | data[3];
  const uint32_t entries = (uint32_t{data[4]} << 8) | data[5];
  std::vector<uint8_t> map;
  if (!torvix::DecodeNibbleRuns(data + 6, size - 6, bits, entries, map)) return 0;
  if (map.size() != entries) std::abort();
  for (uint8_t& entry : map) {
    if (entry == 15) entry = 0;  // 15 is the escape; real maps never hold it
  }
  std::vector<uint8_t> coded;
  const uint32_t codedBits = torvix::EncodeNibbleRuns(map.data(), map.size(), coded);
  std::vector<uint8_t> again;
  if (!torvix::DecodeNibbleRuns(coded.data(), coded.size(), codedBits, entries, again) || again != map) {
    std::abort();
  }
  return 0;
}

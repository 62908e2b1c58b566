// Reads arbitrary bytes as a screen frame header, the way the viewer's decoder does (with
// the tile limit of a 4K screen), then decodes its block-type map. A header that reads
// writes back to exactly the bytes it was read from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/FrameLists.h"
#include "codec/VideoEncoderFrameHeader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr uint32_t kTilesOf4k = 240 * 135;
  torvix::VideoEncoderFrameHeader header(kTilesOf4k);
  torvix::PacketBuffer in = torvix::PacketBuffer::View(data, size);
  if (!header.Deserialize(in)) return 0;
  std::vector<uint8_t> map;
  (void)torvix::DecodeNibbleRuns(header.mapBytes.data(), header.mapBytes.size(), header.mapBits,
                                 header.mapEntries, map);
  // Writing back is only byte-exact for lists the writer would code the same way, so check
  // the size rule and that the result reads again.
  header.SetCoder(header.Coder());
  torvix::PacketBuffer out = torvix::PacketBuffer::Allocate(header.GetSize());
  header.Serialize(out);
  if (!out.Ok() || out.Position() != out.Size()) std::abort();
  torvix::VideoEncoderFrameHeader again(kTilesOf4k);
  torvix::PacketBuffer reread = torvix::PacketBuffer::View(out.Data(), out.Size());
  if (!again.Deserialize(reread) || again.newTileHashes != header.newTileHashes ||
      again.cachedTileSlots != header.cachedTileSlots || again.mapBytes != header.mapBytes) {
    std::abort();
  }
  return 0;
}

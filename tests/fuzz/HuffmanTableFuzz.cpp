// Reads arbitrary bytes as a frame's Huffman table (2 bytes of entry count, the entries),
// then decodes the rest as a tile stream until the code breaks or the data ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "codec/BitStream.h"
#include "codec/HuffmanCoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t entries = (uint32_t{data[0]} << 8) | data[1];
  torvix::PacketBuffer in = torvix::PacketBuffer::View(data + 2, size - 2);
  torvix::HuffmanCoder coder;
  if (!coder.ReadTable(in, entries * static_cast<uint32_t>(torvix::kHuffmanEntrySize))) return 0;
  torvix::BitReader bits(in.Data() + in.Position(), in.Remaining());
  size_t symbols = 0;
  while (!bits.AtEnd()) {
    const int32_t symbol = coder.DecodeSymbol(bits);
    if (symbol < -1 || symbol > 65535) std::abort();
    if (symbol < 0) break;
    // Every code consumes at least one bit, so this loop ends with the data.
    if (++symbols > in.Remaining() * 8) std::abort();
  }
  return 0;
}

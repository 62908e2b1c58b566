/*
 * Packs values of varying bit length into bytes through one pending byte, which the raw-buffer and
 * the vector forms share.
 */
#include "codec/BitStream.h"

namespace torvix {

size_t BitWriter::Put(uint8_t* buffer, size_t position, uint32_t value, unsigned count) {
  // The top bits that fit complete the pending byte; the rest go into the next ones.
  while (count > free_) {
    // With 3 bits free, the 5-bit value 10110 puts 101 here and leaves 01 for the next byte.
    if (free_ != 0) {
      accumulator_ |= static_cast<uint8_t>((value >> (count - free_)) & LowBitMask(free_));
      count -= free_;
    }
    buffer[position++] = accumulator_;
    accumulator_ = 0;
    free_ = 8;
  }
  free_ -= count;
  accumulator_ |= static_cast<uint8_t>((value & LowBitMask(count)) << free_);
  return position;
}

size_t BitWriter::Flush(uint8_t* buffer, size_t position) {
  buffer[position++] = accumulator_;
  accumulator_ = 0;
  free_ = 8;
  return position;
}

void BitWriter::Put(std::vector<uint8_t>& out, uint32_t value, unsigned count) {
  const size_t start = out.size();
  // One Put stores four bytes at most; the second resize trims the unused ones.
  out.resize(start + 4);
  out.resize(Put(out.data(), start, value, count));
}

void BitWriter::Flush(std::vector<uint8_t>& out) {
  out.push_back(accumulator_);
  accumulator_ = 0;
  free_ = 8;
}

}  // namespace torvix

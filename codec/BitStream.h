#pragma once
// The bit packing of every bit stream of the screen codec (tile streams, the block-type map,
// cursor codes): most significant bit first, and a writer always ends its stream with one
// flushed byte, so b bits take max(1, ceil(b / 8)) bytes with the unused low bits 0.
//
// Contract:
// - BitWriter: Put appends the low `count` bits of `value` (count 0 to 32, value below
//   2^count) and returns the new byte position; it writes at most 4 bytes per call, so the
//   caller's buffer needs 4 bytes of room per call plus 1 for Flush. A completely filled byte
//   stays pending until the next Put or Flush. Flush appends the pending byte (always, even
//   when no bit was put) and starts a new stream.
// - BitReader reads only inside the bytes it was given: bits past the end read as 0 and set
//   Overrun(), so a decoder loop over hostile data can check Overrun() instead of every call.
// - One thread per writer or reader; the tables are constants.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace torvix {

inline constexpr uint32_t LowBitMask(unsigned count) {
  return count >= 32 ? 0xFFFFFFFFu : (uint32_t{1} << count) - 1u;
}

class BitWriter {
 public:
  size_t Put(uint8_t* buffer, size_t position, uint32_t value, unsigned count);
  size_t Flush(uint8_t* buffer, size_t position);

  // The same, appending to a growing vector.
  void Put(std::vector<uint8_t>& out, uint32_t value, unsigned count);
  void Flush(std::vector<uint8_t>& out);

  // Bits already put into the current, still pending byte (0 to 8).
  unsigned PendingBits() const { return 8 - free_; }

 private:
  uint8_t accumulator_ = 0;
  unsigned free_ = 8;
};

class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // Reads `count` bits (0 to 32); the first bit read is the most significant of the result.
  uint32_t Get(unsigned count) {
    uint32_t value = 0;
    for (unsigned i = 0; i < count; ++i) value = (value << 1) | GetBit();
    return value;
  }

  uint32_t GetBit() {
    if (position_ >= size_) {
      overrun_ = true;
      return 0;
    }
    const uint32_t bit = (data_[position_] >> index_) & 1u;
    if (index_ == 0) {
      index_ = 7;
      ++position_;
    } else {
      --index_;
    }
    return bit;
  }

  // Moves to the first bit of the next byte unless the reader is already at a byte start.
  void AlignToByte() {
    if (index_ != 7) {
      index_ = 7;
      ++position_;
    }
  }

  bool Overrun() const { return overrun_; }
  // True when no further bit lies inside the data.
  bool AtEnd() const { return position_ >= size_; }
  // The byte that holds the next bit, and the index (7 to 0) of that bit.
  size_t BytePosition() const { return position_; }
  unsigned BitIndex() const { return index_; }
  size_t BitsConsumed() const { return position_ * 8 + (7 - index_); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
  unsigned index_ = 7;
  bool overrun_ = false;
};

}  // namespace torvix

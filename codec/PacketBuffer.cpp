/*
 * Serves as a cursor over a byte array that it owns or borrows, reading and writing multi-byte
 * numbers with the high byte first. Reads, writes and skips go through Take, which checks the
 * remaining room, advances the position and hands back the address to use. A refused access sets a
 * failure flag that makes later accesses fail too, so a caller can run a series of writes and
 * check once at the end. A successful Seek does not clear that flag.
 */
#include "codec/PacketBuffer.h"

#include <bit>
#include <cstring>
#include <utility>

namespace torvix {

PacketBuffer PacketBuffer::Allocate(size_t size) {
  PacketBuffer buffer;
  // A size of 0 still allocates one byte, so data_ is not null; size_ stays 0 and no byte can be
  // accessed.
  buffer.owned_ = std::make_unique<uint8_t[]>(size == 0 ? 1 : size);
  buffer.data_ = buffer.owned_.get();
  buffer.size_ = size;
  return buffer;
}

// Places data_ so that data_ + alignedOffset falls on a 64-byte boundary. If that address would be
// 10 past a boundary, data_ moves up by 54; if it is already on one, the outer modulo turns 64
// into 0. The shift is at most 63, which the extra 64 bytes cover. The contents start
// uninitialized.
PacketBuffer PacketBuffer::AllocateForOverwrite(size_t size, size_t alignedOffset) {
  constexpr size_t kLine = 64;
  PacketBuffer buffer;
  buffer.owned_ = std::make_unique_for_overwrite<uint8_t[]>(size + kLine);
  const auto start = reinterpret_cast<uintptr_t>(buffer.owned_.get()) + alignedOffset;
  buffer.data_ = buffer.owned_.get() + (kLine - start % kLine) % kLine;
  buffer.size_ = size;
  return buffer;
}

PacketBuffer PacketBuffer::Wrap(uint8_t* data, size_t size) {
  PacketBuffer buffer;
  buffer.data_ = data;
  // A null pointer forces the size to 0, so Take refuses any non-zero count instead of forming an
  // address from null.
  buffer.size_ = data ? size : 0;
  return buffer;
}

PacketBuffer PacketBuffer::View(const uint8_t* data, size_t size) {
  // The cast is safe: readOnly_ makes every write fail before it touches the bytes.
  PacketBuffer buffer = Wrap(const_cast<uint8_t*>(data), size);
  buffer.readOnly_ = true;
  return buffer;
}

PacketBuffer::PacketBuffer(PacketBuffer&& other) noexcept { *this = std::move(other); }

// The heap array itself does not move, so data_ stays valid in the new owner. The source is left
// empty, writable and not failed.
PacketBuffer& PacketBuffer::operator=(PacketBuffer&& other) noexcept {
  if (this != &other) {
    owned_ = std::move(other.owned_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    position_ = std::exchange(other.position_, 0);
    readOnly_ = std::exchange(other.readOnly_, false);
    failed_ = std::exchange(other.failed_, false);
  }
  return *this;
}

bool PacketBuffer::Seek(size_t position) {
  if (position > size_) {
    failed_ = true;
    return false;
  }
  position_ = position;
  return true;
}

// For a borrowed array this only forgets the pointer. The failed and read-only flags are kept.
void PacketBuffer::FreeData() {
  owned_.reset();
  data_ = nullptr;
  size_ = 0;
  position_ = 0;
}

void PacketBuffer::Shorten(size_t size) {
  if (size >= size_) return;
  size_ = size;
  // Keeps position_ <= size_; otherwise size_ - position_ in Take would wrap to a huge value and
  // let accesses run past the end.
  if (position_ > size_) position_ = size_;
}

bool PacketBuffer::Take(size_t count, bool forWrite, uint8_t*& at) {
  // Comparing with the remaining bytes avoids the overflow that position_ + count could have. On
  // failure neither the position nor `at` changes.
  if (failed_ || (forWrite && readOnly_) || count > size_ - position_) {
    failed_ = true;
    return false;
  }
  at = data_ + position_;
  position_ += count;
  return true;
}

void PacketBuffer::WriteU8(uint8_t value) {
  if (uint8_t* at = nullptr; Take(1, true, at)) at[0] = value;
}

void PacketBuffer::WriteU16(uint16_t value) {
  if (uint8_t* at = nullptr; Take(2, true, at)) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
  }
}

void PacketBuffer::WriteU32(uint32_t value) {
  if (uint8_t* at = nullptr; Take(4, true, at)) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
  }
}

void PacketBuffer::WriteU64(uint64_t value) {
  if (uint8_t* at = nullptr; Take(8, true, at)) {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(value >> (56 - 8 * i));
  }
}

void PacketBuffer::WriteDouble(double value) { WriteU64(std::bit_cast<uint64_t>(value)); }

void PacketBuffer::WriteBytes(const void* bytes, size_t count) {
  if (uint8_t* at = nullptr; Take(count, true, at) && count > 0) std::memcpy(at, bytes, count);
}

void PacketBuffer::WriteZeros(size_t count) {
  if (uint8_t* at = nullptr; Take(count, true, at) && count > 0) std::memset(at, 0, count);
}

bool PacketBuffer::ReadU8(uint8_t& value) {
  uint8_t* at = nullptr;
  if (!Take(1, false, at)) return false;
  value = at[0];
  return true;
}

bool PacketBuffer::ReadBool(bool& value) {
  uint8_t byte = 0;
  if (!ReadU8(byte)) return false;
  // Only 1 reads as true; a byte of 2 gives false, yet the read still succeeds.
  value = byte == 1;
  return true;
}

bool PacketBuffer::ReadU16(uint16_t& value) {
  uint8_t* at = nullptr;
  if (!Take(2, false, at)) return false;
  value = static_cast<uint16_t>((at[0] << 8) | at[1]);
  return true;
}

bool PacketBuffer::ReadU32(uint32_t& value) {
  uint8_t* at = nullptr;
  if (!Take(4, false, at)) return false;
  // The casts to uint32_t keep a top byte of 0x80 or more from being shifted into the sign bit of
  // an int.
  value = (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
  return true;
}

bool PacketBuffer::ReadI32(int32_t& value) {
  uint32_t bits = 0;
  if (!ReadU32(bits)) return false;
  value = static_cast<int32_t>(bits);
  return true;
}

bool PacketBuffer::ReadU64(uint64_t& value) {
  uint8_t* at = nullptr;
  if (!Take(8, false, at)) return false;
  value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | at[i];
  return true;
}

bool PacketBuffer::ReadDouble(double& value) {
  uint64_t bits = 0;
  if (!ReadU64(bits)) return false;
  value = std::bit_cast<double>(bits);
  return true;
}

bool PacketBuffer::ReadBytes(void* out, size_t count) {
  uint8_t* at = nullptr;
  if (!Take(count, false, at)) return false;
  if (count > 0) std::memcpy(out, at, count);
  return true;
}

bool PacketBuffer::ReadBytes(std::vector<uint8_t>& out, size_t count) {
  uint8_t* at = nullptr;
  // The count is checked before the vector grows, so an oversized count fails without allocating
  // and leaves `out` as it was.
  if (!Take(count, false, at)) return false;
  if (count == 0) {
    out.clear();
  } else {
    out.assign(at, at + count);
  }
  return true;
}

bool PacketBuffer::ReadText(std::string& out, size_t count) {
  uint8_t* at = nullptr;
  if (!Take(count, false, at)) return false;
  if (count == 0) {
    out.clear();
  } else {
    out.assign(reinterpret_cast<const char*>(at), count);
  }
  return true;
}

bool PacketBuffer::Skip(size_t count) {
  uint8_t* at = nullptr;
  return Take(count, false, at);
}

}  // namespace torvix

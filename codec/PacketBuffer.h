#pragma once
// Big-endian byte buffer for everything that crosses the wire between the two ends of a
// session (packets, the screen codec's frame header, the records packets embed).
//
// Contract:
// - A buffer either owns its bytes (Allocate) or is a view over bytes that someone else
//   owns (Wrap for writing, View for reading only). Views never outlive the bytes.
// - Reads and writes happen at Position() and advance it. Nothing is ever read or written
//   outside [0, Size()): a read that does not fit returns false, a write that does not fit
//   writes nothing; both leave the buffer failed (Ok() false) for good, so a parser may run
//   through all its fields and check Ok() once, and a serialiser can be checked the same way.
// - Integers are big-endian; ReadBool is true only for the byte 1.
// - Not thread-safe; one thread uses a buffer at a time.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace torvix {

class PacketBuffer {
 public:
  PacketBuffer() = default;
  // A zero-filled block of `size` bytes owned by the buffer.
  static PacketBuffer Allocate(size_t size);
  // A block of `size` bytes owned by the buffer whose bytes are not cleared: for a caller
  // that writes every byte it keeps (see Shorten) before anyone reads them. The byte at
  // `alignedOffset` starts a cache line (64 bytes): the system copies file data into and out
  // of aligned memory markedly faster.
  static PacketBuffer AllocateForOverwrite(size_t size, size_t alignedOffset = 0);
  // A writable view over caller-owned bytes.
  static PacketBuffer Wrap(uint8_t* data, size_t size);
  // A read-only view over caller-owned bytes: every write fails.
  static PacketBuffer View(const uint8_t* data, size_t size);

  PacketBuffer(PacketBuffer&& other) noexcept;
  PacketBuffer& operator=(PacketBuffer&& other) noexcept;
  PacketBuffer(const PacketBuffer&) = delete;
  PacketBuffer& operator=(const PacketBuffer&) = delete;
  ~PacketBuffer() = default;

  const uint8_t* Data() const { return data_; }
  // The bytes for writing in place (a reader that fills them directly, for example from a
  // file); nullptr for a read-only view.
  uint8_t* MutableData() { return readOnly_ ? nullptr : data_; }
  size_t Size() const { return size_; }
  size_t Position() const { return position_; }
  size_t Remaining() const { return size_ - position_; }
  bool Owns() const { return owned_ != nullptr; }
  bool Ok() const { return !failed_; }
  // Moves the position; false (and failed) when beyond the end.
  bool Seek(size_t position);
  // Releases owned bytes; the buffer is empty afterwards.
  void FreeData();
  // Keeps only the first `size` bytes (a larger size changes nothing); the block stays
  // allocated, a position past the new end moves back to it.
  void Shorten(size_t size);

  void WriteU8(uint8_t value);
  void WriteBool(bool value) { WriteU8(value ? 1 : 0); }
  void WriteU16(uint16_t value);
  void WriteU32(uint32_t value);
  void WriteI32(int32_t value) { WriteU32(static_cast<uint32_t>(value)); }
  void WriteU64(uint64_t value);
  // The IEEE-754 bit pattern, big-endian.
  void WriteDouble(double value);
  void WriteBytes(const void* bytes, size_t count);
  void WriteZeros(size_t count);

  bool ReadU8(uint8_t& value);
  // True only when the byte is 1.
  bool ReadBool(bool& value);
  bool ReadU16(uint16_t& value);
  bool ReadU32(uint32_t& value);
  bool ReadI32(int32_t& value);
  bool ReadU64(uint64_t& value);
  bool ReadDouble(double& value);
  bool ReadBytes(void* out, size_t count);
  // Replaces `out` with the next `count` bytes; checks the length before allocating.
  bool ReadBytes(std::vector<uint8_t>& out, size_t count);
  bool ReadText(std::string& out, size_t count);
  bool Skip(size_t count);

 private:
  // Reserves `count` bytes at the position for a write or read, or fails the buffer.
  bool Take(size_t count, bool forWrite, uint8_t*& at);

  std::unique_ptr<uint8_t[]> owned_;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t position_ = 0;
  bool readOnly_ = false;
  bool failed_ = false;
};

// Something with a fixed wire form. Packets write their type byte first and read the fields
// after it (the dispatcher has consumed the type byte); records embedded in packets and the
// frame header have no type byte. GetSize is exactly what Serialize writes.
class ISerializable {
 public:
  virtual ~ISerializable() = default;
  virtual void Serialize(PacketBuffer& out) const = 0;
  // False when the bytes are too short or inconsistent; the object is then unspecified but
  // valid, and nothing outside the buffer was read.
  virtual bool Deserialize(PacketBuffer& in) = 0;
  virtual size_t GetSize() const = 0;
};

}  // namespace torvix

// The viewer's half of the screen codec's tile cache: 200000 blocks of 1024 bytes, each one
// 16 x 16 tile of 32-bit pixels stored row by row.
//
// Contract:
// - One pool per viewer session (shared by every decoder the session creates, so cached
//   tiles survive a decoder rebuild) and one in the developer tool. It has no lock: the
//   owner calls it from the one thread that decodes frames.
// - The memory is taken from the system once, at construction, and only touched as blocks
//   are written: natively it is a lazily zeroed mapping; on Windows the address range is
//   reserved once and committed in 64 KiB chunks on first write, so the 32-bit program does
//   not pay 205 MB of commit charge for a short session.
// - `ReadBlock` of a block that was never written yields a zero tile (the host may name any
//   slot; a never-committed chunk is never touched). `WriteBlock` returns null only when the
//   system refuses memory; the caller then skips the store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace torvix {

class BlockPool {
 public:
  static constexpr uint32_t kBlockCount = 200000;
  static constexpr uint32_t kTileSide = 16;
  static constexpr uint32_t kBlockPixels = kTileSide * kTileSide;
  static constexpr size_t kBlockBytes = kBlockPixels * sizeof(uint32_t);

  BlockPool();
  ~BlockPool();
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;

  // False when the address range could not be obtained; the pool then reads as all zero
  // and stores nothing.
  bool IsUsable() const { return base_ != nullptr; }

  // `slot` must be below kBlockCount.
  const uint32_t* ReadBlock(uint32_t slot) const;
  uint32_t* WriteBlock(uint32_t slot);

 private:
  static constexpr uint32_t kBlocksPerChunk = 64;
  static constexpr uint32_t kChunkCount = (kBlockCount + kBlocksPerChunk - 1) / kBlocksPerChunk;

  uint8_t* base_ = nullptr;
  std::vector<bool> committed_;  // one flag per chunk
};

}  // namespace torvix

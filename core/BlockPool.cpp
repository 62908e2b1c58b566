/*
 * Maps slot numbers to tile addresses in one reserved range, committing a chunk when a slot in it
 * is first written. Reads never commit; they fall back to a shared zero tile.
 */
#include "core/BlockPool.h"

#include "core/BlockPoolMemory.h"
#include "core/Log.h"

#include <algorithm>

namespace torvix {

namespace {

constexpr size_t kPoolBytes = size_t{BlockPool::kBlockCount} * BlockPool::kBlockBytes;

alignas(64) const uint32_t kZeroTile[BlockPool::kBlockPixels] = {};

}  // namespace

BlockPool::BlockPool() {
  base_ = static_cast<uint8_t*>(block_memory::Reserve(kPoolBytes));
  if (base_ == nullptr) {
    TLOG(kLogError, "Tile cache: could not reserve %u bytes", static_cast<unsigned>(kPoolBytes));
    return;
  }
  // Where no commit is needed, the flags start true and WriteBlock skips that step.
  committed_.assign(kChunkCount, !block_memory::kCommitOnDemand);
}

BlockPool::~BlockPool() {
  if (base_ != nullptr) block_memory::Release(base_, kPoolBytes);
}

const uint32_t* BlockPool::ReadBlock(uint32_t slot) const {
  // base_ is tested first because committed_ is empty after a failed reservation.
  if (base_ == nullptr || slot >= kBlockCount || !committed_[slot / kBlocksPerChunk]) return kZeroTile;
  return reinterpret_cast<const uint32_t*>(base_ + size_t{slot} * kBlockBytes);
}

uint32_t* BlockPool::WriteBlock(uint32_t slot) {
  if (base_ == nullptr || slot >= kBlockCount) return nullptr;
  const uint32_t chunk = slot / kBlocksPerChunk;
  if (!committed_[chunk]) {
    // Slot 130 lies in chunk 2, which starts at 2 x 64 x 1024 = 131072.
    const size_t offset = size_t{chunk} * kBlocksPerChunk * kBlockBytes;
    const size_t bytes = std::min(size_t{kBlocksPerChunk} * kBlockBytes, kPoolBytes - offset);
    if (!block_memory::Commit(base_, offset, bytes)) {
      TLOG(kLogWarning, "Tile cache: could not commit block %u", slot);
      return nullptr;
    }
    // Set only on success, so a later write retries a failed commit.
    committed_[chunk] = true;
  }
  return reinterpret_cast<uint32_t*>(base_ + size_t{slot} * kBlockBytes);
}

}  // namespace torvix

#include "core/BlockPoolMemory.h"

#include <windows.h>

#include <cstdint>

namespace torvix::block_memory {

// Committed pages are zero-filled by the system; reserving alone costs no commit charge.
const bool kCommitOnDemand = true;

void* Reserve(size_t bytes) { return VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS); }

bool Commit(void* base, size_t offset, size_t bytes) {
  return VirtualAlloc(static_cast<uint8_t*>(base) + offset, bytes, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

void Release(void* base, size_t) { VirtualFree(base, 0, MEM_RELEASE); }

}  // namespace torvix::block_memory

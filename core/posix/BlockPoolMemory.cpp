#include "core/BlockPoolMemory.h"

#include <sys/mman.h>

namespace torvix::block_memory {

// Anonymous pages are zero on first touch, so the range is usable as soon as it is mapped.
const bool kCommitOnDemand = false;

void* Reserve(size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

bool Commit(void*, size_t, size_t) { return true; }

void Release(void* base, size_t bytes) { munmap(base, bytes); }

}  // namespace torvix::block_memory

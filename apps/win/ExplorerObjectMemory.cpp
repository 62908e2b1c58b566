#include "apps/win/ExplorerObjectMemory.h"

#include <cstdlib>
#include <new>

namespace torvix {
namespace {

// The standard allocation, which reports a lack of memory as it always does.
void* HeapAllocate(size_t bytes) { return ::operator new(bytes); }
void HeapRelease(void* block, size_t) { ::operator delete(block); }

ExplorerObjectMemory g_memory{&HeapAllocate, &HeapRelease};

}  // namespace

void SetExplorerObjectMemory(const ExplorerObjectMemory& memory) { g_memory = memory; }
void ResetExplorerObjectMemory() { g_memory = {&HeapAllocate, &HeapRelease}; }

void* ExplorerHeapObject::operator new(size_t bytes) {
  void* block = g_memory.allocate(bytes);
  if (block == nullptr) std::abort();  // only a replacement can answer nothing
  return block;
}

void ExplorerHeapObject::operator delete(void* block, size_t bytes) noexcept {
  if (block != nullptr) g_memory.release(block, bytes);
}

}  // namespace torvix

// Where the file explorer's window objects (the window, its transfer rows and its question
// dialogs) take their memory from. The product uses the heap; tests install a quarantine
// that keeps freed blocks filled, to see whether anything touches an object after it went.
// Set it before the first such object is made and put it back after the last one went.
#pragma once

#include <cstddef>

namespace torvix {

struct ExplorerObjectMemory {
  void* (*allocate)(size_t bytes);
  void (*release)(void* block, size_t bytes);
};
void SetExplorerObjectMemory(const ExplorerObjectMemory& memory);
// The heap, as after start.
void ResetExplorerObjectMemory();

// The base of the objects that take their memory from there.
class ExplorerHeapObject {
 public:
  static void* operator new(size_t bytes);
  static void operator delete(void* block, size_t bytes) noexcept;
};

}  // namespace torvix

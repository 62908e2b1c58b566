// A quarantine for the blocks that a program's allocator seam hands out in a test: a freed
// block is filled with 0xDD and kept, never reused, so that a write after free shows in the
// fill and a call through a freed object's table of virtual functions faults. Any thread; one
// quarantine per test process.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace torvix::test::quarantine {

struct Block {
  unsigned char* bytes;
  size_t size;
};
struct State {
  std::mutex lock;
  std::vector<Block> live;
  std::vector<Block> freed;
};
inline State& Blocks() {
  static State state;
  return state;
}

inline void* Allocate(size_t bytes) {
  auto* block = static_cast<unsigned char*>(std::malloc(bytes));
  std::lock_guard<std::mutex> l(Blocks().lock);
  if (block != nullptr) Blocks().live.push_back({block, bytes});
  return block;
}

inline void Release(void* block, size_t bytes) {
  std::memset(block, 0xDD, bytes);
  std::lock_guard<std::mutex> l(Blocks().lock);
  std::erase_if(Blocks().live, [&](const Block& b) { return b.bytes == block; });
  Blocks().freed.push_back({static_cast<unsigned char*>(block), bytes});
}

// Blocks handed out and not freed, and blocks freed so far.
inline size_t Live() {
  std::lock_guard<std::mutex> l(Blocks().lock);
  return Blocks().live.size();
}
inline size_t Freed() {
  std::lock_guard<std::mutex> l(Blocks().lock);
  return Blocks().freed.size();
}

// Freed blocks whose fill changed after they were freed.
inline int WrittenAfterFree() {
  std::lock_guard<std::mutex> l(Blocks().lock);
  int written = 0;
  for (const Block& b : Blocks().freed) {
    for (size_t i = 0; i < b.size; ++i) {
      if (b.bytes[i] != 0xDD) {
        ++written;
        break;
      }
    }
  }
  return written;
}

// Gives the freed blocks back to the heap (after the last look at them).
inline void Empty() {
  std::lock_guard<std::mutex> l(Blocks().lock);
  for (const Block& b : Blocks().freed) std::free(b.bytes);
  Blocks().freed.clear();
}

}  // namespace torvix::test::quarantine

// The platform half of BlockPool: one large address range that reads as zero once committed.
// Natively the whole range is usable at once (a lazily zeroed anonymous mapping); on Windows
// it is reserved and committed piece by piece.
#pragma once

#include <cstddef>

namespace torvix::block_memory {

// True when pieces must be committed before their first use.
extern const bool kCommitOnDemand;

void* Reserve(size_t bytes);
// `offset` and `bytes` are multiples of the system page size.
bool Commit(void* base, size_t offset, size_t bytes);
void Release(void* base, size_t bytes);

}  // namespace torvix::block_memory

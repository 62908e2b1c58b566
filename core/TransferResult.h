// Result codes of the file operations, one byte on the wire of the file transfer.
#pragma once

#include <cstdint>

namespace torvix {

enum class TransferResult : uint8_t {
  kSuccess = 0,
  kAccessDenied = 1,
  kAlreadyExists = 2,
  kNotFound = 3,
  kTooLarge = 4,
  kOtherFailure = 6,
  kCancelled = 7,
};

// Windows error code → result: 0 → success; 2, 3 → not found; 5, 32, 33, 148, 220 → access
// denied; 223 → too large; anything else → other failure.
TransferResult MapErrorCode(uint32_t windowsError);

}  // namespace torvix

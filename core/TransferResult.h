// Result codes of the file operations, one byte on the wire of the file transfer.
#pragma once

#include <cstdint>
#include <system_error>

namespace torvix {

enum class TransferResult : uint8_t {
  kSuccess = 0,
  kAccessDenied = 1,  // also sharing or lock violation, path busy, file checked out
  kAlreadyExists = 2,  // or its state could not be read
  kNotFound = 3,
  kTooLarge = 4,
  kOtherFailure = 6,
  kCancelled = 7,
};

// Windows error code → result: 0 → success; 2, 3 → not found; 5, 32, 33, 148, 220 → access
// denied; 223 → too large; anything else → other failure.
TransferResult MapErrorCode(uint32_t windowsError);

// A standard-library error code → result. The system category carries Windows error codes
// (MapErrorCode); the generic (errno) category maps 0 → success, ENOENT → not found, ENOMEM →
// too large, EACCES → access denied, anything else → other failure; any other category is
// another failure.
TransferResult MapFileErrorCode(const std::error_code& code);

}  // namespace torvix

#include "core/TransferResult.h"

#include <cerrno>

namespace torvix {

TransferResult MapErrorCode(uint32_t windowsError) {
  switch (windowsError) {
    case 0: return TransferResult::kSuccess;
    case 2:    // file not found
    case 3:    // path not found
      return TransferResult::kNotFound;
    case 5:    // access denied
    case 32:   // sharing violation
    case 33:   // lock violation
    case 148:  // path busy
    case 220:  // file checked out
      return TransferResult::kAccessDenied;
    case 223: return TransferResult::kTooLarge;  // file too large
    default: return TransferResult::kOtherFailure;
  }
}

TransferResult MapFileErrorCode(const std::error_code& code) {
  if (code.category() == std::system_category()) return MapErrorCode(static_cast<uint32_t>(code.value()));
  if (code.category() != std::generic_category()) return TransferResult::kOtherFailure;
  switch (code.value()) {
    case 0: return TransferResult::kSuccess;
    case ENOENT: return TransferResult::kNotFound;
    case ENOMEM: return TransferResult::kTooLarge;
    case EACCES: return TransferResult::kAccessDenied;
    default: return TransferResult::kOtherFailure;
  }
}

}  // namespace torvix

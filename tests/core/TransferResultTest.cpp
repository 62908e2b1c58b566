/*
 * Checks how errors are reduced to the few results a transfer can report. MapErrorCode takes a raw
 * Windows error number; MapFileErrorCode takes a std::error_code and lets its category decide how
 * the value is read: errno for the generic category, Windows codes for the system category,
 * kOtherFailure for the foreign ones tried here.
 */
#include "core/TransferResult.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <system_error>

namespace torvix {
namespace {

TEST(TransferResult, WindowsErrorsMapToResultCodes) {
  // Several errors share a result: a missing file (2) and a missing path (3) are both kNotFound. A
  // file that already exists (80, 183) has no result of its own, and 0xFFFFFFFF stands for values
  // nobody listed.
  const struct { uint32_t error; TransferResult result; } cases[] = {
      {0, TransferResult::kSuccess},       {2, TransferResult::kNotFound},      {3, TransferResult::kNotFound},
      {5, TransferResult::kAccessDenied},  {32, TransferResult::kAccessDenied}, {33, TransferResult::kAccessDenied},
      {148, TransferResult::kAccessDenied}, {220, TransferResult::kAccessDenied}, {223, TransferResult::kTooLarge},
      {80, TransferResult::kOtherFailure}, {183, TransferResult::kOtherFailure}, {0xFFFFFFFF, TransferResult::kOtherFailure},
  };
  for (const auto& c : cases) EXPECT_EQ(MapErrorCode(c.error), c.result) << c.error;
}

TEST(TransferResult, StandardErrorCodesMapByTheirCategory) {
  // ENOSPC and Windows code 112 both mean a full disk, so the two categories have to agree on
  // kOtherFailure.
  const struct { std::error_code code; TransferResult result; } cases[] = {
      {std::error_code(0, std::generic_category()), TransferResult::kSuccess},
      {std::error_code(ENOENT, std::generic_category()), TransferResult::kNotFound},
      {std::error_code(ENOMEM, std::generic_category()), TransferResult::kTooLarge},
      {std::error_code(EACCES, std::generic_category()), TransferResult::kAccessDenied},
      {std::error_code(ENOSPC, std::generic_category()), TransferResult::kOtherFailure},
      {std::error_code(EEXIST, std::generic_category()), TransferResult::kOtherFailure},
      // The system category carries Windows codes: 32 is a sharing violation there.
      {std::error_code(0, std::system_category()), TransferResult::kSuccess},
      {std::error_code(32, std::system_category()), TransferResult::kAccessDenied},
      {std::error_code(3, std::system_category()), TransferResult::kNotFound},
      {std::error_code(223, std::system_category()), TransferResult::kTooLarge},
      {std::error_code(112, std::system_category()), TransferResult::kOtherFailure},
      // Any other category, even with a value that means "not found" elsewhere.
      {std::make_error_code(std::future_errc::no_state), TransferResult::kOtherFailure},
      {std::error_code(ENOENT, std::iostream_category()), TransferResult::kOtherFailure},
  };
  for (const auto& c : cases) {
    // The value alone would not tell which row failed, as the same number can occur in several
    // categories.
    EXPECT_EQ(MapFileErrorCode(c.code), c.result) << c.code.category().name() << " " << c.code.value();
  }
}

}  // namespace
}  // namespace torvix

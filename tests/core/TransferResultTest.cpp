#include "core/TransferResult.h"

#include <gtest/gtest.h>

namespace torvix {
namespace {

TEST(TransferResult, WindowsErrorsMapToResultCodes) {
  const struct { uint32_t error; TransferResult result; } cases[] = {
      {0, TransferResult::kSuccess},       {2, TransferResult::kNotFound},      {3, TransferResult::kNotFound},
      {5, TransferResult::kAccessDenied},  {32, TransferResult::kAccessDenied}, {33, TransferResult::kAccessDenied},
      {148, TransferResult::kAccessDenied}, {220, TransferResult::kAccessDenied}, {223, TransferResult::kTooLarge},
      {80, TransferResult::kOtherFailure}, {183, TransferResult::kOtherFailure}, {0xFFFFFFFF, TransferResult::kOtherFailure},
  };
  for (const auto& c : cases) EXPECT_EQ(MapErrorCode(c.error), c.result) << c.error;
}

}  // namespace
}  // namespace torvix

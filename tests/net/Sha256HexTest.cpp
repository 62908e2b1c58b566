/*
 * Checks the buffer and string forms of Sha256Hex against known digests, including that of empty
 * input.
 */
#include "net/Sha256Hex.h"

#include <gtest/gtest.h>

namespace torvix {
namespace {

TEST(Sha256Hex, KnownDigestsInUpperCase) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
      {"abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
  };
  for (const auto& [input, digest] : cases) {
    char out[kSha256HexSize];
    ASSERT_TRUE(Sha256Hex(input.data(), input.size(), out));
    // Reads up to the terminating null, which the call must have written within the buffer.
    EXPECT_EQ(std::string(out), digest);
    EXPECT_EQ(Sha256Hex(input), digest);
  }
}

}  // namespace
}  // namespace torvix

/*
 * Tests the conversion of wide text to UTF-8 copies, the two machine identifiers, which must
 * differ from each other yet repeat on a second computation, and a WMI query that finds nothing.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "net/win/DuplicateAsNarrow.h"
#include "net/win/HardwareId.h"

namespace torvix {
namespace {

TEST(DuplicateAsNarrow, SizedByTheConversion) {
  // The last text grows from 12 UTF-16 units to 17 bytes, so a buffer sized by the wide length
  // would be too small. Its narrow literal is split because "f" would otherwise extend the hex
  // escape.
  const std::pair<const wchar_t*, std::string> cases[] = {
      {L"", ""},
      {L"proxy.local", "proxy.local"},
      {L"Pr\u00fcfung \u20ac \U0001D11E", "Pr\xC3\xBC" "fung \xE2\x82\xAC \xF0\x9D\x84\x9E"},
  };
  for (const auto& [wide, narrow] : cases) {
    auto copy = DuplicateAsNarrow(wide);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::string(copy.get()), narrow);
  }
  // Null stays null, unlike empty text, which gives an empty copy.
  EXPECT_EQ(DuplicateAsNarrow(nullptr), nullptr);
}

bool IsUpperHex(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'A' || c > 'F')) return false;
  }
  return true;
}

TEST(MachineIds, StableDistinctUpperCaseDigests) {
  const MachineIds first = ComputeMachineIds();
  const MachineIds second = ComputeMachineIds();
  EXPECT_TRUE(IsUpperHex(first.hardwareId)) << first.hardwareId;
  EXPECT_TRUE(IsUpperHex(first.legacyHardwareId)) << first.legacyHardwareId;
  EXPECT_NE(first.hardwareId, first.legacyHardwareId);
  EXPECT_EQ(first.hardwareId, second.hardwareId);
  EXPECT_EQ(first.legacyHardwareId, second.legacyHardwareId);
  EXPECT_GE(CollectHardwareId().size(), 32u);
}

TEST(MachineIds, WmiQueryOfAMissingClassGivesNothing) {
  const WmiValue value = QueryWmiProperty(L"Win32_NoSuchClass", L"Name");
  EXPECT_EQ(value.Get().vt, VT_EMPTY);
}

}  // namespace
}  // namespace torvix

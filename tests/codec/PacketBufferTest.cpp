/*
 * Allocates 1000-byte buffers at several offsets, writes them through the raw pointer and shortens
 * them, then checks that a view over constant bytes refuses writable access.
 */
#include "codec/PacketBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace torvix {
namespace {

TEST(PacketBuffer, FilledInPlaceFromAnAlignedOffsetAndShortened) {
  for (size_t offset : {0, 1, 5, 63, 64, 100}) {
    PacketBuffer buffer = PacketBuffer::AllocateForOverwrite(1000, offset);
    ASSERT_EQ(buffer.Size(), 1000u);
    uint8_t* bytes = buffer.MutableData();
    ASSERT_NE(bytes, nullptr);
    // The address aligned to 64 is bytes + offset, not bytes: with offset 5 the buffer starts 59
    // bytes past a multiple of 64.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes + offset) % 64, 0u) << offset;
    for (size_t i = 0; i < 1000; ++i) bytes[i] = static_cast<uint8_t>(i);  // every byte is the buffer's
    buffer.Seek(900);
    buffer.Shorten(10);
    EXPECT_EQ(buffer.Size(), 10u);
    EXPECT_EQ(buffer.Position(), 10u) << "the position moves back to the new end";
    buffer.Shorten(500);
    EXPECT_EQ(buffer.Size(), 10u) << "never longer";
    EXPECT_EQ(buffer.Data()[9], 9);
  }
  const uint8_t fixed[4] = {1, 2, 3, 4};
  PacketBuffer view = PacketBuffer::View(fixed, sizeof fixed);
  EXPECT_EQ(view.MutableData(), nullptr) << "a read-only view gives no writable bytes";
}

}  // namespace
}  // namespace torvix

// Cursor pictures read from synthesised monochrome and colour cursors.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/win/WinHandle.h"
#include "platform/win/CursorImageReader.h"

namespace torvix {
namespace {

// Builds cursors from known bits, has ReadCursorImage turn them back into pixels, and compares
// these with values worked out by hand. Monochrome cursors come from an AND and an XOR plane,
// colour cursors from a 32-bit bitmap plus a mask, which ReadColourCursor assembles. The fixture
// supplies the memory DC that the reader works with; it is created from the screen DC, so screen_
// must be declared before dc_.
class CursorImageTest : public ::testing::Test {
 protected:
  WindowDc screen_{nullptr};
  UniqueMemoryDc dc_{CreateCompatibleDC(screen_.Get())};
};

// Planes hold one bit per pixel with the leftmost pixel in the highest bit: with a stride of 4, x
// = 10, y = 1 is byte 5, bit 0x20.
void SetBit(std::vector<BYTE>& plane, int stride, int x, int y) {
  plane[size_t(y) * stride + x / 8] |= static_cast<BYTE>(0x80 >> (x % 8));
}

TEST_F(CursorImageTest, MonochromeCursorInAllFourMaskCombinations) {
  // Quadrants: top-left AND 0 XOR 0, top-right AND 0 XOR 1, bottom-left AND 1 XOR 0,
  // bottom-right AND 1 XOR 1.
  constexpr int kSize = 32, kStride = kSize / 8;
  std::vector<BYTE> andPlane(kStride * kSize, 0);
  std::vector<BYTE> xorPlane(kStride * kSize, 0);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      if (y >= kSize / 2) SetBit(andPlane, kStride, x, y);
      if (x >= kSize / 2) SetBit(xorPlane, kStride, x, y);
    }
  }
  // The hot spot's two coordinates differ, so that swapping them would show.
  HCURSOR cursor = CreateCursor(GetModuleHandleW(nullptr), 3, 7, kSize, kSize, andPlane.data(), xorPlane.data());
  ASSERT_NE(cursor, nullptr);
  const CursorImage image = ReadCursorImage(cursor, dc_.Get());
  DestroyCursor(cursor);

  ASSERT_TRUE(image.valid);
  EXPECT_TRUE(image.monochrome);
  EXPECT_EQ(image.width, kSize);
  EXPECT_EQ(image.height, kSize);
  EXPECT_EQ(image.hotX, 3);
  EXPECT_EQ(image.hotY, 7);
  // Must stop the test on a mismatch, since the loop below indexes into the pixels. Besides the
  // corners it looks at the four pixels around the centre, where a quadrant shifted by one row or
  // column would show.
  ASSERT_EQ(image.pixels.size(), size_t(kSize * kSize));
  struct Expect {
    int x, y;
    uint32_t pixel;
  } expected[] = {
      {0, 0, 0xFF000000},                   // black
      {kSize - 1, 0, 0xFFFFFFFF},           // white
      {0, kSize - 1, 0x00000000},           // transparent
      {kSize - 1, kSize - 1, 0xFF000000},   // inverting: drawn black
      {15, 15, 0xFF000000}, {16, 15, 0xFFFFFFFF}, {15, 16, 0x00000000}, {16, 16, 0xFF000000},
  };
  for (const Expect& e : expected)
    EXPECT_EQ(image.pixels[size_t(e.y) * kSize + e.x], e.pixel) << e.x << "," << e.y;
}

// A colour cursor of one row: 32-bit colours (alpha included) over a monochrome mask.
CursorImage ReadColourCursor(HDC dc, const std::vector<uint32_t>& colours, const std::vector<bool>& maskBits) {
  const int width = static_cast<int>(colours.size());
  BITMAPINFO bmi{};
  bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bmi.bmiHeader.biWidth = width;
  bmi.bmiHeader.biHeight = -1;
  bmi.bmiHeader.biPlanes = 1;
  bmi.bmiHeader.biBitCount = 32;
  bmi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  UniqueGdiObject colour(CreateDIBSection(dc, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!colour) return {};
  // A DIB section of 32-bit pixels has no padding, so the single row can be copied in one go.
  std::memcpy(bits, colours.data(), colours.size() * 4);
  // Five pixels need one byte of bits but take ((5 + 15) / 16) * 2 = 2 bytes.
  std::vector<BYTE> maskPlane(((width + 15) / 16) * 2, 0);  // rows are WORD-aligned
  for (int x = 0; x < width; ++x)
    if (maskBits[size_t(x)]) maskPlane[size_t(x / 8)] |= static_cast<BYTE>(0x80 >> (x % 8));
  UniqueGdiObject mask(CreateBitmap(width, 1, 1, 1, maskPlane.data()));
  ICONINFO info{};
  info.fIcon = FALSE;
  info.xHotspot = 2;
  info.yHotspot = 0;
  info.hbmMask = static_cast<HBITMAP>(mask.Get());
  info.hbmColor = static_cast<HBITMAP>(colour.Get());
  // CreateIconIndirect copies both bitmaps, so they may go at the end of this function while the
  // cursor has its own. With fIcon FALSE the hot spot is taken from `info`.
  HICON cursor = CreateIconIndirect(&info);
  if (cursor == nullptr) return {};
  CursorImage image = ReadCursorImage(cursor, dc);
  DestroyIcon(cursor);
  return image;
}

// A set mask bit inverts the colour: 0x00123456 becomes 0x00EDCBA9, and 0x00FFFFFF becomes zero,
// which is expected as opaque black. Under a clear bit the result depends on the rest of the mask:
// 0x00FFFFFF stays as it is when no bit is set, but in the mixed case 0x00123456 gains full alpha,
// while 0x80123456 keeps the alpha it has.
TEST_F(CursorImageTest, ColourCursorsCombineColourAndMask) {
  struct Case {
    const char* name;
    std::vector<uint32_t> colours;
    std::vector<bool> mask;
    std::vector<uint32_t> expected;
  } cases[] = {
      {"all-zero mask keeps the colours and their alpha",
       {0x80112233, 0x00000000, 0xFF445566, 0x00FFFFFF, 0x01020304},
       {false, false, false, false, false},
       {0x80112233, 0x00000000, 0xFF445566, 0x00FFFFFF, 0x01020304}},
      {"all-set mask inverts, and what comes out zero is opaque black",
       {0x00FFFFFF, 0x00000000, 0x00123456, 0x00FFFFFF},
       {true, true, true, true},
       {0xFF000000, 0x00FFFFFF, 0x00EDCBA9, 0xFF000000}},
      {"mixed mask: colours without alpha under a clear mask bit become opaque",
       {0x00123456, 0x80123456, 0x00000000, 0x00000000},
       {false, false, true, false},
       {0xFF123456, 0x80123456, 0x00FFFFFF, 0xFF000000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CursorImage image = ReadColourCursor(dc_.Get(), c.colours, c.mask);
    ASSERT_TRUE(image.valid);
    EXPECT_FALSE(image.monochrome);
    EXPECT_EQ(image.width, static_cast<int32_t>(c.colours.size()));
    EXPECT_EQ(image.height, 1);
    EXPECT_EQ(image.hotX, 2);
    EXPECT_EQ(image.pixels, c.expected);
  }
}

TEST_F(CursorImageTest, UnreadableCursorsGiveAnInvalidRecord) {
  EXPECT_FALSE(ReadCursorImage(nullptr, dc_.Get()).valid);
  // A made-up handle value, which unlike null can only be found out by asking the system.
  EXPECT_FALSE(ReadCursorImage(reinterpret_cast<HCURSOR>(static_cast<uintptr_t>(0x7FF0)), dc_.Get()).valid);
  // Here the cursor is good and the DC is missing. The system's arrow is shared, so it is not
  // destroyed.
  EXPECT_FALSE(ReadCursorImage(LoadCursorW(nullptr, IDC_ARROW), nullptr).valid);
}

}  // namespace
}  // namespace torvix

// Decoding pictures into bitmaps, the partner picture's limits, and writing the profile
// picture (its square cut, and that a failure leaves the old picture and no temporary file).
#include <gtest/gtest.h>

#include <windows.h>
#include <psapi.h>
#include <wincodec.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/win/WinHandle.h"
#include "core/win/WinText.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/gallery/GalleryPictures.h"
#include "tests/ui/win/ToolkitSetup.h"
#include "ui/win/ImageLoading.h"
#include "ui/win/ProfilePicture.h"

namespace torvix {
namespace {

using gallery::EncodePicture;
using gallery::EncodePixels;

// A copy of a bitmap's pixels that outlives the bitmap. A failed read leaves width and height at 0
// and pixels empty, so tests check the size before calling At, which does no range check: an x
// equal to width would read the start of the next row.
struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // 0xAARRGGBB, top-down
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};
// Returns an empty Decoded for a null handle and for a bitmap that is not a DIB section, because
// GetObjectW then fills in less than a whole DIBSECTION. At 32 bits a row has no padding, so the
// rows are copied as one block in memory order; a bottom-up bitmap would therefore show up in the
// tests as swapped bands.
Decoded Read(const UniqueBitmap& bitmap) {
  Decoded out;
  DIBSECTION dib{};
  if (!bitmap || ::GetObjectW(bitmap.Get(), sizeof dib, &dib) != static_cast<int>(sizeof dib)) return out;
  EXPECT_EQ(dib.dsBm.bmBitsPixel, 32);
  out.width = dib.dsBm.bmWidth;
  out.height = dib.dsBm.bmHeight;
  const auto* bits = static_cast<const uint32_t*>(dib.dsBm.bmBits);
  out.pixels.assign(bits, bits + static_cast<size_t>(out.width) * out.height);
  return out;
}
int Channel(uint32_t argb, int shift) { return static_cast<int>((argb >> shift) & 0xFF); }
// The largest difference among red, green and blue; alpha is left out, so tests that care about it
// check it separately.
int Difference(uint32_t a, uint32_t b) {
  return std::max({std::abs(Channel(a, 16) - Channel(b, 16)), std::abs(Channel(a, 8) - Channel(b, 8)),
                   std::abs(Channel(a, 0) - Channel(b, 0))});
}

// Wraps a PNG as a one-image icon file: a 6-byte header and a 16-byte directory entry make the 22
// bytes after which the image starts. Sizes are stored in one byte each, so a side of 256 becomes
// 0, which is how the format writes it. The 4-byte fields are little-endian, as memcpy leaves them
// here.
std::string Ico(const std::string& png, int side) {
  std::string ico(22, '\0');
  ico[2] = 1;  // type icon
  ico[4] = 1;  // one image
  ico[6] = static_cast<char>(side & 0xFF);
  ico[7] = static_cast<char>(side & 0xFF);
  ico[10] = 1;
  ico[12] = 32;
  const uint32_t size = static_cast<uint32_t>(png.size());
  std::memcpy(&ico[14], &size, 4);
  const uint32_t offset = 22;
  std::memcpy(&ico[18], &offset, 4);
  return ico + png;
}

// A PNG file that starts like one of w x h pixels but holds almost nothing.
std::string PngHeaderOnly(uint32_t w, uint32_t h) {
  std::string png = "\x89PNG\r\n\x1A\n";
  auto be = [&](uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<char>((v >> s) & 0xFF));
  };
  // Appends one PNG chunk: length, type, data, checksum. The length counts the data alone, while
  // the CRC also covers the type, so start is taken after the length is written. With correct
  // checksums a decoder cannot turn the file down for a bad CRC and has to deal with the claimed
  // size.
  auto chunk = [&](const char* type, const std::string& data) {
    be(static_cast<uint32_t>(data.size()));
    const size_t start = png.size();
    png += type;
    png += data;
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = start; i < png.size(); ++i) {
      crc ^= static_cast<uint8_t>(png[i]);
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    be(~crc);
  };
  std::string header;
  for (uint32_t v : {w, h}) {
    for (int s = 24; s >= 0; s -= 8) header.push_back(static_cast<char>((v >> s) & 0xFF));
  }
  // The explicit length keeps the zero bytes; without it the string would end after two bytes and
  // the header would not reach its required 13 (4 + 4 + 5).
  header += std::string("\x08\x06\x00\x00\x00", 5);
  chunk("IHDR", header);
  chunk("IDAT", std::string("\x78\x9C\x63\x00\x00\x00\x01\x00\x01", 9));
  chunk("IEND", "");
  return png;
}

// Overwrites width and height in the header of a real 1 x 1 bitmap, so the file has far fewer
// pixel bytes than it claims. A negative h is the format's way of marking top-down rows.
std::string BmpHeaderOnly(int32_t w, int32_t h) {
  std::string bmp = gallery::Bmp24(1, 1, 0);
  std::memcpy(&bmp[18], &w, 4);
  std::memcpy(&bmp[22], &h, 4);
  return bmp;
}

// The highest memory commitment of the process so far. It never falls, so a large buffer counts in
// the difference of two readings even when it was freed in between.
size_t PeakBytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters);
  return counters.PeakPagefileUsage;
}

// Top half one colour, bottom half another: the decoded rows must come top first.
std::vector<uint32_t> TwoBands(uint32_t w, uint32_t h, uint32_t top, uint32_t bottom) {
  std::vector<uint32_t> pixels(static_cast<size_t>(w) * h, bottom);
  // The upper h / 2 rows get the top colour: for 38 x 22 that is 11 rows, or 418 pixels. With an
  // odd height the middle row belongs to the bottom band.
  std::fill(pixels.begin(), pixels.begin() + static_cast<ptrdiff_t>(w) * (h / 2), top);
  return pixels;
}

TEST(ImageLoading, EveryCommonFormatDecodesToItsSizeAndColours) {
  ASSERT_TRUE(test::PrepareToolkit());
  const uint32_t top = 0xFF336699;
  const uint32_t bottom = 0xFFC08020;
  const std::vector<uint32_t> bands = TwoBands(38, 22, top, bottom);
  const std::vector<uint32_t> square = TwoBands(32, 32, top, bottom);
  std::string bmp24 = gallery::Bmp24(38, 22, 0x336699);  // bottom-up rows in the file
  // tolerance is the largest difference allowed in a colour channel: 0 where the format keeps
  // colours exactly, more for JPEG, which is lossy, and GIF, which has a palette. banded is false
  // for the picture of one colour, which has no second band to check. A width of 38 makes 114-byte
  // rows at 24 bits, padded to 116 in the file, so a wrong row length would shift the picture.
  const struct {
    const char* name;
    std::string bytes;
    int width;
    int tolerance;
    bool banded;
  } cases[] = {
      {"PNG", EncodePixels(GUID_ContainerFormatPng, 38, 22, bands), 38, 0, true},
      {"BMP", EncodePixels(GUID_ContainerFormatBmp, 38, 22, bands), 38, 0, true},
      {"24-bit BMP", bmp24, 38, 0, false},
      {"JPEG", EncodePixels(GUID_ContainerFormatJpeg, 38, 22, bands), 38, 12, true},
      {"GIF", EncodePixels(GUID_ContainerFormatGif, 38, 22, bands), 38, 24, true},
      {"TIFF", EncodePixels(GUID_ContainerFormatTiff, 38, 22, bands), 38, 0, true},
      {"ICO", Ico(EncodePixels(GUID_ContainerFormatPng, 32, 32, square), 32), 32, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.bytes.empty()) << "no encoder";
    const Decoded d = Read(LoadBitmapFromMemory(c.bytes.data(), c.bytes.size()));
    // Fatal, because At on an empty result would read outside the vector.
    ASSERT_GT(d.width, 0) << "not decoded";
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.width == 32 ? 32 : 22);
    // Row 2, and row 19 of 22 below, lie well away from the edge between the bands at row 11,
    // where a lossy format may mix the two colours.
    EXPECT_LE(Difference(d.At(d.width / 2, 2), top), c.tolerance) << "top rows first";
    if (c.banded) {
      EXPECT_LE(Difference(d.At(d.width / 2, d.height - 3), bottom), c.tolerance);
    }
    EXPECT_EQ(d.At(0, 0) >> 24, 0xFFu) << "opaque pictures are opaque";
  }
  // The same from a file.
  test::ScratchDir dir;
  test::WriteFileBytes(dir.File("a.png"), cases[0].bytes);
  EXPECT_EQ(Read(LoadBitmapFromFile(dir.File("a.png"))).width, 38);
  EXPECT_FALSE(LoadBitmapFromFile(dir.File("missing.png")));
}

TEST(ImageLoading, BrokenOrHugePicturesGiveNothingAndAllocateNothingLarge) {
  ASSERT_TRUE(test::PrepareToolkit());
  const std::string png = EncodePicture(GUID_ContainerFormatPng, 64, 64, 0xFF00FF00);
  const size_t peak = PeakBytes();
  // The claimed 70000 x 70000 is 4.9 thousand million pixels, more than 32 bits can count: a
  // product cut to 32 bits would come out near 605 million. At 4 bytes a pixel the true size is
  // 19.6 GB.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"cut", png.substr(0, png.size() / 2)},
      {"only the signature", png.substr(0, 8)},
      {"not a picture", "Dies ist kein Bild, nur Text."},
      {"PNG header claiming 70000 x 70000", PngHeaderOnly(70000, 70000)},
      {"BMP header claiming 70000 x 70000", BmpHeaderOnly(70000, 70000)},
      {"BMP header claiming 70000 x -70000", BmpHeaderOnly(70000, -70000)},
  };
  for (const auto& c : cases) EXPECT_FALSE(LoadBitmapFromMemory(c.bytes.data(), c.bytes.size())) << c.name;
  // Unlike the empty case, this has a length but no data, so a check of the length alone would not
  // catch it.
  EXPECT_FALSE(LoadBitmapFromMemory(nullptr, 10));
  EXPECT_LT(PeakBytes() - peak, size_t{64} << 20) << "nothing large was allocated";
}

TEST(ImageLoading, PartnerPicturesOnlySmallPngFiles) {
  ASSERT_TRUE(test::PrepareToolkit());
  const std::string png = EncodePicture(GUID_ContainerFormatPng, 128, 128, 0xFF804020);
  EXPECT_EQ(Read(LoadPartnerPicture(png.data(), png.size())).width, 128);
  const std::string largest = EncodePicture(GUID_ContainerFormatPng, 1024, 1024, 0xFF804020);
  // Makes sure the picture with the longest permitted side also keeps to the byte limit, so that
  // the next check is about the side alone.
  ASSERT_LE(largest.size(), 100000u);
  EXPECT_EQ(Read(LoadPartnerPicture(largest.data(), largest.size())).width, 1024);

  // The picture accepted above, followed by zeros up to one byte past the 100,000 limit, so only
  // its length can be the reason for refusal.
  std::string padded = png;
  padded.resize(100001, '\0');
  // The sides of 1025 are one past the limit, each tried in one direction with the other side at
  // 1. The cut of 20 bytes takes the 12-byte end chunk and 8 bytes of the chunk before it.
  const struct {
    const char* name;
    std::string bytes;
  } refused[] = {
      {"JPEG", EncodePicture(GUID_ContainerFormatJpeg, 128, 128, 0xFF804020)},
      {"BMP", EncodePicture(GUID_ContainerFormatBmp, 128, 128, 0xFF804020)},
      {"GIF", EncodePicture(GUID_ContainerFormatGif, 16, 16, 0xFF804020)},
      {"100,001 bytes", padded},
      {"1025 x 1", EncodePicture(GUID_ContainerFormatPng, 1025, 1, 0xFF804020)},
      {"1 x 1025", EncodePicture(GUID_ContainerFormatPng, 1, 1025, 0xFF804020)},
      {"PNG header claiming 70000 x 70000", PngHeaderOnly(70000, 70000)},
      {"cut", png.substr(0, png.size() - 20)},
      {"empty", ""},
  };
  for (const auto& c : refused) EXPECT_FALSE(LoadPartnerPicture(c.bytes.data(), c.bytes.size())) << c.name;
}

// A picture whose colour tells where each pixel came from: red grows to the right, green down.
std::string Gradient(uint32_t w, uint32_t h) {
  std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // Runs from 0 in the first column to 255 in the last; at w = 300, column 50 gets 50 * 255 /
      // 299 = 42. A side of 1 has no range and would divide by zero, so it gets the middle value.
      const uint32_t r = w > 1 ? x * 255 / (w - 1) : 128;
      const uint32_t g = h > 1 ? y * 255 / (h - 1) : 128;
      pixels[static_cast<size_t>(y) * w + x] = 0xFF000000u | (r << 16) | (g << 8) | 0x40;
    }
  }
  return EncodePixels(GUID_ContainerFormatPng, w, h, pixels);
}

class ProfilePictureWriter : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(test::PrepareToolkit()); }
  // Writes into the same folder as the output, so a listing meant for comparison has to be taken
  // after this call.
  std::string Source(uint32_t w, uint32_t h) {
    const std::string path = dir_.File("source-" + std::to_string(w) + "x" + std::to_string(h) + ".png");
    test::WriteFileBytes(path, Gradient(w, h));
    return path;
  }
  Decoded Output() { return Read(LoadBitmapFromFile(output_)); }
  // Names come in the order the file system gives them, so lists that should match after a file
  // was added need sorting first.
  std::vector<std::string> FilesInFolder() {
    std::vector<std::string> names;
    WIN32_FIND_DATAW data{};
    HANDLE find = ::FindFirstFileW(Utf8ToWideString(dir_.File("*")).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
      const std::wstring name = data.cFileName;
      if (name != L"." && name != L"..") names.push_back(WideToUtf8String(name));
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
    return names;
  }
  // Must stay declared before output_, whose initializer uses it.
  test::ScratchDir dir_;
  std::string output_ = dir_.File("profile.png");
};

TEST_F(ProfilePictureWriter, CentreSquareOfTheShorterSideScaledTo128) {
  // The cut starts at half the surplus of the longer side, rounded down: 300 x 161 gives (300 -
  // 161) / 2 = 69, and 20000 x 2 gives 9999. The last two rows cover enlarging a tiny cut and
  // copying without scaling.
  const struct {
    uint32_t w;
    uint32_t h;
    uint32_t cutX;
    uint32_t cutY;
    uint32_t side;
  } cases[] = {
      {300, 200, 50, 0, 200},  // the same picture as the square from x = 32 of the 192 x 128 scaling
      {200, 300, 0, 50, 200},
      {300, 161, 69, 0, 161},
      {20000, 2, 9999, 0, 2},
      {128, 128, 0, 0, 128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    const size_t peak = PeakBytes();
    ASSERT_EQ(WriteProfilePicture(Source(c.w, c.h), output_), PictureOutcome::kWritten);
    EXPECT_LT(PeakBytes() - peak, size_t{64} << 20);
    const Decoded d = Output();
    ASSERT_EQ(d.width, 128);
    ASSERT_EQ(d.height, 128);
    // Every output pixel comes from inside the cut: its colours lie within the cut's.
    auto red = [&](double x) { return c.w > 1 ? x * 255 / (c.w - 1) : 128.0; };
    auto green = [&](double y) { return c.h > 1 ? y * 255 / (c.h - 1) : 128.0; };
    // For 300 x 200 the cut spans columns 50 to 249, red 42.6 to 212.4, so values from 40 to 215
    // pass. Squeezing the whole picture into the square would give reds near 0 and 255 at the
    // sides and fail.
    for (int i = 0; i < 128; i += 9) {
      for (int j = 0; j < 128; j += 9) {
        EXPECT_GE(Channel(d.At(i, j), 16), std::floor(red(c.cutX)) - 2) << i << "," << j;
        EXPECT_LE(Channel(d.At(i, j), 16), std::ceil(red(c.cutX + c.side - 1)) + 2) << i << "," << j;
        EXPECT_GE(Channel(d.At(i, j), 8), std::floor(green(c.cutY)) - 2) << i << "," << j;
        EXPECT_LE(Channel(d.At(i, j), 8), std::ceil(green(c.cutY + c.side - 1)) + 2) << i << "," << j;
      }
    }
    // Scaled down, output pixel (i, j) shows the source at the cut's (i + 0.5, j + 0.5) x side / 128.
    if (c.side < 128) continue;
    for (int i : {2, 64, 125}) {
      for (int j : {2, 64, 125}) {
        // Source pixels per output pixel. For 300 x 200 it is 1.5625, so i = 64 looks at x = 50 +
        // 64.5 * 1.5625 = 150.8, red about 128.6. The tolerance is 2 plus the colour change over
        // one such step, here about 3.3, which leaves room for the filter and for rounding.
        const double step = c.side / 128.0;
        EXPECT_NEAR(Channel(d.At(i, j), 16), red(c.cutX + (i + 0.5) * step), 2 + red(step)) << i << "," << j;
        EXPECT_NEAR(Channel(d.At(i, j), 8), green(c.cutY + (j + 0.5) * step), 2 + green(step)) << i << "," << j;
      }
    }
  }
}

TEST_F(ProfilePictureWriter, OnePixelBecomesAnEvenSquare) {
  test::WriteFileBytes(dir_.File("dot.png"), EncodePicture(GUID_ContainerFormatPng, 1, 1, 0xFF123456));
  ASSERT_EQ(WriteProfilePicture(dir_.File("dot.png"), output_), PictureOutcome::kWritten);
  const Decoded d = Output();
  ASSERT_EQ(d.width, 128);
  // The samples run along a diagonal from corner to corner, where blending with anything outside
  // the single source pixel would show.
  for (int i : {0, 64, 127}) EXPECT_LE(Difference(d.At(i, 127 - i), 0xFF123456), 1);
}

TEST_F(ProfilePictureWriter, FailureLeavesTheOldPictureAndNoTemporaryFile) {
  const std::string old = EncodePicture(GUID_ContainerFormatPng, 128, 128, 0xFF0000FF);
  test::WriteFileBytes(output_, old);
  const std::string source = Source(300, 200);
  const std::vector<std::string> before = FilesInFolder();
  {
    // Held open by another program without sharing.
    UniqueHandle held(::CreateFileW(Utf8ToWideString(output_).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    EXPECT_EQ(WriteProfilePicture(source, output_), PictureOutcome::kFailed);
  }
  EXPECT_EQ(test::ReadFileBytes(output_), old) << "the old picture is byte for byte as it was";
  EXPECT_EQ(FilesInFolder(), before) << "no temporary file is left";

  // Forty bytes hold the 8-byte signature, the whole 25-byte header chunk and 7 bytes more, so the
  // size can be read but the pixels cannot.
  test::WriteFileBytes(dir_.File("broken.png"), old.substr(0, 40));
  EXPECT_EQ(WriteProfilePicture(dir_.File("broken.png"), output_), PictureOutcome::kFailed);
  EXPECT_EQ(WriteProfilePicture(dir_.File("missing.png"), output_), PictureOutcome::kFailed);
  EXPECT_EQ(test::ReadFileBytes(output_), old);
  // Only the broken source, which the test wrote itself, may have been added; a leftover temporary
  // file would make the lists differ.
  std::vector<std::string> after = before;
  after.push_back("broken.png");
  std::sort(after.begin(), after.end());
  std::vector<std::string> now = FilesInFolder();
  std::sort(now.begin(), now.end());
  EXPECT_EQ(now, after);

  // Once the file is free again the picture is replaced.
  EXPECT_EQ(WriteProfilePicture(source, output_), PictureOutcome::kWritten);
  EXPECT_NE(test::ReadFileBytes(output_), old);
}

}  // namespace
}  // namespace torvix

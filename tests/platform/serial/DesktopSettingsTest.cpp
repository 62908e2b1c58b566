// Desktop effects switched off and back, and the foreground window's position.
#include <gtest/gtest.h>

#include <string>

#include "platform/win/WinSystemSettings.h"
#include "platform/win/WinWindowIntegrator.h"
#include "tests/platform/TestWindow.h"
#include "tests/support/TestSupport.h"

namespace torvix {
namespace {

// Checks that the session look replaces the user's desktop settings and that restoring brings them
// back, and that the foreground window's corner is tracked as it moves. The fixture first sets a
// recognisable user look and keeps a snapshot of it; each settings test then applies or restores
// and compares a fresh snapshot with that one. The settings and the foreground window belong to
// the whole desktop, so other code changing them meanwhile would upset the results.
struct DesktopLook {
  BOOL dropShadow = FALSE;
  BOOL animation = FALSE;
  COLORREF colour = 0;
  std::wstring wallpaper;
  // Compares all four fields, the wallpaper by its text, so one setting left unrestored is enough
  // to fail a round trip.
  bool operator==(const DesktopLook&) const = default;
};

DesktopLook ReadLook() {
  DesktopLook look;
  SystemParametersInfoW(SPI_GETDROPSHADOW, 0, &look.dropShadow, 0);
  ANIMATIONINFO animation{};
  // The system reads cbSize to recognise the structure, so it must be set before the call.
  animation.cbSize = sizeof(animation);
  SystemParametersInfoW(SPI_GETANIMATION, sizeof(animation), &animation, 0);
  look.animation = animation.iMinAnimate;
  look.colour = GetSysColor(COLOR_DESKTOP);
  wchar_t wallpaper[MAX_PATH] = {};
  SystemParametersInfoW(SPI_GETDESKWALLPAPER, MAX_PATH, wallpaper, 0);
  look.wallpaper = wallpaper;
  return look;
}

// A 1 x 1 24-bit bitmap file, to stand for the user's wallpaper.
std::string OnePixelBitmap() {
  BITMAPFILEHEADER file{};
  BITMAPINFOHEADER info{};
  const uint8_t pixel[4] = {0x10, 0x20, 0x30, 0};  // one row, padded to 4 bytes
  file.bfType = 0x4D42;
  // The pixels follow both headers directly: 14 + 40 = 54 bytes in, which makes the whole file 58
  // bytes.
  file.bfOffBits = sizeof(file) + sizeof(info);
  file.bfSize = file.bfOffBits + sizeof(pixel);
  info.biSize = sizeof(info);
  info.biWidth = 1;
  info.biHeight = 1;
  info.biPlanes = 1;
  info.biBitCount = 24;
  std::string bytes(reinterpret_cast<const char*>(&file), sizeof(file));
  bytes.append(reinterpret_cast<const char*>(&info), sizeof(info));
  bytes.append(reinterpret_cast<const char*>(pixel), sizeof(pixel));
  return bytes;
}

// Sets a look that differs from the session look wherever the system lets it.
class SystemSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string file = dir_.File("wall.bmp");
    test::WriteFileBytes(file, OnePixelBitmap());
    const std::wstring path(file.begin(), file.end());
    // This action takes the value itself in the pointer argument, not the address of a BOOL, hence
    // the cast.
    SystemParametersInfoW(SPI_SETDROPSHADOW, 0, reinterpret_cast<void*>(static_cast<INT_PTR>(TRUE)), 0);
    ANIMATIONINFO animation{};
    animation.cbSize = sizeof(animation);
    animation.iMinAnimate = TRUE;
    SystemParametersInfoW(SPI_SETANIMATION, sizeof(animation), &animation, 0);
    const int element = COLOR_DESKTOP;
    const COLORREF colour = RGB(1, 2, 3);
    SetSysColors(1, &element, &colour);
    SystemParametersInfoW(SPI_SETDESKWALLPAPER, 0, const_cast<wchar_t*>(path.c_str()), 0);
    // Read back from the system rather than built from the values above, so a setting that did not
    // stick is recorded as it really is.
    user_ = ReadLook();
    ASSERT_TRUE(user_.dropShadow);
    // Some systems keep no minimise animation setting; where it sticks, it must come back.
    ASSERT_EQ(user_.colour, RGB(1, 2, 3));
    ASSERT_EQ(user_.wallpaper, path);
  }

  static void ExpectSessionLook() {
    const DesktopLook look = ReadLook();
    EXPECT_FALSE(look.dropShadow);
    EXPECT_FALSE(look.animation);
    EXPECT_EQ(look.colour, RGB(0x59, 0x54, 0x4A));
    EXPECT_EQ(look.wallpaper, L"");
  }

  // Holds the wallpaper file, and as a member lasts until the test body, with its Restore, is
  // over.
  test::ScratchDir dir_;
  DesktopLook user_;
};

TEST_F(SystemSettingsTest, ApplyAndRestoreRoundTrip) {
  WinSystemSettings settings;
  EXPECT_FALSE(settings.IsActive());
  settings.Apply();
  EXPECT_TRUE(settings.IsActive());
  ExpectSessionLook();
  settings.Restore();
  EXPECT_FALSE(settings.IsActive());
  EXPECT_TRUE(ReadLook() == user_);
}

TEST_F(SystemSettingsTest, SecondApplyKeepsTheUsersSettings) {
  WinSystemSettings settings;
  settings.Apply();
  // The session look is already on here. Saving the settings again would record it as the user's,
  // and Restore would then bring back the wrong look.
  settings.Apply();
  ExpectSessionLook();
  settings.Restore();
  EXPECT_TRUE(ReadLook() == user_);
}

TEST_F(SystemSettingsTest, RestoreWithoutApplyChangesNothing) {
  WinSystemSettings settings;
  settings.Restore();
  EXPECT_TRUE(ReadLook() == user_);
  settings.Apply();
  settings.Restore();
  // The first Restore has already put the user's look back; repeating it must leave that look
  // alone.
  settings.Restore();
  EXPECT_TRUE(ReadLook() == user_);
}

TEST(WindowIntegrator, TracksTheForegroundWindowsCorner) {
  test::TestWindow window(123, 45, 60, 40);
  ASSERT_EQ(GetForegroundWindow(), window.Handle());
  WinWindowIntegrator integrator;
  ASSERT_TRUE(integrator.TrackForegroundWindow(1));
  ForegroundWindowRecord record = integrator.GetTracked();
  EXPECT_EQ(record.flag, 1);
  EXPECT_EQ(record.window, reinterpret_cast<uintptr_t>(window.Handle()));
  EXPECT_EQ(record.left, 123);
  EXPECT_EQ(record.top, 45);

  // The flags make the call ignore the zero size and the null window order, so only the corner
  // moves. A left edge of -30 shows that positions off the screen keep their sign.
  SetWindowPos(window.Handle(), nullptr, -30, 200, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  ASSERT_TRUE(integrator.TrackForegroundWindow(0));
  record = integrator.GetTracked();
  EXPECT_EQ(record.flag, 0);
  EXPECT_EQ(record.left, -30);
  EXPECT_EQ(record.top, 200);
}

}  // namespace
}  // namespace torvix

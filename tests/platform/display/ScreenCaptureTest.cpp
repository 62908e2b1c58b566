// Screen listing and GDI capture on the test display, and the choice of backend.
#include <gtest/gtest.h>

#include "core/Log.h"
#include "platform/win/ScreenCapturing.h"
#include "platform/win/WinGDICapturer.h"
#include "platform/win/WinScreenIntegrator.h"
#include "tests/support/TestSupport.h"

namespace torvix {
namespace {

// Checks the screen list against the live display, then that the GDI capturer refuses indices
// outside that list, then which backend the factory picks. The tests expect a display with exactly
// one screen at the origin and no desktop duplication. The factory tests send the log to a scratch
// file and close it before reading it back, because the log is where the choice of backend shows.
TEST(ScreenIntegrator, ListsTheDisplayWithItsSize) {
  WinScreenIntegrator integrator;
  integrator.EnumerateScreens(0);
  const std::vector<ScreenInfo> screens = integrator.GetScreens();
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_EQ(screens[0].index, 0);
  EXPECT_EQ(screens[0].x, 0);
  EXPECT_EQ(screens[0].y, 0);
  EXPECT_EQ(screens[0].width, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(screens[0].height, GetSystemMetrics(SM_CYSCREEN));
  integrator.EnumerateScreens(0);
  EXPECT_EQ(integrator.GetScreens().size(), 1u) << "a second enumeration replaces the list";
}

TEST(GdiCapturer, RefusesScreensOutsideTheList) {
  WinScreenIntegrator integrator;
  integrator.EnumerateScreens(0);
  const int count = static_cast<int>(integrator.GetScreens().size());
  // Valid indices run from 0 to count - 1, so with one screen this tries 1, 2 and -1.
  for (int screen : {count, count + 1, -1}) {
    WinGDICapturer capturer;
    EXPECT_FALSE(capturer.Init(screen)) << screen;
    EXPECT_EQ(capturer.CaptureFrame(), nullptr);
  }
}

TEST(ScreenCapturing, FallsBackToGdiWithALogLine) {
  test::ScratchDir dir;
  const std::string logPath = dir.File("capture.log");
  InitLogAt(logPath, "TorvixPlatformTestLog", log_tag::kSession);
  std::unique_ptr<IScreenCapturer> capturer = CreateScreenCapturer(0);
  // Closed before the first ASSERT, which would leave the test early with the log still open.
  CloseLog();
  ASSERT_NE(capturer, nullptr);
  EXPECT_FALSE(capturer->IsDesktopDuplication()) << "this system has no desktop duplication";
  EXPECT_NE(capturer->CaptureFrame(), nullptr);
  capturer->Shutdown();
  capturer.reset();

  const std::string log = test::ReadFileBytes(logPath);
  EXPECT_NE(log.find("Warning"), std::string::npos) << log;
  EXPECT_NE(log.find("ScreenCapturing"), std::string::npos) << log;
  EXPECT_NE(log.find("Could not initialize DeskDupl, falling back to GDI"), std::string::npos) << log;
  // This text belongs to the case where GDI fails too, so its absence shows the fallback itself
  // worked.
  EXPECT_EQ(log.find("Could not fallback"), std::string::npos) << log;
}

TEST(ScreenCapturing, NoScreenGivesNoCapturer) {
  test::ScratchDir dir;
  const std::string logPath = dir.File("capture.log");
  InitLogAt(logPath, "TorvixPlatformTestLog2", log_tag::kSession);
  // Index 7 lies beyond the single screen, so GDI cannot start either and the factory must return
  // null.
  EXPECT_EQ(CreateScreenCapturer(7), nullptr);
  CloseLog();
  const std::string log = test::ReadFileBytes(logPath);
  EXPECT_NE(log.find("Critical"), std::string::npos) << log;
  EXPECT_NE(log.find("Could not fallback to GDI screen capture"), std::string::npos) << log;
}

}  // namespace
}  // namespace torvix

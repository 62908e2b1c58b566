// Direct2D text on a top-level window of this process (Direct2D output of child windows does
// not reach the screen under Wine here).
#include <gtest/gtest.h>

#include <string>

#include "tests/platform/TestWindow.h"
#include "tests/ui/display/ScreenPixels.h"
#include "tests/ui/win/ToolkitSetup.h"
#include "ui/win/D2DTextRenderer.h"
#include "ui/win/Dpi.h"
#include "ui/win/Window.h"

namespace torvix {
namespace {

// Checks where Direct2D text lands by drawing it into a topmost popup, capturing that part of the
// screen and measuring the ink. The window paints itself on WM_PAINT and records in `initialised`
// and `paints` what the test waits for and asserts. For each case the test creates a window, pumps
// messages until a frame was drawn, takes the shot and destroys the window. Ink is whatever
// differs from the clear colour, so painting and measuring have to agree on that colour.
class TextWindow : public IWindow {
 public:
  TextWindow(std::string text, bool centred) : text_(std::move(text)), centred_(centred) {}
  bool Create(HWND) override {
    return ::CreateWindowExW(WS_EX_TOPMOST, kWindowClassName, L"", WS_POPUP | WS_VISIBLE, 40, 40, 300, 120, nullptr, nullptr,
                             ToolkitInstance(), this) != nullptr;
  }
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_ERASEBKGND) return 1;
    if (message == WM_PAINT) {
      // Binding waits for the first WM_PAINT, which supplies the window handle. `bound_` is set
      // even when Init fails, so there is no second attempt and the test sees `initialised` as
      // false.
      if (!bound_) initialised = renderer_.Init(window), bound_ = true;
      if (ID2D1HwndRenderTarget* target = renderer_.Target()) {
        target->BeginDraw();
        target->Clear(D2D1::ColorF(0x203050));
        if (centred_) renderer_.DrawCenteredText(text_);
        else renderer_.DrawTextAt(0, text_);
        target->EndDraw();
        ++paints;
      }
      ::ValidateRect(window, nullptr);
      return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
  }
  bool initialised = false;
  int paints = 0;

 private:
  D2DTextRenderer renderer_;
  bool bound_ = false;
  std::string text_;
  bool centred_;
};

// The white text's pixels in the window's client area (screen rectangle).
PixelRect TextBoxOf(const test::ScreenShot& shot, const PixelRect& client) {
  // The reference colour is the 0x203050 that WindowProc clears to, split into its bytes; change
  // both together.
  return test::DifferingBox(shot, client, test::Rgb{0x20, 0x30, 0x50}, 60);
}

TEST(Direct2DText, CentredTextIsCentredAndALineStartsAtTheLeftEdge) {
  ASSERT_TRUE(test::PrepareToolkit());
  const struct {
    const char* text;
    bool centred;
  } cases[] = {{"Verbindung wird aufgebaut ...", true}, {"Empfange", true}, {"Latency: 12 ms", false},
               {"Remote Session Process Time: 123456", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TextWindow window(c.text, c.centred);
    ASSERT_TRUE(window.Create(nullptr));
    test::TestWindow::Pump(2000, [&] { return window.paints > 0; });
    ASSERT_TRUE(window.initialised);
    test::TestWindow::Pump(200);
    RECT client{};
    ::GetClientRect(window.hwnd, &client);
    POINT origin{0, 0};
    ::ClientToScreen(window.hwnd, &origin);
    // The client rectangle starts at 0, 0, so right and bottom are its size. A popup without
    // borders at 40, 40 of 300 by 120 gives 40, 40, 340, 160.
    const PixelRect area{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
    const test::ScreenShot shot = test::ScreenShot::Take(area);
    shot.Keep(c.centred ? "direct2d-centred" : "direct2d-line", GetWindowDpi(window.hwnd));
    const PixelRect box = TextBoxOf(shot, area);
    ASSERT_GT(box.Width(), 10) << "no text drawn";
    if (c.centred) {
      // The box is in screen coordinates, hence the subtraction. For a client 300 wide the middle
      // may lie from 148 to 152.
      const int middle = (box.left + box.right) / 2 - area.left;
      EXPECT_NEAR(middle, client.right / 2, 2);
      const int height = (box.top + box.bottom) / 2 - area.top;
      EXPECT_NEAR(height, client.bottom / 2, 4) << "the measured line box is centred, the ink a little lower";
    } else {
      EXPECT_LE(box.left - area.left, 2);
      EXPECT_LE(box.top - area.top, 6);
    }
    ::DestroyWindow(window.hwnd);
  }
}

}  // namespace
}  // namespace torvix

// The in-window dialogs of the gallery: their buttons, a typed answer, and that the dialog is
// gone after its result callback ran.
#include <gtest/gtest.h>

#include "tests/ui/display/GalleryProcess.h"
#include "tests/ui/display/InputDriver.h"
#include "tests/ui/display/ScreenPixels.h"
#include "tests/ui/win/ToolkitSetup.h"
#include "ui/Units.h"

namespace torvix {
namespace {

// Opens dialogs in a separately running gallery process, answers them with injected clicks and
// keys, and judges the outcome by the lines the gallery prints. Each test notes the line count
// before the click that closes a dialog, so that the result is looked for only in later lines. A
// fresh report then tells whether the dialog is still among the controls.
class GalleryDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::PrepareToolkit());
    ASSERT_TRUE(gallery_.Started()) << "the control gallery did not start";
    dpi_ = gallery_.Dpi();
  }
  void ClickOn(const std::string& name) {
    const PixelRect r = gallery_.ScreenRect(name);
    test::ClickAt(r.left + r.Width() / 2, r.top + r.Height() / 2);
  }
  // The result line, and whether the dialog is gone from the control lines after it.
  std::string ResultAfter(size_t from) {
    const std::string result = gallery_.WaitForLine("result ", from);
    EXPECT_TRUE(gallery_.Command("report"));
    return result;
  }
  bool DialogShown() {
    // Taken before the report, so that dialog lines printed while it was still open do not count.
    const size_t from = gallery_.LineCount();
    EXPECT_TRUE(gallery_.Command("report"));
    return !gallery_.LinesFrom(from, "control dialog ").empty();
  }

  test::GalleryProcess gallery_;
  uint32_t dpi_ = 0;
};

TEST_F(GalleryDialog, ErrorDialogOkGivesZero) {
  ASSERT_TRUE(gallery_.Command("open error"));
  const PixelRect dialog = gallery_.ScreenRect("dialog");
  EXPECT_EQ(dialog.Width(), UnitsToPixels(465, dpi_));
  EXPECT_EQ(dialog.Height(), UnitsToPixels(180, dpi_));
  const PixelRect client = gallery_.ScreenRect("gallery");
  // The two halves are rounded down separately, which can differ by a pixel from halving the
  // difference: 800 and 465 give 400 - 232 = 168, not 167.
  EXPECT_EQ(dialog.left - client.left, client.Width() / 2 - dialog.Width() / 2) << "centred";
  EXPECT_EQ(dialog.top - client.top, client.Height() / 2 - dialog.Height() / 2) << "centred";
  test::ScreenShot::Take(client).Keep("dialog-error", dpi_);
  const size_t from = gallery_.LineCount();
  ClickOn("dialog-ok");
  // The error dialog has no typed text, so the line ends in the space after the 0.
  EXPECT_EQ(ResultAfter(from), "result error 0 ");
  EXPECT_FALSE(DialogShown());
}

TEST_F(GalleryDialog, TypedTextAndOkGiveOneAndTheText) {
  ASSERT_TRUE(gallery_.Command("open input"));
  test::TypeText(L"Ordner \u00FC");
  // The answer comes after the typed keys have been handled, so the shot shows the text.
  ASSERT_TRUE(gallery_.Command("report"));
  test::ScreenShot::Take(gallery_.ScreenRect("gallery")).Keep("dialog-input", dpi_);
  const size_t from = gallery_.LineCount();
  ClickOn("dialog-ok");
  // The typed U+00FC comes back as its two UTF-8 bytes C3 BC.
  EXPECT_EQ(ResultAfter(from), "result input 1 Ordner \xC3\xBC");
  EXPECT_FALSE(DialogShown());
}

TEST_F(GalleryDialog, CancelGivesZero) {
  ASSERT_TRUE(gallery_.Command("open input"));
  test::TypeText(L"weg");
  const size_t from = gallery_.LineCount();
  ClickOn("dialog-cancel");
  // Cancel shows in the 0 alone; the typed text is still reported.
  EXPECT_EQ(ResultAfter(from), "result input 0 weg");
  EXPECT_FALSE(DialogShown());
  // A second dialog after the first is gone.
  ASSERT_TRUE(gallery_.Command("open error"));
  // A new mark keeps the first dialog's result line out of the search.
  const size_t again = gallery_.LineCount();
  ClickOn("dialog-ok");
  EXPECT_EQ(ResultAfter(again), "result error 0 ");
}

}  // namespace
}  // namespace torvix

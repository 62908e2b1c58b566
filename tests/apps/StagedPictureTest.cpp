// The picture handed from a viewer's decoding thread to its render thread: only the changed
// parts are copied and uploaded, clipped to the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "apps/StagedPicture.h"

namespace torvix {
namespace {

// Runs one Upload and returns the rectangles it offered. The list is copied inside the callback
// because the view only points to it. If the callback isn't run, the result stays empty, so an
// empty result means nothing was due. Calling it also uses up what was due, which several tests
// rely on.
std::vector<PixelRect> DueOf(StagedPicture& staged, std::vector<uint32_t>* copy = nullptr) {
  std::vector<PixelRect> due;
  staged.Upload([&](const StagedPicture::View& v) {
    due = *v.due;
    // The pixels are read as width times height values with no gap between rows.
    if (copy != nullptr) copy->assign(v.pixels, v.pixels + size_t(v.width) * size_t(v.height));
  });
  return due;
}

TEST(ViewerStagedPicture, ANewStreamIsBlackAndWhollyDue) {
  StagedPicture staged;
  ASSERT_TRUE(staged.Reset(4, 3));
  std::vector<uint32_t> copy;
  EXPECT_EQ(DueOf(staged, &copy), (std::vector<PixelRect>{{0, 0, 4, 3}}));
  EXPECT_EQ(copy, std::vector<uint32_t>(12, 0xFF000000u));
  EXPECT_TRUE(DueOf(staged).empty());  // nothing new since
}

TEST(ViewerStagedPicture, OnlyChangedRectanglesAreCopiedAndClipped) {
  StagedPicture staged;
  ASSERT_TRUE(staged.Reset(4, 3));
  // Uses up the whole-picture rectangle that Reset leaves due; otherwise it would hide which parts
  // the Store below adds.
  DueOf(staged);
  std::vector<uint32_t> frame(12);
  // Gives each pixel its own value, 1 to 12 in the low bits, so that a pixel copied from or to the
  // wrong place shows up.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = 0xFF000000u | uint32_t(i + 1);
  // Right and bottom are exclusive. In the 4x3 picture {3, 2, 100, 100} is cut to {3, 2, 4, 3},
  // the single corner pixel, and the rectangle ending at 0, 0 covers nothing and drops out.
  staged.Store(frame.data(), 4, 3,
               {{ChangeKind::kNewTile, 1, 1, 3, 2}, {ChangeKind::kMovedBlock, 3, 2, 100, 100},
                {ChangeKind::kCachedTile, -5, -5, 0, 0}});
  std::vector<uint32_t> copy;
  EXPECT_EQ(DueOf(staged, &copy), (std::vector<PixelRect>{{1, 1, 3, 2}, {3, 2, 4, 3}}));
  std::vector<uint32_t> expected(12, 0xFF000000u);
  // The index is y * 4 + x: row 1, columns 1 and 2 give 5 and 6, and the corner (3, 2) gives 11.
  expected[5] = frame[5];
  expected[6] = frame[6];
  expected[11] = frame[11];
  EXPECT_EQ(copy, expected);
}

TEST(ViewerStagedPicture, AnEmptyChangeListCopiesTheWholePicture) {
  StagedPicture staged;
  ASSERT_TRUE(staged.Reset(2, 2));
  const std::vector<uint32_t> frame = {1, 2, 3, 4};
  staged.Store(frame.data(), 2, 2, {});
  std::vector<uint32_t> copy;
  EXPECT_EQ(DueOf(staged, &copy), (std::vector<PixelRect>{{0, 0, 2, 2}}));
  EXPECT_EQ(copy, frame);
}

TEST(ViewerStagedPicture, ManyRectanglesMergeIntoTheirBox) {
  StagedPicture staged;
  ASSERT_TRUE(staged.Reset(200, 2));
  DueOf(staged);
  std::vector<uint32_t> frame(400, 7);
  std::vector<ChangedRect> changed;
  // One pixel wide with a gap of one pixel, so no two touch. The last is 198 to 199, which is why
  // the common box ends at 199 and not at the picture's 200.
  for (int32_t x = 0; x < 100; ++x) changed.push_back({ChangeKind::kNewTile, 2 * x, 0, 2 * x + 1, 1});
  staged.Store(frame.data(), 200, 2, changed);
  const std::vector<PixelRect> due = DueOf(staged);
  EXPECT_LE(due.size(), StagedPicture::kMaxPendingRects);
  PixelRect box = due.at(0);
  for (const PixelRect& r : due) {
    box = {std::min(box.left, r.left), std::min(box.top, r.top), std::max(box.right, r.right), std::max(box.bottom, r.bottom)};
  }
  EXPECT_EQ(box, (PixelRect{0, 0, 199, 1}));
  // The 65th rectangle (x = 64) spans 128 to 129, so the merged box ends at 129; the later ones
  // stay separate entries.
  EXPECT_EQ(due[0], (PixelRect{0, 0, 129, 1}));  // the first 65 merged
}

TEST(ViewerStagedPicture, AFrameOfAnotherSizeOrAnUnusableStreamIsIgnored) {
  StagedPicture staged;
  ASSERT_TRUE(staged.Reset(2, 2));
  DueOf(staged);
  const std::vector<uint32_t> frame(16, 9);
  // The frame has all 16 pixels of a 4x4 picture, so only the mismatch with the 2x2 stream can
  // make Store ignore it.
  staged.Store(frame.data(), 4, 4, {});
  EXPECT_TRUE(DueOf(staged).empty());
  EXPECT_FALSE(staged.Reset(0, 10));
  EXPECT_FALSE(staged.Reset(8193, 10));
  // A failed Reset also drops the 2x2 picture that was there before; it doesn't fall back to it.
  EXPECT_FALSE(staged.HasPicture());
  staged.Store(frame.data(), 0, 10, {});
  EXPECT_FALSE(staged.UploadWhole([](const StagedPicture::View&) { ADD_FAILURE(); }));
}

TEST(ViewerStagedPicture, UploadWholeHandsEverythingAgain) {
  StagedPicture staged;
  ASSERT_TRUE(staged.Reset(3, 1));
  DueOf(staged);
  uint64_t generation = 0;
  EXPECT_TRUE(staged.UploadWhole([&](const StagedPicture::View& v) {
    EXPECT_EQ(*v.due, (std::vector<PixelRect>{{0, 0, 3, 1}}));
    generation = v.sizeGeneration;
  }));
  ASSERT_TRUE(staged.Reset(3, 1));
  // Even a Reset to the same 3x1 size changes the generation, so comparing width and height alone
  // would miss a new stream.
  staged.Upload([&](const StagedPicture::View& v) { EXPECT_NE(v.sizeGeneration, generation); });
}

}  // namespace
}  // namespace torvix

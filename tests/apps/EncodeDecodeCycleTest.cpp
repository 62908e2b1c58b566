// The developer tool's codec loop on scripted screens: what it hands to its window must be
// what a viewer of a host session shows, frame by frame and byte by byte.
#include <gtest/gtest.h>

#include <xxhash.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "apps/EncodeDecodeCycle.h"
#include "tests/apps/EncodeDecodeFakes.h"

namespace torvix {
namespace {

using test::RecordingFrames;
using test::ScriptedCapturer;
using test::ScriptedMouse;
using test::ScriptedPicture;
using test::ScriptedWindowIntegrator;

// Runs the cycle on a scripted series of captures and compares what it hands to its listener with
// a plain encoder and decoder fed the same pictures. Script builds the steps, Reference codes them
// directly, and Rig plays them to the cycle through the fakes. Both sides start their random
// source from kSeed, because the coded bytes are compared for equality. Smaller tests pin down the
// motion hint, the tracking flag sent to the window integrator and the reasons for which Create
// refuses a screen.
constexpr int kWidth = 200, kHeight = 136;  // a clipped last tile column and row
constexpr uint32_t kSeed = 11;
constexpr uint64_t kWindow = 0x5A5A;
constexpr int32_t kCursorX = 100, kCursorY = 60;
constexpr uint32_t kBackground = 0xFF3A6EA5;

ScriptedPicture Plain(int w = kWidth, int h = kHeight) { return ScriptedPicture{w, h, std::vector<uint32_t>(size_t(w) * h, kBackground)}; }

// Noise keeps every tile distinct (no accidental moves) and detailed (motion candidates).
void Noise(ScriptedPicture& p, int x0, int y0, int x1, int y1, uint32_t seed) {
  // The generator starts anew from the seed and fills row by row, so the same seed and rectangle
  // size give the same pixels wherever the rectangle lies. Script relies on this to draw a moved
  // copy of a block. The rectangle is not clipped: it must lie within the picture.
  std::mt19937 random(seed);
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) p.pixels[size_t(y) * p.width + x] = 0xFF000000u | (random() & 0xFFFFFF);
  }
}

using Tile = std::vector<uint32_t>;  // 16 x 16 pixels

// The position counts whole tiles, not pixels. The tile must fit completely: at column 12 its rows
// would cover x 192 to 207 of a picture 200 wide and spill into the start of the next row.
void PutTile(ScriptedPicture& p, const Tile& tile, int col, int row) {
  for (int y = 0; y < 16; ++y) std::copy_n(tile.begin() + y * 16, 16, p.pixels.begin() + size_t(row * 16 + y) * p.width + col * 16);
}

// Two different noise tiles whose hashes fall into the same slot of the tile cache.
std::pair<Tile, Tile> TilesSharingASlot() {
  // Holds the first tile met for each slot. The loop ends at the first later tile that lands in an
  // occupied slot with another hash, and the fixed seed below gives the same pair in each run.
  std::map<uint32_t, Tile> bySlot;
  std::mt19937 random(77);
  for (;;) {
    Tile t(256);
    for (uint32_t& px : t) px = 0xFF000000u | (random() & 0xFFFFFF);
    const uint32_t hash = XXH32(t.data(), t.size() * 4, 0);
    // When the slot is taken, emplace leaves the stored tile alone and returns an iterator to it,
    // so the earlier tile is still there to be paired with the new one.
    auto [it, inserted] = bySlot.emplace(TileCacheIndex::SlotOf(hash), t);
    // Equal hashes would share a slot as well, but then the hash could not tell the two tiles
    // apart. The test needs a shared slot with different hashes.
    if (!inserted && XXH32(it->second.data(), 1024, 0) != hash) return {it->second, t};
  }
}

// One capture of the script. An empty picture stands for a capture that yields nothing. The hint
// goes to the reference encoder alone; the cycle has to work out the same value from the window
// and the button.
struct Step {
  const char* what;
  std::optional<ScriptedPicture> picture;
  ForegroundWindowRecord window;     // where the foreground window is at this capture
  bool buttonHeld = false;
  std::optional<SearchOffset> hint;  // what a host would predict for it
};

ForegroundWindowRecord At(int32_t left, int32_t top) {
  ForegroundWindowRecord r;
  r.window = kWindow;
  r.left = left;
  r.top = top;
  return r;
}

constexpr int kMoveX = 37, kMoveY = 46;  // beyond the ring search: only the hint finds it

// The order matters: steps build on the picture and the tile cache left by earlier ones. The first
// ten entries fill round one and the last four begin round two, where the capturer yields nothing
// once the script has ended.
std::vector<Step> Script(const Tile& sharedA, const Tile& sharedB) {
  ScriptedPicture a = Plain();
  Noise(a, 10, 10, 90, 90, 1);
  Noise(a, 150, 20, 190, 60, 2);
  ScriptedPicture moved = Plain();
  // The same seed and the same 80 x 80 size as in the first picture reproduce its block at (47,
  // 56). It ends at y = 136, exactly the picture's height, so a larger kMoveY would write outside
  // the pixels.
  Noise(moved, 10 + kMoveX, 10 + kMoveY, 90 + kMoveX, 90 + kMoveY, 1);
  Noise(moved, 150, 20, 190, 60, 2);
  ScriptedPicture other = Plain();
  Noise(other, 0, 0, kWidth, 64, 3);
  // Each shared tile in the middle of a changed block of 3 x 3 tiles: only tiles inside the
  // changed area go into the tile cache.
  ScriptedPicture withA = a, withB = a;
  // Different seeds for the two surroundings make the whole 3 x 3 block change from one picture to
  // the other, which keeps the middle tile inside the changed area.
  Noise(withA, 5 * 16, 4 * 16, 8 * 16, 7 * 16, 20);
  Noise(withB, 5 * 16, 4 * 16, 8 * 16, 7 * 16, 21);
  PutTile(withA, sharedA, 6, 5);
  PutTile(withB, sharedB, 6, 5);
  ScriptedPicture wrongSize = Plain(kWidth - 40, kHeight);
  Noise(wrongSize, 0, 0, kWidth - 40, kHeight, 4);
  ScriptedPicture large = Plain();
  Noise(large, 0, 0, kWidth, kHeight, 5);

  // A hint points from the new place back to the old one: previous (10, 10) minus current (47, 56)
  // gives (-37, -46).
  const SearchOffset drag{-kMoveX, -kMoveY};
  // The window stays here for the remaining steps. That keeps their hint empty, even for the first
  // repeat, which is still tracked because the button was held one capture earlier.
  const ForegroundWindowRecord there = At(10 + kMoveX, 10 + kMoveY);
  return {
      {"noise", a, At(10, 10), false, {}},
      // The window is being dragged with the button held.
      {"moved block", moved, there, true, drag},
      {"repeat 1", moved, there, false, {}},
      {"repeat 2", moved, there, false, {}},
      {"repeat 3", moved, there, false, {}},
      {"other content", other, there, false, {}},
      {"noise again", a, there, false, {}},
      {"shared slot, first tile", withA, there, false, {}},
      {"shared slot, second tile", withB, there, false, {}},
      {"nothing captured", std::nullopt, there, false, {}},
      // The second round.
      {"shared slot, first tile again", withA, there, false, {}},
      {"shared slot, second tile again", withB, there, false, {}},
      {"another size", wrongSize, there, false, {}},
      {"three pieces", large, there, false, {}},
  };
}

// A host's encoder, index and decoder for the same steps: Commit and CopyCurrentToPrevious
// after a produced frame, RollBack after none.
struct ReferenceFrame {
  // Index into the steps. It is stored because steps without a frame leave no entry, so positions
  // in the two lists drift apart.
  size_t step;
  std::vector<uint8_t> coded;
  std::vector<uint32_t> picture;
  std::vector<ChangedRect> changed;
};

// Codes the steps one after the other with a single encoder and decoder, as each frame depends on
// those before it. The index and the random source are declared before the encoder, and the pool
// before the decoder, so they are destroyed after the objects that were given them.
std::vector<ReferenceFrame> Reference(const std::vector<Step>& steps) {
  TileCacheIndex index;
  SimpleRandom random(kSeed);
  const ScreenInfo screen{0, 0, 0, kWidth, kHeight};
  auto encoder = VideoEncoder::Create(screen, kWidth * 4, index, EncodeDecodeCycle::StreamParams(),
                                      VideoEncoder::Options{1, &random});
  BlockPool pool;
  VideoDecoder decoder(screen, EncodeDecodeCycle::StreamParams(), pool);
  std::vector<ReferenceFrame> out;
  // An EXPECT does not stop the function, so the return below keeps a null encoder from being
  // used.
  EXPECT_TRUE(encoder && decoder.IsUsable());
  if (!encoder) return out;
  for (size_t i = 0; i < steps.size(); ++i) {
    // Nothing was captured, so neither the encoder nor the index is touched.
    if (!steps[i].picture) continue;
    const ScriptedPicture& p = *steps[i].picture;
    uint32_t ms = 0;
    // The picture is passed with its own size and row pitch, not those of the screen. The step
    // with another size is thus offered to the encoder as it is.
    EncodeResult r = encoder->EncodeFrame(FrameView{p.pixels.data(), p.width, p.height, p.width * 4},
                                          PixelRect{0, 0, p.width, p.height}, steps[i].hint, kCursorX, kCursorY, ms);
    // Without a frame the decoder learns nothing. The index is therefore rolled back and the
    // previous picture left alone, so that the next frame is coded against what the decoder really
    // has.
    if (r.status != EncodeStatus::kFrame) {
      index.RollBack();
      continue;
    }
    encoder->CopyCurrentToPrevious();
    index.Commit();
    decoder.AppendInput(r.frame->bytes.data(), r.frame->bytes.size());
    EXPECT_TRUE(decoder.DecodeFrame()) << steps[i].what;
    // The picture is copied, so that each entry keeps its own state while the decoder goes on to
    // the next step.
    out.push_back({i, r.frame->bytes, std::vector<uint32_t>(decoder.Picture(), decoder.Picture() + kWidth * kHeight),
                   decoder.ChangedRects()});
  }
  return out;
}

// Owns the fakes and the random source for one cycle. The cycle gets pointers to these members, so
// a Rig has to be declared before the cycle it makes and outlive it. The mouse script must hold at
// least one state, because ScriptedMouse repeats its last one; the window script may be empty.
struct Rig {
  explicit Rig(std::vector<std::optional<ScriptedPicture>> pictures, std::vector<ForegroundWindowRecord> windows = {},
               std::vector<MouseState> mice = {MouseState{}})
      : capturer(std::move(pictures)), window(std::move(windows)), mouse(std::move(mice)) {}

  std::unique_ptr<EncodeDecodeCycle> Make(const ScreenInfo& screen, EncodeDecodeCycle::Refusal& refusal) {
    return EncodeDecodeCycle::Create(screen, EncodeDecodeCycle::Parts{&capturer, &window, &mouse, &frames},
                                     EncodeDecodeCycle::Options{2, &random}, refusal);
  }

  ScriptedCapturer capturer;
  ScriptedWindowIntegrator window;
  ScriptedMouse mouse;
  RecordingFrames frames;
  SimpleRandom random{kSeed};
};

MouseState Pointer(int32_t x, int32_t y, bool left = false, bool right = false, bool middle = false) {
  MouseState m;
  m.x = x, m.y = y, m.left = left, m.right = right, m.middle = middle;
  return m;
}

TEST(EncodeDecodeCycle, ShowsWhatAViewerOfTheSameFramesShows) {
  InitSearchOffsets();
  const auto [sharedA, sharedB] = TilesSharingASlot();
  const std::vector<Step> steps = Script(sharedA, sharedB);
  const std::vector<ReferenceFrame> reference = Reference(steps);

  std::vector<std::optional<ScriptedPicture>> pictures;
  std::vector<ForegroundWindowRecord> windows;
  std::vector<MouseState> mice;
  // Each fake counts its own calls, so entry i of the three scripts belongs to step i as long as
  // the cycle reads each of them once per capture.
  for (const Step& s : steps) {
    pictures.push_back(s.picture);
    windows.push_back(s.window);
    mice.push_back(Pointer(kCursorX, kCursorY, s.buttonHeld));
  }
  Rig rig(pictures, windows, mice);
  // Starts as a refusal, so that the check below also shows that Create writes kNone on success.
  EncodeDecodeCycle::Refusal refusal = EncodeDecodeCycle::Refusal::kEncoderRefused;
  auto cycle = rig.Make(ScreenInfo{0, 0, 0, kWidth, kHeight}, refusal);
  ASSERT_TRUE(cycle);
  EXPECT_EQ(refusal, EncodeDecodeCycle::Refusal::kNone);

  cycle->RunRound();
  EXPECT_EQ(rig.capturer.Captures(), size_t(EncodeDecodeCycle::kCapturesPerRound));
  cycle->RunRound();
  EXPECT_EQ(rig.capturer.Captures(), size_t(2 * EncodeDecodeCycle::kCapturesPerRound));

  // Only produced frames reach the window: not the repeats, not the picture of another size.
  const std::vector<RecordingFrames::Frame>& got = rig.frames.frames;
  // Must stop the test on a mismatch, since the loop uses one index for both lists. Of the 14
  // steps at most nine can remain: three repeats, one empty capture and one wrong size drop out.
  ASSERT_EQ(got.size(), reference.size());
  // One entry per ChangeKind value, indexed by the value itself. A further kind would need a
  // larger array.
  bool kinds[3] = {};
  for (size_t i = 0; i < got.size(); ++i) {
    const std::string what = steps[reference[i].step].what;
    SCOPED_TRACE(what);
    EXPECT_EQ(what.find("repeat"), std::string::npos);
    EXPECT_NE(what, "another size");
    EXPECT_EQ(got[i].coded, reference[i].coded);
    // Fatal, because the tile comparison further down cuts its pixels out with a row length of
    // kWidth.
    ASSERT_EQ(got[i].width, kWidth);
    ASSERT_EQ(got[i].height, kHeight);
    EXPECT_TRUE(got[i].picture == reference[i].picture);
    EXPECT_EQ(got[i].changed, reference[i].changed);
    for (const ChangedRect& r : got[i].changed) kinds[size_t(r.kind)] = true;
  }
  EXPECT_TRUE(kinds[0] && kinds[1] && kinds[2]) << "new " << kinds[0] << " moved " << kinds[1] << " cached " << kinds[2];

  // The premises of the script: the drag is found only with the hint, the last frame needs
  // three pieces.
  {
    // A fresh index, random source and encoder repeat the first two steps exactly as Reference
    // did, except that no hint is given. A difference in moved tiles can then come from the hint
    // alone.
    TileCacheIndex index;
    SimpleRandom random(kSeed);
    auto encoder = VideoEncoder::Create(ScreenInfo{0, 0, 0, kWidth, kHeight}, kWidth * 4, index,
                                        EncodeDecodeCycle::StreamParams(), VideoEncoder::Options{1, &random});
    for (size_t i = 0; i < 2; ++i) {
      const ScriptedPicture& p = *steps[i].picture;
      uint32_t ms = 0;
      EncodeResult r = encoder->EncodeFrame(FrameView{p.pixels.data(), kWidth, kHeight, kWidth * 4},
                                            PixelRect{0, 0, kWidth, kHeight}, std::nullopt, kCursorX, kCursorY, ms);
      ASSERT_EQ(r.status, EncodeStatus::kFrame);
      encoder->CopyCurrentToPrevious();
      index.Commit();
      if (i == 1) {
        EXPECT_EQ(encoder->LastTileCounts().movedTiles, 0u) << "the move is found without the hint";
      }
    }
    // Makes sure entry 1 really is the drag step before its changed rectangles are searched for a
    // moved block.
    ASSERT_EQ(steps[reference[1].step].what, std::string("moved block"));
    bool moved = false;
    for (const ChangedRect& r : reference[1].changed) moved = moved || r.kind == ChangeKind::kMovedBlock;
    EXPECT_TRUE(moved);
  }
  ASSERT_EQ(steps[reference.back().step].what, std::string("three pieces"));
  const size_t size = reference.back().coded.size();
  // Division rounded up: any size from two full pieces plus one byte to three full pieces gives 3.
  EXPECT_EQ((size + EncodeDecodeCycle::kPieceBytes - 1) / EncodeDecodeCycle::kPieceBytes, 3u) << size;

  // The tile shown again after its slot was taken by the other one is the tile itself, not
  // the one that took its slot.
  auto tileOf = [](const std::vector<uint32_t>& picture) {
    // Cuts out the tile at column 6, row 5, where Script put the shared tiles: x 96 to 111, y 80
    // to 95.
    Tile t;
    for (int y = 0; y < 16; ++y) {
      t.insert(t.end(), picture.begin() + (5 * 16 + y) * kWidth + 6 * 16, picture.begin() + (5 * 16 + y) * kWidth + 7 * 16);
    }
    return t;
  };
  // Keyed by the step's name, so names have to be unique in the script or a later picture would
  // replace an earlier one.
  std::map<std::string, Tile> shown;
  for (size_t i = 0; i < got.size(); ++i) shown[steps[reference[i].step].what] = tileOf(got[i].picture);
  // Comes before the comparisons because operator[] would add an empty tile for a missing name.
  ASSERT_EQ(shown.count("shared slot, first tile again"), 1u);
  EXPECT_TRUE(shown["shared slot, first tile again"] == shown["shared slot, first tile"]);
  EXPECT_TRUE(shown["shared slot, second tile again"] == shown["shared slot, second tile"]);
  // Without this difference the two equalities above would prove nothing about the slot.
  EXPECT_FALSE(shown["shared slot, first tile"] == shown["shared slot, second tile"]);
}

// If either capture is flagged and the window is the same, the hint is the previous window
// position minus the current one. Otherwise a button held in the current capture makes the
// pointer's movement count in the same way. No movement gives no hint, and a tracked window that
// stood still wins over a moving pointer.
TEST(EncodeDecodeCycle, MotionHintFromTheWindowOrThePointer) {
  const auto window = [](uint64_t id, bool flagged, int32_t left, int32_t top) {
    ForegroundWindowRecord r;
    r.flag = flagged ? 1 : 0, r.window = id, r.left = left, r.top = top;
    return r;
  };
  // In the first case the window goes from (100, 50) to (130, 40), which gives (-30, 10). With
  // another window and the left button, the pointer's way from (10, 10) to (25, 4) gives (-15, 6).
  const struct {
    const char* what;
    CaptureInput previous, current;
    std::optional<SearchOffset> hint;
  } cases[] = {
      {"tracked, same window", {window(1, false, 100, 50), Pointer(10, 10, true)},
       {window(1, true, 130, 40), Pointer(40, 0, true)}, SearchOffset{-30, 10}},
      {"tracked in the previous capture only", {window(1, true, 100, 50), Pointer(10, 10)},
       {window(1, false, 90, 50), Pointer(10, 10)}, SearchOffset{10, 0}},
      {"tracked, another window, left button", {window(1, true, 100, 50), Pointer(10, 10)},
       {window(2, true, 300, 300), Pointer(25, 4, true)}, SearchOffset{-15, 6}},
      {"tracked, another window, middle button", {window(1, true, 100, 50), Pointer(10, 10)},
       {window(2, true, 300, 300), Pointer(5, 10, false, false, true)}, SearchOffset{5, 0}},
      {"tracked, another window, no button", {window(1, true, 100, 50), Pointer(10, 10)},
       {window(2, true, 300, 300), Pointer(25, 4)}, std::nullopt},
      {"not tracked, right button", {window(1, false, 100, 50), Pointer(10, 10)},
       {window(1, false, 120, 50), Pointer(12, 13, false, true)}, SearchOffset{-2, -3}},
      {"not tracked, no button", {window(1, false, 100, 50), Pointer(10, 10)},
       {window(1, false, 120, 50), Pointer(12, 13)}, std::nullopt},
      {"tracked, same window, not moved", {window(1, true, 100, 50), Pointer(10, 10, true)},
       {window(1, true, 100, 50), Pointer(30, 10, true)}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MotionHint(c.previous, c.current), c.hint) << c.what;
  }
}

TEST(EncodeDecodeCycle, TrackingFlagCoversTheCaptureAfterTheRelease) {
  InitSearchOffsets();
  ScriptedPicture p = Plain();
  std::vector<std::optional<ScriptedPicture>> pictures;
  for (int i = 0; i < EncodeDecodeCycle::kCapturesPerRound; ++i) {
    Noise(p, 0, 0, 32, 32, 100 + i);  // a frame every capture
    pictures.push_back(p);
  }
  // One state per capture. Buttons are down in captures 1, 2, 5 and 8, a different button in each
  // of the three groups. With the capture after each release the flag is set in 1 to 3, 5 to 6 and
  // 8 to 9.
  const std::vector<MouseState> mice = {Pointer(0, 0),       Pointer(0, 0, true), Pointer(5, 0, true), Pointer(5, 0),
                                        Pointer(5, 0),       Pointer(5, 0, false, true), Pointer(5, 0),
                                        Pointer(5, 0),       Pointer(5, 0, false, false, true), Pointer(5, 0)};
  Rig rig(pictures, {}, mice);
  EncodeDecodeCycle::Refusal refusal;
  auto cycle = rig.Make(ScreenInfo{0, 0, 0, kWidth, kHeight}, refusal);
  ASSERT_TRUE(cycle);
  cycle->RunRound();
  EXPECT_EQ(rig.window.flags, (std::vector<uint8_t>{0, 1, 1, 1, 0, 1, 1, 0, 1, 1}));
  EXPECT_EQ(rig.frames.frames.size(), size_t(EncodeDecodeCycle::kCapturesPerRound));
}

TEST(EncodeDecodeCycle, RefusesScreensTheCodecCannotShow) {
  const struct {
    const char* what;
    ScreenInfo screen;
    // Before any capture the fake reports the pitch of its first picture, so this width times 4 is
    // what Create sees. For kWidth - 1 that is 796 bytes where a row needs 800.
    int32_t pitchWidth;  // the capturer's picture width, which sets its row pitch
    EncodeDecodeCycle::Refusal refusal;
  } cases[] = {
      {"usable", {0, 0, 0, kWidth, kHeight}, kWidth, EncodeDecodeCycle::Refusal::kNone},
      {"no screen", {0, 0, 0, 0, 0}, kWidth, EncodeDecodeCycle::Refusal::kEncoderRefused},
      {"row pitch shorter than a row", {0, 0, 0, kWidth, kHeight}, kWidth - 1, EncodeDecodeCycle::Refusal::kEncoderRefused},
      {"too wide for the decoder", {0, 0, 0, 9000, 16}, 9000, EncodeDecodeCycle::Refusal::kDecoderUnusable},
  };
  for (const auto& c : cases) {
    // One row of pixels is enough: the pitch depends on the width alone, and no round is run here.
    Rig rig({Plain(c.pitchWidth, 1)});
    EncodeDecodeCycle::Refusal refusal = EncodeDecodeCycle::Refusal::kNone;
    auto cycle = rig.Make(c.screen, refusal);
    EXPECT_EQ(refusal, c.refusal) << c.what;
    EXPECT_EQ(cycle != nullptr, c.refusal == EncodeDecodeCycle::Refusal::kNone) << c.what;
  }
}

}  // namespace
}  // namespace torvix

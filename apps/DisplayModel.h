// The arithmetic and bookkeeping of the on-screen session display, kept free of windows so
// that it can be checked on its own: what a session status record asks of the display, the
// tab titles, the QR code's place in its box, the partner picture as it arrives in chunks,
// which tab follows a removed one, the session bar's slide, where the display window goes
// beside the bar, and the pixels of a capture frame.
//
// Pure functions and small value classes; the display's UI thread is their only user.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ChannelRecords.h"
#include "ui/LayoutRule.h"

namespace torvix {

// ---- session status records ----

enum class StatusAction : uint8_t {
  kIgnore,   // a state the display does not know
  kRemove,   // the session ended, or this machine is its viewer side
  kRequest,  // waiting for the user's decision
  kActive,   // accepted: the active view
};

// The parts of one status record that the display uses. Texts are read within their fields,
// also when a field is full and has no terminator.
struct DisplayStatus {
  bool show = false;                 // bring the display window up first
  StatusAction action = StatusAction::kIgnore;
  bool switchDesktopOff = false;     // desktop effects go off while the screen is shown
  uint64_t sessionId = 0;
  uint32_t state = 0;
  int32_t monitorIndex = -1;
  bool requestedHere = false;
  std::string name;
  std::string webLink;               // empty: no QR code
};
DisplayStatus ReadDisplayStatus(const SessionStatusRecord& record);

// ---- tabs ----

// A tab shows the first 12 UTF-16 units of the name, one fewer where the twelfth would split
// a surrogate pair, followed by "..." when the name is longer.
inline constexpr size_t kTabTitleCharacters = 12;
std::u16string SessionTabTitle(std::u16string_view name);

// The tab selected after the tab at `removedIndex` went and `tabsLeft` remain: the one that
// took its place, else the new last one; -1 when none is left.
int32_t TabAfterRemoval(int32_t removedIndex, int32_t tabsLeft);

// ---- QR code ----

inline constexpr int32_t kQrQuietModules = 4;
struct QrPlacement {
  int32_t modulePixels = 1;  // at least 1
  int32_t side = 0;          // the symbol with its quiet zone, pixels
  int32_t x = 0;             // top left of the quiet zone in the box
  int32_t y = 0;
};
// A square as large as fits the box with a whole number of pixels per module, the quiet zone
// of four modules around the symbol, centred in the box.
QrPlacement PlaceQrCode(int32_t boxWidth, int32_t boxHeight, int32_t modules);

// ---- the partner picture ----

// Collects the chunks of one partner picture. A total over kMaxProfilePicture (or 0) is
// refused without allocating; a different total restarts the collection; a chunk that does
// not fit behind the bytes received is dropped.
class PictureAssembly {
 public:
  enum class Result { kRefused, kDropped, kIncomplete, kComplete };
  Result Add(uint32_t totalSize, std::span<const uint8_t> chunk);
  // The whole picture after kComplete; the assembly is empty afterwards.
  std::vector<uint8_t> Take();
  bool Collecting() const { return !buffer_.empty(); }
  uint32_t Received() const { return received_; }

 private:
  std::vector<uint8_t> buffer_;
  uint32_t received_ = 0;
};

// ---- the session bar ----

// The bar's width left visible at the screen edge while it is pushed aside.
int32_t PushedBarVisibleWidth(uint32_t dpi);
// One step of a slide: 40 % of the rest, at least one pixel, never past the target.
int32_t NextSlideLeft(int32_t currentLeft, int32_t targetLeft);
// The display window's top edge beside the bar: below it with a gap of dpi / 24, or above it
// when the window (460 units at 96 dpi) would pass the bottom of the bar's monitor.
int32_t DisplayWindowTop(const PixelRect& bar, const PixelRect& monitor, uint32_t dpi);
// The bar's left edge centred on the monitor, and its top 30 units below the monitor's top.
int32_t CenteredBarLeft(const PixelRect& monitor, int32_t barWidth);
int32_t BarTopOffset(uint32_t dpi);

// The bar's slide between its home and the right screen edge.
//   home --push aside--> sliding out --> pushed aside --slide in--> sliding in --> home
// A push aside is taken only at home and not sliding; a slide in only while pushed aside and
// not sliding; the end of a slide decides the new place from the slide's direction.
class BarSlide {
 public:
  // Plans the push aside of the bar at `bar` on `monitor`: a bar reaching past the monitor's
  // right edge starts from inside it. False (nothing changes) unless at home and still.
  bool PushAside(const PixelRect& bar, const PixelRect& monitor, uint32_t dpi, bool displayVisible);
  // Plans the slide home; with `showDisplay` the display window comes back at its end,
  // otherwise it comes back when it was visible before the push aside. False unless pushed
  // aside and still.
  bool SlideIn(uint32_t dpi, bool showDisplay);
  // One timer step from `currentLeft`; returns the next left edge. When the bar stands at
  // the target the slide ends (Sliding() false) and Finished() says so once.
  int32_t Step(int32_t currentLeft);
  // The display configuration changed while pushed aside: back home, no slide.
  void ResetHome();

  bool PushedAside() const { return pushedAside_; }
  bool Sliding() const { return sliding_; }
  bool SlidingIn() const { return slidingIn_; }
  bool DisplayWasVisible() const { return displayWasVisible_; }
  // True once after a slide in has ended with the display window to be shown again.
  bool TakeShowDisplay();
  int32_t HomeLeft() const { return homeLeft_; }
  int32_t TargetLeft() const { return targetLeft_; }
  int32_t VisibleWidth() const { return visibleWidth_; }
  const PixelRect& Monitor() const { return monitor_; }

 private:
  bool pushedAside_ = false;
  bool slidingIn_ = false;
  bool displayWasVisible_ = false;
  bool sliding_ = false;
  bool showDisplay_ = false;
  PixelRect monitor_;
  int32_t visibleWidth_ = 0;
  int32_t homeLeft_ = 0;
  int32_t targetLeft_ = 0;
};

// ---- capture frames ----

// Width of each of the frame's three bands: ceil(dpi / 96) pixels.
int32_t FrameBandWidth(uint32_t dpi);
// Premultiplied BGRA pixels (top-down, `width` x `height`) of a capture frame: transparent
// inside, along the border a dark band, a yellow band and a dark band, each FrameBandWidth
// pixels wide, at alpha 0xFE.
inline constexpr uint32_t kFrameDarkArgb = 0xFEB4B400;
inline constexpr uint32_t kFrameYellowArgb = 0xFEFFFF00;
uint32_t Premultiplied(uint32_t argb);
void PaintCaptureFrame(std::span<uint32_t> pixels, int32_t width, int32_t height, uint32_t dpi);

}  // namespace torvix

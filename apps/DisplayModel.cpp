/*
 * Turns session status records, sizes and positions into plain values that the caller applies to
 * its windows. Most functions compute from their arguments alone; two classes keep state between
 * calls. PictureAssembly fills a buffer until the announced total is reached and hands it over in
 * Take. BarSlide plans a movement in PushAside or SlideIn, is advanced by repeated Step calls, and
 * at the end of a slide home may leave a flag that TakeShowDisplay reads and clears.
 */
#include "apps/DisplayModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "net/SessionTypes.h"

namespace torvix {

DisplayStatus ReadDisplayStatus(const SessionStatusRecord& record) {
  DisplayStatus out;
  out.show = record.show != 0;
  out.sessionId = record.sessionId;
  out.state = record.state;
  out.monitorIndex = record.monitorIndex;
  out.requestedHere = record.initiator != 0;
  // An outgoing record means removal whatever its state. Returning here also leaves name and
  // webLink empty and switchDesktopOff false.
  if (record.outgoing != 0) {
    out.action = StatusAction::kRemove;
    return out;
  }
  switch (record.state) {
    case kSessionAwaitingAcceptance:
    case kSessionRequestSubmitted: out.action = StatusAction::kRequest; break;
    case kSessionAccepted:
    case kSessionConnecting:
      out.action = StatusAction::kActive;
      out.switchDesktopOff = true;
      break;
    case kSessionEstablished:
    case kSessionBackendLost:
      out.action = StatusAction::kActive;
      out.switchDesktopOff = true;
      // Only these two states read the link, so an accepted or connecting session is active with
      // an empty webLink, which means no QR code yet.
      if (record.hasWebLink != 0) out.webLink = FieldText(record.webLink);
      break;
    case kSessionReserved:
    case kSessionClosed: out.action = StatusAction::kRemove; break;
    default: out.action = StatusAction::kIgnore; break;
  }
  if (out.action == StatusAction::kRequest || out.action == StatusAction::kActive) out.name = FieldText(record.displayName);
  return out;
}

std::u16string SessionTabTitle(std::u16string_view name) {
  if (name.size() <= kTabTitleCharacters) return std::u16string(name);
  size_t keep = kTabTitleCharacters;
  const char16_t last = name[keep - 1];
  if (last >= 0xD800 && last <= 0xDBFF) --keep;  // a lead surrogate without its trail
  std::u16string title(name.substr(0, keep));
  title += u"...";
  return title;
}

int32_t TabAfterRemoval(int32_t removedIndex, int32_t tabsLeft) {
  if (tabsLeft <= 0) return -1;
  // A removed index that was not known falls back to the first tab.
  if (removedIndex < 0) return 0;
  // With three tabs, removing index 2 leaves two and gives min(2, 1) = 1, while removing index 0
  // gives 0, the tab that moved up.
  return std::min(removedIndex, tabsLeft - 1);
}

QrPlacement PlaceQrCode(int32_t boxWidth, int32_t boxHeight, int32_t modules) {
  QrPlacement p;
  const int32_t box = std::max<int32_t>(0, std::min(boxWidth, boxHeight));
  const int32_t withQuietZone = std::max<int32_t>(1, modules + 2 * kQrQuietModules);
  // For a 200 pixel box and 25 modules the zone is 33 modules wide, so each gets 200 / 33 = 6
  // pixels, side is 198 and the offset 1. In a box smaller than the zone the one-pixel minimum
  // wins: side exceeds the box and the offsets turn negative.
  p.modulePixels = std::max<int32_t>(1, box / withQuietZone);
  p.side = p.modulePixels * withQuietZone;
  p.x = (boxWidth - p.side) / 2;
  p.y = (boxHeight - p.side) / 2;
  return p;
}

PictureAssembly::Result PictureAssembly::Add(uint32_t totalSize, std::span<const uint8_t> chunk) {
  if (totalSize == 0 || totalSize > kMaxProfilePicture) return Result::kRefused;
  // The buffer's size doubles as the announced total, so no separate field can disagree with it.
  if (buffer_.size() != totalSize) {
    buffer_.assign(totalSize, 0);
    received_ = 0;
  }
  // received_ never exceeds totalSize here, so the subtraction cannot wrap. A dropped chunk leaves
  // the bytes collected so far as they were.
  if (chunk.size() > totalSize - received_) return Result::kDropped;
  std::memcpy(buffer_.data() + received_, chunk.data(), chunk.size());
  received_ += static_cast<uint32_t>(chunk.size());
  return received_ == totalSize ? Result::kComplete : Result::kIncomplete;
}

std::vector<uint8_t> PictureAssembly::Take() {
  std::vector<uint8_t> out;
  // The swap leaves the member empty. The next Add then sees a size that differs from its total
  // and starts afresh.
  out.swap(buffer_);
  received_ = 0;
  return out;
}

int32_t PushedBarVisibleWidth(uint32_t dpi) { return static_cast<int32_t>(0.44791666f * static_cast<float>(dpi)); }

// Rounding the step up keeps the slide from stalling just short of the target: a distance of 100
// moves 204 / 5 = 40 pixels, a distance of 3 moves 2, and a distance of 1 moves 1.
int32_t NextSlideLeft(int32_t currentLeft, int32_t targetLeft) {
  // The difference of two 32-bit positions can need 33 bits, hence the wider type.
  const int64_t d = static_cast<int64_t>(targetLeft) - currentLeft;
  if (d == 0) return currentLeft;
  const int64_t magnitude = d < 0 ? -d : d;
  // ceil(|d| / 2.5) in integers: ceil(2|d| / 5).
  const int64_t step = std::min<int64_t>(magnitude, (2 * magnitude + 4) / 5);
  return static_cast<int32_t>(currentLeft + (d < 0 ? -step : step));
}

int32_t DisplayWindowTop(const PixelRect& bar, const PixelRect& monitor, uint32_t dpi) {
  const int32_t height = static_cast<int32_t>(4.7916665f * static_cast<float>(dpi));
  const int32_t gap = static_cast<int32_t>(dpi / 24);
  if (bar.bottom + height + gap > monitor.bottom) return bar.top - height - gap;
  return bar.bottom + gap;
}

int32_t CenteredBarLeft(const PixelRect& monitor, int32_t barWidth) {
  return monitor.left + (monitor.Width() - barWidth) / 2;
}

int32_t BarTopOffset(uint32_t dpi) { return static_cast<int32_t>(0.3125f * static_cast<float>(dpi)); }

bool BarSlide::PushAside(const PixelRect& bar, const PixelRect& monitor, uint32_t dpi, bool displayVisible) {
  if (pushedAside_ || sliding_) return false;
  displayWasVisible_ = displayVisible;
  int32_t left = bar.left;
  // A bar from 1800 to 2000 on a monitor ending at 1920 gets 1720 as its home, so the later slide
  // home ends with the whole bar on the monitor.
  if (bar.right > monitor.right) left -= bar.right - monitor.right;
  monitor_ = monitor;
  homeLeft_ = left;
  visibleWidth_ = PushedBarVisibleWidth(dpi);
  targetLeft_ = monitor.right - visibleWidth_;
  slidingIn_ = false;
  sliding_ = true;
  showDisplay_ = false;
  return true;
}

bool BarSlide::SlideIn(uint32_t dpi, bool showDisplay) {
  if (!pushedAside_ || sliding_) return false;
  slidingIn_ = true;
  // The flag is only ever raised here; passing false keeps what PushAside remembered.
  if (showDisplay) displayWasVisible_ = true;
  visibleWidth_ = PushedBarVisibleWidth(dpi);
  targetLeft_ = homeLeft_;
  sliding_ = true;
  showDisplay_ = false;
  return true;
}

int32_t BarSlide::Step(int32_t currentLeft) {
  if (!sliding_) return currentLeft;
  // The call that reaches the target still returns with sliding_ set; the slide ends on the
  // following call. The caller must therefore keep passing in the position it was given until
  // Sliding() is false.
  if (currentLeft != targetLeft_) return NextSlideLeft(currentLeft, targetLeft_);
  sliding_ = false;
  // The direction of the slide decides, so that a slide can never leave the flag inverted.
  pushedAside_ = !slidingIn_;
  showDisplay_ = slidingIn_ && displayWasVisible_;
  return currentLeft;
}

void BarSlide::ResetHome() {
  pushedAside_ = false;
  sliding_ = false;
  slidingIn_ = false;
  // A pending request to show the display is dropped too. The home and target positions keep their
  // old values until the next plan replaces them.
  showDisplay_ = false;
}

bool BarSlide::TakeShowDisplay() {
  const bool show = showDisplay_;
  showDisplay_ = false;
  return show;
}

// Rounds up in integers: 96 dpi gives 1, 97 to 192 give 2.
int32_t FrameBandWidth(uint32_t dpi) { return static_cast<int32_t>((dpi + 95) / 96); }

uint32_t Premultiplied(uint32_t argb) {
  const uint32_t a = argb >> 24;
  // Adding 127 before dividing by 255 rounds to the nearest value: 180 at alpha 254 becomes 45847
  // / 255 = 179.
  auto channel = [a](uint32_t c) { return (c * a + 127) / 255; };
  return (a << 24) | (channel((argb >> 16) & 0xFF) << 16) | (channel((argb >> 8) & 0xFF) << 8) | channel(argb & 0xFF);
}

void PaintCaptureFrame(std::span<uint32_t> pixels, int32_t width, int32_t height, uint32_t dpi) {
  if (width <= 0 || height <= 0 || pixels.size() < static_cast<size_t>(width) * static_cast<size_t>(height)) return;
  // Clearing first matters because rows away from the top and bottom edges write only their two
  // ends below.
  std::fill(pixels.begin(), pixels.begin() + static_cast<ptrdiff_t>(width) * height, 0u);
  const int32_t t = FrameBandWidth(dpi);
  const uint32_t bands[3] = {Premultiplied(kFrameDarkArgb), Premultiplied(kFrameYellowArgb), Premultiplied(kFrameDarkArgb)};
  // The colour at a distance from the nearest edge; 0 (transparent) past the three bands.
  auto colourAt = [&](int32_t distance) -> uint32_t { return distance < 3 * t ? bands[distance / t] : 0u; };
  for (int32_t y = 0; y < height; ++y) {
    uint32_t* row = pixels.data() + static_cast<size_t>(y) * width;
    const int32_t dy = std::min(y, height - 1 - y);
    // Near the top or bottom every pixel needs the smaller of its row and column distances, which
    // is what makes the bands turn the corners.
    if (dy < 3 * t) {
      for (int32_t x = 0; x < width; ++x) row[x] = colourAt(std::min(dy, std::min(x, width - 1 - x)));
      continue;
    }
    // The cap keeps both the left write and its mirror inside the row when the frame is narrower
    // than three bands.
    const int32_t edge = std::min(3 * t, width);
    for (int32_t x = 0; x < edge; ++x) {
      row[x] = colourAt(x);
      row[width - 1 - x] = colourAt(x);
    }
  }
}

}  // namespace torvix

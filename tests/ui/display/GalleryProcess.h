// The control gallery as the display tests see it: a real ControlGallery.exe process in a
// scratch folder, its report lines and its command file (tests/ui/gallery/ControlGallery.cpp).
// Every wait is bounded by the line it waits for.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"
#include "ui/LayoutRule.h"

namespace torvix::test {

class GalleryProcess {
 public:
  GalleryProcess();
  ~GalleryProcess();
  GalleryProcess(const GalleryProcess&) = delete;
  GalleryProcess& operator=(const GalleryProcess&) = delete;

  // True once the gallery reported "ready" (within `timeout`).
  bool Started(std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // Appends a command and waits for its "done" line; false when it did not come.
  bool Command(const std::string& command, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits for a line starting with `prefix` after the first `from` lines; returns it (empty
  // when none came in time).
  std::string WaitForLine(const std::string& prefix, size_t from, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Lines starting with `prefix` among those after the first `from`.
  std::vector<std::string> LinesFrom(size_t from, const std::string& prefix = "");
  size_t LineCount();

  // The latest "control" lines: rectangles in the gallery's client area, and the client area
  // itself in screen coordinates ("gallery").
  std::map<std::string, PixelRect> Controls();
  PixelRect ScreenRect(const std::string& name);  // a control's rectangle on the screen
  uint32_t Dpi();                                   // from the latest "dpi" line

  uint32_t ProcessId() const { return process_ ? process_->Id() : 0; }
  bool Running() const;

 private:
  void ReadNewLines();

  ScratchDir folder_;
  std::unique_ptr<ChildProcess> process_;
  std::vector<std::string> lines_;
  size_t commands_ = 0;
  std::string partial_;
  uint64_t readOffset_ = 0;
};

}  // namespace torvix::test

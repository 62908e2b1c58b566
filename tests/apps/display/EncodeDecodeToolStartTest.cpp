// The encode/decode tool's start in this test process, with each thing it needs failing in
// turn: it writes the reason as one console line and ends at once, leaving no window and
// capturing nothing.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "apps/win/DebugEncodeDecodeTool.h"
#include "tests/apps/win/DisplayTestSupport.h"
#include "tests/ui/win/ToolkitSetup.h"

namespace torvix {
namespace {

// A capturer of blank pictures that counts its captures in a counter that outlives it.
class CountingCapturer final : public IScreenCapturer {
 public:
  // The picture is width x height 32-bit pixels, all zero, held for the capturer's whole life, so
  // the pointer from CaptureFrame stays valid until the capturer is destroyed.
  CountingCapturer(int32_t width, int32_t height, std::shared_ptr<std::atomic<int>> captures)
      : width_(width), height_(height), pixels_(size_t(width) * size_t(height)), captures_(std::move(captures)) {}
  bool Init(int) override { return true; }
  void Shutdown() override {}
  const uint8_t* CaptureFrame() override {
    ++*captures_;
    return reinterpret_cast<const uint8_t*>(pixels_.data());
  }
  // Four bytes a pixel with no padding: a capturer 100 pixels wide reports 400 bytes, the pitch
  // that the encoder case expects in its line.
  size_t GetRowPitch() const override { return size_t(width_) * 4; }
  size_t GetFrameBufferSize() const override { return pixels_.size() * 4; }
  ScreenInfo GetFrameInfo() const override { return ScreenInfo{kFrameScreenIndex, 0, 0, width_, height_}; }
  bool IsLost() const override { return false; }
  bool IsDesktopDuplication() const override { return false; }

 private:
  int32_t width_, height_;
  std::vector<uint32_t> pixels_;
  std::shared_ptr<std::atomic<int>> captures_;
};

// The tool runs inside this process, so the search goes by the test's own process id.
bool ToolWindowExists() { return test::FindProcessWindow(::GetCurrentProcessId(), L"TorvixWindow", L"Normal") != nullptr; }

TEST(EncodeDecodeToolStart, EachMissingPieceEndsTheToolWithItsReason) {
  ASSERT_TRUE(test::PrepareToolkit());
  // Each row lets the pieces named in the rows before it succeed, so that the start gets as far as
  // the one that fails.
  const struct {
    const char* what;
    std::vector<ScreenInfo> screens;
    int32_t captureWidth;  // 0: no capturer starts
    bool rendererBinds;
    std::string line;
  } cases[] = {
      {"no screen", {}, 200, true, "No screen found"},
      {"no capturer", {{0, 0, 0, 200, 136}}, 0, true, "Screen capture could not be started"},
      {"encoder refuses the row pitch", {{0, 0, 0, 200, 136}}, 100, true,
       "The encoder does not take the screen of 200 x 136 pixels at a row pitch of 400 bytes"},
      {"decoder refuses the screen", {{0, 0, 0, 9000, 16}}, 9000, true,
       "No decoder can be built for the screen of 9000 x 16 pixels"},
      {"renderer does not bind", {{0, 0, 0, 200, 136}}, 200, false, "The window could not draw with Direct2D"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new counter for each case; the test's own reference keeps it readable after the tool is
    // gone.
    auto captures = std::make_shared<std::atomic<int>>(0);
    std::vector<std::string> lines;
    DebugEncodeDecodeToolSeams seams;
    seams.openConsole = false;
    seams.writeLine = [&](const std::string& line) { lines.push_back(line); };
    seams.listScreens = [&] { return c.screens; };
    // The width alone sets the pitch. Against a 200-pixel screen, which needs 800 bytes a row, a
    // width of 100 gives 400; the 9000-pixel screen gets its matching 36000, so the refusal is
    // left to the decoder.
    seams.createCapturer = [&](int) -> std::unique_ptr<IScreenCapturer> {
      if (c.captureWidth == 0) return nullptr;
      return std::make_unique<CountingCapturer>(c.captureWidth, 16, captures);
    };
    // With rendererBinds false the && stops before Init, so the failure does not depend on the
    // machine's Direct2D.
    seams.window.initRenderer = [&](D2DTextRenderer& renderer, HWND window) {
      return c.rendererBinds && renderer.Init(window);
    };
    const auto start = std::chrono::steady_clock::now();
    {
      // The inner block destroys the tool before the later checks, so the window is looked for
      // both while the tool lives and after.
      DebugEncodeDecodeTool tool(seams);
      EXPECT_EQ(tool.Run(::GetModuleHandleW(nullptr)), 1);
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
      // Comparing the whole vector also fails on a second line or a repeated one.
      EXPECT_EQ(lines, std::vector<std::string>{c.line});
      EXPECT_FALSE(ToolWindowExists());
    }
    // A capture or window that came late would show up within this wait.
    test::PumpFor(300);
    EXPECT_EQ(captures->load(), 0) << "something captured after the start failed";
    EXPECT_FALSE(ToolWindowExists());
  }
}

}  // namespace
}  // namespace torvix

// The explorer on a real viewer session joined to a real host session (the session loopback
// with the host's own file duties): one download and one upload by clicks, byte for byte.
#include "tests/apps/explorer/ExplorerRig.h"

#include "tests/loopback/FrameSource.h"

namespace torvix::test {
namespace {

// Runs one test in which host and viewer share a process, so both explorer panels list folders of
// this machine. The folders and files are made first, then the loopback starts, and the window is
// driven by mouse and keyboard: a path typed into each panel, a click on the file, a click on the
// transfer button. File contents are compared only after the transfer's row reports its end.
class ExplorerLoopback : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(PrepareToolkit()); }
  ScratchDir scratch_;
};

TEST_F(ExplorerLoopback, DownloadAndUploadThroughARealHostSession) {
  // One machine plays both: the host side lists the same Desktop as this side.
  const std::string desktop = MakeFolder(scratch_.File("Desktop"));
  RedirectShellFolder(L"Desktop", desktop);
  const std::string hostFolder = MakeFolder(scratch_.File("Host"));
  const std::string viewerFolder = MakeFolder(scratch_.File("Betrachter"));
  // Different seeds give different patterns (the first bytes are 7 and 14), so mixing up the two
  // files would fail the comparison.
  MakeFile(hostFolder + "\\runter.bin", 700000, 1);
  MakeFile(viewerFolder + "\\hoch.bin", 500000, 2);

  loopback::LoopbackDisplay display(SteadyClockNanoseconds);
  std::vector<loopback::SourceScreen> screens(1);
  screens[0].info.width = 320;
  screens[0].info.height = 200;
  screens[0].scene = scenes::MakeSceneStream("typing");
  screens[0].frameIntervalNs = 50000000;
  display.SetScreens(std::move(screens));
  loopback::SessionLoopback loop(display, loopback::LoopbackOptions{});
  {
    // The inner braces destroy the holder before the session it was built on.
    FileExplorerHolder holder(loop.Viewer());
    holder.Open();
    FileExplorerWindow& explorer = *holder.Explorer();
    ASSERT_TRUE(PumpUntil([&] { return explorer.RemotePanel().CurrentPath() == desktop; }, kExplorerWaitMs));

    auto enter = [&](FileExplorerPanel& panel, const std::string& path) {
      ClickWindow(panel.PathBox());
      // End followed by Shift+Home selects the whole old path, so the typed text replaces it.
      TapKey(VK_END);
      WithKeyHeld(VK_SHIFT, [] { TapKey(VK_HOME); });
      TypeText(Wide(path));
      TapKey(VK_RETURN);
      ASSERT_TRUE(PumpUntil([&] { return panel.CurrentPath() == path && panel.EntryCount() == 1; }, kExplorerWaitMs));
    };
    enter(explorer.RemotePanel(), hostFolder);
    enter(explorer.LocalPanel(), viewerFolder);

    auto start = [&](FileExplorerPanel& panel, const std::string& name) -> FileTransferPanel* {
      const size_t before = explorer.Rows().size();
      RECT r{};
      ListView_GetItemRect(panel.ListView(), 0, &r, LVIR_LABEL);
      // The label rectangle is in list coordinates, while the click needs screen coordinates.
      POINT p{r.left + 20, (r.top + r.bottom) / 2};
      ::ClientToScreen(panel.ListView(), &p);
      ClickAt(p.x, p.y);
      PumpFor(50);
      // EXPECT is used because gtest's ASSERT macros need a function returning void, and this
      // lambda returns the row.
      EXPECT_EQ(panel.GetSelectedNames(), std::vector<std::string>{name});
      ClickWindow(panel.Control(explorer_control::kTransfer));
      PumpUntil([&] { return explorer.Rows().size() > before; }, kExplorerWaitMs);
      return explorer.Rows().size() > before ? explorer.Rows().back() : nullptr;
    };
    FileTransferPanel* down = start(explorer.RemotePanel(), "runter.bin");
    ASSERT_NE(down, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return down->StatusShown() == L"Beendet"; }, loopback::kLoopbackWaitMs));
    EXPECT_EQ(down->TitleShown(), L"Download von 1 Dateien und 0 Ordnern");
    EXPECT_EQ(ReadFileBytes(viewerFolder + "\\runter.bin"), ReadFileBytes(hostFolder + "\\runter.bin"));

    FileTransferPanel* up = start(explorer.LocalPanel(), "hoch.bin");
    ASSERT_NE(up, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return up->StatusShown() == L"Beendet"; }, loopback::kLoopbackWaitMs));
    EXPECT_EQ(up->TitleShown(), L"Upload von 1 Dateien und 0 Ordnern");
    EXPECT_EQ(ReadFileBytes(hostFolder + "\\hoch.bin"), ReadFileBytes(viewerFolder + "\\hoch.bin"));
    const RECT window = ScreenRectOf(explorer.hwnd);
    ScreenShot::Take(PixelRect{window.left, window.top, window.right, window.bottom})
        .Keep("explorer-loopback-finished", GetWindowDpi(nullptr));
  }
  // Messages left over from closing the explorer are handled while the loopback still exists.
  PumpFor(50);
}

}  // namespace
}  // namespace torvix::test

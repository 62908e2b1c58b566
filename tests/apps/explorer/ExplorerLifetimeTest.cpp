// New folders on both machines, closing the window while transfers run, the viewer's forced
// close, and many open-and-close cycles while the partner keeps talking, with the window's
// objects in a quarantine that shows any write to them after they went.
#include "tests/apps/explorer/ExplorerRig.h"

#include <random>

#include "apps/win/ExplorerObjectMemory.h"
#include "ui/Units.h"
#include "core/win/FileSystem.h"
#include "tests/support/Quarantine.h"

namespace torvix::test {
namespace {

TEST_F(ExplorerTest, NewFolderOnBothMachines) {
  FileExplorerWindow& explorer = Open();
  for (int side : {kLocalSide, kRemoteSide}) {
    SCOPED_TRACE(side == kLocalSide ? "local" : "remote");
    FileExplorerPanel& panel = Panel(side);
    ClickControl(panel, explorer_control::kNewFolder);
    IDialog* prompt = WaitForDialog();
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(DialogText(prompt), L"Ordner erstellen");
    TypeText(L"Neuer Ordner");
    PumpFor(100);
    if (side == kRemoteSide) Keep("explorer-new-folder-prompt");
    ClickDialogButton(kTextInputOk);
    ASSERT_TRUE(PumpUntil([&] { return LineOf(panel, "Neuer Ordner") >= 0 && ::IsWindowEnabled(panel.hwnd); }, kExplorerWaitMs));
    EXPECT_TRUE(Exists(DesktopOf(side) + "\\Neuer Ordner"));

    // The same name again: the folder exists.
    ClickControl(panel, explorer_control::kNewFolder);
    ASSERT_NE(WaitForDialog(), nullptr);
    TypeText(L"Neuer Ordner");
    ClickDialogButton(kTextInputOk);
    IDialog* error = WaitForDialog();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(DialogText(error),
              Wide("Der Ordner \"" + DesktopOf(side) + "\\Neuer Ordner\" konnte nicht erstellt werden.\nFehler: 2"));
    ClickDialogButton(kErrorDialogOk);

    // "Cancel" makes nothing.
    ClickControl(panel, explorer_control::kNewFolder);
    ASSERT_NE(WaitForDialog(), nullptr);
    TypeText(L"Verworfen");
    ClickDialogButton(kTextInputCancel);
    PumpFor(300);
    EXPECT_FALSE(Exists(DesktopOf(side) + "\\Verworfen"));
    EXPECT_EQ(explorer.ShownDialog(), nullptr);
  }
  // The partner refuses.
  partner->FailNextFolderCreation(TransferResult::kAccessDenied);
  ClickControl(explorer.RemotePanel(), explorer_control::kNewFolder);
  ASSERT_NE(WaitForDialog(), nullptr);
  TypeText(L"Gesperrt");
  ClickDialogButton(kTextInputOk);
  IDialog* error = WaitForDialog();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(DialogText(error), Wide("Der Ordner \"" + remote.desktop + "\\Gesperrt\" konnte nicht erstellt werden.\nFehler: 1"));
  ClickDialogButton(kErrorDialogOk);
}

TEST_F(ExplorerTest, ClosingWaitsForTransfersUnlessTheViewerEnds) {
  MakeFile(remote.desktop + "\\gross.bin", 2 << 20, 1);
  FileExplorerWindow& explorer = Open();
  partner->PauseAfter(100000);
  SelectLines(explorer.RemotePanel(), {"gross.bin"});
  ClickControl(explorer.RemotePanel(), explorer_control::kTransfer);
  ASSERT_TRUE(PumpUntil([&] { return partner->Paused(); }, kExplorerWaitMs));

  // Alt+F4, twice: one notice, and the window stays.
  ::SetForegroundWindow(explorer.hwnd);
  ClickWindow(explorer.RemotePanel().ListView());
  for (int i = 0; i < 2; ++i) {
    WithKeyHeld(VK_MENU, [] { TapKey(VK_F4); });
    PumpFor(300);
  }
  IDialog* notice = WaitForDialog();
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(DialogText(notice), L"Es laufen noch Dateiübertragungen.");
  EXPECT_EQ(explorer.WaitingDialogs(), 0u);
  ASSERT_EQ(holder->Explorer(), &explorer);
  EXPECT_TRUE(::IsWindowVisible(explorer.hwnd));
  Keep("explorer-transfers-running");
  ClickDialogButton(kErrorDialogOk);
  EXPECT_EQ(holder->Explorer(), &explorer);

  // The viewer's end closes it all the same.
  HWND window = explorer.hwnd;
  holder->CloseForExit();
  EXPECT_EQ(holder->Explorer(), nullptr);
  EXPECT_FALSE(::IsWindow(window));
  partner->Pause(false);
  partner->PauseAfter(0);

  // Opened again later: a new window with both Desktops.
  FileExplorerWindow& again = Open();
  EXPECT_EQ(again.LocalPanel().CurrentPath(), local.desktop);
}

// ---- quarantine of the window's objects ----

TEST_F(ExplorerTest, OpenAndCloseWhileThePartnerKeepsTalking) {
  // The objects' lifetime does not depend on the dpi: the run at 96 dpi is the one that counts,
  // and the scaled run of the suite saves its minute.
  if (GetWindowDpi(nullptr) != kDefaultDpi) GTEST_SKIP() << "runs at 96 dpi only";
  for (int i = 0; i < 20; ++i) MakeFile(remote.desktop + "\\datei" + std::to_string(i) + ".txt", 10, 1);
  MakeFile(local.downloads + "\\a.txt", 3, 2);
  SetExplorerObjectMemory({&quarantine::Allocate, &quarantine::Release});

  // A download the partner answers with a stream of its own: progress, totals, a name that
  // exists (a question each time) and listings, whether an explorer is open or not.
  partner->KeepTransfersStarted(true);
  ASSERT_TRUE(session->StartFileTransfer(local.downloads, remote.desktop, {"datei0.txt"}));
  ASSERT_TRUE(PumpUntil([&] { return partner->LastTransferId() >= 0; }, kExplorerWaitMs));
  const uint8_t id = static_cast<uint8_t>(partner->LastTransferId());
  std::atomic<bool> streaming{true};
  std::thread streamer([&] {
    PathResponsePacket listing;
    listing.path = remote.desktop;
    ListDirectory(listing.entries, remote.desktop);
    const QueuedMessage m = SerializePacket(listing);
    const FakeFilePartner::Bytes listed(m.Data(), m.Data() + m.Size());
    FakeFilePartner::Bytes question{id, 1, 0, 0, 0, 5, 'a', '.', 't', 'x', 't'};
    FakeFilePartner::Bytes progress{id, 0, 0, 16};
    progress.resize(progress.size() + 16, 1);
    const FakeFilePartner::Bytes totals{id, 6, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    for (int round = 0; streaming; ++round) {
      partner->SendToViewer(listed);
      partner->SendRecords(progress);
      if (round % 3 == 0) partner->SendRecords(totals);
      if (round % 5 == 0) partner->SendRecords(question);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });

  struct Stopper {
    std::atomic<bool>& streaming;
    std::thread& streamer;
    ~Stopper() {
      streaming = false;
      if (streamer.joinable()) streamer.join();
    }
  } stopper{streaming, streamer};

  std::mt19937 random(24);
  for (int cycle = 0; cycle < 100; ++cycle) {
    holder->Open();
    ASSERT_NE(holder->Explorer(), nullptr);
    PumpFor(static_cast<int>(random() % 20));
    if (cycle % 10 == 0) Keep("explorer-cycle");
    holder->CloseForExit();  // a transfer runs: only the viewer's end closes the window
    ASSERT_EQ(holder->Explorer(), nullptr) << "cycle " << cycle;
    PumpFor(static_cast<int>(random() % 5));
  }
  streaming = false;
  streamer.join();
  PumpUntil([&] { return partner->Received(packet_type::kPathRequest) >= 100; }, kExplorerWaitMs);
  PumpFor(200);
  ResetExplorerObjectMemory();
  EXPECT_EQ(quarantine::Live(), 0u) << "window objects never freed";
  EXPECT_GT(quarantine::Freed(), 100u);
  EXPECT_EQ(quarantine::WrittenAfterFree(), 0) << "window objects written after they were freed";
  quarantine::Empty();
}

}  // namespace
}  // namespace torvix::test

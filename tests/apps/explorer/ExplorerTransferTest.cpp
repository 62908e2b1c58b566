// Transfers as the supporter starts, follows and cancels them in the explorer: downloads and
// uploads of folders and files with their rows, name conflicts answered by clicks, a cancel
// while the partner is stuck, progress that arrives out of order, a hostile partner and a
// full set of transfer ids.
#include "tests/apps/explorer/ExplorerRig.h"

#include "core/Text.h"

namespace torvix::test {
namespace {

using Bytes = FakeFilePartner::Bytes;

// Drives the explorer by clicks against a fake partner and checks rows, dialogs and the files on
// both sides. The record builders produce raw transfer records, which two tests send in place of
// the partner's own. The fixture starts a transfer, picks up the row it adds and answers questions
// through the real buttons. Tests that need a certain moment pause the partner before the click
// and release it afterwards.
void PutBigEndian(Bytes& out, uint64_t value, int bytes) {
  // The highest byte goes first: 5000 in two bytes is shifted by 8 and then by 0, giving 0x13 and
  // 0x88. Higher bits that do not fit into `bytes` are dropped.
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
// Four header bytes come before the data, so n = 5000 gives 5004 bytes. The length field has two
// bytes, so n must not exceed 65535.
Bytes DataRecord(uint8_t id, size_t n) {
  Bytes r{id, 0};
  PutBigEndian(r, n, 2);
  r.resize(r.size() + n, 0x5A);
  return r;
}
// Always 18 bytes: id and kind, eight for the total, four each for the two counts.
Bytes TotalsRecord(uint8_t id, uint64_t total, uint32_t files, uint32_t folders) {
  Bytes r{id, 6};
  PutBigEndian(r, total, 8);
  PutBigEndian(r, files, 4);
  PutBigEndian(r, folders, 4);
  return r;
}
// The path goes out exactly as given, without a terminator, so a test can send one that leaves the
// target folder. "a.txt" has the length bytes 0 and 5 and makes a record of 11 bytes.
Bytes PathRecord(uint8_t id, const std::string& path, bool folder, bool overwrite) {
  Bytes r{id, 1, static_cast<uint8_t>(folder ? 1 : 0), static_cast<uint8_t>(overwrite ? 1 : 0)};
  PutBigEndian(r, path.size(), 2);
  r.insert(r.end(), path.begin(), path.end());
  return r;
}
Bytes EndRecord(uint8_t id) { return Bytes{id, 2}; }

class ExplorerTransfers : public ExplorerTest {
 protected:
  // The row the next transfer adds.
  FileTransferPanel* StartAndTakeRow(const std::function<void()>& start) {
    // Counting before the start is what tells the new row from older ones. If no row appears in
    // time the result is null, which callers can assert on.
    const size_t before = Explorer().Rows().size();
    start();
    PumpUntil([&] { return Explorer().Rows().size() > before; }, kExplorerWaitMs);
    return Explorer().Rows().size() > before ? Explorer().Rows().back() : nullptr;
  }
  // The direction comes from the panel alone: both panels use the same button id, and the remote
  // one downloads.
  FileTransferPanel* Download(const std::vector<std::string>& names) {
    return StartAndTakeRow([&] {
      SelectLines(Explorer().RemotePanel(), names);
      ClickControl(Explorer().RemotePanel(), explorer_control::kTransfer);
    });
  }
  FileTransferPanel* Upload(const std::vector<std::string>& names) {
    return StartAndTakeRow([&] {
      SelectLines(Explorer().LocalPanel(), names);
      ClickControl(Explorer().LocalPanel(), explorer_control::kTransfer);
    });
  }
  TransferQuestionDialog* WaitForQuestion() {
    IDialog* dialog = WaitForDialog();
    // Null both when no dialog came and when a dialog of another type is shown.
    return dynamic_cast<TransferQuestionDialog*>(dialog);
  }
  // Answers the question shown by its buttons, with or without "Für alle Operationen".
  void Answer(int button, bool forAll = false) {
    // Does not wait for a question, so call WaitForQuestion first. Afterwards the dialog's window
    // is gone, and an earlier pointer to the question must not be used again.
    auto* question = dynamic_cast<TransferQuestionDialog*>(Explorer().ShownDialog());
    ASSERT_NE(question, nullptr);
    if (forAll) {
      ClickWindow(question->ForAllBox());
      // The box must be checked before the button is pressed, since the button closes the dialog.
      PumpUntil([&] { return ::SendMessageW(question->ForAllBox(), BM_GETCHECK, 0, 0) == BST_CHECKED; }, 5000);
    }
    ClickDialogButton(button);
  }
  static std::wstring ButtonText(IDialog* dialog, int id) {
    wchar_t text[64] = {};
    ::GetWindowTextW(::GetDlgItem(dialog->hwnd, id), text, 64);
    return text;
  }
  bool Same(const std::string& a, const std::string& b) {
    // Existence is tested first, so two missing files do not count as equal.
    return Exists(a) && Exists(b) && ReadFileBytes(a) == ReadFileBytes(b);
  }
  // The partner's next transfer id as the viewer chose it.
  uint8_t StartedId(int before) {
    // `before` has to be read ahead of the click that starts the transfer; read later, it could
    // already be the new id and this would wait until the limit.
    PumpUntil([&] { return partner->LastTransferId() != before; }, kExplorerWaitMs);
    return static_cast<uint8_t>(partner->LastTransferId());
  }
};

TEST_F(ExplorerTransfers, DownloadAndUploadOfAFolderAndAFile) {
  MakeFolder(remote.desktop + "\\Fotos");
  MakeFile(remote.desktop + "\\Fotos\\urlaub.jpg", 400000, 1);
  MakeFile(remote.desktop + "\\bericht.txt", 5000, 2);
  MakeFolder(local.desktop + "\\Musik");
  MakeFile(local.desktop + "\\Musik\\lied.mp3", 300000, 3);
  MakeFile(local.desktop + "\\liste.txt", 1000, 4);
  Open();

  // Held by the partner at first: the row counts.
  partner->Pause(true);
  FileTransferPanel* down = Download({"Fotos", "bericht.txt"});
  ASSERT_NE(down, nullptr);
  // A fixed time rather than a condition, because the checks below are that nothing has moved.
  PumpFor(700);
  EXPECT_EQ(down->TitleShown(), L"Berechne ...");
  EXPECT_EQ(down->StatusShown(), L"");
  EXPECT_EQ(BarPosition(down), 0);
  Keep("explorer-row-counting");

  // Let through part of it, then hold it again: a running row.
  partner->PauseAfter(partner->FileBytesSent() + 100000);
  // The limit is set before the partner is released. The other way round, all 405000 bytes might
  // be sent before it took effect.
  partner->Pause(false);
  ASSERT_TRUE(PumpUntil([&] { return partner->Paused(); }, kExplorerWaitMs));
  // The partner stopping does not mean that the bar has been updated yet, so this is a wait of its
  // own.
  ASSERT_TRUE(PumpUntil([&] { return BarPosition(down) > 0; }, kExplorerWaitMs));
  EXPECT_EQ(down->TitleShown(), L"Download von 2 Dateien und 1 Ordnern");
  const std::wstring running = down->StatusShown();
  // 400000 + 5000 bytes are 405000 / 1024 = 395.5 KB. The part already transferred is left open,
  // since it depends on where the partner stopped.
  EXPECT_NE(running.find(L" / 395.5 KB ("), std::wstring::npos) << running;
  EXPECT_LT(BarPosition(down), 60000);
  Keep("explorer-row-running");

  // The limit is cleared before the release, so the partner can run to the end.
  partner->PauseAfter(0);
  partner->Pause(false);
  ASSERT_TRUE(WaitForRowStatus(down, L"Beendet"));
  EXPECT_EQ(BarPosition(down), 60000);
  EXPECT_TRUE(Same(local.desktop + "\\Fotos\\urlaub.jpg", remote.desktop + "\\Fotos\\urlaub.jpg"));
  EXPECT_TRUE(Same(local.desktop + "\\bericht.txt", remote.desktop + "\\bericht.txt"));

  // The upload through the context menu of its selection.
  FileTransferPanel* up = StartAndTakeRow([&] {
    SelectLines(Explorer().LocalPanel(), {"Musik", "liste.txt"});
    // The watcher must exist before the right click: while the menu is open this thread is inside
    // the menu's loop, and only the watcher's thread can click the item.
    MenuWatcher watcher(MenuWatcher::Then::kChooseFirst);
    const POINT p = LinePoint(Explorer().LocalPanel(), LineOf(Explorer().LocalPanel(), "liste.txt"));
    RightClickAt(p.x, p.y);
    PumpUntil([&] { return Explorer().Rows().size() == 2; }, kExplorerWaitMs);
    // Shows that the transfer really came through the menu.
    EXPECT_TRUE(watcher.Seen());
  });
  ASSERT_NE(up, nullptr);
  ASSERT_TRUE(WaitForRowStatus(up, L"Beendet"));
  EXPECT_EQ(up->TitleShown(), L"Upload von 2 Dateien und 1 Ordnern");
  EXPECT_TRUE(Same(remote.desktop + "\\Musik\\lied.mp3", local.desktop + "\\Musik\\lied.mp3"));
  EXPECT_TRUE(Same(remote.desktop + "\\liste.txt", local.desktop + "\\liste.txt"));
  EXPECT_FALSE(down->ErrorShown());
  Keep("explorer-rows-finished");

  // The window closes now: nothing is left to copy.
  ::PostMessageW(Explorer().hwnd, WM_CLOSE, 0, 0);
  // TearDown copes with the explorer being gone already and then skips its thread checks.
  EXPECT_TRUE(PumpUntil([&] { return holder->Explorer() == nullptr; }, kExplorerWaitMs));
}

TEST_F(ExplorerTransfers, ConflictsAnsweredByClicks) {
  // A file on this machine, answered "Überschreiben".
  MakeFile(remote.desktop + "\\konflikt.txt", 3000, 1);
  // The sizes differ on purpose (10 against 3000 bytes), so the comparison passes only if the file
  // was replaced.
  MakeFile(local.desktop + "\\konflikt.txt", 10, 2);
  // A folder on this machine: "Integrieren", then "Überspringen" for all its files.
  MakeFolder(remote.desktop + "\\Ordner");
  MakeFile(remote.desktop + "\\Ordner\\x.txt", 100, 3);
  MakeFile(remote.desktop + "\\Ordner\\y.txt", 100, 4);
  MakeFolder(local.desktop + "\\Ordner");
  // 7 bytes here against 100 at the partner: a size of 7 at the end proves that the file was
  // skipped.
  MakeFile(local.desktop + "\\Ordner\\x.txt", 7, 5);
  MakeFile(local.desktop + "\\Ordner\\y.txt", 7, 6);
  // On the partner's machine: a file overwritten, a folder skipped.
  MakeFile(local.desktop + "\\hoch.txt", 2000, 7);
  MakeFile(remote.desktop + "\\hoch.txt", 5, 8);
  MakeFolder(local.desktop + "\\Mappe");
  MakeFile(local.desktop + "\\Mappe\\m.txt", 50, 9);
  // The partner's folder stays empty, so m.txt turning up there would mean that the folder was not
  // skipped.
  MakeFolder(remote.desktop + "\\Mappe");
  Open();

  FileTransferPanel* row = Download({"konflikt.txt"});
  TransferQuestionDialog* question = WaitForQuestion();
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(DialogText(question), L"Die Datei \"konflikt.txt\" ist bereits lokal vorhanden.\nWie soll fortgefahren werden?");
  EXPECT_EQ(ButtonText(question, explorer_control::kQuestionGoOn), L"Überschreiben");
  EXPECT_EQ(ButtonText(question, explorer_control::kQuestionSkip), L"Überspringen");
  EXPECT_EQ(ButtonText(question, explorer_control::kQuestionCancel), L"Abbrechen");
  EXPECT_TRUE(::IsWindowVisible(Explorer().Overlay().hwnd));
  Keep("explorer-question");
  Answer(explorer_control::kQuestionGoOn);
  ASSERT_TRUE(WaitForRowStatus(row, L"Beendet"));
  EXPECT_TRUE(Same(local.desktop + "\\konflikt.txt", remote.desktop + "\\konflikt.txt"));

  row = Download({"Ordner"});
  question = WaitForQuestion();
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(DialogText(question), L"Der Ordner \"Ordner\" ist bereits lokal vorhanden.\nWie soll fortgefahren werden?");
  // The same button id carries another label for a folder.
  EXPECT_EQ(ButtonText(question, explorer_control::kQuestionGoOn), L"Integrieren");
  Answer(explorer_control::kQuestionGoOn);
  question = WaitForQuestion();
  ASSERT_NE(question, nullptr);
  // The file name is left open, so the test does not depend on whether x.txt or y.txt comes first.
  EXPECT_NE(DialogText(question).find(L"\" ist bereits lokal vorhanden."), std::wstring::npos);
  Answer(explorer_control::kQuestionSkip, true);
  // Were the second file asked about too, nobody would answer and the row would not reach its end.
  ASSERT_TRUE(WaitForRowStatus(row, L"Beendet"));
  EXPECT_EQ(Explorer().ShownDialog(), nullptr) << "the second file was skipped without asking";
  EXPECT_EQ(ReadFileBytes(local.desktop + "\\Ordner\\x.txt").size(), 7u);
  EXPECT_EQ(ReadFileBytes(local.desktop + "\\Ordner\\y.txt").size(), 7u);

  row = Upload({"hoch.txt"});
  question = WaitForQuestion();
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(DialogText(question), L"Die Datei \"hoch.txt\" ist bereits remote vorhanden.\nWie soll fortgefahren werden?");
  Answer(explorer_control::kQuestionGoOn);
  ASSERT_TRUE(WaitForRowStatus(row, L"Beendet"));
  EXPECT_TRUE(Same(remote.desktop + "\\hoch.txt", local.desktop + "\\hoch.txt"));

  row = Upload({"Mappe"});
  question = WaitForQuestion();
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(DialogText(question), L"Der Ordner \"Mappe\" ist bereits remote vorhanden.\nWie soll fortgefahren werden?");
  Answer(explorer_control::kQuestionSkip);
  // A skipped transfer still ends normally; a cancelled question ends with an error, as the next
  // test shows.
  ASSERT_TRUE(WaitForRowStatus(row, L"Beendet"));
  EXPECT_FALSE(Exists(remote.desktop + "\\Mappe\\m.txt"));
}

TEST_F(ExplorerTransfers, TwoQuestionsAreShownOneAfterTheOther) {
  MakeFile(remote.desktop + "\\eins.txt", 100, 1);
  MakeFile(remote.desktop + "\\zwei.txt", 100, 2);
  MakeFile(local.desktop + "\\eins.txt", 3, 3);
  MakeFile(local.desktop + "\\zwei.txt", 3, 4);
  Open();
  // Both transfers are asked for before either question is answered.
  partner->Pause(true);
  FileTransferPanel* first = Download({"eins.txt"});
  FileTransferPanel* second = Download({"zwei.txt"});
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  partner->Pause(false);
  // One dialog shown and one waiting. Answering earlier could close the first question before the
  // second had arrived, and the queue would not be tested.
  ASSERT_TRUE(PumpUntil([&] { return Explorer().ShownDialog() != nullptr && Explorer().WaitingDialogs() == 1; }, kExplorerWaitMs));
  const std::wstring firstText = DialogText(Explorer().ShownDialog());
  EXPECT_NE(firstText.find(L"\"eins.txt\""), std::wstring::npos);
  Answer(explorer_control::kQuestionSkip);
  TransferQuestionDialog* next = WaitForQuestion();
  ASSERT_NE(next, nullptr);
  EXPECT_NE(DialogText(next).find(L"\"zwei.txt\""), std::wstring::npos);
  EXPECT_EQ(Explorer().WaitingDialogs(), 0u);
  Answer(explorer_control::kQuestionCancel);
  ASSERT_TRUE(WaitForRowStatus(first, L"Beendet"));
  // Cancelling the question gives the same error 7 as cancelling through the row's button, while
  // the skipped transfer above counts as finished.
  ASSERT_TRUE(WaitForRowStatus(second, L"Fehler: 7"));
  EXPECT_TRUE(second->ErrorShown());
  EXPECT_EQ(ReadFileBytes(local.desktop + "\\eins.txt").size(), 3u);
  EXPECT_EQ(ReadFileBytes(local.desktop + "\\zwei.txt").size(), 3u);
  // The overlay goes once no question is left.
  EXPECT_FALSE(::IsWindowVisible(Explorer().Overlay().hwnd));
}

TEST_F(ExplorerTransfers, CancelWhileThePartnerIsStuck) {
  MakeFile(remote.desktop + "\\gross.bin", 3 << 20, 1);
  Open();
  // Set before the download starts. 300000 of 3145728 bytes is roughly a tenth, enough to move the
  // bar while most of the file is still to come.
  partner->PauseAfter(300000);
  FileTransferPanel* row = Download({"gross.bin"});
  ASSERT_NE(row, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return partner->Paused(); }, kExplorerWaitMs));
  ASSERT_TRUE(PumpUntil([&] { return BarPosition(row) > 0; }, kExplorerWaitMs));
  const std::wstring before = row->StatusShown();

  ClickWindow(row->CloseButton());
  // The bar fills at once, although the transfer ends only when the partner goes on.
  ASSERT_TRUE(PumpUntil([&] { return BarPosition(row) == 60000; }, kExplorerWaitMs)) << "a full bar once cancelled";
  PumpFor(600);
  EXPECT_EQ(row->StatusShown().find(L"Fehler"), std::wstring::npos) << "still waiting for the partner";
  ClickWindow(row->CloseButton());  // a second press before the end changes nothing
  PumpFor(300);
  // The row has to stay until the transfer has ended, even after two presses.
  EXPECT_EQ(OpenRows().size(), 1u);

  partner->PauseAfter(0);
  partner->Pause(false);
  ASSERT_TRUE(WaitForRowStatus(row, L"Fehler: 7"));
  EXPECT_EQ(BarPosition(row), 60000);
  EXPECT_TRUE(row->ErrorShown());
  // Wine keeps no error state for a progress bar (PBM_GETSTATE stays normal); Windows shows it red.
  const LRESULT state = ::SendMessageW(row->ProgressBar(), PBM_GETSTATE, 0, 0);
  EXPECT_TRUE(state == PBST_ERROR || state == PBST_NORMAL || state == 0) << state;
  Keep("explorer-row-failed");

  // On an ended row the same button removes the row instead of cancelling.
  ClickWindow(row->CloseButton());
  ASSERT_TRUE(PumpUntil([&] { return Explorer().Rows().empty(); }, kExplorerWaitMs));
  // The removed row must not leave a layout rule behind in the strip.
  EXPECT_TRUE(Explorer().Strip().layout->rules.empty());
}

TEST_F(ExplorerTransfers, ProgressOutOfOrderStaysWithinTheBar) {
  MakeFile(remote.desktop + "\\egal.txt", 10, 1);
  Open();
  // From here on the test itself sends the records for this transfer.
  partner->KeepTransfersStarted(true);
  const int before = partner->LastTransferId();
  FileTransferPanel* row = Download({"egal.txt"});
  ASSERT_NE(row, nullptr);
  const uint8_t id = StartedId(before);

  struct Step {
    Bytes records;
    std::wstring status;
    int position;
  };
  // The steps build on each other, so their order matters. 5000 of 10000 bytes is 50%, half of the
  // bar's 60000. Another 9000 makes 14000 bytes, shown as 13.7 KB, while percentage and bar stop
  // at their maximum. An unknown total and a total of 0 both show 0%.
  const Step steps[] = {
      {DataRecord(id, 5000), L"4.9 KB / ? (0.0%)", 0},  // progress before the totals
      {TotalsRecord(id, 0, 1, 0), L"4.9 KB / 0 B (0.0%)", 0},
      {TotalsRecord(id, 10000, 1, 0), L"4.9 KB / 9.8 KB (50.0%)", 30000},
      {DataRecord(id, 9000), L"13.7 KB / 9.8 KB (100.0%)", 60000},  // more than the total
  };
  for (const Step& s : steps) {
    partner->SendRecords(s.records);
    EXPECT_TRUE(WaitForRowStatus(row, s.status)) << "shown: " << WideToUtf8String(row->StatusShown());
    // Read without another wait, so the bar must be up to date as soon as the status text is.
    EXPECT_EQ(BarPosition(row), s.position);
  }
  EXPECT_EQ(row->TitleShown(), L"Download von 1 Dateien und 0 Ordnern");
  partner->SendRecords(EndRecord(id));
  EXPECT_TRUE(WaitForRowStatus(row, L"Beendet"));
  // A second end for the same id finds no row.
  partner->SendRecords(EndRecord(id));
  PumpFor(600);
  EXPECT_EQ(row->StatusShown(), L"Beendet");
}

TEST_F(ExplorerTransfers, HostilePartnerStaysInsideTheTarget) {
  MakeFile(remote.desktop + "\\boese.txt", 10, 1);
  MakeFile(local.desktop + "\\a.txt", 3, 2);
  const std::string before = ReadFileBytes(local.desktop + "\\a.txt");
  Open();
  partner->KeepTransfersStarted(true);

  int last = partner->LastTransferId();
  FileTransferPanel* row = Download({"boese.txt"});
  uint8_t id = StartedId(last);
  // The download's target is the local Desktop folder, so this path points to its parent, the
  // scratch folder.
  Bytes records = PathRecord(id, "..\\evil.txt", false, true);
  const Bytes data = DataRecord(id, 100);
  // Path and data go out together, so the data is already on its way when the path is refused.
  records.insert(records.end(), data.begin(), data.end());
  partner->SendRecords(records);
  ASSERT_TRUE(WaitForRowStatus(row, L"Fehler: 6"));
  EXPECT_TRUE(row->ErrorShown());
  EXPECT_FALSE(Exists(scratch_.File("evil.txt")));
  // Checks the other place as well: the name must not be cut down to its last part and written
  // into the target.
  EXPECT_FALSE(Exists(local.desktop + "\\evil.txt"));

  // The partner's overwrite flag does not replace a file here: the user is asked.
  last = partner->LastTransferId();
  row = Download({"boese.txt"});
  id = StartedId(last);
  partner->SendRecords(PathRecord(id, "a.txt", false, true));
  TransferQuestionDialog* question = WaitForQuestion();
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(DialogText(question), L"Die Datei \"a.txt\" ist bereits lokal vorhanden.\nWie soll fortgefahren werden?");
  Answer(explorer_control::kQuestionCancel);
  // The contents are compared, not just the size, after the question was cancelled.
  EXPECT_EQ(ReadFileBytes(local.desktop + "\\a.txt"), before);
}

TEST_F(ExplorerTransfers, NothingStartsWhileAllIdsAreInUse) {
  MakeFile(local.desktop + "\\hoch.txt", 10, 1);
  MakeFile(remote.desktop + "\\runter.txt", 10, 2);
  Open();
  session->WithTransfers([&](FileTransferManager& engine) {
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    // Ids have one byte, so these 256 entries leave none free.
    for (int id = 0; id < 256; ++id) engine.AddIncomingTransfer(static_cast<uint8_t>(id), local.downloads);
  });
  SelectLines(Explorer().LocalPanel(), {"hoch.txt"});
  ClickControl(Explorer().LocalPanel(), explorer_control::kTransfer);
  SelectLines(Explorer().RemotePanel(), {"runter.txt"});
  ClickControl(Explorer().RemotePanel(), explorer_control::kTransfer);
  PumpFor(500);
  EXPECT_TRUE(Explorer().Rows().empty());
  // No row and no start packet: both the upload and the download were given up before anything
  // reached the partner.
  EXPECT_EQ(partner->Received(packet_type::kTransferStart), 0u);
  session->WithTransfers([&](FileTransferManager& engine) {
    // The entries are taken out again before TearDown stops the session.
    for (int id = 0; id < 256; ++id) engine.RemoveTransfer(static_cast<uint8_t>(id));
  });
}

}  // namespace
}  // namespace torvix::test

// The explorer's window as the supporter sees it: the first view and its layout at two dpi,
// moving through folders and drives on both machines, the path box, the listing errors, the
// order of the lines and the modification times in local time.
#include "tests/apps/explorer/ExplorerRig.h"

#include "ui/Units.h"

namespace torvix::test {
namespace {

std::string RectText(const RECT& r) {
  return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + " - " + std::to_string(r.right) + "," +
         std::to_string(r.bottom) + ")";
}
// Compares all four edges and prints both rectangles. It uses EXPECT, so a layout check goes on
// after one wrong control and reports every misplaced one in a single run.
void ExpectRect(const RECT& actual, const RECT& expected, const char* what) {
  EXPECT_TRUE(EqualRect(&actual, &expected)) << what << ": " << RectText(actual) << ", expected " << RectText(expected);
}

// Every rectangle the window's rules give at `dpi`.
void ExpectLayout(FileExplorerWindow& explorer, UINT dpi) {
  // The rules below convert each distance on its own and then add, as in px(2) + px(24).
  // Converting the sum instead could round differently and be a pixel off at some dpi.
  auto px = [dpi](int32_t units) { return UnitsToPixels(units, dpi); };
  RECT client{};
  ::GetClientRect(explorer.hwnd, &client);
  const int w = client.right;
  const int h = client.bottom;
  ExpectRect(RectIn(explorer.Content().hwnd, explorer.hwnd), RECT{0, 0, w, h}, "content");
  // Anchored to the bottom edge. With one pixel per unit and a client area of 784 x 561 this gives
  // (8,465 - 776,553), and the split view above it ends at 457.
  const RECT strip{px(8), h - px(8) - px(88), w - px(8), h - px(8)};
  ExpectRect(RectIn(explorer.Strip().hwnd, explorer.hwnd), strip, "transfer strip");
  const RECT split{px(8), px(8), w - px(8), strip.top - px(8)};
  ExpectRect(RectIn(explorer.Split().hwnd, explorer.hwnd), split, "split view");
  const int sw = split.right - split.left;
  const int sh = split.bottom - split.top;
  ExpectRect(RectIn(explorer.LocalPanel().hwnd, explorer.Split().hwnd), RECT{0, 0, sw / 2 - 4, sh}, "local panel");
  // The gap between the panels is 8 raw pixels, not scaled by dpi. The right edge is built from
  // the local panel's width, so both panels are equally wide: sw = 768 gives 0 to 380 and 388 to
  // 768, while an odd sw of 769 gives the same edges and leaves the last pixel column unused.
  ExpectRect(RectIn(explorer.RemotePanel().hwnd, explorer.Split().hwnd), RECT{sw / 2 + 4, 0, sw / 2 + 4 + sw / 2 - 4, sh},
             "remote panel");
  for (FileExplorerPanel* panel : {&explorer.LocalPanel(), &explorer.RemotePanel()}) {
    SCOPED_TRACE(panel->Remote() ? "remote panel" : "local panel");
    RECT r{};
    ::GetClientRect(panel->hwnd, &r);
    const int pw = r.right;
    const int ph = r.bottom;
    auto at = [&](int id) { return RectIn(panel->Control(id), panel->hwnd); };
    const RECT up{px(2), px(2), px(2) + px(24), px(2) + px(24)};
    ExpectRect(at(explorer_control::kUp), up, "up");
    const RECT refresh{pw - px(2) - px(24), px(2), pw - px(2), px(2) + px(24)};
    ExpectRect(at(explorer_control::kRefresh), refresh, "refresh");
    // The box's rectangle is measured, because its height comes from the font and no rule gives
    // it. Only its position is held to exact values, and the rows below are worked out from its
    // measured bottom edge.
    const RECT box = at(explorer_control::kPathBox);
    EXPECT_EQ(box.left, up.right + px(4));
    EXPECT_EQ(box.right, refresh.left - px(4));
    EXPECT_EQ(box.top, px(2));
    EXPECT_GT(box.bottom - box.top, 10) << "the box is as high as its font, not its list";
    EXPECT_LT(box.bottom - box.top, px(60));
    const int row = box.bottom + px(4);
    // The second row is mirrored between the panels: new folder sits at the outer edge and
    // transfer at the inner one, so the two transfer buttons face each other across the gap.
    const RECT folder = panel->Remote() ? RECT{pw - px(2) - px(24), row, pw - px(2), row + px(24)}
                                        : RECT{px(2), row, px(2) + px(24), row + px(24)};
    ExpectRect(at(explorer_control::kNewFolder), folder, "new folder");
    const RECT transfer = panel->Remote() ? RECT{px(2), row, px(2) + px(118), row + px(24)}
                                          : RECT{pw - px(2) - px(118), row, pw - px(2), row + px(24)};
    ExpectRect(at(explorer_control::kTransfer), transfer, "transfer");
    ExpectRect(at(explorer_control::kList), RECT{px(2), folder.bottom + px(4), pw - px(2), ph - px(2)}, "list");
    // The columns share the list's width 50 : 30 : 20.
    RECT list{};
    ::GetClientRect(panel->ListView(), &list);
    // Each share is rounded down on its own, so the columns may fall short of the full width: 333
    // pixels give 166, 99 and 66, which is 331.
    EXPECT_EQ(ListView_GetColumnWidth(panel->ListView(), 0), list.right * 50 / 100);
    EXPECT_EQ(ListView_GetColumnWidth(panel->ListView(), 1), list.right * 30 / 100);
    EXPECT_EQ(ListView_GetColumnWidth(panel->ListView(), 2), list.right * 20 / 100);
  }
}

// Lives at namespace scope because the dpi source below is a lambda without captures, which cannot
// read a local variable of the test.
UINT g_announcedDpi = 0;

TEST_F(ExplorerTest, FirstViewShowsBothDesktopsLaidOutByTheRules) {
  // Everything is created before Open(), since the first view lists the desktops as they are at
  // that moment. The checks after Open() read the finished listings without a further wait.
  MakeFolder(local.desktop + "\\Bilder");
  MakeFile(local.desktop + "\\brief.txt", 1536, 1);
  MakeFile(local.desktop + "\\Anhang.pdf", 40000, 2);
  MakeFolder(remote.desktop + "\\Projekte");
  MakeFile(remote.desktop + "\\notiz.txt", 5, 3);
  FileExplorerWindow& explorer = Open();

  wchar_t title[64] = {};
  ::GetWindowTextW(explorer.hwnd, title, 64);
  EXPECT_STREQ(title, L"Datei-Explorer");
  EXPECT_NE(::GetWindowLongW(explorer.hwnd, GWL_EXSTYLE) & WS_EX_TOOLWINDOW, 0);
  const RECT outer = ScreenRectOf(explorer.hwnd);
  // The outer size, frame included, is expected in raw pixels, unlike the distances inside the
  // window, which scale with the dpi.
  EXPECT_EQ(outer.right - outer.left, 800);
  EXPECT_EQ(outer.bottom - outer.top, 600);
  EXPECT_EQ(explorer.LocalPanel().CurrentPath(), local.desktop);
  EXPECT_EQ(explorer.RemotePanel().CurrentPath(), remote.desktop);
  // Folders first, then files by name; no size for a folder.
  EXPECT_EQ(Names(explorer.LocalPanel()), (std::vector<std::string>{"Bilder", "Anhang.pdf", "brief.txt"}));
  EXPECT_EQ(explorer.LocalPanel().LineText(0, 2), L"");
  // 40000 / 1024 is 39.0625, shown with one decimal as 39.1; 1536 bytes on the next line are
  // exactly 1.5 KB.
  EXPECT_EQ(explorer.LocalPanel().LineText(1, 2), L"39.1 KB");
  EXPECT_EQ(explorer.LocalPanel().LineText(2, 2), L"1.5 KB");
  EXPECT_EQ(explorer.LocalPanel().Entry(0).icon, 3);
  // The system's small icons, shared and not the list's own.
  HIMAGELIST icons = ListView_GetImageList(explorer.LocalPanel().ListView(), LVSIL_SMALL);
  EXPECT_NE(icons, nullptr);
  // Without this style a list view destroys its image lists together with itself, which must not
  // happen to an image list that belongs to the system.
  EXPECT_NE(::GetWindowLongW(explorer.LocalPanel().ListView(), GWL_STYLE) & LVS_SHAREIMAGELISTS, 0);
  EXPECT_EQ(Names(explorer.RemotePanel()), (std::vector<std::string>{"Projekte", "notiz.txt"}));
  EXPECT_EQ(explorer.RemotePanel().LineText(1, 2), L"5 B");
  wchar_t box[300] = {};
  ::GetWindowTextW(explorer.RemotePanel().PathBox(), box, 300);
  EXPECT_EQ(std::wstring(box), Wide(remote.desktop));
  EXPECT_EQ(::SendMessageW(explorer.RemotePanel().PathBox(), CB_GETCOUNT, 0, 0), 5);
  EXPECT_FALSE(::IsWindowVisible(explorer.Overlay().hwnd));

  const UINT dpi = GetWindowDpi(explorer.hwnd);
  ExpectLayout(explorer, dpi);
  Keep("explorer-first-view");

  // Moved to a screen of 144 dpi (or, at 144 already, of 192): the layout follows.
  g_announcedDpi = dpi == 144 ? 192 : 144;
  // The source is replaced before the message is sent, so that code asking for the dpi while
  // handling WM_DPICHANGED already gets the new value.
  SetDpiSource([](HWND) { return g_announcedDpi; });
  RECT suggested{0, 0, 1200, 780};
  ::SendMessageW(explorer.hwnd, WM_DPICHANGED, MAKEWPARAM(g_announcedDpi, g_announcedDpi), reinterpret_cast<LPARAM>(&suggested));
  PumpFor(200);
  // ExpectLayout reads the client area afresh, so the rules are checked against whatever size the
  // window has now, not against the suggested rectangle.
  ExpectLayout(explorer, g_announcedDpi);
  Keep("explorer-first-view-after-dpi-change");
  // The replaced source is not tied to this window and has to be reset before the test ends. The
  // layout checks before it use EXPECT, so a wrong rectangle does not skip the reset.
  SetDpiSource(nullptr);
}

// ---- navigation ----

TEST_F(ExplorerTest, FoldersUpToTheDriveListAndIntoADrive) {
  for (int side : {kLocalSide, kRemoteSide}) {
    SCOPED_TRACE(side == kLocalSide ? "local" : "remote");
    MakeFolder(DesktopOf(side) + "\\Ordner");
    MakeFile(DesktopOf(side) + "\\Ordner\\innen.txt", 10, 1);
  }
  FileExplorerWindow& explorer = Open();
  for (int side : {kLocalSide, kRemoteSide}) {
    SCOPED_TRACE(side == kLocalSide ? "local" : "remote");
    FileExplorerPanel& panel = Panel(side);
    const std::string desktop = DesktopOf(side);
    DoubleClickLine(panel, "Ordner");
    ASSERT_TRUE(WaitForFolder(panel, desktop + "\\Ordner"));
    EXPECT_EQ(Names(panel), std::vector<std::string>{"innen.txt"});
    DoubleClickLine(panel, "innen.txt");  // a file opens nothing
    // That nothing happens cannot be waited for as a condition, so the test pumps messages for a
    // fixed time and then looks whether the path has changed.
    PumpFor(300);
    EXPECT_EQ(panel.CurrentPath(), desktop + "\\Ordner");
    ClickControl(panel, explorer_control::kUp);
    ASSERT_TRUE(WaitForFolder(panel, desktop));

    // Up and up: the root of the drive, then the drive list.
    std::string path = desktop;
    // Each click removes one part of the path, as from C:\\a\\b to C:\\a to C:, and the loop ends
    // at the two characters of the drive. The limit of 20 steps keeps it finite if the path never
    // gets that short. Waiting for the panel to be enabled matters as well as the new path,
    // because a disabled window would not take the next click.
    for (int step = 0; step < 20 && path.size() > 2; ++step) {
      ClickControl(panel, explorer_control::kUp);
      ASSERT_TRUE(PumpUntil([&] { return panel.CurrentPath() != path && ::IsWindowEnabled(panel.hwnd); }, kExplorerWaitMs));
      path = panel.CurrentPath();
    }
    EXPECT_EQ(path, "C:");
    EXPECT_GE(LineOf(panel, "users"), 0);
    ClickControl(panel, explorer_control::kUp);
    // The empty path stands for the drive list.
    ASSERT_TRUE(WaitForFolder(panel, ""));
    ASSERT_GE(LineOf(panel, "C:"), 0);
    EXPECT_EQ(panel.Entry(static_cast<size_t>(LineOf(panel, "C:"))).icon, 7);
    EXPECT_EQ(panel.LineText(static_cast<size_t>(LineOf(panel, "C:")), 2), L"") << "a drive has no size";

    // Nothing to copy to and no folder to make in the drive list, and no context menu.
    ClickLine(panel, "C:");
    // A drive is selected at this point, so the transfer button has something it could act on. The
    // outcome is checked further down: no dialog is shown and no transfer row exists.
    ClickControl(panel, explorer_control::kTransfer);
    ClickControl(panel, explorer_control::kNewFolder);
    {
      // The watcher covers only the right click in this block. It is set to dismiss a menu,
      // because an open popup menu runs its own message loop and would hold up the test.
      MenuWatcher watcher(MenuWatcher::Then::kDismiss);
      const POINT p = LinePoint(panel, LineOf(panel, "C:"));
      RightClickAt(p.x, p.y);
      PumpFor(500);
      EXPECT_FALSE(watcher.Seen()) << "a context menu in the drive list";
    }
    PumpFor(200);
    EXPECT_EQ(explorer.ShownDialog(), nullptr);
    EXPECT_TRUE(explorer.Rows().empty());

    DoubleClickLine(panel, "C:");
    ASSERT_TRUE(WaitForFolder(panel, "C:"));
    EXPECT_GE(LineOf(panel, "windows"), 0);
  }
  Keep("explorer-drive-root");
}

// Opens the path box's list and clicks one of its places.
void ChoosePlace(FileExplorerPanel& panel, int line) {
  const RECT box = ScreenRectOf(panel.PathBox());
  // Aims at the arrow near the right edge, since a click further left would land in the text of
  // the box.
  ClickAt(box.right - 6, (box.top + box.bottom) / 2);
  ASSERT_TRUE(PumpUntil([&] { return ::SendMessageW(panel.PathBox(), CB_GETDROPPEDSTATE, 0, 0) != FALSE; }, 5000));
  // The opened list is a window of its own, reached through the combo box's info. The call fails
  // unless cbSize is set first.
  COMBOBOXINFO info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(::GetComboBoxInfo(panel.PathBox(), &info));
  RECT item{};
  // The item's rectangle is in the list's client coordinates and has to be converted to screen
  // coordinates for the click. A failed ASSERT here leaves only this helper, so callers confirm
  // the result with WaitForFolder.
  ASSERT_NE(::SendMessageW(info.hwndList, LB_GETITEMRECT, static_cast<WPARAM>(line), reinterpret_cast<LPARAM>(&item)), LB_ERR);
  POINT p = Centre(item);
  ::ClientToScreen(info.hwndList, &p);
  ClickAt(p.x, p.y);
  PumpFor(100);
}

TEST_F(ExplorerTest, PlacesOfThePathBox) {
  MakeFile(local.documents + "\\vertrag.txt", 3, 1);
  MakeFile(remote.documents + "\\rechnung.txt", 3, 2);
  MakeFile(remote.profile + "\\profil.txt", 3, 3);
  FileExplorerWindow& explorer = Open();
  for (int side : {kLocalSide, kRemoteSide}) {
    SCOPED_TRACE(side == kLocalSide ? "local" : "remote");
    FileExplorerPanel& panel = Panel(side);
    // The places are chosen so that each differs from the folder shown before it. WaitForFolder
    // therefore cannot succeed on the old listing.
    ChoosePlace(panel, 4);  // "Home": the drive list
    ASSERT_TRUE(WaitForFolder(panel, ""));
    EXPECT_GE(LineOf(panel, "C:"), 0);
    ChoosePlace(panel, 2);  // "Dokumente"
    ASSERT_TRUE(WaitForFolder(panel, side == kLocalSide ? local.documents : remote.documents));
    // The two machines hold differently named files, so a panel that listed the other side's
    // folder would fail here.
    EXPECT_EQ(Names(panel), std::vector<std::string>{side == kLocalSide ? "vertrag.txt" : "rechnung.txt"});
    ChoosePlace(panel, 0);  // "Desktop"
    ASSERT_TRUE(WaitForFolder(panel, DesktopOf(side)));
  }
  ChoosePlace(explorer.RemotePanel(), 3);  // "UserData"
  ASSERT_TRUE(WaitForFolder(explorer.RemotePanel(), remote.profile));
  EXPECT_EQ(Names(explorer.RemotePanel()), std::vector<std::string>{"profil.txt"});
}

TEST_F(ExplorerTest, TypedPathIsListedOnlyWhenItChanged) {
  for (int side : {kLocalSide, kRemoteSide}) {
    MakeFolder(DesktopOf(side) + "\\Ordner");
    MakeFile(DesktopOf(side) + "\\Ordner\\innen.txt", 10, 1);
  }
  FileExplorerWindow& explorer = Open();
  for (int side : {kLocalSide, kRemoteSide}) {
    SCOPED_TRACE(side == kLocalSide ? "local" : "remote");
    FileExplorerPanel& panel = Panel(side);
    const std::string folder = DesktopOf(side) + "\\Ordner";
    EnterPath(panel, folder);
    ASSERT_TRUE(WaitForFolder(panel, folder));
    EXPECT_EQ(Names(panel), std::vector<std::string>{"innen.txt"});

    // The same path again: nothing is listed (a file made meanwhile does not show).
    MakeFile(folder + "\\neu.txt", 1, 2);
    // Counted after the first listing has finished. For the local panel, which needs no request to
    // the partner, the unchanged names are the real proof; for the remote panel the count also
    // shows that nothing was sent.
    const size_t requests = partner->Received(packet_type::kPathRequest);
    EnterPath(panel, folder);
    PumpFor(500);
    EXPECT_EQ(Names(panel), std::vector<std::string>{"innen.txt"});
    EXPECT_EQ(partner->Received(packet_type::kPathRequest), requests);

    // A path that does not exist: no lines, and the message with "not found".
    const std::string missing = DesktopOf(side) + "\\fehlt";
    EnterPath(panel, missing);
    IDialog* dialog = WaitForDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(DialogText(dialog), Wide("Der Pfad \"" + missing + "\" konnte nicht geöffnet werden.\nFehler: 3"));
    // The failed path stays as the current one, with an empty list, and the panel does not fall
    // back to the folder shown before.
    EXPECT_EQ(panel.CurrentPath(), missing);
    EXPECT_EQ(panel.EntryCount(), 0u);
    EXPECT_TRUE(::IsWindowVisible(explorer.Overlay().hwnd));
    if (side == kRemoteSide) Keep("explorer-error-over-darkened-window");
    // The dialog has to be closed before the loop turns to the other panel, whose input would
    // otherwise meet the darkened window.
    ClickDialogButton(kErrorDialogOk);
    EXPECT_FALSE(::IsWindowVisible(explorer.Overlay().hwnd));
  }
}

TEST_F(ExplorerTest, PartnerListingErrorAndRefreshesInFlight) {
  for (int i = 0; i < 3; ++i) MakeFile(remote.desktop + "\\datei" + std::to_string(i) + ".txt", 1, 1);
  FileExplorerWindow& explorer = Open();
  FileExplorerPanel& panel = explorer.RemotePanel();
  ASSERT_EQ(panel.EntryCount(), 3u);

  // Two listings in flight: the lines of the last one, each once.
  panel.Refresh();
  panel.Refresh();
  // The first view's request and the two refreshes make three.
  ASSERT_TRUE(PumpUntil([&] { return partner->Received(packet_type::kPathRequest) >= 3; }, kExplorerWaitMs));
  // Leaves time for the later response to arrive too. If its lines were added to those of the
  // earlier one, the list would now hold six names instead of three.
  PumpFor(500);
  ASSERT_TRUE(WaitForFolder(panel, remote.desktop));
  EXPECT_EQ(Names(panel), (std::vector<std::string>{"datei0.txt", "datei1.txt", "datei2.txt"}));

  // Has to be set before the click, as it applies to the next listing the partner answers.
  partner->FailNextListing(TransferResult::kAccessDenied);
  ClickControl(panel, explorer_control::kRefresh);
  IDialog* dialog = WaitForDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(DialogText(dialog), Wide("Der Pfad \"" + remote.desktop + "\" konnte nicht geöffnet werden.\nFehler: 1"));
  EXPECT_EQ(panel.EntryCount(), 0u);
  // The panel must be usable again after a failure as well, not only after a successful listing.
  EXPECT_TRUE(::IsWindowEnabled(panel.hwnd));
  ClickDialogButton(kErrorDialogOk);
}

// ---- order and dates ----

PathStruct Listed(const std::string& name, uint8_t type, uint64_t size, uint64_t time) {
  PathStruct e;
  e.name = name;
  e.type = type;
  e.size = size;
  e.time = time;
  return e;
}

// Returns HDF_SORTUP, HDF_SORTDOWN or 0 for a column without an arrow. The other format bits, such
// as the alignment, are masked off so that callers can compare for equality.
int SortArrow(HWND list, int column) {
  HDITEMW item{};
  item.mask = HDI_FORMAT;
  Header_GetItem(ListView_GetHeader(list), column, &item);
  return item.fmt & (HDF_SORTUP | HDF_SORTDOWN);
}

TEST_F(ExplorerTest, SortByEveryColumnBothWaysWithTheHeaderArrow) {
  FileExplorerWindow& explorer = Open();
  FileExplorerPanel& panel = explorer.RemotePanel();
  // The partner's listing may hold names equal but for case (its file system may tell them apart).
  PathResponsePacket listing;
  listing.path = remote.desktop;
  // Type 1 marks a folder and 0 a file. The entries arrive in none of the expected orders, and the
  // times rank the files differently from their names: a.txt, b.txt, A.txt.
  listing.entries = {Listed("b.txt", 0, 300, 20), Listed("A.txt", 0, 100, 30), Listed("Zeta", 1, 0, 5),
                     Listed("a.txt", 0, 200, 10), Listed("alpha", 1, 0, 50)};
  const QueuedMessage m = SerializePacket(listing);
  // Sent without a request from the panel, under the path it is showing. The desktop is empty in
  // this test, so a count of five can only come from this packet.
  partner->SendToViewer(FakeFilePartner::Bytes(m.Data(), m.Data() + m.Size()));
  ASSERT_TRUE(PumpUntil([&] { return panel.EntryCount() == 5; }, kExplorerWaitMs));
  EXPECT_EQ(Names(panel), (std::vector<std::string>{"alpha", "Zeta", "A.txt", "a.txt", "b.txt"}));
  EXPECT_EQ(SortArrow(panel.ListView(), 0), HDF_SORTUP);

  struct Click {
    int column;
    std::vector<std::string> order;
    int arrow;
  };
  // The rows build on each other: a click on the sorted column turns the order round, and a click
  // on another column starts ascending. The first row is therefore descending, as the list opens
  // sorted by name. Descending order also puts the folders last. A.txt and a.txt count as equal by
  // name and keep their order both ways, while by size or time they change places like other
  // lines.
  const Click clicks[] = {
      {0, {"b.txt", "A.txt", "a.txt", "Zeta", "alpha"}, HDF_SORTDOWN},
      {1, {"Zeta", "alpha", "a.txt", "b.txt", "A.txt"}, HDF_SORTUP},
      {1, {"A.txt", "b.txt", "a.txt", "alpha", "Zeta"}, HDF_SORTDOWN},
      {2, {"Zeta", "alpha", "A.txt", "a.txt", "b.txt"}, HDF_SORTUP},
      {2, {"b.txt", "a.txt", "A.txt", "alpha", "Zeta"}, HDF_SORTDOWN},
  };
  // The selected line moves with the sorting: a.txt is at index 3 now, at 2 after the first click
  // and at 1 after the last. A selection kept by index would end up on another file.
  ClickLine(panel, "a.txt");
  HWND header = ListView_GetHeader(panel.ListView());
  for (const Click& c : clicks) {
    RECT item{};
    Header_GetItemRect(header, c.column, &item);
    POINT p = Centre(item);
    ::ClientToScreen(header, &p);
    ClickAt(p.x, p.y);
    PumpFor(150);
    // Two clicks on a header within the double-click time are a double click.
    MovePointer(p.x, p.y + 200);
    PumpFor(static_cast<int>(::GetDoubleClickTime()) + 50);
    EXPECT_EQ(Names(panel), c.order) << "column " << c.column;
    // All three columns are read, so an arrow left behind on the previously sorted column is
    // caught.
    for (int column = 0; column < 3; ++column) {
      EXPECT_EQ(SortArrow(panel.ListView(), column), column == c.column ? c.arrow : 0) << "column " << column;
    }
    // The selection stays on its line.
    EXPECT_EQ(panel.GetSelectedNames(), std::vector<std::string>{"a.txt"});
  }
  Keep("explorer-sorted-by-size");
}

// Builds the expected text with the user's own locale, so the test does not depend on one date
// format. The values are taken as local time already and are not converted.
std::wstring OwnDateText(WORD year, WORD month, WORD day, WORD hour) {
  SYSTEMTIME t{};
  t.wYear = year;
  t.wMonth = month;
  t.wDay = day;
  t.wHour = hour;
  wchar_t date[80] = {};
  wchar_t time[80] = {};
  ::GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &t, nullptr, date, 80);
  ::GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &t, nullptr, time, 80);
  return std::wstring(date) + L" " + time;
}

// Takes the time in UTC. The file must already exist, as it is opened with OPEN_EXISTING.
void SetWriteTime(const std::string& path, WORD year, WORD month, WORD day, WORD hour) {
  SYSTEMTIME utc{};
  utc.wYear = year;
  utc.wMonth = month;
  utc.wDay = day;
  utc.wHour = hour;
  FILETIME time{};
  ASSERT_TRUE(::SystemTimeToFileTime(&utc, &time));
  HANDLE file = ::CreateFileW(Wide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // The null arguments leave the creation and access times as they are. This is an EXPECT so that
  // the handle is closed even if the call fails.
  EXPECT_TRUE(::SetFileTime(file, nullptr, nullptr, &time));
  ::CloseHandle(file);
}

TEST_F(ExplorerTest, ModificationTimesInLocalTimeOfTheirDate) {
  for (int side : {kLocalSide, kRemoteSide}) {
    MakeFile(DesktopOf(side) + "\\sommer.txt", 1, 1);
    SetWriteTime(DesktopOf(side) + "\\sommer.txt", 2024, 7, 15, 12);
    MakeFile(DesktopOf(side) + "\\winter.txt", 1, 1);
    SetWriteTime(DesktopOf(side) + "\\winter.txt", 2024, 12, 16, 12);
  }
  FileExplorerWindow& explorer = Open();
  for (int side : {kLocalSide, kRemoteSide}) {
    SCOPED_TRACE(side == kLocalSide ? "local" : "remote");
    FileExplorerPanel& panel = Panel(side);
    // Berlin: summer time in July, standard time in December.
    EXPECT_EQ(panel.LineText(static_cast<size_t>(LineOf(panel, "sommer.txt")), 1), OwnDateText(2024, 7, 15, 14));
    // 12:00 UTC becomes 13:00 in December and 14:00 in July. Using the offset of the day the test
    // runs for both files would get one of them wrong in any season. The expected hours hold only
    // if the test runs in Berlin's time zone.
    EXPECT_EQ(panel.LineText(static_cast<size_t>(LineOf(panel, "winter.txt")), 1), OwnDateText(2024, 12, 16, 13));
  }
  // A drive carries no time: the first day of 1601, in local time too.
  ChoosePlace(explorer.LocalPanel(), 4);
  ASSERT_TRUE(WaitForFolder(explorer.LocalPanel(), ""));
  const int drive = LineOf(explorer.LocalPanel(), "C:");
  // A missing line gives a negative index, which the cast below would turn into a huge one.
  ASSERT_GE(drive, 0);
  // A file time of zero is midnight UTC on 1 January 1601, and Berlin's standard time adds one
  // hour.
  EXPECT_EQ(explorer.LocalPanel().LineText(static_cast<size_t>(drive), 1), OwnDateText(1601, 1, 1, 1));
}

}  // namespace
}  // namespace torvix::test

/*
 * Shows one side of a file transfer, local or remote, as a path box, a few buttons and a virtual
 * list that holds no text of its own. A navigation disables the panel, empties the list and asks
 * the listener for a folder or a place; SetEntries takes the listing, has the window message
 * refresh the list and enables the panel again. The list asks for its lines by index, so its item
 * count and entries_ have to change together, on the window's thread. Sorting reorders entries_
 * and moves the selection along. Transfers and new folders are posted to the notify window, which
 * reads the selected names from here.
 */
#include "apps/win/FileExplorerPanel.h"

#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <unordered_map>

#include "apps/win/FileExplorerMessages.h"
#include "core/ConstantTables.h"
#include "core/Text.h"
#include "core/win/WinText.h"
#include "ui/win/ControlFont.h"
#include "ui/win/Dpi.h"
#include "ui/win/OwnButton.h"
#include "ui/win/Toolkit.h"

namespace torvix {
namespace {

// The enumerators index both kPictures and images_, so the two lists below and here must keep the
// same order.
enum Picture : size_t { kRefreshImage, kUpImage, kNewFolderImage, kUploadImage, kDownloadImage };
constexpr int kPictures[] = {explorer_resource::kRefreshPicture, explorer_resource::kUpPicture,
                             explorer_resource::kNewFolderPicture, explorer_resource::kUploadPicture,
                             explorer_resource::kDownloadPicture};

constexpr int kColumnWidths[] = {350, 208, 100};  // pixels, until the first WM_SIZE
// The shares add up to 100, so the three columns together fill the list's client width.
constexpr int kColumnShares[] = {50, 30, 20};     // per cent of the list's width afterwards
constexpr int kPathBoxUnits = 260;

// The modification time in the user's short date and time format, in local time by the rule
// that held on that date; a time that cannot be converted shows as stored.
std::wstring ModificationTimeText(uint64_t ticks) {
  // FILETIME holds the 64-bit count in two halves: 0x01D9000000000001 becomes low 0x00000001 and
  // high 0x01D90000.
  const FILETIME stored{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc{};
  // Fails for a count with the top bit set, which a listing may contain; the column then stays
  // empty.
  if (!::FileTimeToSystemTime(&stored, &utc)) return {};
  SYSTEMTIME local{};
  const SYSTEMTIME& shown = ::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) ? local : utc;
  wchar_t date[80] = {};
  wchar_t time[80] = {};
  // A part that cannot be formatted becomes empty, and the other part is still shown.
  if (::GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &shown, nullptr, date, 80) == 0) date[0] = L'\0';
  if (::GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &shown, nullptr, time, 80) == 0) time[0] = L'\0';
  return std::wstring(date) + L" " + time;
}

// The text is lowered in place, unit by unit, so its length stays the same. wchar_t has 16 bits on
// Windows, so copying into UTF-16 units loses nothing.
std::u16string LowerCase(const std::wstring& text) {
  std::wstring lower = text;
  if (!lower.empty()) ::CharLowerBuffW(lower.data(), static_cast<DWORD>(lower.size()));
  return std::u16string(lower.begin(), lower.end());
}

// The extension of a name ("" without one, or for one longer than any a file type has), lower
// case; never any part of a path.
std::wstring ExtensionOf(const std::wstring& name) {
  constexpr size_t kLongestExtension = 16;
  const size_t dot = name.find_last_of(L'.');
  // The limit counts the dot, so at most 15 units may follow it. "a.tar.gz" gives ".gz", while
  // "a.b\c" gives nothing, because a separator after the last dot means that the dot belongs to a
  // folder's name.
  if (dot == std::wstring::npos || name.size() - dot > kLongestExtension ||
      name.find_first_of(L"\\/:", dot) != std::wstring::npos) {
    return {};
  }
  std::wstring extension = name.substr(dot);
  ::CharLowerBuffW(extension.data(), static_cast<DWORD>(extension.size()));
  return extension;
}

}  // namespace

FileExplorerPanel::FileExplorerPanel(IFileExplorerPanelListener& listener, int side)
    : listener_(listener), side_(side), remote_(side == kRemoteSide) {}

FileExplorerPanel::~FileExplorerPanel() {
  // When the box has already gone, WM_NCDESTROY has cleared both members and nothing is left to
  // do. Otherwise the box outlives this object and would keep calling into it, so its own
  // procedure is put back before the pointer to the panel is removed.
  if (pathBox_ != nullptr && ::IsWindow(pathBox_) && pathBoxProc_ != nullptr) {
    ::SetWindowLongPtrW(pathBox_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(pathBoxProc_));
    ::SetWindowLongPtrW(pathBox_, GWLP_USERDATA, 0);
  }
}

bool FileExplorerPanel::Create(HWND parent) {
  if (CreateToolkitChild(*this, parent, WS_CLIPCHILDREN) == nullptr) return false;
  // The system's list of small icons, looked up by attributes alone.
  SHFILEINFOW info{};
  // With SHGFI_USEFILEATTRIBUTES the file "x" need not exist. The image list returned belongs to
  // the system and must not be destroyed here.
  systemIcons_ = reinterpret_cast<HIMAGELIST>(::SHGetFileInfoW(L"x", FILE_ATTRIBUTE_NORMAL, &info, sizeof info,
                                                               SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES));
  // The pictures must be loaded before CreateControls, which hands their handles to the buttons.
  for (size_t i = 0; i < images_.size(); ++i) images_[i] = LoadBitmapFromResource(kPictures[i]);
  CreateControls();
  ListView_SetItemCountEx(list_, 0, 0);
  Relayout();
  FitColumns();
  return true;
}

// The button is created without a size, since the layout places it. It borrows the bitmap, which
// images_ goes on owning and must keep for as long as the button paints.
HWND FileExplorerPanel::CreateImageButton(int id, int picture, const wchar_t* text) {
  HWND button = ::CreateWindowExW(0, kButtonClassName, text, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 0, 0, hwnd,
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ToolkitInstance(), nullptr);
  if (button != nullptr) ::SendMessageW(button, BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(images_[picture].Get()));
  return button;
}

void FileExplorerPanel::CreateControls() {
  using namespace explorer_control;
  HWND up = CreateImageButton(kUp, kUpImage, L"");
  HWND refresh = CreateImageButton(kRefresh, kRefreshImage, L"");
  pathBox_ = ::CreateWindowExW(0, WC_COMBOBOXW, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL,
                               0, 0, 0, 0, hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kPathBox)), ToolkitInstance(),
                               nullptr);
  HWND newFolder = CreateImageButton(kNewFolder, kNewFolderImage, L"");
  HWND transfer = CreateImageButton(kTransfer, remote_ ? kDownloadImage : kUploadImage,
                                    Utf8ToWideString(remote_ ? transfer_text::kDownload : transfer_text::kUpload).c_str());
  for (HWND flat : {up, refresh, newFolder}) SetButtonFlat(flat, true);
  // LVS_OWNERDATA makes the list ask for text and icons through LVN_GETDISPINFOW instead of
  // storing them. LVS_SHAREIMAGELISTS keeps it from destroying the system's icon list when it
  // goes.
  list_ = ::CreateWindowExW(0, WC_LISTVIEWW, L"",
                            WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_SHAREIMAGELISTS, 0,
                            0, 0, 0, hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kList)), ToolkitInstance(), nullptr);

  // The path box's messages reach this panel first: Enter arrives as a question from its edit.
  if (pathBox_ != nullptr) {
    ::SetWindowLongPtrW(pathBox_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(static_cast<IWindow*>(this)));
    // The panel's pointer is stored before the procedure is exchanged, so it is in place for the
    // first message that takes the new way. The previous procedure is kept because PathBoxProc
    // passes the box's messages on to it.
    pathBoxProc_ = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrW(pathBox_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&IWindow::StaticWindowProc)));
    // The box does not sort its lines, so they keep the order of kPlaces. OnCommand turns the
    // chosen line's index back into a place and relies on that order.
    for (const char* place : transfer_text::kPlaces) {
      ::SendMessageW(pathBox_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Utf8ToWideString(place).c_str()));
    }
  }

  auto container = [&](int32_t offset) { return ContainerAnchor(hwnd, offset); };
  // The rules start at the window's edges and go inwards: the path box lies between the two
  // buttons, the second row hangs below the box, and the list takes what remains below that row.
  layout->AddRule(RuleFor(up).Top(container(2)).Left(container(2)).Size(24, 24));
  layout->AddRule(RuleFor(refresh).Top(container(2)).Right(container(2)).Size(24, 24));
  // The height is the drop-down list's; the box itself is as high as its font.
  layout->AddRule(RuleFor(pathBox_)
                      .Top(container(2))
                      .Left(SiblingAnchor(up, 4))
                      .Right(SiblingAnchor(refresh, 4))
                      .Size(0, 1034)
                      .Stretch(true, false));
  // The two transfer buttons face each other across the middle of the window.
  LayoutRule folderRule = RuleFor(newFolder).Top(SiblingAnchor(pathBox_, 4)).Size(24, 24);
  LayoutRule transferRule = RuleFor(transfer).Top(SiblingAnchor(pathBox_, 4)).Size(118, 24);
  if (remote_) {
    folderRule.Right(container(2));
    transferRule.Left(container(2));
  } else {
    folderRule.Left(container(2));
    transferRule.Right(container(2));
  }
  layout->AddRule(folderRule);
  layout->AddRule(transferRule);
  layout->AddRule(RuleFor(list_)
                      .Top(SiblingAnchor(newFolder, 4))
                      .Left(container(2))
                      .Right(container(2))
                      .Bottom(container(2))
                      .Size(150, 38)
                      .Stretch(true, true));

  ListView_SetExtendedListViewStyle(list_, LVS_EX_FULLROWSELECT | LVS_EX_HEADERDRAGDROP | LVS_EX_DOUBLEBUFFER);
  ListView_SetTextBkColor(list_, CLR_NONE);
  LOGFONTW font{};
  // Without a message font the list keeps the font it was created with.
  if (MessageFont(GetWindowDpi(hwnd), font)) SetControlFont(list_, font);
  if (systemIcons_ != nullptr) ListView_SetImageList(list_, systemIcons_, LVSIL_SMALL);
  const char* titles[] = {transfer_text::kNameColumn, transfer_text::kDateColumn, transfer_text::kSizeColumn};
  for (int column = 0; column < 3; ++column) {
    std::wstring title = Utf8ToWideString(titles[column]);
    LVCOLUMNW c{};
    c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    c.pszText = title.data();
    c.cx = kColumnWidths[column];
    // The number stays with its column when the user drags the header into another order, so
    // LineText and OnColumnClick can go on using 0 for name, 1 for date and 2 for size.
    c.iSubItem = column;
    ListView_InsertColumn(list_, column, &c);
  }
  // The arrow sits in the header's items, which exist only once the columns have been inserted.
  ShowSortArrow();
}

HWND FileExplorerPanel::Control(int id) const {
  if (id == explorer_control::kList) return list_;
  if (id == explorer_control::kPathBox) return pathBox_;
  return ::GetDlgItem(hwnd, id);
}

LRESULT FileExplorerPanel::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Two windows share this procedure: the panel and its path box. The box's messages must be split
  // off first, or its WM_SIZE, WM_COMMAND and WM_DESTROY would be handled as the panel's own.
  if (window == pathBox_ && pathBox_ != nullptr) return PathBoxProc(window, message, wParam, lParam);
  switch (message) {
    case WM_SIZE: {
      // The base class goes first, so that FitColumns measures the list after the layout has
      // resized it.
      const LRESULT result = Panel::WindowProc(window, message, wParam, lParam);
      FitColumns();
      return result;
    }
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lParam);
      if (header != nullptr && header->hwndFrom == list_) return OnListNotify(*header);
      break;
    }
    case WM_CONTEXTMENU: OnContextMenu(lParam); return 0;
    case WM_COMMAND: OnCommand(LOWORD(wParam), HIWORD(wParam)); return 0;
    case explorer_panel_message::kEntriesChanged: OnEntriesChanged(); return 0;
    case explorer_panel_message::kPathEntered: OnPathEntered(); return 0;
    case WM_CTLCOLORSTATIC: return BlackOnWhite(wParam);
    case WM_DESTROY:
      // The buttons go with this window and paint no more.
      for (UniqueBitmap& image : images_) image.Reset();
      // The list is destroyed after this message and still has its old item count. OnDisplayInfo
      // checks the index against entries_, so a late request for a line is left unanswered.
      entries_.clear();
      return 0;
    default: break;
  }
  return Panel::WindowProc(window, message, wParam, lParam);
}

LRESULT FileExplorerPanel::PathBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case CB_GETDROPPEDSTATE: {
      // The box's edit asks this when Enter is pressed (and for the arrow keys): with the list
      // closed, Enter means the typed path. It is read now and taken up once the key is done.
      const LRESULT dropped = ::CallWindowProcW(pathBoxProc_, window, message, wParam, lParam);
      // The high bit of the key state says that Enter is down, which tells this question from the
      // one for an arrow key. With the list open, Enter picks a line instead and arrives as
      // CBN_SELENDOK.
      if (dropped == FALSE && (::GetKeyState(VK_RETURN) & 0x8000) != 0) {
        // Room for 260 units and the closing zero; a longer text is cut there.
        wchar_t text[kPathBoxUnits + 1] = {};
        const int length = ::GetWindowTextW(window, text, kPathBoxUnits + 1);
        enteredPath_.assign(text, static_cast<size_t>(std::max(0, length)));
        ::PostMessageW(hwnd, explorer_panel_message::kPathEntered, 0, 0);
      }
      return dropped;
    }
    case WM_NCDESTROY: {
      // The copy is needed because the member is cleared before the last call below. This is the
      // final message of the box, so its own procedure is restored and still gets to see it.
      const WNDPROC previous = pathBoxProc_;
      ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
      // Tells the destructor that no procedure has to be put back, and WindowProc that no box is
      // left to compare with.
      pathBox_ = nullptr;
      pathBoxProc_ = nullptr;
      return ::CallWindowProcW(previous, window, message, wParam, lParam);
    }
    default: break;
  }
  return ::CallWindowProcW(pathBoxProc_, window, message, wParam, lParam);
}

void FileExplorerPanel::OnCommand(int id, int notification) {
  switch (id) {
    case explorer_control::kTransfer:
      // The button and the context menu's item share this id. The command is posted, so the notify
      // window acts on it after the click has been dealt with. Without a current path there is no
      // folder to transfer from or into, and the command is dropped.
      if (!currentPath_.empty()) ::PostMessageW(notify_, explorer_message::kStartTransfer, remote_ ? 1 : 0, 0);
      break;
    case explorer_control::kNewFolder:
      if (!currentPath_.empty()) ::PostMessageW(notify_, explorer_message::kNewFolder, static_cast<WPARAM>(side_), 0);
      break;
    case explorer_control::kRefresh: Refresh(); break;
    case explorer_control::kUp: GoUp(); break;
    case explorer_control::kPathBox:
      // The user settled on a line of the drop-down list. If the list is left without a choice,
      // the branch below writes the current path back, because moving through the lines may have
      // changed the box's text.
      if (notification == CBN_SELENDOK) {
        const auto line = static_cast<int32_t>(::SendMessageW(pathBox_, CB_GETCURSEL, 0, 0));
        const uint8_t place = PlaceOfPathBoxLine(line);
        // Zero stands for a line without a place; the current listing then stays as it is.
        if (place != 0) {
          EmptyList();
          listener_.NavigateToPlace(side_, place);
        }
      } else if (notification == CBN_SELENDCANCEL) {
        ::SetWindowTextW(pathBox_, Utf8ToWideString(currentPath_).c_str());
      }
      break;
    default: break;
  }
}

LRESULT FileExplorerPanel::OnListNotify(NMHDR& header) {
  switch (header.code) {
    case LVN_GETDISPINFOW: OnDisplayInfo(reinterpret_cast<NMLVDISPINFOW&>(header)); return 0;
    case LVN_COLUMNCLICK: OnColumnClick(reinterpret_cast<NMLISTVIEW&>(header).iSubItem); return 0;
    case NM_DBLCLK: {
      const int line = reinterpret_cast<NMITEMACTIVATE&>(header).iItem;
      // A double click on the empty area below the lines reports -1.
      if (line >= 0) OnDoubleClick();
      return 0;
    }
    default: return 0;
  }
}

std::wstring FileExplorerPanel::LineText(size_t index, int column) const {
  // The list may ask for a line that entries_ no longer has; it gets an empty text.
  if (index >= entries_.size()) return {};
  const ExplorerEntry& entry = *entries_[index];
  switch (column) {
    case 0: return Utf8ToWideString(entry.name);
    case 1: return ModificationTimeText(entry.time);
    // The size column stays empty for folders and drives.
    case 2: return entry.folder ? std::wstring() : Utf8ToWideString(FormatFileSize(entry.size));
    default: return {};
  }
}

void FileExplorerPanel::OnDisplayInfo(NMLVDISPINFOW& info) const {
  LVITEMW& item = info.item;
  if (item.iItem < 0 || static_cast<size_t>(item.iItem) >= entries_.size()) return;
  if ((item.mask & LVIF_TEXT) != 0 && item.pszText != nullptr && item.cchTextMax > 0) {
    const std::wstring text = LineText(static_cast<size_t>(item.iItem), item.iSubItem);
    // cchTextMax counts the closing zero. With a buffer of 260 units, a text of 300 is cut to 259
    // and the zero goes to index 259.
    const size_t length = std::min(text.size(), static_cast<size_t>(item.cchTextMax) - 1);
    std::copy_n(text.data(), length, item.pszText);
    item.pszText[length] = L'\0';
  }
  // The icon belongs to the name column; requests for the other two leave the field untouched.
  if ((item.mask & LVIF_IMAGE) != 0 && item.iSubItem == 0) item.iImage = entries_[static_cast<size_t>(item.iItem)]->icon;
}

void FileExplorerPanel::OnColumnClick(int column) {
  if (column < 0 || column > 2) return;
  // The cast relies on the SortColumn values following the column numbers 0 to 2, as the
  // comparison in ShowSortArrow does too.
  const auto clicked = static_cast<SortColumn>(column);
  // Sorted by name, a click on the date column sorts by date ascending, and a second click there
  // turns the order to descending.
  if (clicked == sortColumn_) {
    ascending_ = !ascending_;
  } else {
    sortColumn_ = clicked;
    ascending_ = true;
  }
  SortEntries();
  ShowSortArrow();
}

void FileExplorerPanel::OnDoubleClick() {
  const int line = ListView_GetNextItem(list_, -1, LVNI_FOCUSED);
  // A double click on a file does nothing; only a line marked as a folder, drives included, can be
  // entered.
  if (line < 0 || static_cast<size_t>(line) >= entries_.size() || !entries_[static_cast<size_t>(line)]->folder) return;
  // The path is changed before Refresh, which takes the folder to list from currentPath_. It must
  // be built before then too, as Refresh drops the entry whose name is used here.
  currentPath_ = ChildPath(currentPath_, entries_[static_cast<size_t>(line)]->name);
  Refresh();
}

void FileExplorerPanel::OnContextMenu(LPARAM lParam) {
  if (currentPath_.empty()) return;
  const int focused = ListView_GetNextItem(list_, -1, LVNI_FOCUSED);
  if (focused < 0) return;
  // The coordinates are signed: a monitor to the left of or above the primary one gives negative
  // values, which LOWORD and HIWORD would turn into large positive ones.
  POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  // The menu key and Shift+F10 send -1 in place of a position.
  if (lParam == -1) {  // from the keyboard: at the focused line
    RECT line{};
    ListView_GetItemRect(list_, focused, &line, LVIR_LABEL);
    at = POINT{line.left, line.bottom};
    ::ClientToScreen(list_, &at);
  }
  HMENU menu = ::LoadMenuW(ToolkitInstance(),
                           MAKEINTRESOURCEW(remote_ ? explorer_resource::kRemoteMenu : explorer_resource::kLocalMenu));
  // A pop-up has to be shown from a submenu, hence the first one below. Its owner is this window,
  // so the chosen item comes back as WM_COMMAND and ends in OnCommand like a button press.
  // Destroying the loaded menu frees the submenu with it.
  if (menu == nullptr) return;
  ::TrackPopupMenu(::GetSubMenu(menu, 0), TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd, nullptr);
  ::DestroyMenu(menu);
}

void FileExplorerPanel::OnEntriesChanged() {
  ::SetWindowTextW(pathBox_, Utf8ToWideString(currentPath_).c_str());
  // A new listing: the old selection means nothing in it.
  ListView_SetItemState(list_, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
  // The count must match entries_ before the sort touches the list. As the selection has just been
  // cleared, SortEntries finds nothing to carry over and simply orders and repaints the lines.
  ListView_SetItemCountEx(list_, static_cast<int>(entries_.size()), 0);
  SortEntries();
}

void FileExplorerPanel::OnPathEntered() {
  const std::string typed = WideToUtf8String(enteredPath_);
  // Enter on the unchanged path lists nothing anew; the refresh button does that. An emptied box
  // differs from a real path and leads Refresh to the drive list.
  if (typed == currentPath_) return;
  currentPath_ = typed;
  Refresh();
}

void FileExplorerPanel::FitColumns() {
  // WM_SIZE can arrive while the panel's window is being created, before there is a list.
  if (list_ == nullptr) return;
  RECT client{};
  ::GetClientRect(list_, &client);
  for (int column = 0; column < 3; ++column) {
    // The client area starts at 0, so its right edge is its width. 600 pixels give 300, 180 and
    // 120; 333 give 166, 99 and 66. Rounding down keeps the sum within the width, so the columns
    // themselves call for no horizontal scroll bar.
    ListView_SetColumnWidth(list_, column, client.right * kColumnShares[column] / 100);
  }
}

void FileExplorerPanel::ShowSortArrow() {
  HWND header = ListView_GetHeader(list_);
  for (int column = 0; column < 3; ++column) {
    HDITEMW item{};
    item.mask = HDI_FORMAT;
    // The format is read first so that its other bits, such as the alignment, survive. Both arrow
    // bits are then cleared on every column, which removes the arrow from the column sorted
    // before.
    if (!Header_GetItem(header, column, &item)) continue;
    item.fmt &= ~(HDF_SORTUP | HDF_SORTDOWN);
    if (column == static_cast<int>(sortColumn_)) item.fmt |= ascending_ ? HDF_SORTUP : HDF_SORTDOWN;
    Header_SetItem(header, column, &item);
  }
}

void FileExplorerPanel::CheckThread() {
  // A call from another thread is counted, not stopped. Before the window exists there is no
  // thread to compare with, and nothing is counted.
  if (hwnd != nullptr && ::GetWindowThreadProcessId(hwnd, nullptr) != ::GetCurrentThreadId()) ++foreignThreadChanges_;
}

void FileExplorerPanel::EmptyList() {
  CheckThread();
  // The count goes to zero before the entries do, so the list has no lines left to ask for when
  // their data is freed.
  ListView_SetItemCountEx(list_, 0, 0);
  ClearEntries();
}

void FileExplorerPanel::ClearEntries() {
  CheckThread();
  entries_.clear();
}

void FileExplorerPanel::Refresh() {
  // The panel takes no input from here until SetEntries enables it again, so whoever answers the
  // listener's request has to end in that call, even with an empty listing.
  CheckThread();
  ::EnableWindow(hwnd, FALSE);
  EmptyList();
  // The explicit string is a copy of its own, so the assignment does not read from the text that
  // it overwrites.
  currentPath_ = std::string(TrimTrailingSeparators(currentPath_));
  if (!currentPath_.empty()) {
    listener_.NavigateTo(side_, currentPath_);
  } else {
    // An empty path stands for the level above all folders.
    listener_.NavigateToPlace(side_, kPlaceDriveList);
  }
}

void FileExplorerPanel::GoUp() {
  CheckThread();
  ::EnableWindow(hwnd, FALSE);
  EmptyList();
  // The parent is held in a local because the view on the next line may point into it.
  const std::string parent = ParentPath(currentPath_);
  const std::string_view up = TrimTrailingSeparators(parent);
  // An empty parent, or one equal to the current path, means that the top has been reached, and
  // the drive list follows. In that case currentPath_ keeps its old value until SetEntries brings
  // the new one. Otherwise Refresh repeats the disabling and emptying, which changes nothing the
  // second time.
  if (!up.empty() && up != TrimTrailingSeparators(currentPath_)) {
    currentPath_ = parent;
    Refresh();
  } else {
    listener_.NavigateToPlace(side_, kPlaceDriveList);
  }
}

int32_t FileExplorerPanel::FileIcon(const std::string& name, std::unordered_map<std::wstring, int32_t>& known) const {
  // The icon follows the extension alone, so one look-up serves every file of a kind; the
  // shell never sees the name itself (a partner's name is no path to look at). A listing with
  // more kinds than any folder really holds gets the plain file icon for the rest, so that a
  // partner cannot keep the window busy with a look-up per line.
  constexpr size_t kMostKinds = 512;
  std::wstring extension = ExtensionOf(Utf8ToWideString(name));
  // Extensions already known keep their icon even at the limit; a new one is treated as having
  // none. The map thus ends at 513 entries at most: 512 kinds and the empty one, if that was not
  // among them.
  if (known.size() >= kMostKinds && !known.contains(extension)) extension.clear();
  // The -1 stays when the shell has no answer, so a failed look-up is remembered and not repeated
  // for the next file of that kind.
  const auto [it, added] = known.try_emplace(extension, -1);
  if (!added) return it->second;
  // The shell is asked about a made-up name: "x.txt" for every text file, and plain "x" for files
  // without an extension.
  const std::wstring probe = L"x" + extension;
  SHFILEINFOW info{};
  if (::SHGetFileInfoW(probe.c_str(), FILE_ATTRIBUTE_NORMAL, &info, sizeof info,
                       SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES) != 0) {
    it->second = info.iIcon;
  }
  return it->second;
}

void FileExplorerPanel::SetEntries(const std::string& path, const std::vector<PathStruct>& entries) {
  CheckThread();
  currentPath_ = path;
  // The icon cache lasts for one listing, so its limit starts afresh with the next.
  std::unordered_map<std::wstring, int32_t> icons;
  std::vector<std::unique_ptr<ExplorerEntry>> lines;
  lines.reserve(entries.size());
  for (const PathStruct& e : entries) {
    auto line = std::make_unique<ExplorerEntry>();
    line->name = e.name;
    // Everything that is not a file counts as a folder here, drives included, which is why the
    // icon below is chosen by the type.
    line->folder = e.type != path_type::kFile;
    line->type = e.type;
    line->size = e.size;
    line->time = e.time;
    line->icon = line->folder ? FolderOrDriveIcon(e.type) : FileIcon(e.name, icons);
    // The lower-case copy is for ordering; the name itself stays unchanged for display, for
    // building child paths and for transfers.
    line->sortName = LowerCase(Utf8ToWideString(e.name));
    lines.push_back(std::move(line));
  }
  // The finished lines replace the old ones in one step. The message is sent, not posted, so the
  // list has its new count and order before the panel is enabled and the user can select anything.
  entries_ = std::move(lines);
  ::SendMessageW(hwnd, explorer_panel_message::kEntriesChanged, 0, 0);
  ::EnableWindow(hwnd, TRUE);
}

std::vector<std::string> FileExplorerPanel::GetSelectedNames() const {
  std::vector<std::string> names;
  // The search starts after the line passed in, so -1 begins at the top. The names come out in the
  // order shown.
  for (int i = ListView_GetNextItem(list_, -1, LVNI_SELECTED); i >= 0; i = ListView_GetNextItem(list_, i, LVNI_SELECTED)) {
    if (static_cast<size_t>(i) < entries_.size()) names.push_back(entries_[static_cast<size_t>(i)]->name);
  }
  return names;
}

void FileExplorerPanel::SortEntries() {
  CheckThread();
  // The selection is kept by line, not by position.
  std::vector<const ExplorerEntry*> selected;
  // The list view keeps its selection by index, which the sort makes meaningless. The entries are
  // held by pointer, so sorting moves the pointers while the objects keep their addresses, and an
  // address still identifies its line afterwards.
  for (int i = ListView_GetNextItem(list_, -1, LVNI_SELECTED); i >= 0; i = ListView_GetNextItem(list_, i, LVNI_SELECTED)) {
    if (static_cast<size_t>(i) < entries_.size()) selected.push_back(entries_[static_cast<size_t>(i)].get());
  }
  const int focusedIndex = ListView_GetNextItem(list_, -1, LVNI_FOCUSED);
  const ExplorerEntry* focused =
      focusedIndex >= 0 && static_cast<size_t>(focusedIndex) < entries_.size() ? entries_[static_cast<size_t>(focusedIndex)].get() : nullptr;
  SortExplorerEntries(entries_, sortColumn_, ascending_);
  if (!selected.empty() || focused != nullptr) {
    // One pass notes the new index of every entry, which avoids a search through the list per
    // selected line. With A, B, C sorted downwards, a selected A moves from index 0 to 2.
    std::unordered_map<const ExplorerEntry*, int> position;
    for (size_t i = 0; i < entries_.size(); ++i) position[entries_[i].get()] = static_cast<int>(i);
    // Index -1 addresses all lines. The old states must go before the new ones are set, or lines
    // that moved into a formerly selected position would appear selected.
    ListView_SetItemState(list_, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    for (const ExplorerEntry* line : selected) ListView_SetItemState(list_, position[line], LVIS_SELECTED, LVIS_SELECTED);
    if (focused != nullptr) ListView_SetItemState(list_, position[focused], LVIS_FOCUSED, LVIS_FOCUSED);
  }
  ::InvalidateRect(list_, nullptr, FALSE);
}

}  // namespace torvix

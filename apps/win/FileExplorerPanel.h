// One side of the file explorer: a machine's folder with the path box (editable, with the
// places "Desktop", "Downloads", "Dokumente", "UserData", "Home"), buttons to go up, refresh,
// make a folder and copy the selection to the other side, and the folder's lines in an
// owner-data list view (the lines live in the panel, the list only shows them).
//
// What the panel asks for goes out two ways: navigation to its IFileExplorerPanelListener
// (the explorer window, with the panel's side), commands as messages to the window to notify
// (explorer_message::kStartTransfer with the panel's remote flag, kNewFolder with its side).
// The transfer and new-folder commands and the context menu act only while the panel shows a
// folder (not the drive list).
//
// Threads: UI thread only: the panel, its current path and its lines. The explorer hands the
// listings that reach it on the session's threads over to this thread before it calls
// SetEntries. A change made on another thread is a fault; ForeignThreadChanges counts them
// for the tests.
//
// Lifetime: the explorer window embeds both panels; the path box's window procedure leads to
// this object, which gives the box its own procedure back when it goes first.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "apps/ExplorerModel.h"
#include "core/PathStruct.h"
#include "ui/win/ImageLoading.h"
#include "ui/win/Window.h"

namespace torvix {

class IFileExplorerPanelListener {
 public:
  // List the folder at `path` (UTF-8) on the panel's side.
  virtual void NavigateTo(int side, std::string_view path) = 0;
  // List a place: 1 the drive list, 2 Downloads, 3 the user profile, 4 Desktop, 5 Documents.
  virtual void NavigateToPlace(int side, uint8_t place) = 0;

 protected:
  ~IFileExplorerPanelListener() = default;
};

class FileExplorerPanel : public Panel {
 public:
  // side: kLocalSide or kRemoteSide.
  FileExplorerPanel(IFileExplorerPanelListener& listener, int side);
  ~FileExplorerPanel() override;

  // The window the commands go to (the explorer); before Create.
  void SetNotifyWindow(HWND window) { notify_ = window; }
  bool Create(HWND parent) override;
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

  // The folder at `path` ("" the drive list) with these lines, which replace the ones shown;
  // the panel is enabled again.
  void SetEntries(const std::string& path, const std::vector<PathStruct>& entries);
  // The names of the selected lines, in list order.
  std::vector<std::string> GetSelectedNames() const;
  // Lists the current folder again (the drive list when there is none); the panel is disabled
  // until the lines arrive.
  void Refresh();
  void ClearEntries();
  // Orders the lines by the sort column and direction, keeping the selection on its lines.
  void SortEntries();
  // The parent folder, or the drive list from a root.
  void GoUp();

  const std::string& CurrentPath() const { return currentPath_; }
  bool Remote() const { return remote_; }
  int Side() const { return side_; }
  // For the explorer's tests.
  HWND ListView() const { return list_; }
  HWND PathBox() const { return pathBox_; }
  HWND Control(int id) const;
  size_t EntryCount() const { return entries_.size(); }
  const ExplorerEntry& Entry(size_t index) const { return *entries_[index]; }
  SortColumn SortedBy() const { return sortColumn_; }
  bool SortedAscending() const { return ascending_; }
  // The text a line shows in a column, as the list asks for it.
  std::wstring LineText(size_t index, int column) const;
  int ForeignThreadChanges() const { return foreignThreadChanges_.load(); }

 private:
  LRESULT PathBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void CreateControls();
  HWND CreateImageButton(int id, int picture, const wchar_t* text);
  void OnCommand(int id, int notification);
  LRESULT OnListNotify(NMHDR& header);
  void OnDisplayInfo(NMLVDISPINFOW& info) const;
  void OnColumnClick(int column);
  void OnDoubleClick();
  void OnContextMenu(LPARAM lParam);
  void OnEntriesChanged();
  void OnPathEntered();
  void FitColumns();
  void ShowSortArrow();
  void EmptyList();
  void CheckThread();
  int32_t FileIcon(const std::string& name, std::unordered_map<std::wstring, int32_t>& known) const;

  HIMAGELIST systemIcons_ = nullptr;  // the system's small icons; shared, not owned
  HWND list_ = nullptr;
  HWND pathBox_ = nullptr;
  WNDPROC pathBoxProc_ = nullptr;
  std::vector<std::unique_ptr<ExplorerEntry>> entries_;
  SortColumn sortColumn_ = SortColumn::kName;
  bool ascending_ = true;
  std::string currentPath_;  // "" the drive list
  std::wstring enteredPath_;  // the path box's text when Enter was pressed

  IFileExplorerPanelListener& listener_;
  const int side_;
  const bool remote_;
  HWND notify_ = nullptr;
  std::array<UniqueBitmap, 5> images_;
  std::atomic<int> foreignThreadChanges_{0};
};

}  // namespace torvix

// The viewer's "Datei-Explorer": this machine's files on the left, the partner's on the right,
// and below them a strip with one row per transfer. Questions and error messages appear one
// at a time as in-window dialogs over the darkened window.
//
// The window reaches the partner's files through its ReceiverSession (folder requests, folder
// creation, transfers) and this machine's through the file-system helpers; it is the
// session's file-system listener from construction on (one explorer per session at a time).
//
// Threads:
// - The window, its panels, rows and dialogs are made, laid out and destroyed on the UI
//   thread, the viewer's window thread.
// - The session calls the listener operations on its channel reader and file-data threads
//   (and on the UI thread inside its file operations), always with its file-transfer lock
//   held, so they never take that lock again and never wait on the UI thread: listings,
//   folder results and questions (as dialogs) are handed over through the inbox, in order,
//   and the UI thread is woken with one message (explorer_message::kHandedOver) and then, while
//   more keep coming, by a timer, so that a partner that floods the viewer cannot starve the
//   user's input; transfer events write their row under the lock. The rows list changes only
//   on the UI thread and only under that lock; the session's threads search it there.
// - Panels, their paths and lines change only on the UI thread.
//
// Closing: WM_CLOSE refuses while the session holds a transfer ("Es laufen noch
// Dateiübertragungen."), unless its wParam is not 0 (CloseForExit). The window tells its
// owner at WM_NCDESTROY; the owner clears the session's file-system listener (which waits
// for a listener call that is running) and deletes the object.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "apps/win/ExplorerObjectMemory.h"
#include "apps/win/FileExplorerMessages.h"
#include "apps/win/FileExplorerPanel.h"
#include "apps/win/FileTransferPanel.h"
#include "session/ReceiverSession.h"
#include "session/ReceiverSessionListener.h"
#include "ui/win/Controls.h"
#include "ui/win/Dialogs.h"
#include "ui/win/ScrollPanel.h"
#include "ui/win/Window.h"
#include "ui/win/WindowListener.h"

namespace torvix {

class TransferQuestionDialog;

class FileExplorerWindow final : public IWindow,
                                 public IFileExplorerPanelListener,
                                 public ReceiverSessionFileSystemListener,
                                 public ExplorerHeapObject {
 public:
  FileExplorerWindow(ReceiverSession& session, IWindowListener& owner);
  // UI thread. Clears the session's file-system listener; a window still open is destroyed
  // without telling the owner.
  ~FileExplorerWindow() override;

  // The top-level window (parent none in the viewer); both panels open at the Desktop.
  bool Create(HWND parent) override;
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
  // The viewer's end: closes the window even while transfers run. UI thread, while its message
  // loop still runs; the object may be gone when this returns.
  void CloseForExit();

  // IFileExplorerPanelListener (UI thread).
  void NavigateTo(int side, std::string_view path) override;
  void NavigateToPlace(int side, uint8_t place) override;

  // ReceiverSessionFileSystemListener (the session's threads, its file-transfer lock held).
  void OnPathList(std::string_view path, const std::vector<PathStruct>& entries) override;
  void OnPathError(std::string_view path, TransferResult code) override;
  void OnCreateFolderError(std::string_view path, uint8_t result) override;
  void OnDeleteError(std::string_view path, uint8_t result) override;
  void OnTransferAdded(uint8_t id, std::string_view sourceFolder, std::string_view targetFolder, bool upload) override;
  void OnTransferFinished(uint8_t id, TransferResult result) override;
  void OnTransferProgress(uint8_t id, uint64_t bytesDone) override;
  void OnTransferQuestion(uint8_t id, bool folder, std::string_view relativePath, bool local) override;
  void OnTransferTotals(uint8_t id, uint64_t totalBytes, uint32_t files, uint32_t folders) override;

  // For the viewer's tests and the explorer's own (UI thread).
  FileExplorerPanel& LocalPanel() { return localPanel_; }
  FileExplorerPanel& RemotePanel() { return remotePanel_; }
  ScrollPanel& Strip() { return strip_; }
  SplitView& Split() { return split_; }
  BlackOverlay& Overlay() { return overlay_; }
  Panel& Content() { return content_; }
  // The rows in the order added (their windows may have gone already).
  std::vector<FileTransferPanel*> Rows();
  IDialog* ShownDialog() const { return shown_.get(); }
  size_t WaitingDialogs() const { return queue_.size(); }

 private:
  // What another thread hands to the UI thread: a listing or folder result, or a dialog.
  struct Handover {
    enum class Kind { kListing, kListingFailed, kFolderCreated, kDeleted, kDialog } kind = Kind::kListing;
    std::string path;
    std::vector<PathStruct> entries;
    uint8_t code = 0;
    std::unique_ptr<IDialog> dialog;
  };

  // The panel that holds both file panels and the strip; it can print itself with them.
  class ContentPanel final : public Panel {
   public:
    LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
  };

  void OnClose(bool forced);
  void OnDestroy();
  void HandOver(Handover item);
  void WakeForHandovers();
  void TakeHandovers();
  void OnHandoverTimer();
  void StartTransfer(bool download);
  void AskForFolderName(int side);
  void CreateLocalFolder(const std::string& name);
  void CreateRemoteFolder(const std::string& name);
  void OnRowMessage(uint32_t rowNumber, bool closed);
  void AddTransferRow(uint8_t id, bool download);
  FileTransferPanel* FindRow(uint8_t id);  // lock held
  void OnQuestionAnswered(const TransferQuestionDialog& dialog);

  // Dialogs: handed over from any thread, shown one at a time on the UI thread.
  void PostDialog(std::unique_ptr<IDialog> dialog);
  void PostError(const std::string& text);
  void ShowDialog(std::unique_ptr<IDialog> dialog);
  void DisplayDialog(std::unique_ptr<IDialog> dialog);
  void CloseDialog();

  ReceiverSession& session_;
  IWindowListener& owner_;
  RelativeLayout layout_;
  ContentPanel content_;
  SplitView split_;
  FileExplorerPanel localPanel_;
  FileExplorerPanel remotePanel_;
  ScrollPanel strip_;
  BlackOverlay overlay_;
  // The window for the session's threads to post to; empty before creation and after
  // WM_DESTROY.
  std::atomic<HWND> notifyWindow_{nullptr};
  bool destroying_ = false;  // the destructor closes the window: the owner is not told

  std::mutex inboxMutex_;
  std::vector<Handover> inbox_;  // inboxMutex_
  // inboxMutex_: a wake message or the handover timer will take the inbox.
  bool wakePending_ = false;
  // UI thread.
  std::deque<std::unique_ptr<IDialog>> queue_;
  std::unique_ptr<IDialog> shown_;
  bool closeNoticeWaiting_ = false;

  // Changed on the UI thread under the session's file-transfer lock; searched under it.
  std::vector<std::unique_ptr<FileTransferPanel>> rows_;
  uint32_t nextRowNumber_ = 0;
};

// The viewer's hold on its explorer: made and shown on the first open, brought forward on
// every later one, deleted when its window has closed. UI thread only.
class FileExplorerHolder final : public IWindowListener {
 public:
  explicit FileExplorerHolder(ReceiverSession& session) : session_(session) {}
  // Closes an explorer that is still open, without asking.
  ~FileExplorerHolder();
  FileExplorerHolder(const FileExplorerHolder&) = delete;
  FileExplorerHolder& operator=(const FileExplorerHolder&) = delete;

  // The tool bar's explorer button.
  void Open();
  // The viewer's end, while its message loop still runs: the explorer closes even while
  // transfers run.
  void CloseForExit();
  FileExplorerWindow* Explorer() const { return explorer_; }

  void OnWindowClosed(IWindow& window) override;

 private:
  ReceiverSession& session_;
  FileExplorerWindow* explorer_ = nullptr;  // owned; deleted when its window has closed
};

}  // namespace torvix

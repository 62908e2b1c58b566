// One transfer in the explorer's strip: what it copies ("Berechne ..." until the sender has
// counted it, then "Download von 2 Dateien und 1 Ordnern"), how far it is ("1.5 KB / 3 KB
// (50.0%)", then "Beendet" or "Fehler: 7"), a progress bar and an "X" that cancels a running
// transfer or closes a finished row.
//
// Threads and locks: the transfer's events (OnTotals, OnProgress, OnFinished) run on the
// session's threads, always with the session's file-transfer lock held, and write the row's
// texts and counters; the row timer (every 500 ms, on the UI thread) reads them under that
// lock and shows them. The window, its controls and the "X" belong to the UI thread.
//
// The explorer hears of the "X" through explorer_message::kTransferRow: kRowCancel for a
// running transfer (once), kRowClosed when a finished row's window has gone.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "apps/win/ExplorerObjectMemory.h"
#include "core/TransferResult.h"
#include "ui/win/Window.h"

namespace torvix {

class ReceiverSession;

class FileTransferPanel final : public Panel, public ExplorerHeapObject {
 public:
  FileTransferPanel(ReceiverSession& session, uint8_t transferId, uint32_t rowNumber, bool download, HWND explorer);

  bool Create(HWND parent) override;
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

  // With the session's file-transfer lock held, on any thread.
  void OnTotals(uint64_t totalBytes, uint32_t files, uint32_t folders);
  void OnProgress(uint64_t doneBytes);
  // The transfer ended: the row keeps this result and no longer answers to the transfer's id.
  void OnFinished(TransferResult result);
  // The transfer's id, -1 once it has finished.
  int32_t TransferId() const { return transferId_; }

  // UI thread: shows the texts and the bar as they are now (what the row timer does).
  void ShowProgress();
  uint32_t RowNumber() const { return rowNumber_; }
  // The row's window as it was made (still known after the window has gone).
  HWND CreatedWindow() const { return createdWindow_; }
  // For the explorer's tests: what the controls show.
  std::wstring TitleShown() const;
  std::wstring StatusShown() const;
  HWND ProgressBar() const { return bar_; }
  HWND CloseButton() const { return closeButton_; }
  bool ErrorShown() const { return errorShown_; }

 private:
  void OnClosePressed();
  void UpdateStatus();  // lock held

  ReceiverSession& session_;
  const uint32_t rowNumber_;
  const bool download_;
  const HWND explorer_;

  // Session's file-transfer lock. Texts in UTF-8.
  std::string totalText_ = "?";
  std::string doneText_ = "?";
  std::string status_;
  std::string title_;
  uint64_t totalBytes_ = 0;
  uint64_t doneBytes_ = 0;
  int32_t position_ = 0;
  int32_t transferId_;
  bool error_ = false;
  bool cancelRequested_ = false;

  // UI thread.
  HWND createdWindow_ = nullptr;
  HWND titleLabel_ = nullptr;
  HWND statusLabel_ = nullptr;
  HWND bar_ = nullptr;
  HWND closeButton_ = nullptr;
  bool errorShown_ = false;
};

}  // namespace torvix

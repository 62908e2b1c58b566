/*
 * Shows one transfer as a row and keeps what the session's threads write apart from what the UI
 * thread displays. The transfer's events only compute texts and numbers under the session's lock;
 * ShowProgress copies them under that lock and then fills the controls. A negative transferId_ is
 * the finished state, and both the display and the "X" decide by it. The row reaches the explorer
 * only through posted messages that carry its row number.
 */
#include "apps/win/FileTransferPanel.h"

#include <commctrl.h>

#include "apps/ExplorerModel.h"
#include "apps/win/FileExplorerMessages.h"
#include "core/ConstantTables.h"
#include "core/Text.h"
#include "core/win/WinText.h"
#include "session/ReceiverSession.h"
#include "ui/win/OwnButton.h"
#include "ui/win/Toolkit.h"

namespace torvix {

namespace {

// Reads at most 255 characters; a longer text comes back cut.
std::wstring WindowText(HWND window) {
  wchar_t text[256] = {};
  const int length = ::GetWindowTextW(window, text, 256);
  return std::wstring(text, static_cast<size_t>(length > 0 ? length : 0));
}

// Leaves an unchanged control alone, so that the regular timer does not repaint it each time.
void SetTextIfChanged(HWND window, const std::wstring& text) {
  if (WindowText(window) != text) ::SetWindowTextW(window, text.c_str());
}

}  // namespace

FileTransferPanel::FileTransferPanel(ReceiverSession& session, uint8_t transferId, uint32_t rowNumber, bool download,
                                     HWND explorer)
    : session_(session),
      rowNumber_(rowNumber),
      download_(download),
      explorer_(explorer),
      title_(transfer_text::kComputing),
      transferId_(transferId) {}

bool FileTransferPanel::Create(HWND parent) {
  if (CreateToolkitChild(*this, parent, WS_BORDER) == nullptr) return false;
  createdWindow_ = hwnd;
  HINSTANCE instance = ToolkitInstance();
  closeButton_ = ::CreateWindowExW(0, kButtonClassName, L"X", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, hwnd,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(explorer_control::kRowCancel)), instance,
                                   nullptr);
  SetButtonFlat(closeButton_, true);
  titleLabel_ = ::CreateWindowExW(0, L"Static", Utf8ToWideString(title_).c_str(), WS_CHILD | WS_VISIBLE | SS_LEFTNOWORDWRAP | SS_ENDELLIPSIS, 0,
                                  0, 0, 0, hwnd, nullptr, instance, nullptr);
  statusLabel_ = ::CreateWindowExW(0, L"Static", L"", WS_CHILD | WS_VISIBLE | SS_RIGHT, 0, 0, 0, 0, hwnd, nullptr,
                                   instance, nullptr);
  bar_ = ::CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, hwnd, nullptr, instance, nullptr);
  ::SendMessageW(bar_, PBM_SETRANGE32, 0, kProgressRange);

  auto container = [&](int32_t offset) { return ContainerAnchor(hwnd, offset); };
  // From the top: the title at 4 with height 16, then a gap of 2, so the status line starts at 22.
  // The bar hangs from the bottom edge instead.
  layout->AddRule(RuleFor(closeButton_).Top(container(2)).Right(container(2)).Size(16, 16));
  layout->AddRule(
      RuleFor(titleLabel_).Top(container(4)).Left(container(6)).Right(SiblingAnchor(closeButton_, 4)).Size(0, 16).Stretch(true, false));
  layout->AddRule(
      RuleFor(statusLabel_).Top(SiblingAnchor(titleLabel_, 2)).Left(container(6)).Right(container(6)).Size(0, 16).Stretch(true, false));
  layout->AddRule(RuleFor(bar_).Bottom(container(6)).Left(container(6)).Right(container(6)).Size(0, 8).Stretch(true, false));
  Relayout();
  ::SetTimer(hwnd, kTransferRowTimer, kTransferRowTimerMs, nullptr);
  return true;
}

LRESULT FileTransferPanel::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_TIMER:
      if (wParam == kTransferRowTimer) ShowProgress();
      return 0;
    case WM_COMMAND:
      if (LOWORD(wParam) == explorer_control::kRowCancel) OnClosePressed();
      return 0;
    case WM_CTLCOLORSTATIC: return BlackOnWhite(wParam);
    // Posted, not sent, so the explorer handles it only after this procedure has returned and no
    // longer needs the row.
    case WM_DESTROY:
      ::KillTimer(window, kTransferRowTimer);
      ::PostMessageW(explorer_, explorer_message::kTransferRow, rowNumber_, explorer_message::kRowClosed);
      return 0;
    default: break;
  }
  return Panel::WindowProc(window, message, wParam, lParam);
}

// Formats the done bytes too, so that their "?" goes away even before the first progress event.
void FileTransferPanel::OnTotals(uint64_t totalBytes, uint32_t files, uint32_t folders) {
  totalBytes_ = totalBytes;
  totalText_ = FormatFileSize(totalBytes);
  doneText_ = FormatFileSize(doneBytes_);
  UpdateStatus();
  title_ = TransferTitleText(download_, files, folders);
}

void FileTransferPanel::OnProgress(uint64_t doneBytes) {
  doneBytes_ = doneBytes;
  doneText_ = FormatFileSize(doneBytes);
  UpdateStatus();
}

// Needs both counters and both texts up to date. Halfway through 3 KB the fraction is 0.5 and the
// text reads "1.5 KB / 3 KB (50.0%)"; before the totals arrive the total still reads "?".
void FileTransferPanel::UpdateStatus() {
  const double fraction = ProgressFraction(doneBytes_, totalBytes_);
  position_ = ProgressPosition(fraction);
  status_ = ProgressStatusText(doneText_, totalText_, fraction);
}

// Leaves position_ as it was, since ShowProgress fills the bar of a finished row anyway. Ids are 8
// bits wide, so -1 matches no running transfer.
void FileTransferPanel::OnFinished(TransferResult result) {
  status_ = TransferEndText(static_cast<uint8_t>(result));
  error_ = result != TransferResult::kSuccess;
  transferId_ = -1;
}

void FileTransferPanel::ShowProgress() {
  if (hwnd == nullptr) return;
  std::string title;
  std::string status;
  int32_t position = 0;
  bool full = false;
  bool error = false;
  // Only the copying happens under the lock; the window calls follow after it, so the session's
  // threads never wait for a control.
  session_.WithTransfers([&](FileTransferManager&) {
    title = title_;
    status = status_;
    position = position_;
    // A cancelled row shows a full bar at once, though its transfer may not have ended yet.
    full = transferId_ < 0 || cancelRequested_;
    error = error_;
  });
  SetTextIfChanged(titleLabel_, Utf8ToWideString(title));
  SetTextIfChanged(statusLabel_, Utf8ToWideString(status));
  ::SendMessageW(bar_, PBM_SETRANGE32, 0, kProgressRange);
  ::SendMessageW(bar_, PBM_SETPOS, full ? kProgressRange : position, 0);
  // The error state is set once and stays, as a finished row gets no further result.
  if (full && error && !errorShown_) {
    ::SendMessageW(bar_, PBM_SETSTATE, PBST_ERROR, 0);
    errorShown_ = true;
  }
}

void FileTransferPanel::OnClosePressed() {
  bool finished = false;
  bool cancel = false;
  // Finished or running is decided under the lock, so a transfer that ends on another thread
  // meanwhile cannot be taken for both. Only the first press on a running transfer sets cancel;
  // further presses do nothing until OnFinished has run, and then the next one closes the row.
  session_.WithTransfers([&](FileTransferManager&) {
    finished = transferId_ < 0;
    if (!finished && !cancelRequested_) cancelRequested_ = cancel = true;
  });
  if (finished) {
    ::DestroyWindow(hwnd);  // the explorer removes the row when its window has gone
    return;
  }
  if (cancel) {
    ::PostMessageW(explorer_, explorer_message::kTransferRow, rowNumber_, explorer_message::kRowCancel);
    // Shows the full bar now instead of at the next timer tick.
    ShowProgress();
  }
}

std::wstring FileTransferPanel::TitleShown() const { return WindowText(titleLabel_); }
std::wstring FileTransferPanel::StatusShown() const { return WindowText(statusLabel_); }

}  // namespace torvix

/*
 * Runs the two-pane file explorer window and the holder that owns it. Local folders are listed
 * directly on the window's thread, while remote requests leave through the session and their
 * answers come back as callbacks. Listings, folder and delete results and dialogs all pass through
 * one mutex-guarded inbox, which a posted message or a timer empties on the window's thread.
 * Dialogs then appear one at a time over an overlay, and the rest wait in a queue. Transfer rows
 * are added, updated and removed beside the engine's transfers, with removal done under the
 * engine's lock. The holder deletes the window object once the window reports its end.
 */
#include "apps/win/FileExplorerWindow.h"

#include <algorithm>

#include "apps/ExplorerModel.h"
#include "apps/win/TransferQuestionDialog.h"
#include "core/ConstantTables.h"
#include "core/Log.h"
#include "core/win/FileSystem.h"
#include "core/win/WinText.h"
#include "session/Packets.h"
#include "ui/win/Dpi.h"
#include "ui/win/Toolkit.h"

namespace torvix {

namespace {

constexpr int kWindowWidth = 800;  // pixels
constexpr int kWindowHeight = 600;

// True when the calling thread is the one that created `window`.
bool OnThreadOf(HWND window) { return ::GetWindowThreadProcessId(window, nullptr) == ::GetCurrentThreadId(); }

// Declared ahead because the two functions call each other: a window prints its children, and each
// child prints as a window.
void PrintWindowTree(HWND window, HDC dc);

// The visible children of `window` from the bottom of the z-order up into `dc`, whose origin
// is the window's client area's top left.
void PrintChildren(HWND window, HDC dc) {
  POINT clientOrigin{0, 0};
  ::ClientToScreen(window, &clientOrigin);
  // GW_CHILD gives the topmost child, so the walk jumps to the last sibling and goes back. Upper
  // siblings are thus painted later and cover the lower ones.
  HWND first = ::GetWindow(window, GW_CHILD);
  for (HWND child = first != nullptr ? ::GetWindow(first, GW_HWNDLAST) : nullptr; child != nullptr;
       child = ::GetWindow(child, GW_HWNDPREV)) {
    if (!::IsWindowVisible(child)) continue;
    RECT r{};
    ::GetWindowRect(child, &r);
    // Saved per child, so that the shifted origin and the narrowed clip of one child do not reach
    // the next.
    const int saved = ::SaveDC(dc);
    // The child's place is added to the origin already set. With the origin at x = 8, the parent's
    // client area at screen x = 100 and the child at 130, the child prints at 8 + 130 - 100 = 38.
    POINT origin{};
    ::GetViewportOrgEx(dc, &origin);
    ::SetViewportOrgEx(dc, origin.x + r.left - clientOrigin.x, origin.y + r.top - clientOrigin.y, nullptr);
    PrintWindowTree(child, dc);
    ::RestoreDC(dc, saved);
  }
}

// A window with everything in it into `dc`, whose origin is the window's top left: its frame,
// its background and client area, then its children, clipped to its client area.
void PrintWindowTree(HWND window, HDC dc) {
  RECT frame{};
  ::GetWindowRect(window, &frame);
  RECT client{};
  ::GetClientRect(window, &client);
  POINT clientOrigin{0, 0};
  ::ClientToScreen(window, &clientOrigin);
  const int saved = ::SaveDC(dc);
  ::SendMessageW(window, WM_PRINT, reinterpret_cast<WPARAM>(dc), PRF_NONCLIENT);
  // The frame was printed from the window's top left; from here on the origin is the client
  // area's. The clip comes after the move because IntersectClipRect takes logical coordinates, so
  // 0, 0 must already mean the client corner.
  POINT origin{};
  ::GetViewportOrgEx(dc, &origin);
  ::SetViewportOrgEx(dc, origin.x + clientOrigin.x - frame.left, origin.y + clientOrigin.y - frame.top, nullptr);
  ::IntersectClipRect(dc, 0, 0, client.right, client.bottom);
  ::SendMessageW(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  ::SendMessageW(window, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
  // The client clip is still in force here and is passed down, so a grandchild cannot paint
  // outside any of its ancestors.
  PrintChildren(window, dc);
  ::RestoreDC(dc, saved);
}

// Anchors all four edges to the container with no margin; callers add Stretch to fill it or Size
// to keep a fixed size.
LayoutRule FillRule(HWND child, HWND container) {
  return RuleFor(child)
      .Top(ContainerAnchor(container, 0))
      .Bottom(ContainerAnchor(container, 0))
      .Left(ContainerAnchor(container, 0))
      .Right(ContainerAnchor(container, 0));
}

}  // namespace

LRESULT FileExplorerWindow::ContentPanel::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_PRINTCLIENT) return Panel::WindowProc(window, message, wParam, lParam);
  // The overlay's picture of the window: the system prints this panel alone, not the panels
  // and controls in it.
  PrintChildren(window, reinterpret_cast<HDC>(wParam));
  return 0;
}

FileExplorerWindow::FileExplorerWindow(ReceiverSession& session, IWindowListener& owner)
    : session_(session),
      owner_(owner),
      localPanel_(*this, kLocalSide),
      remotePanel_(*this, kRemoteSide),
      strip_(true, 10) {
  // Session callbacks may arrive from here on, before there is a window. HandOver keeps such items
  // in the inbox until Create calls WakeForHandovers.
  session_.SetFileSystemListener(this);
}

FileExplorerWindow::~FileExplorerWindow() {
  // Waits for a listener call that is running; none starts afterwards.
  session_.SetFileSystemListener(nullptr);
  if (hwnd != nullptr && ::IsWindow(hwnd)) {
    // Keeps WM_NCDESTROY from telling the owner, which would otherwise be asked to delete an
    // object already being deleted.
    destroying_ = true;
    ::DestroyWindow(hwnd);
  }
}

// Builds the window from the outside in: overlay, content panel, then the row strip, the splitter
// and its two file panels. False means no window was made and the caller has to delete the object.
bool FileExplorerWindow::Create(HWND parent) {
  const std::wstring title = Utf8ToWideString(transfer_text::kWindowTitle);
  HWND window = ::CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClassName, title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                  CW_USEDEFAULT, kWindowWidth, kWindowHeight, parent, nullptr, ToolkitInstance(), this);
  if (window == nullptr) {
    TLOG(kLogError, "CreateWindowExW of the file explorer failed: %lu", ::GetLastError());
    return false;
  }
  // The overlay first: it lies above everything made after it.
  overlay_.Create(hwnd);
  layout_.AddRule(FillRule(overlay_.hwnd, hwnd).Stretch(true, true));
  ::ShowWindow(overlay_.hwnd, SW_HIDE);
  content_.Create(hwnd);
  layout_.AddRule(FillRule(content_.hwnd, hwnd).Stretch(true, true));
  // The overlay gets the content panel as the window it covers; the panel's own WM_PRINTCLIENT
  // handling supplies the picture with all nested controls.
  overlay_.covered = content_.hwnd;

  HWND content = content_.hwnd;
  strip_.Create(content);
  // The strip is placed before the splitter because the splitter's bottom hangs on it. In a client
  // area 600 high, unscaled, the strip takes 504 to 592 and the splitter 8 to 496.
  content_.layout->AddRule(RuleFor(strip_.hwnd)
                               .Bottom(ContainerAnchor(content, 8))
                               .Left(ContainerAnchor(content, 8))
                               .Right(ContainerAnchor(content, 8))
                               .Size(0, 88)
                               .Stretch(true, false));
  split_.Create(content);
  content_.layout->AddRule(RuleFor(split_.hwnd)
                               .Top(ContainerAnchor(content, 8))
                               .Left(ContainerAnchor(content, 8))
                               .Right(ContainerAnchor(content, 8))
                               .Bottom(SiblingAnchor(strip_.hwnd, 8))
                               .Stretch(true, true));
  for (FileExplorerPanel* panel : {&localPanel_, &remotePanel_}) {
    // The panel needs its command target before Create.
    panel->SetNotifyWindow(hwnd);
    panel->Create(split_.hwnd);
    split_.AddRule(RuleFor(panel->hwnd));
  }
  localPanel_.Relayout();
  remotePanel_.Relayout();
  strip_.Relayout();
  content_.Relayout();
  split_.Relayout();
  // Until this store HandOver only collects items; from now on it may post messages to the window.
  notifyWindow_ = hwnd;

  // The local side is filled before this call returns. The remote side is only asked for and fills
  // when the answer comes in through OnPathList.
  NavigateToPlace(kLocalSide, kPlaceDesktop);
  session_.RequestPath(kPlaceDesktop);

  layout_.SetDpi(GetWindowDpi(hwnd));
  ::ShowWindow(hwnd, SW_SHOWNORMAL);
  ::UpdateWindow(hwnd);
  // Items queued before notifyWindow_ was set had no window to wake. If a later item has already
  // posted a wake, the pending flag prevents a second one.
  WakeForHandovers();  // what came before the window
  return true;
}

// A wParam of 1 marks the close as forced; the system's own WM_CLOSE carries 0. SendMessageW
// returns only after the close was handled, and by then the owner may have deleted this object, so
// nothing may follow the call.
void FileExplorerWindow::CloseForExit() {
  if (hwnd != nullptr) ::SendMessageW(hwnd, WM_CLOSE, 1, 0);
}

LRESULT FileExplorerWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      layout_.owner = window;
      layout_.dpiApplied = 0;
      return 0;
    case WM_SIZE:
      // A minimized window has no useful client size, so the layout stays as it was.
      if (wParam == SIZE_MINIMIZED) return 0;
      layout_.SetDpi(GetWindowDpi(window));
      ::InvalidateRect(window, nullptr, TRUE);
      return 0;
    case WM_DPICHANGED: {
      // The window takes the suggested size first, and the layout is then computed for the new
      // DPI, which is in the low word of wParam.
      MoveToSuggestedRect(window, lParam);
      layout_.SetDpi(LOWORD(wParam));
      ::InvalidateRect(window, nullptr, TRUE);
      return 0;
    }
    case WM_CTLCOLORSTATIC: return BlackOnWhite(wParam);
    case WM_CLOSE: OnClose(wParam != 0); return 0;  // the object may be gone now
    case WM_DESTROY: OnDestroy(); return 0;
    case WM_NCDESTROY: {
      const LRESULT result = ::DefWindowProcW(window, message, wParam, lParam);
      // The last thing the window does: the owner may delete this object.
      if (!destroying_) owner_.OnWindowClosed(*this);
      return result;
    }
    // wParam is the sending panel's remote flag: a copy command from the remote panel is a
    // download, one from the local panel an upload.
    case explorer_message::kStartTransfer: StartTransfer(wParam == 1); return 0;
    case explorer_message::kNewFolder: AskForFolderName(static_cast<int>(wParam)); return 0;
    case explorer_message::kHandedOver: TakeHandovers(); return 0;
    case WM_TIMER:
      if (wParam == kHandoverTimer) OnHandoverTimer();
      return 0;
    // wParam carries the row's number, not the transfer's id; lParam tells a closed row from a
    // cancel request.
    case explorer_message::kTransferRow:
      OnRowMessage(static_cast<uint32_t>(wParam), lParam == explorer_message::kRowClosed);
      return 0;
    default: break;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

// Closes at once when forced or when the engine holds no transfer; otherwise the window stays open
// and a notice is shown.
void FileExplorerWindow::OnClose(bool forced) {
  bool busy = false;
  if (!forced) session_.WithTransfers([&](FileTransferManager& engine) { busy = engine.HoldsAnyTransfer(); });
  if (!busy) {
    ::DestroyWindow(hwnd);  // the owner deletes this object when the window has gone
    return;
  }
  if (closeNoticeWaiting_) return;  // one notice is enough
  // Set when the notice is queued, not when it appears, so repeated closing while another dialog
  // is up adds no further notices.
  closeNoticeWaiting_ = true;
  auto notice = std::make_unique<ErrorDialog>(transfer_text::kTransfersRunning);
  notice->onResult = [this](IDialog& dialog, void*) {
    // Only the dialog on display may act. CloseDialog comes last because it destroys the dialog
    // that is reporting.
    if (&dialog != shown_.get()) return;
    closeNoticeWaiting_ = false;
    CloseDialog();
  };
  PostDialog(std::move(notice));
}

void FileExplorerWindow::OnDestroy() {
  // Cleared first, so that later handovers from other threads no longer post to a window that is
  // going away.
  notifyWindow_ = nullptr;
  ::KillTimer(hwnd, kHandoverTimer);
  std::vector<Handover> left;
  {
    std::lock_guard<std::mutex> lock(inboxMutex_);
    // Swapped out under the lock and destroyed after it, so dialog destructors do not run while
    // the session's threads wait for the inbox.
    left.swap(inbox_);
    wakePending_ = false;
  }
  left.clear();  // dialogs that were never shown go with it
  queue_.clear();
  shown_.reset();
}

// ---- navigation ----

void FileExplorerWindow::NavigateTo(int side, std::string_view path) {
  // The remote side is only asked; its panel changes when OnPathList or OnPathError brings the
  // answer.
  if (side == kRemoteSide) {
    PathRequestPacket request;
    request.kind = 0;
    request.path = std::string(path);
    session_.SendPacket(SerializePacket(request));
    return;
  }
  std::vector<PathStruct> entries;
  const std::string folder(path);
  // Runs on the window's thread, so the window does not respond until the listing is done.
  const TransferResult result = ListDirectory(entries, folder);
  if (result == TransferResult::kSuccess) {
    localPanel_.SetEntries(folder, entries);
    return;
  }
  // The panel still moves to the folder that failed, with no lines. This also enables it again
  // after a Refresh, and the path remains for going up.
  localPanel_.SetEntries(folder, {});
  PostError(OpenFolderFailedText(folder, static_cast<uint8_t>(result)));
}

void FileExplorerWindow::NavigateToPlace(int side, uint8_t place) {
  if (side == kRemoteSide) {
    session_.RequestPath(place);
    return;
  }
  if (place == kPlaceDriveList) {
    std::vector<PathStruct> drives;
    ListDrives(drives);
    // The empty path is what marks the drive list, for the panel as well as for StartTransfer and
    // CreateLocalFolder, which then do nothing.
    localPanel_.SetEntries(std::string(), drives);
    return;
  }
  std::string folder;
  // The known folder is turned into a path and listed like any typed one, so a failure in listing
  // it is reported there.
  if (GetKnownFolderPath(place, folder) && !folder.empty()) {
    NavigateTo(kLocalSide, folder);
    return;
  }
  localPanel_.SetEntries(std::string(), {});
  PostError(OpenFolderFailedText(folder, static_cast<uint8_t>(TransferResult::kNotFound)));
}

// ---- the session's answers ----

void FileExplorerWindow::OnPathList(std::string_view path, const std::vector<PathStruct>& entries) {
  // Path and entries are copied into the item, because it is used after this callback has
  // returned.
  HandOver({Handover::Kind::kListing, std::string(path), entries, 0, nullptr});
}

void FileExplorerWindow::OnPathError(std::string_view path, TransferResult code) {
  HandOver({Handover::Kind::kListingFailed, std::string(path), {}, static_cast<uint8_t>(code), nullptr});
}

// Carries success too: TakeHandovers refreshes the remote panel on 0 and shows an error for any
// other result. The same holds for OnDeleteError.
void FileExplorerWindow::OnCreateFolderError(std::string_view path, uint8_t result) {
  HandOver({Handover::Kind::kFolderCreated, std::string(path), {}, result, nullptr});
}

void FileExplorerWindow::OnDeleteError(std::string_view path, uint8_t result) {
  HandOver({Handover::Kind::kDeleted, std::string(path), {}, result, nullptr});
}

// Takes items from the session's threads and from the window's own. Only the first item after a
// quiet spell posts a message; while a wake is pending, later ones just join the inbox.
void FileExplorerWindow::HandOver(Handover item) {
  const HWND target = notifyWindow_.load();
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(inboxMutex_);
    inbox_.push_back(std::move(item));
    // Without a window the flag stays false, so that WakeForHandovers still sees that a wake is
    // owed.
    if (!wakePending_ && target != nullptr) wake = wakePending_ = true;
  }
  // Posted outside the lock, so the window's thread can take the inbox at once.
  if (wake && !::PostMessageW(target, explorer_message::kHandedOver, 0, 0)) {
    std::lock_guard<std::mutex> lock(inboxMutex_);
    wakePending_ = false;  // the next one tries again
  }
}

void FileExplorerWindow::WakeForHandovers() {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(inboxMutex_);
    // Checks the same flag as HandOver, so an item whose wake is already on its way is not
    // announced twice.
    if (!inbox_.empty() && !wakePending_) wake = wakePending_ = true;
  }
  if (wake) ::PostMessageW(hwnd, explorer_message::kHandedOver, 0, 0);
}

// Handles one batch in order of arrival, then starts the timer, which limits how often a stream of
// answers can redraw the panel.
void FileExplorerWindow::TakeHandovers() {
  std::vector<Handover> items;
  {
    // The wake stays pending: what comes meanwhile waits for the timer.
    std::lock_guard<std::mutex> lock(inboxMutex_);
    // The items are handled without the lock. Handling can call PostError, which locks the same
    // non-recursive mutex again through HandOver.
    items.swap(inbox_);
  }
  // A failed listing counts too, since it also replaces what the panel shows.
  auto isListing = [](const Handover& h) {
    return h.kind == Handover::Kind::kListing || h.kind == Handover::Kind::kListingFailed;
  };
  for (auto it = items.begin(); it != items.end(); ++it) {
    Handover& item = *it;
    switch (item.kind) {
      case Handover::Kind::kListing:
        // A later listing of the same batch replaces this one at once: only the last is shown.
        if (std::find_if(it + 1, items.end(), isListing) == items.end()) remotePanel_.SetEntries(item.path, item.entries);
        break;
      case Handover::Kind::kListingFailed:
        // Unlike a listing, a failure is not skipped when a later one follows, so its error
        // message is not lost.
        remotePanel_.SetEntries(item.path, {});
        PostError(OpenFolderFailedText(item.path, item.code));
        break;
      case Handover::Kind::kFolderCreated:
        if (item.code == 0) remotePanel_.Refresh();
        else PostError(CreateFolderFailedText(item.path, item.code));
        break;
      case Handover::Kind::kDeleted:
        if (item.code == 0) remotePanel_.Refresh();
        else PostError(FillPlaceholders(transfer_text::kDeleteFailed, {item.path, std::to_string(item.code)}));
        break;
      case Handover::Kind::kDialog: ShowDialog(std::move(item.dialog)); break;
    }
  }
  ::SetTimer(hwnd, kHandoverTimer, kHandoverTimerMs, nullptr);
}

// Takes what gathered since the last batch, or ends the pending state when nothing did.
void FileExplorerWindow::OnHandoverTimer() {
  ::KillTimer(hwnd, kHandoverTimer);
  bool more = false;
  {
    std::lock_guard<std::mutex> lock(inboxMutex_);
    more = !inbox_.empty();
    // Cleared in the same hold of the lock as the check. Otherwise an item arriving between the
    // two would see a pending wake and then wait with no timer running.
    if (!more) wakePending_ = false;  // quiet again: the next one wakes the window at once
  }
  if (more) TakeHandovers();
}

// ---- transfers ----

void FileExplorerWindow::StartTransfer(bool download) {
  // Both sides need an open folder, as an empty path is the drive list. Downloads are left to the
  // session entirely; uploads are set up here.
  const std::string localFolder = localPanel_.CurrentPath();
  const std::string remoteFolder = remotePanel_.CurrentPath();
  if (localFolder.empty() || remoteFolder.empty()) return;
  if (download) {
    const std::vector<std::string> names = remotePanel_.GetSelectedNames();
    if (!names.empty()) session_.StartFileTransfer(localFolder, remoteFolder, names);
    return;
  }
  const std::vector<std::string> names = localPanel_.GetSelectedNames();
  if (names.empty()) return;
  // The id, the transfer and its row in one hold of the lock: the session's threads remove
  // transfers meanwhile.
  int id = -1;
  session_.WithTransfers([&](FileTransferManager& engine) {
    id = engine.FindFreeId();
    if (id < 0) return;  // all 256 in use: nothing starts
    engine.AddOutgoingTransfer(static_cast<uint8_t>(id), localFolder, names, false);
    // Called inside the hold, so the row exists before another thread can finish or remove the
    // transfer.
    OnTransferAdded(static_cast<uint8_t>(id), localFolder, remoteFolder, true);
  });
  if (id < 0) return;
  // Sent only once the engine knows the transfer, so an answer carrying this id finds it.
  TransferStartPacket start;
  start.transferId = static_cast<uint8_t>(id);
  start.mode = 0;
  start.path = remoteFolder;
  session_.SendPacket(SerializePacket(start));
}

void FileExplorerWindow::OnTransferAdded(uint8_t id, std::string_view, std::string_view, bool upload) {
  AddTransferRow(id, !upload);
}

void FileExplorerWindow::AddTransferRow(uint8_t id, bool download) {
  // Transfers start on the window's thread; a row is a window of that thread.
  if (hwnd == nullptr || strip_.hwnd == nullptr || !OnThreadOf(hwnd)) return;
  // Row numbers keep counting up while transfer ids are reused, so a late message from an old row
  // cannot hit a newer row with the same id.
  auto row = std::make_unique<FileTransferPanel>(session_, id, nextRowNumber_++, download, hwnd);
  // Without a window the row is dropped but the transfer goes on; its later reports find no row
  // and are ignored.
  if (!row->Create(strip_.hwnd)) return;
  strip_.layout->AddRule(RuleFor(row->hwnd).Size(256, 58));
  rows_.push_back(std::move(row));
  strip_.Relayout();
}

// Null when no row shows this transfer; the callbacks below then do nothing.
FileTransferPanel* FileExplorerWindow::FindRow(uint8_t id) {
  for (const auto& row : rows_) {
    if (row->TransferId() == id) return row.get();
  }
  return nullptr;
}

void FileExplorerWindow::OnTransferFinished(uint8_t id, TransferResult result) {
  if (FileTransferPanel* row = FindRow(id)) row->OnFinished(result);
}

void FileExplorerWindow::OnTransferProgress(uint8_t id, uint64_t bytesDone) {
  if (FileTransferPanel* row = FindRow(id)) row->OnProgress(bytesDone);
}

void FileExplorerWindow::OnTransferTotals(uint8_t id, uint64_t totalBytes, uint32_t files, uint32_t folders) {
  if (FileTransferPanel* row = FindRow(id)) row->OnTotals(totalBytes, files, folders);
}

// Only the dialog object is made here. It travels through the inbox, and DisplayDialog creates its
// window on the window's thread.
void FileExplorerWindow::OnTransferQuestion(uint8_t id, bool folder, std::string_view relativePath, bool local) {
  auto question = std::make_unique<TransferQuestionDialog>(id, folder, relativePath, local);
  question->onResult = [this](IDialog& dialog, void*) {
    if (&dialog == shown_.get()) OnQuestionAnswered(static_cast<const TransferQuestionDialog&>(dialog));
  };
  PostDialog(std::move(question));
}

void FileExplorerWindow::OnQuestionAnswered(const TransferQuestionDialog& dialog) {
  // Copied out before CloseDialog destroys the dialog that `dialog` refers to.
  const TransferQuestionAnswer answer = dialog.Answer();
  if (answer.cancelled) {
    session_.CancelFileTransfer(answer.transferId);
  } else {
    session_.WithTransfers([&](FileTransferManager& engine) {
      engine.AnswerQuestion(answer.transferId, static_cast<TransferAnswer>(answer.answer), answer.forAll);
    });
  }
  CloseDialog();
}

// Handles both requests of a row: cancelling its transfer, which leaves the row in place, and
// closing, which removes the row.
void FileExplorerWindow::OnRowMessage(uint32_t rowNumber, bool closed) {
  const auto it = std::find_if(rows_.begin(), rows_.end(), [&](const auto& row) { return row->RowNumber() == rowNumber; });
  if (it == rows_.end()) return;
  FileTransferPanel* row = it->get();
  if (!closed) {
    int32_t id = -1;
    // Read under the engine's lock because the row's id can change with its transfer. A negative
    // id means there is nothing left to cancel.
    session_.WithTransfers([&](FileTransferManager&) { id = row->TransferId(); });
    if (id >= 0) session_.CancelFileTransfer(static_cast<uint8_t>(id));
    strip_.Relayout();
    return;
  }
  std::unique_ptr<FileTransferPanel> gone;
  // The row leaves the list under the engine's lock, but its window is destroyed after it, so
  // window messages are not handled while the lock is held.
  session_.WithTransfers([&](FileTransferManager&) {
    gone = std::move(*it);
    rows_.erase(it);
  });
  // Matched by CreatedWindow, as hwnd may already be null here. A rule left behind would lay out a
  // window that no longer exists.
  std::erase_if(strip_.layout->rules, [&](const LayoutRule& rule) { return rule.child == gone->CreatedWindow(); });
  if (gone->hwnd != nullptr) ::DestroyWindow(gone->hwnd);
  gone.reset();
  strip_.Relayout();
}

// The pointers stay owned by rows_ and end with their rows, so they are for immediate use only.
std::vector<FileTransferPanel*> FileExplorerWindow::Rows() {
  std::vector<FileTransferPanel*> rows;
  for (const auto& row : rows_) rows.push_back(row.get());
  return rows;
}

// ---- new folders ----

void FileExplorerWindow::AskForFolderName(int side) {
  // Only the side is remembered. The parent folder is read when the prompt is answered, so the new
  // folder goes into whatever that panel shows then.
  auto prompt = std::make_unique<TextInputDialog>(transfer_text::kNewFolderTitle);
  prompt->onResult = [this, side](IDialog& dialog, void* result) {
    if (&dialog != shown_.get()) return;
    // Any result but 1 just closes the prompt. The name is read before CloseDialog, which destroys
    // the dialog.
    if (reinterpret_cast<intptr_t>(result) == 1) {
      const std::string name = static_cast<TextInputDialog&>(dialog).GetText();
      if (side == kLocalSide) CreateLocalFolder(name);
      else CreateRemoteFolder(name);
    }
    CloseDialog();
  };
  PostDialog(std::move(prompt));
}

void FileExplorerWindow::CreateLocalFolder(const std::string& name) {
  const std::string folder = localPanel_.CurrentPath();
  // There is no parent to create in while the drive list is shown, and an empty name would stand
  // for the folder itself.
  if (folder.empty() || name.empty()) return;
  const std::string path = ChildPath(folder, name);
  const TransferResult result = CreateDirectories(false, path);
  if (result != TransferResult::kSuccess) {
    PostError(CreateFolderFailedText(path, static_cast<uint8_t>(result)));
    return;
  }
  localPanel_.Refresh();
}

void FileExplorerWindow::CreateRemoteFolder(const std::string& name) {
  const std::string folder = remotePanel_.CurrentPath();
  if (folder.empty() || name.empty()) return;
  CreateFolderPacket request;
  request.result = 0;
  request.path = ChildPath(folder, name);
  // The panel is not refreshed here; that happens when the reply arrives through
  // OnCreateFolderError with result 0.
  session_.SendPacket(SerializePacket(request));
}

// ---- dialogs ----

void FileExplorerWindow::PostDialog(std::unique_ptr<IDialog> dialog) {
  // Goes through the inbox even on the window's own thread, so a dialog never opens in the middle
  // of the handler that asked for it.
  Handover item;
  item.kind = Handover::Kind::kDialog;
  item.dialog = std::move(dialog);
  HandOver(std::move(item));
}

void FileExplorerWindow::PostError(const std::string& text) {
  auto error = std::make_unique<ErrorDialog>(text);
  error->onResult = [this](IDialog& dialog, void*) {
    if (&dialog == shown_.get()) CloseDialog();
  };
  PostDialog(std::move(error));
}

// One dialog is up at a time; others wait in order of arrival until CloseDialog takes the next.
void FileExplorerWindow::ShowDialog(std::unique_ptr<IDialog> dialog) {
  if (shown_ != nullptr) {
    queue_.push_back(std::move(dialog));
    return;
  }
  DisplayDialog(std::move(dialog));
}

void FileExplorerWindow::DisplayDialog(std::unique_ptr<IDialog> dialog) {
  // Set before Create, since the result handlers ignore any dialog that is not the one in shown_.
  shown_ = std::move(dialog);
  ::ShowWindow(overlay_.hwnd, SW_SHOW);
  ::InvalidateRect(overlay_.hwnd, nullptr, TRUE);
  if (!shown_->Create(hwnd)) {
    TLOG(kLogWarning, "A dialog of the file explorer could not be created: %lu", ::GetLastError());
    // Discards the failed dialog and goes on with the next in the queue, or hides the overlay.
    // Each round removes one entry, so this ends even if none can be created.
    CloseDialog();
    return;
  }
  // Not stretched: the dialog keeps its size, centred over the window.
  layout_.AddRule(FillRule(shown_->hwnd, hwnd).Size(shown_->GetWidth(), shown_->GetHeight()));
  ::SetWindowPos(shown_->hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  layout_.SetDpi(GetWindowDpi(hwnd));
}

// Does nothing when no dialog is up. The layout rule goes before the window, and the object after
// both.
void FileExplorerWindow::CloseDialog() {
  if (shown_ == nullptr) return;
  const HWND window = shown_->hwnd;
  if (window != nullptr) {
    std::erase_if(layout_.rules, [&](const LayoutRule& rule) { return rule.child == window; });
    ::DestroyWindow(window);
  }
  shown_.reset();
  if (!queue_.empty()) {
    std::unique_ptr<IDialog> next = std::move(queue_.front());
    queue_.pop_front();
    // Returns without hiding the overlay, so it does not flicker between two dialogs.
    DisplayDialog(std::move(next));
    return;
  }
  ::ShowWindow(overlay_.hwnd, SW_HIDE);
}

// ---- the viewer's hold ----

FileExplorerHolder::~FileExplorerHolder() {
  FileExplorerWindow* explorer = explorer_;
  // Cleared before the delete, so a close report during destruction finds no explorer and cannot
  // delete it twice.
  explorer_ = nullptr;
  delete explorer;  // clears the session's listener and closes the window without asking
}

// Keeps a single explorer: a second call only activates the one that is open.
void FileExplorerHolder::Open() {
  if (explorer_ == nullptr) {
    explorer_ = new FileExplorerWindow(session_, *this);
    if (!explorer_->Create(nullptr)) {
      FileExplorerWindow* failed = explorer_;
      explorer_ = nullptr;
      delete failed;
      return;
    }
  }
  explorer_->Activate();
}

void FileExplorerHolder::CloseForExit() {
  // The window reports its end while this call runs, so explorer_ is null again when a forced
  // close returns.
  if (explorer_ != nullptr) explorer_->CloseForExit();
}

void FileExplorerHolder::OnWindowClosed(IWindow& window) {
  // The cast turns the pointer into the same base as `window`, so both addresses can be compared.
  // Reports from other windows are ignored.
  if (explorer_ == nullptr || &window != static_cast<IWindow*>(explorer_)) return;
  // Waits for a listener call that is running, so none reaches the object after it went.
  session_.SetFileSystemListener(nullptr);
  FileExplorerWindow* closed = explorer_;
  explorer_ = nullptr;
  delete closed;
}

}  // namespace torvix

// The file explorer's window messages, control ids, resources and the colours of its texts,
// shared by its window, its two file panels, its transfer rows and its question dialog.
#pragma once

#include <windows.h>

#include <cstdint>

#include "core/win/Brushes.h"

namespace torvix {

// Messages of the explorer window.
namespace explorer_message {
// A panel's transfer command: wParam 1 from the remote panel (a download), 0 from the local
// one (an upload) of that panel's selection.
inline constexpr UINT kStartTransfer = WM_USER + 101;
// A panel's new-folder command: wParam the panel's side.
inline constexpr UINT kNewFolder = WM_USER + 102;
// A transfer row: wParam its row number, lParam kRowCancel (its "X" on a running transfer)
// or kRowClosed (its window has gone).
inline constexpr UINT kTransferRow = WM_USER + 105;
inline constexpr LPARAM kRowCancel = 0;
inline constexpr LPARAM kRowClosed = 1;
// Other threads left listings, folder results or dialogs in the window's inbox.
inline constexpr UINT kHandedOver = WM_USER + 106;
}  // namespace explorer_message

// Messages of a file panel.
namespace explorer_panel_message {
inline constexpr UINT kEntriesChanged = WM_USER + 104;
inline constexpr UINT kPathEntered = WM_USER + 109;  // Enter in the path box
}  // namespace explorer_panel_message

// Control ids.
namespace explorer_control {
inline constexpr int kTransfer = 119;  // "Download" / "Upload", also the context menu's item
inline constexpr int kRefresh = 127;
inline constexpr int kNewFolder = 134;
inline constexpr int kPathBox = 136;
inline constexpr int kUp = 139;
inline constexpr int kList = 141;
inline constexpr int kRowCancel = 0x80;  // "X" of a transfer row
inline constexpr int kQuestionCancel = 0x81;
inline constexpr int kQuestionSkip = 0x82;
inline constexpr int kQuestionGoOn = 0x83;  // "Integrieren" or "Überschreiben"
inline constexpr int kQuestionForAll = 0x84;
}  // namespace explorer_control

// Resources: RCDATA pictures and the context menus (resources/FileExplorer.rc).
namespace explorer_resource {
inline constexpr int kNewFolderPicture = 1051;
inline constexpr int kUploadPicture = 1052;
inline constexpr int kDownloadPicture = 1053;
inline constexpr int kRefreshPicture = 1057;
inline constexpr int kUpPicture = 1058;
inline constexpr int kRemoteMenu = 137;
inline constexpr int kLocalMenu = 138;
}  // namespace explorer_resource

// The panels' sides, as the panel listener hears them.
inline constexpr int kLocalSide = 0;
inline constexpr int kRemoteSide = 1;

// While things keep being handed over, the window takes them at this pace, so that the
// user's input and the painting still come first.
inline constexpr UINT_PTR kHandoverTimer = 100001;
inline constexpr UINT kHandoverTimerMs = 20;

// The row timer of a transfer row.
inline constexpr UINT_PTR kTransferRowTimer = 100000;
inline constexpr UINT kTransferRowTimerMs = 500;

// The answer to WM_CTLCOLORSTATIC everywhere in the explorer: black text on white.
inline LRESULT BlackOnWhite(WPARAM dc) { return BlackOnWhite(reinterpret_cast<HDC>(dc)); }

}  // namespace torvix

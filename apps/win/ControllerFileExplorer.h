// The viewer's file explorer, opened by the tool bar's folder button: the one place where the
// viewer reaches it.
//
// UI thread only. Open creates the explorer's window on first use (without a parent, with the
// session) and brings it to the front on every call; CloseForExit closes it for the viewer's
// end while the viewer's message loop still runs (WM_CLOSE with wParam 1, which a running
// transfer does not hold up). The explorer is deleted when its window has closed, and the
// session's file-system listener is cleared then (FileExplorerHolder).
#pragma once

#include <memory>

#include "apps/win/FileExplorerWindow.h"
#include "session/ReceiverSession.h"

namespace torvix {

class ControllerFileExplorer {
 public:
  explicit ControllerFileExplorer(ReceiverSession*& session) : session_(session) {}
  ControllerFileExplorer(const ControllerFileExplorer&) = delete;
  ControllerFileExplorer& operator=(const ControllerFileExplorer&) = delete;

  void Open();
  void CloseForExit();

 private:
  ReceiverSession*& session_;  // the viewer's session, made after this object
  std::unique_ptr<FileExplorerHolder> holder_;  // made with the session on the first open
};

}  // namespace torvix

/*
 * Makes the holder only once a session exists: the referenced pointer is still null when this
 * object is built, and until then Open does nothing.
 */
#include "apps/win/ControllerFileExplorer.h"

namespace torvix {

void ControllerFileExplorer::Open() {
  if (holder_ == nullptr) {
    if (session_ == nullptr) return;
    holder_ = std::make_unique<FileExplorerHolder>(*session_);
  }
  holder_->Open();
}

void ControllerFileExplorer::CloseForExit() {
  if (holder_ != nullptr) holder_->CloseForExit();
}

}  // namespace torvix

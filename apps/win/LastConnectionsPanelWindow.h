// The recent-sessions window beside the main window: one row per entry of
// "last_connections.conf", newest first; a double click on a row connects to it.
//
// The reply thread hands the entries over with OfferEntries (a copy, under the window's own
// lock) and posts the rebuild; only the UI thread closes the old rows, makes the new ones and
// shows or hides the window. A double-clicked row hands the UI thread a copy of its entry, so
// nothing refers into a row that a rebuild may free meanwhile.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/ConfigFiles.h"
#include "ui/win/Layout.h"
#include "ui/win/ScrollPanel.h"
#include "ui/win/Window.h"

namespace torvix {

class ApplicationWindowListener;
class LastConnectionsPanelWindow;

namespace last_connections_message {
inline constexpr UINT kRebuild = WM_USER + 107;
inline constexpr UINT kRowDestroyed = WM_USER + 108;  // wParam: the row's serial number
inline constexpr UINT kConnect = WM_USER + 109;       // the entry waits in the window
}  // namespace last_connections_message

class LastConnectionEntryPanel : public Panel {
 public:
  LastConnectionEntryPanel(LastConnectionsPanelWindow& window, LastConnection entry, uint32_t serial);
  bool Create(HWND parent) override;
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

  const LastConnection& Entry() const { return entry_; }
  const std::wstring& LabelText() const { return labelText_; }
  const uint32_t serial;
  bool closingByOwner = false;  // destroyed by its window's rebuild: nothing to hand back

 private:
  void SetHovered(bool hovered);
  bool PointerOverRow() const;

  LastConnectionsPanelWindow& window_;
  LastConnection entry_;
  HWND label_ = nullptr;
  uint8_t hovered_ = 0;
  int clicks_ = 0;
  HBRUSH hoverBrush_ = nullptr;
  std::wstring labelText_;
};

class LastConnectionsPanelWindow : public IWindow {
 public:
  LastConnectionsPanelWindow();
  ~LastConnectionsPanelWindow() override;

  bool Create(HWND owner) override;
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

  // Any thread: the entries to show next; posts the rebuild.
  void OfferEntries(std::vector<LastConnection> entries);
  // UI thread: a row was double-clicked.
  void ConnectTo(const LastConnection& entry);

  bool HasEntries() const { return !rows_.empty(); }
  // Called after a rebuild, on the UI thread, so the main window can show or hide it.
  std::function<void()> onRebuilt;
  ApplicationWindowListener* listener = nullptr;

 private:
  void Rebuild();
  void PlaceScrollPanel();

  RelativeLayout layout_;
  ScrollPanel scroll_{false, 2};
  HWND tabs_ = nullptr;
  std::vector<std::unique_ptr<LastConnectionEntryPanel>> rows_;
  uint32_t nextSerial_ = 1;
  std::atomic<HWND> postTarget_{nullptr};  // the window, for the reply thread's posts
  std::mutex offered_;
  std::optional<std::vector<LastConnection>> offeredEntries_;  // under offered_
  std::optional<LastConnection> connectTarget_;
};

}  // namespace torvix

// The two views of the display window's tabs and the QR code box of the active view.
//
// Both views are panels inside the tab control. Their buttons and the monitor choice post
// WM_COMMAND to the display window (`commandTarget`), never to the tab control that holds
// them. The views show what ShowSelectedSession gives them; they own their default pictures
// and fonts, never the entry's partner picture or QR code. UI thread only.
#pragma once

#include <windows.h>

#include <vector>

#include "apps/win/DisplayWindow.h"
#include "core/win/WinHandle.h"
#include "ui/win/Controls.h"

namespace torvix {

class DisplayWindow::QRCodeRenderer : public Panel {
 public:
  bool Create(HWND parent) override;
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
  // The code to show (none: an empty box); the entry keeps it.
  void SetCode(const QrModules* code);
  const QrModules* Code() const { return code_; }
  // Where the symbol with its quiet zone lies in the client area at the current size.
  QrPlacement Placement() const;

 private:
  void Paint(HDC dc);

  const QrModules* code_ = nullptr;
  UniqueGdiObject modules_;   // one pixel per module, quiet zone included
  UniqueGdiObject blackBrush_;
  UniqueGdiObject whiteBrush_;
};

// What both views show of the partner.
class DisplaySessionView : public Panel {
 public:
  explicit DisplaySessionView(HWND target) : commandTarget(target) {}
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
  // The name label (UTF-8).
  void SetName(const std::string& name);
  // The partner's picture, or the default picture for none.
  void SetPicture(HBITMAP partnerPicture);

  HWND commandTarget;
  HWND nameLabel = nullptr;
  PictureBox picture{true};
  UniqueBitmap defaultPicture;

 protected:
  // The name label and the picture, 16 units from the top left corner.
  void CreatePartnerControls(HWND window);
  HWND CreateButton(HWND window, int id, const wchar_t* text);
};

class DisplayWindow::DisplayPreSessionWindow : public DisplaySessionView {
 public:
  using DisplaySessionView::DisplaySessionView;
  bool Create(HWND parent) override;
  void EnableButtons(bool enable);

  HWND declineButton = nullptr;
  HWND acceptButton = nullptr;
  HWND acceptAsAdministratorButton = nullptr;
};

class DisplayWindow::DisplayActiveSessionWindow : public DisplaySessionView {
 public:
  using DisplaySessionView::DisplaySessionView;
  bool Create(HWND parent) override;
  // The QR code with its hint, or neither.
  void ShowCode(const QrModules* code);
  // The combo box filled with the screens, each item holding its monitor index; `selected`
  // chosen when it is not -1.
  void FillMonitors(const std::vector<ScreenInfo>& screens, int32_t selected);
  void ShowDirectionControls(bool show);
  // The monitor index of the chosen item; -1 when none is chosen.
  int32_t ChosenMonitor() const;

  HWND monitorChoice = nullptr;
  HWND encryptionLabel = nullptr;
  HWND reverseButton = nullptr;
  HWND endButton = nullptr;
  HWND hintLabel = nullptr;
  PictureBox lock{false};
  QRCodeRenderer renderer;
  UniqueBitmap lockPicture;
};

// The label's font at a dpi: Segoe, 16 point, bold.
LOGFONTW PartnerNameFont(UINT dpi);
// The system's message font at a dpi.
LOGFONTW MessageFont(UINT dpi);

}  // namespace torvix

// The on-screen display's window: one tab per incoming session of this machine, with the
// request view (accept, accept with administrator rights, decline) or the active view (the
// partner, the end button, the QR code for a mobile camera and, for a session requested
// here, the monitor choice and the reversal of the direction). Beside it the session bar at
// the top of the screen and a capture frame around every monitor that a session captures.
//
// Threads: UI thread only, the session map, the tabs, the views and the frames included.
// The process shell hands every record of the background process to this thread and calls
// OnSessionRecord / RemoveSession / OnPictureChunk here; what the user does reaches the
// DisplayWindowListener, also on this thread.
//
// Ownership: the display window owns the bar, both views and the capture frames. A frame's
// window is closed first and its object freed when the window has gone (message
// kDeleteFrameMessage); frames still open when the display window goes are freed with it.
// The screen integrator (the monitor list) is given by the creator, so that tests can hand
// in screens of their own.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "apps/DisplayModel.h"
#include "platform/IScreenIntegrator.h"
#include "ui/win/ImageLoading.h"
#include "ui/win/Window.h"

namespace torvix {

class DisplayWindowListener {
 public:
  virtual ~DisplayWindowListener() = default;
  virtual void AcceptSession(uint64_t sessionId, bool asAdministrator) = 0;
  virtual void DeclineSession(uint64_t sessionId) = 0;
  virtual void EndSession(uint64_t sessionId) = 0;
  virtual void ReverseDirection(uint64_t sessionId) = 0;
  virtual void SelectMonitor(uint64_t sessionId, uint32_t monitorIndex) = 0;
};

// Control ids of the display's windows.
namespace display_control {
inline constexpr int kDecline = 106;
inline constexpr int kAccept = 107;
inline constexpr int kAcceptAsAdministrator = 108;
inline constexpr int kEndSession = 109;
inline constexpr int kMonitorChoice = 110;
inline constexpr int kToggleDisplay = 126;
inline constexpr int kPushAside = 146;
inline constexpr int kReverseDirection = 167;
}  // namespace display_control

// Messages of the display window.
inline constexpr UINT kDeleteFrameMessage = 1134;   // wParam: the CaptureIndicatorWindow whose window has gone
inline constexpr UINT kRebuildFramesMessage = 1135; // lParam 1: the display configuration changed
inline constexpr UINT kRecordsReadyMessage = WM_APP + 1;  // the process shell has records waiting

// Picture resources.
inline constexpr int kLogoPicture = 105;
inline constexpr int kDefaultPartnerPicture = 168;
inline constexpr int kLockPicture = 169;
inline constexpr int kChevronDownPicture = 1060;
inline constexpr int kChevronUpPicture = 1061;
inline constexpr int kChevronRightPicture = 1064;

// The window's layered colour key (pure red) and the background painted around its card.
inline constexpr COLORREF kDisplayColourKey = RGB(0xFF, 0x00, 0x00);

// A QR code's modules, row by row (1 = dark).
struct QrModules {
  int32_t size = 0;
  std::vector<uint8_t> dark;
  bool Dark(int32_t x, int32_t y) const {
    return x >= 0 && y >= 0 && x < size && y < size && dark[static_cast<size_t>(y) * size + x] != 0;
  }
};
// The text as a QR code at error correction MEDIUM or better; none (a Warning logged) when
// the text does not fit a QR code.
std::unique_ptr<QrModules> EncodeQrText(const std::string& text);

// The pixel size of a window of `units` at the system dpi, as the display's top-level
// windows are sized (dpi x units / 96 in single precision).
int32_t SystemDpiPixels(float unitsPerDpi);

class DisplayWindow : public IWindow {
 public:
  class SessionBarWindow;
  class CaptureIndicatorWindow;
  class DisplayPreSessionWindow;
  class DisplayActiveSessionWindow;
  class QRCodeRenderer;

  enum ViewKind : int32_t { kViewNew = -1, kViewRequest = 0, kViewRequestAnswered = 1, kViewActive = 2 };

  struct SessionEntry {
    int32_t viewKind = kViewNew;
    int32_t monitorIndex = -1;
    std::string name;
    std::unique_ptr<QrModules> qrCode;
    PictureAssembly picture;
    bool requestedHere = false;
    uint32_t state = 3;
    UniqueBitmap partnerPicture;
  };

  DisplayWindow(DisplayWindowListener& listener, std::unique_ptr<IScreenIntegrator> screens);
  ~DisplayWindow() override;

  // The bar slides back when it is pushed aside; the window is shown and brought forward.
  void Show();
  using IWindow::Show;
  bool Create(HWND parent) override;
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

  // A request or active session from a status record (the QR code built from its link).
  void OnSessionRecord(const DisplayStatus& status);
  void AddOrUpdateSession(const DisplayStatus& status, std::unique_ptr<QrModules> qrCode);
  void RemoveSession(uint64_t sessionId);
  void ShowSelectedSession();
  int FindSessionTab(uint64_t sessionId) const;
  void OnPictureChunk(uint64_t sessionId, uint32_t totalSize, std::span<const uint8_t> chunk);

  bool ClosedByUser() const { return closedByUser_; }
  // Windows is ending the user session, or the window has been destroyed: the message loop
  // ends without waiting for the posted messages still queued.
  bool Ending() const { return ending_; }
  // Called on kRecordsReadyMessage.
  std::function<void()> onRecordsReady;

  // For the process shell and tests.
  HWND TabControl() const { return tabControl_; }
  SessionBarWindow& Bar() { return *bar_; }
  DisplayPreSessionWindow& RequestView() { return *requestView_; }
  DisplayActiveSessionWindow& ActiveView() { return *activeView_; }
  const std::map<uint64_t, SessionEntry>& Sessions() const { return sessions_; }
  std::vector<ScreenInfo> FrameScreens() const;
  // The session id of the selected tab, kNoSelectedSession when none can be read.
  static constexpr uint64_t kNoSelectedSession = ~uint64_t{0};
  uint64_t SelectedSessionId() const;

 private:
  void OnCreate(HWND window);
  void OnCommand(int id, int notification);
  void RebuildFrames(bool displayChanged);
  void SetTabSize(UINT dpi);
  void DeleteTab(int index);
  void DeleteAllTabs();
  void PostRebuildFrames();

  std::unique_ptr<SessionBarWindow> bar_;
  DisplayWindowListener& listener_;
  RelativeLayout layout_;
  HWND tabControl_ = nullptr;
  std::map<uint64_t, SessionEntry> sessions_;
  std::map<uint8_t, std::unique_ptr<CaptureIndicatorWindow>> frames_;
  std::vector<std::unique_ptr<CaptureIndicatorWindow>> closingFrames_;  // window closing, object freed on 1134
  std::unique_ptr<DisplayPreSessionWindow> requestView_;
  std::unique_ptr<DisplayActiveSessionWindow> activeView_;
  std::unique_ptr<IScreenIntegrator> screens_;
  bool closedByUser_ = false;
  bool ending_ = false;
  bool rebuildPosted_ = false;  // one rebuild message waits at a time
};

}  // namespace torvix

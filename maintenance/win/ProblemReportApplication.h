// The problem-report process ("--problem_report", and "--crash_report" after a crash): one
// window that shows the end of the user's log and offers to send the report or not.
//
// "Fehlerbericht senden" (command 146) disables both buttons, shows the turning progress
// bar and starts the report job (maintenance/win/ProblemReport.h) on a thread of its own;
// the window looks at the job once a second and closes when it has ended. "Nicht senden"
// (command 142) deletes the crash dumps and closes the window. The process neither talks to
// the background process nor writes a log. A second start while a job runs is ignored.
//
// Threads: the window thread owns the window and every field; the job's thread touches
// neither (it gets a copy of the seams). Run returns when the window is gone and the job,
// whose waits are all bounded, has ended.
//
// Layout: a RelativeLayout (ui/win/Layout.h) places every control from rules in units of
// 1/96 inch, anchored to the window's edges or to a sibling, and keeps the controls' fonts
// at the window's dpi; the logo is a PictureBox, the two buttons are "TorvixButton"s.
#pragma once

#include <windows.h>

#include <future>
#include <string>

#include "core/win/WinHandle.h"
#include "maintenance/win/ProblemReport.h"
#include "ui/win/Controls.h"
#include "ui/win/ImageLoading.h"
#include "ui/win/Layout.h"
#include "ui/win/Window.h"

namespace torvix {

inline constexpr int kCommandDontSend = 142;
inline constexpr int kCommandSendReport = 146;
inline constexpr UINT_PTR kJobPollTimer = 10001;
inline constexpr UINT kJobPollMs = 1000;

class ProblemReportApplication : public IWindow {
 public:
  explicit ProblemReportApplication(bool crashMode, ReportSeams seams = {});
  ~ProblemReportApplication() override;

  // Sets up the toolkit, TLS and Winsock, creates the window and runs its message loop.
  int Run(HINSTANCE instance);

  bool Create(HWND parent) override;
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void CreateControls(HWND window);
  void ApplyLayout(UINT dpi);
  void LoadLogText();
  void StartReport();
  std::string DumpFolder() const;

  PictureBox picture_{false};
  UniqueBitmap bitmap_;  // the logo as decoded; the picture box scales it
  RelativeLayout layout_;
  HWND heading_ = nullptr;
  HWND explanation_ = nullptr;
  HWND textArea_ = nullptr;
  HWND dontSendButton_ = nullptr;
  HWND sendButton_ = nullptr;
  HWND progressBar_ = nullptr;
  UniqueGdiObject headingFont_;  // made for the first dpi; the layout makes its own at a change
  UINT dpi_ = 96;                // the dpi the window was last told of (Wine keeps answering the first)
  std::wstring logText_;
  const bool crashMode_;
  const ReportSeams seams_;
  std::future<void> job_;
};

}  // namespace torvix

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
// Layout: every control's place is computed in one function (PlaceReportControls in the
// .cpp) from the window's client size and dpi, in units of 1/96 inch.
#pragma once

#include <windows.h>

#include <future>
#include <string>

#include "core/win/WinHandle.h"
#include "maintenance/win/ProblemReport.h"

namespace torvix {

inline constexpr int kCommandDontSend = 142;
inline constexpr int kCommandSendReport = 146;
inline constexpr UINT_PTR kJobPollTimer = 10001;
inline constexpr UINT kJobPollMs = 1000;

class ProblemReportApplication {
 public:
  explicit ProblemReportApplication(bool crashMode, ReportSeams seams = {});
  ~ProblemReportApplication();
  ProblemReportApplication(const ProblemReportApplication&) = delete;
  ProblemReportApplication& operator=(const ProblemReportApplication&) = delete;

  // Sets up the window class, TLS and Winsock, creates the window and runs its message loop.
  int Run(HINSTANCE instance);

  void Activate();
  void Show(bool show);
  bool Create(HWND parent);
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  HWND hwnd = nullptr;

 private:
  static LRESULT CALLBACK StaticWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void CreateControls();
  void ApplyLayout(UINT dpi);
  void LoadLogText();
  void StartReport();
  std::string DumpFolder() const;

  HINSTANCE instance_ = nullptr;
  HWND picture_ = nullptr;
  UniqueGdiObject bitmap_;  // the logo at the picture's current size
  HWND heading_ = nullptr;
  HWND explanation_ = nullptr;
  HWND textArea_ = nullptr;
  HWND dontSendButton_ = nullptr;
  HWND sendButton_ = nullptr;
  HWND progressBar_ = nullptr;
  UniqueGdiObject headingFont_;
  UniqueGdiObject textFont_;
  UINT dpi_ = 96;
  std::wstring logText_;
  const bool crashMode_;
  const ReportSeams seams_;
  std::future<void> job_;
};

}  // namespace torvix

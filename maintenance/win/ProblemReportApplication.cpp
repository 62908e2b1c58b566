/*
 * Shows the problem report window and carries out the user's choice. Run prepares DPI support, the
 * window class and the network, creates the window and pumps messages; WM_CREATE builds the
 * controls with their layout rules and loads the log. Sending starts the job on another thread,
 * and a timer on the window's thread polls its future, so the job needs no access to the window.
 * When the job has ended or the user declines, WM_CLOSE leads through WM_DESTROY to the end of the
 * message loop.
 */
#include "maintenance/win/ProblemReportApplication.h"

#include <commctrl.h>

#include <cstdio>
#include <utility>

#include "core/ThreadGuard.h"
#include "core/win/AppFolders.h"
#include "core/win/Brushes.h"
#include "core/win/WinText.h"
#include "net/win/NetworkSocketWin.h"
#include "net/win/TlsContexts.h"
#include "ui/Units.h"
#include "ui/win/Dpi.h"
#include "ui/win/OwnButton.h"
#include "ui/win/Toolkit.h"

namespace torvix {
namespace {

constexpr int kLogoResource = 105;

constexpr wchar_t kExplanation[] =
    L"Bitte helfen Sie uns das Problem zu beheben in dem Sie uns den folgenden anonymisierten Fehlerbericht zusenden";

// A negative height asks for the size of the characters without the internal leading. At 96 dpi,
// 14 points give 14 * 96 / 72 = 18.67, rounded to 19 pixels.
HFONT CreateHeadingFont(UINT dpi) {
  return ::CreateFontW(-::MulDiv(14, static_cast<int>(dpi), 72), 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Segoe");
}

std::wstring LogTextForView(const std::string& bytes) {
  std::string text;
  text.reserve(bytes.size() + bytes.size() / 32);
  for (char c : bytes) {
    // An edit control starts a new line at CR LF and not at a lone LF, so each LF gets a CR in
    // front of it.
    if (c == '\n') text.push_back('\r');
    text.push_back(c);
  }
  return Utf8ToWideString(text);
}

bool ReadLogFile(const std::string& path, std::string& bytes) {
  // Full sharing lets the log be read while a running part of the program still has it open for
  // writing. A read error later on ends the loop like the end of the file, and what was read so
  // far is shown.
  UniqueHandle file(::CreateFileW(Utf8ToWideString(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                  nullptr));
  if (!file) return false;
  char piece[65536];
  DWORD got = 0;
  while (::ReadFile(file.Get(), piece, sizeof piece, &got, nullptr) && got > 0) bytes.append(piece, got);
  return true;
}

}  // namespace

ProblemReportApplication::ProblemReportApplication(bool crashMode, ReportSeams seams)
    : crashMode_(crashMode), seams_(std::move(seams)) {}

// The window is gone by now; a running job is waited for (its waits are bounded).
ProblemReportApplication::~ProblemReportApplication() {
  if (job_.valid()) job_.wait();
}

int ProblemReportApplication::Run(HINSTANCE instance) {
  InitDpiSupport();
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
  ::InitCommonControlsEx(&controls);
  if (!RegisterWindowClass(instance)) return 0;
  InitTlsContexts();
  InitWinsock();
  if (!Create(nullptr)) return 0;
  MSG message;
  // GetMessageW returns 0 for WM_QUIT and -1 for an error, so "> 0" ends the loop in both cases.
  // IsDialogMessageW provides the Tab key's movement between the controls.
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (hwnd != nullptr && ::IsDialogMessageW(hwnd, &message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return 0;
}

bool ProblemReportApplication::Create(HWND parent) {
  const UINT systemDpi = SystemWindowDpi(nullptr);
  // The factors are the window's size in inches: at 96 dpi it becomes about 640 by 480 pixels, at
  // 144 dpi about 960 by 720.
  const int width = static_cast<int>(6.6666665f * static_cast<float>(systemDpi));
  const int height = static_cast<int>(5.0f * static_cast<float>(systemDpi));
  if (::CreateWindowExW(0, kWindowClassName, L"Torvix v3.1", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 300, 300, width,
                        height, parent, nullptr, ToolkitInstance(), this) == nullptr) {
    return false;
  }
  ApplyLayout(dpi_);
  ::ShowWindow(hwnd, SW_SHOW);
  ::UpdateWindow(hwnd);
  return true;
}

// The controls are created with no size; their rules place them later. Rules are applied in the
// order they are added, so a control must be added after each sibling it is anchored to. That is
// why both buttons come before the text area that ends above them, and "Nicht senden" before the
// button to its left.
void ProblemReportApplication::CreateControls(HWND window) {
  const HINSTANCE instance = ToolkitInstance();
  const auto child = [&](const wchar_t* cls, const wchar_t* text, DWORD style, int id) {
    return ::CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, window,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
  };
  const auto container = [&](int32_t offset) { return ContainerAnchor(window, offset); };
  layout_.owner = window;

  picture_.Create(window);
  bitmap_ = LoadBitmapFromResource(kLogoResource);
  picture_.SetBitmap(bitmap_.Get());
  layout_.AddRule(RuleFor(picture_.hwnd).Top(container(16)).Left(container(16)).Right(container(16)).Size(177, 80));

  wchar_t heading[64];
  if (crashMode_) {
    std::swprintf(heading, 64, L"Leider ist etwas schief gelaufen");
  } else {
    std::swprintf(heading, 64, L"Torvix %ls - Problem melden", L"3.1");
  }
  heading_ = child(L"Static", heading, SS_CENTER, 0);
  headingFont_.Reset(CreateHeadingFont(dpi_));
  ::SendMessageW(heading_, WM_SETFONT, reinterpret_cast<WPARAM>(headingFont_.Get()), FALSE);
  // The texts keep the width of the window, so that the explanation wraps as little as it can.
  layout_.AddRule(RuleFor(heading_)
                      .Top(SiblingAnchor(picture_.hwnd, 16))
                      .Left(container(16))
                      .Right(container(16))
                      .Size(300, 30)
                      .Stretch(true, false));
  explanation_ = child(L"Static", kExplanation, SS_CENTER, 0);
  layout_.AddRule(RuleFor(explanation_)
                      .Top(SiblingAnchor(heading_, 16))
                      .Left(container(16))
                      .Right(container(16))
                      .Size(300, 30)
                      .Stretch(true, false));

  dontSendButton_ = child(kButtonClassName, L"Nicht senden", WS_TABSTOP, kCommandDontSend);
  layout_.AddRule(RuleFor(dontSendButton_).Bottom(container(8)).Right(container(8)).Size(90, 28));
  sendButton_ = child(kButtonClassName, L"Fehlerbericht senden", WS_TABSTOP, kCommandSendReport);
  layout_.AddRule(
      RuleFor(sendButton_).Bottom(container(8)).Right(SiblingAnchor(dontSendButton_, 8)).Size(120, 28));

  textArea_ = child(L"Edit", L"", ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_TABSTOP, 0);
  layout_.AddRule(RuleFor(textArea_)
                      .Top(SiblingAnchor(explanation_, 16))
                      .Bottom(SiblingAnchor(dontSendButton_, 16))
                      .Left(container(16))
                      .Right(container(16))
                      .Size(300, 60)
                      .Stretch(true, true));

  progressBar_ = ::CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | PBS_MARQUEE, 0, 0, 0, 0, window, nullptr,
                                   instance, nullptr);  // hidden until a report is sent
  ::SendMessageW(progressBar_, PBM_SETMARQUEE, TRUE, 0);
  layout_.AddRule(RuleFor(progressBar_)
                      .Bottom(container(8))
                      .Left(container(16))
                      .Right(SiblingAnchor(sendButton_, 16))
                      .Size(300, 28)
                      .Stretch(true, false));
  LoadLogText();
}

// Runs once, at the end of CreateControls, because it needs the text area. Lines logged after that
// do not appear in the view.
void ProblemReportApplication::LoadLogText() {
  std::string path;
  if (seams_.sources) {
    path = seams_.sources->userLog;
  } else if (!GetAppDataFilePath(path, false, "debug\\torvix.log")) {
    path.clear();
  }
  if (path.empty()) {
    ::CloseWindow(hwnd);
    return;
  }
  std::string bytes;
  ReadLogFile(path, bytes);  // a missing log shows an empty view
  logText_ = LogTextForView(bytes);
  ::SendMessageW(textArea_, EM_SETLIMITTEXT, 0, 0);
  ::SetWindowTextW(textArea_, logText_.c_str());
  // The end of the log, where the latest lines are, comes into view.
  const LRESULT lines = ::SendMessageW(textArea_, EM_GETLINECOUNT, 0, 0);
  ::SendMessageW(textArea_, EM_LINESCROLL, 0, lines);
}

// The fonts follow the dpi first (the layout does that when it changes), then every rule is
// applied in order. The layout moves the controls without drawing them, and what they show
// changes with their size, so all is drawn anew, their frames and scroll bars included.
void ProblemReportApplication::ApplyLayout(UINT dpi) {
  // A size message can arrive before CreateControls has set the layout's owner; there is nothing
  // to arrange then.
  if (hwnd == nullptr || layout_.owner == nullptr) return;
  layout_.SetDpi(dpi);
  ::RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
}

// Chooses the source the same way the job does, so declining clears the folder whose dumps would
// have been sent.
std::string ProblemReportApplication::DumpFolder() const {
  if (seams_.sources) return seams_.sources->dumpFolder;
  return ProgramReportSources().dumpFolder;
}

void ProblemReportApplication::StartReport() {
  ::EnableWindow(sendButton_, FALSE);
  ::EnableWindow(dontSendButton_, FALSE);
  ::ShowWindow(progressBar_, SW_SHOW);
  ReportSeams seams = seams_;
  // launch::async forces a real thread; for a deferred job wait_for would never report ready, and
  // the timer would poll forever. The job owns its copy of the seams and so shares none with the
  // window. The future has to be kept in job_, because destroying it here would block until the
  // upload ended.
  job_ = std::async(std::launch::async, [seams = std::move(seams)] {
    RunGuarded("ProblemReport", [&] { SendProblemReport(seams); });
  });
}

LRESULT ProblemReportApplication::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      dpi_ = GetWindowDpi(window);
      CreateControls(window);
      return 0;
    case WM_SIZE:
      ApplyLayout(dpi_);
      return 0;
    case WM_DPICHANGED: {
      // The low word is the new dpi, 144 for a scale of 150 percent. It is stored before the
      // window moves, because the resize sends WM_SIZE, which lays out with dpi_. The explicit
      // layout afterwards covers a move that leaves the size unchanged.
      dpi_ = LOWORD(wParam);
      MoveToSuggestedRect(window, lParam);
      ApplyLayout(dpi_);
      return 0;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == kCommandSendReport) {
        // The buttons are disabled while a job runs; a posted command must not replace it
        // (the old job's future would block this thread until it ended).
        if (job_.valid()) return 0;
        ::SetTimer(window, kJobPollTimer, kJobPollMs, nullptr);
        StartReport();
        return 0;
      }
      if (LOWORD(wParam) == kCommandDontSend) {
        DeleteRegularFiles(DumpFolder());
        ::SendMessageW(window, WM_CLOSE, 0, 0);
        return 0;
      }
      break;
    case WM_TIMER:
      if (wParam != kJobPollTimer) break;
      // Waiting for zero seconds only asks for the state and keeps the window responsive. Nothing
      // calls get(), so job_ stays valid after the job has ended, and one window sends at most one
      // report.
      if (job_.valid() && job_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        ::KillTimer(window, kJobPollTimer);
        ::SendMessageW(window, WM_CLOSE, 0, 0);
      } else {
        ::SetTimer(window, kJobPollTimer, kJobPollMs, nullptr);
      }
      return 0;
    // A read-only edit control sends this message too, so the log view gets the same colours as
    // the static texts.
    case WM_CTLCOLORSTATIC:
      return BlackOnWhite(reinterpret_cast<HDC>(wParam));
    case WM_CLOSE:
      // The picture control has to let go of the bitmap before Reset frees it, or it could still
      // draw with a deleted handle.
      picture_.SetBitmap(nullptr);
      bitmap_.Reset();
      ::DestroyWindow(window);
      return 0;
    // Ends the loop in Run even while a job is running; the destructor then waits for that job.
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace torvix

// ControlGallery [--folder DIR]: every control of the window toolkit in one window.
//
// Writes its report lines (tests/ui/gallery/GalleryWindow.h) to standard output and to
// "gallery-events.txt" in DIR (default: the program's folder), each flushed at once, and
// follows the commands that are appended line by line to "gallery-commands.txt" there:
//   "dpi N"          tell the window of a move to a monitor of N dpi (WM_DPICHANGED)
//   "open error"     show the error dialog; "open input" the text input dialog
//   "report"         the control lines again; "fonts", "gdi" the font and GDI object lines
//   "quit"           close the window
// After each command it writes "done K COMMAND" (K counts from 1). Runs on a real display by
// hand as well: without commands it stays until its window is closed.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/win/WinHandle.h"
#include "core/win/WinText.h"
#include "tests/ui/gallery/GalleryWindow.h"
#include "ui/win/Dpi.h"
#include "ui/win/ProcessUi.h"
#include "ui/win/Toolkit.h"

namespace torvix::gallery {
namespace {

std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p = path;
  return p.substr(0, p.find_last_of(L"\\/"));
}

class CommandFile {
 public:
  explicit CommandFile(std::wstring path) : path_(std::move(path)) {}
  // The complete lines appended since the last call.
  std::vector<std::string> NewLines() {
    UniqueHandle file(::CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
    std::vector<std::string> lines;
    if (!file) return lines;
    std::string text;
    char buffer[4096];
    DWORD read = 0;
    while (::ReadFile(file.Get(), buffer, sizeof buffer, &read, nullptr) && read > 0) text.append(buffer, read);
    size_t start = 0;
    size_t index = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1, ++index) {
      if (index < consumed_) continue;
      std::string line = text.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    consumed_ = index;
    return lines;
  }

 private:
  std::wstring path_;
  size_t consumed_ = 0;
};

int Run(const std::wstring& folder) {
  UniqueHandle events(::CreateFileW((folder + L"\\gallery-events.txt").c_str(), FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS, 0, nullptr));
  auto sink = [&](const std::string& line) {
    const std::string out = line + "\n";
    DWORD written = 0;
    if (events) ::WriteFile(events.Get(), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
  };

  InstallControlClasses();
  if (!InitComAndWic()) {
    sink("failed wic");
    return 1;
  }
  InitDpiSupport();
  RegisterWindowClass(::GetModuleHandleW(nullptr));
  SetDpiSource(&AnnouncedDpi);

  GalleryWindow gallery(sink);
  if (!gallery.Create(nullptr)) {
    sink("failed window");
    return 1;
  }
  gallery.ReportControls();
  gallery.CheckFocus();
  sink("ready");

  CommandFile commands(folder + L"\\gallery-commands.txt");
  size_t done = 0;
  // False once the window asked to end.
  auto handleMessages = [&] {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) return false;
      if (gallery.hwnd == nullptr || !::IsDialogMessageW(gallery.hwnd, &msg)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
      }
      gallery.CheckFocus();
    }
    return true;
  };
  for (;;) {
    ::MsgWaitForMultipleObjectsEx(0, nullptr, 20, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (!handleMessages()) return 0;
    const std::vector<std::string> lines = commands.NewLines();
    // Input given before a command was written is queued by now: it is handled first, so that
    // a "done" line means everything before the command has been seen.
    if (!lines.empty() && !handleMessages()) return 0;
    for (const std::string& command : lines) {
      if (command.rfind("dpi ", 0) == 0) {
        gallery.AnnounceDpi(static_cast<UINT>(std::stoul(command.substr(4))));
        gallery.ReportControls();
      } else if (command == "open error" || command == "open input") {
        gallery.OpenDialog(command == "open input");
      } else if (command == "report") {
        gallery.ReportControls();
      } else if (command == "fonts") {
        gallery.ReportFonts();
      } else if (command == "gdi") {
        gallery.ReportGdiObjects();
      } else if (command == "quit") {
        if (gallery.hwnd != nullptr) ::DestroyWindow(gallery.hwnd);
      }
      gallery.CheckFocus();
      sink("done " + std::to_string(++done) + " " + command);
    }
  }
}

}  // namespace
}  // namespace torvix::gallery

int wmain(int argc, wchar_t** argv);
int wmain(int argc, wchar_t** argv) {
  std::wstring folder = torvix::gallery::ProgramFolder();
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::wstring(argv[i]) == L"--folder") folder = argv[i + 1];
  }
  return torvix::gallery::Run(folder);
}

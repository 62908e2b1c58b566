#include "tests/apps/serial-display/MainWindowDriver.h"

#include <algorithm>
#include <sstream>
#include <thread>

#include "tests/apps/win/TorvixProcess.h"
#include "tests/ui/display/InputDriver.h"
#include "tests/ui/display/ScreenPixels.h"
#include "ui/win/ProcessUi.h"

namespace torvix::test {
namespace {

// Carries the criteria into the EnumWindows callback and the match back out.
struct Search {
  DWORD pid;
  bool toolWindow;
  HWND found;
};

// The main window and the recent list share one window class, so the tool window style tells them
// apart. TRUE goes on to the next window, FALSE stops at the first match.
BOOL CALLBACK FindTopLevel(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<Search*>(data);
  DWORD pid = 0;
  ::GetWindowThreadProcessId(window, &pid);
  if (pid != search->pid) return TRUE;
  wchar_t name[32] = {};
  ::GetClassNameW(window, name, 32);
  if (std::wstring(name) != L"TorvixWindow") return TRUE;
  const bool tool = (::GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) != 0;
  if (tool != search->toolWindow) return TRUE;
  search->found = window;
  return FALSE;
}

// Visibility is not looked at, so a hidden window is found too; Shoot() checks for that itself.
// Null means no match.
HWND FindWindowOf(DWORD pid, bool toolWindow) {
  Search search{pid, toolWindow, nullptr};
  ::EnumWindows(&FindTopLevel, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The predicate is tested before the deadline, so a condition that already holds returns without
// any sleep.
template <typename Predicate>
bool WaitUntil(Predicate&& predicate, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (predicate()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

MainWindowDriver::MainWindowDriver(std::vector<std::string> serviceOptions) {
  InitComAndWic();  // the screenshots are encoded with WIC
  out_ = folder_.File("service.txt");
  cue_ = folder_.File("cue.txt");
  WriteFileBytes(cue_, "");
  std::vector<std::string> args{out_, "--script", cue_, "--lifetime", "600"};
  args.insert(args.end(), serviceOptions.begin(), serviceOptions.end());
  service_ = ChildProcess::Start(TestProgram("ChannelService"), args);
}

MainWindowDriver::~MainWindowDriver() {
  if (main_ != nullptr && ::IsWindow(main_)) ::PostMessageW(main_, WM_CLOSE, 0, 0);
  if (app_) app_->Wait(10000);
  if (service_) service_->Kill();
}

MainWindowDriver::MainWindowDriver(RunningBackground) : standIn_(false) { InitComAndWic(); }

bool MainWindowDriver::Started() {
  if (standIn_) {
    if (!service_ || WaitLine("listen ").empty()) return false;
    if (Lines("listen 1").empty()) return false;
  }
  // Taken before the program starts, so CrashLines() covers everything it logs and nothing from
  // earlier.
  logMark_ = LogMark();
  app_ = ChildProcess::Start(TorvixExe(), {"--app"});
  if (!app_) return false;
  // Needed for the idle waits in Settle(), which leaves them out when the process could not be
  // opened.
  process_.Reset(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, app_->Id()));
  if (standIn_ && WaitLine("accepted type=0", 1, std::chrono::seconds(30)).empty()) return false;
  // The predicate stores the handle in main_ itself, so main_ stays null when the time runs out.
  if (!WaitUntil([&] { return (main_ = FindWindowOf(app_->Id(), false)) != nullptr; }, std::chrono::seconds(20))) {
    return false;
  }
  Settle();
  return true;
}

bool MainWindowDriver::Cue(const std::string& line) {
  std::string text = ReadFileBytes(cue_);
  text += line + "\n";
  // Written whole under another name and moved in place, so the stand-in never reads a part.
  const std::string next = cue_ + ".next";
  WriteFileBytes(next, text);
  // The stand-in may be reading the file just then: the move waits for that read.
  WaitUntil([&] { return ::MoveFileExA(next.c_str(), cue_.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE; },
            std::chrono::seconds(5));
  return !WaitLine("cue " + std::to_string(++cues_) + "", 1, std::chrono::seconds(10)).empty();
}

std::vector<std::string> MainWindowDriver::Lines(const std::string& prefix) const {
  std::vector<std::string> lines;
  std::istringstream text(ReadFileBytes(out_));
  std::string line;
  while (std::getline(text, line)) {
    // A leftover carriage return would make the whole-line comparison in WaitLine() fail.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
  }
  return lines;
}

// Counts matching lines from the start of the output, not from the moment of the call: with count
// 2 it returns at once if two are already there. An empty result means the limit passed.
std::string MainWindowDriver::WaitLine(const std::string& prefix, size_t count, std::chrono::milliseconds limit) const {
  std::string found;
  // "cue 1" must not match "cue 10": a cue line is matched whole.
  const bool whole = prefix.compare(0, 4, "cue ") == 0;
  WaitUntil(
      [&] {
        size_t seen = 0;
        for (const std::string& line : Lines(prefix)) {
          if (whole && line != prefix) continue;
          if (++seen == count) {
            found = line;
            return true;
          }
        }
        return false;
      },
      limit);
  return found;
}

bool MainWindowDriver::Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) const {
  return WaitUntil(condition, limit);
}

std::string MainWindowDriver::Output() const { return ReadFileBytes(out_); }

// Each of the three waits is limited to five seconds, so a hanging window delays the test by at
// most fifteen.
void MainWindowDriver::Settle() {
  if (process_) ::WaitForInputIdle(process_.Get(), 5000);
  // Posted messages wait behind sent ones: a sent message that returns after the queue was
  // idle again means the posts before it are handled.
  DWORD_PTR ignored = 0;
  ::SendMessageTimeoutW(main_, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &ignored);
  if (process_) ::WaitForInputIdle(process_.Get(), 5000);
}

HWND MainWindowDriver::Recent() const { return app_ ? FindWindowOf(app_->Id(), true) : nullptr; }

// Sends WM_GETTEXT because GetWindowTextW does not fetch the text of a control in another process.
// The length starts at 0, so a window that does not answer gives an empty string.
std::wstring MainWindowDriver::Text(HWND window) {
  wchar_t buffer[2048] = {};
  DWORD_PTR length = 0;
  ::SendMessageTimeoutW(window, WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(buffer), SMTO_NORMAL, 5000, &length);
  return std::wstring(buffer, length);
}

std::wstring MainWindowDriver::Status() const { return Text(Control(kStatusBarId)); }

// Settles even when the text never came, so that the caller's next read or screenshot is not taken
// in the middle of a change.
bool MainWindowDriver::StatusBecomes(const std::wstring& text, std::chrono::milliseconds limit) {
  const bool became = WaitUntil([&] { return Status() == text; }, limit);
  Settle();
  return became;
}

// EnumChildWindows visits all descendants, so the rows are picked by their place in the tree and
// then sorted from top to bottom by screen position.
std::vector<HWND> MainWindowDriver::RecentRows() const {
  HWND recent = Recent();
  std::vector<std::pair<LONG, HWND>> rows;
  if (recent == nullptr) return {};
  ::EnumChildWindows(
      recent,
      [](HWND child, LPARAM data) -> BOOL {
        wchar_t cls[16] = {};
        ::GetClassNameW(child, cls, 16);
        // The parent tells a row from the list. The list's parent is the window itself, which is
        // also its root, so the list is dropped; a row's parent is the list, which is not the
        // root, so the row is kept.
        HWND parent = ::GetParent(child);
        wchar_t parentCls[16] = {};
        ::GetClassNameW(parent, parentCls, 16);
        // A row is a toolkit window inside the list (itself a toolkit window inside the window).
        if (std::wstring(cls) == L"TorvixWindow" && ::GetParent(parent) != nullptr &&
            std::wstring(parentCls) == L"TorvixWindow" && ::GetAncestor(child, GA_ROOT) != parent) {
          RECT r{};
          ::GetWindowRect(child, &r);
          reinterpret_cast<std::vector<std::pair<LONG, HWND>>*>(data)->emplace_back(r.top, child);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&rows));
  std::sort(rows.begin(), rows.end());
  std::vector<HWND> out;
  for (auto& [top, row] : rows) out.push_back(row);
  return out;
}

// Collects the static texts from top to bottom, leaving out those that read "...". Labels at the
// same height come in the order of their text, because the pairs are sorted by both parts.
std::vector<std::wstring> MainWindowDriver::RecentLabels() const {
  HWND recent = Recent();
  std::vector<std::pair<LONG, std::wstring>> labels;
  if (recent == nullptr) return {};
  ::EnumChildWindows(
      recent,
      [](HWND child, LPARAM data) -> BOOL {
        wchar_t cls[16] = {};
        ::GetClassNameW(child, cls, 16);
        if (_wcsicmp(cls, L"Static") != 0) return TRUE;
        const std::wstring text = MainWindowDriver::Text(child);
        if (text == L"...") return TRUE;
        RECT r{};
        ::GetWindowRect(child, &r);
        reinterpret_cast<std::vector<std::pair<LONG, std::wstring>>*>(data)->emplace_back(r.top, text);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&labels));
  std::sort(labels.begin(), labels.end());
  std::vector<std::wstring> out;
  for (auto& [top, text] : labels) out.push_back(text);
  return out;
}

// Replaces the whole text by message, without focus or keys, and does not settle afterwards as
// Click() and TypeInto() do.
void MainWindowDriver::SetText(int id, const std::wstring& text) const {
  DWORD_PTR ignored = 0;
  ::SendMessageTimeoutW(Control(id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_NORMAL, 5000,
                        &ignored);
}

void MainWindowDriver::Click(HWND window) {
  const POINT c = Centre(window);
  ClickAt(c.x, c.y);
  Settle();
}

// The id serves only to read the length back; TypeText is given no window, so the field must
// already have the focus. Waiting for the length after each character keeps the typing from
// running ahead of the program.
void MainWindowDriver::TypeInto(int id, const std::wstring& text) {
  size_t expected = Text(Control(id)).size();
  for (size_t at = 0; at < text.size(); ++at) {
    // A surrogate pair is typed as one character of two units. For a pair at index 3, at is raised
    // to 4 below and the loop goes on at 5.
    const size_t units = (text[at] >= 0xD800 && text[at] < 0xDC00 && at + 1 < text.size()) ? 2 : 1;
    TypeText(text.substr(at, units));
    at += units - 1;
    // The expected length never passes 256. At 256 a further character leaves it unchanged, and
    // the wait is met by a field that takes no more.
    if (expected + units <= 256) expected += units;
    WaitUntil([&] { return Text(Control(id)).size() == expected; }, std::chrono::seconds(5));
  }
  Settle();
}

// GetFocus sees only the calling thread's windows, so the focus is asked of the thread that owns
// the main window.
HWND MainWindowDriver::Focus() const {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  const DWORD thread = ::GetWindowThreadProcessId(main_, nullptr);
  return ::GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
}

uint32_t MainWindowDriver::Dpi() const {
  HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  return static_cast<uint32_t>(dpi);
}

int MainWindowDriver::ClientHeightUnits() const {
  RECT client{};
  ::GetClientRect(main_, &client);
  // Converts pixels to units of 1/96 inch, rounded to nearest: 301 pixels at 144 dpi give (28896 +
  // 72) / 144 = 201.
  return static_cast<int>((client.bottom * 96 + Dpi() / 2) / Dpi());
}

RECT MainWindowDriver::ScreenRect(HWND window) {
  RECT r{};
  ::GetWindowRect(window, &r);
  return r;
}

POINT MainWindowDriver::Centre(HWND window) {
  const RECT r = ScreenRect(window);
  return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// Captures the main window, or the whole screen when it is hidden, widened to take in a visible
// recent list. A window from 100 to 700 with a list from 700 to 900 gives 100 to 900.
void MainWindowDriver::Shoot(const std::string& name) const {
  RECT area = ScreenRect(main_);
  if (!::IsWindowVisible(main_)) {
    area = RECT{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
  }
  if (HWND recent = Recent(); recent != nullptr && ::IsWindowVisible(recent)) {
    const RECT r = ScreenRect(recent);
    area.left = std::min(area.left, r.left);
    area.top = std::min(area.top, r.top);
    area.right = std::max(area.right, r.right);
    area.bottom = std::max(area.bottom, r.bottom);
  }
  // Clips to the primary screen: a window that starts at -8 is captured from 0.
  area.left = std::max(0L, area.left);
  area.top = std::max(0L, area.top);
  area.right = std::min<LONG>(::GetSystemMetrics(SM_CXSCREEN), area.right);
  area.bottom = std::min<LONG>(::GetSystemMetrics(SM_CYSCREEN), area.bottom);
  SettledShot(area).Keep("main-" + name, Dpi());
}

int MainWindowDriver::WaitExit(uint32_t limitMs) {
  if (!app_) return -1;
  const int code = app_->Wait(limitMs);
  // Cleared so that the destructor posts no WM_CLOSE to a handle that Windows may have given to
  // another window.
  main_ = nullptr;
  return code;
}

std::vector<std::string> MainWindowDriver::CrashLines() const {
  std::vector<std::string> crashes;
  if (!app_) return crashes;
  for (const std::string& line : LinesOf(app_->Id(), logMark_)) {
    if (line.find("CRASH Report") != std::string::npos) crashes.push_back(line);
  }
  return crashes;
}

void MainWindowDriver::KillService() {
  if (service_) service_->Kill();
}

// Takes a picture every 150 ms until two in a row are equal in every pixel, so that a window still
// being painted is not kept half drawn.
ScreenShot SettledShot(const RECT& area) {
  const PixelRect rect{area.left, area.top, area.right, area.bottom};
  auto same = [&](const ScreenShot& a, const ScreenShot& b) {
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
      for (int32_t x = rect.left; x < rect.right; ++x) {
        if (!(a.At(x, y) == b.At(x, y))) return false;
      }
    }
    return true;
  };
  ScreenShot last = ScreenShot::Take(rect);
  const ULONGLONG end = ::GetTickCount64() + 5000;
  while (::GetTickCount64() < end) {
    ::Sleep(150);
    ScreenShot next = ScreenShot::Take(rect);
    if (same(last, next)) return next;
    last = std::move(next);
  }
  // After five seconds of constant change the latest picture is returned, so the caller gets one
  // in either case.
  return last;
}

}  // namespace torvix::test

// The real main window (Torvix.exe --app) as a test sees it: connected to the stand-in
// background process tests/fakes/ChannelService, which sends records on cue and writes one
// line per record it receives; the window's texts, visibility and focus read across
// processes, input given as a user gives it, and screenshots kept in the run folder.
// Every wait is bounded by what it waits for.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/win/WinHandle.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/display/ScreenPixels.h"

namespace torvix::test {

// The control ids of the main window that tests drive.
constexpr int kConnectButtonId = 102;
constexpr int kStatusBarId = 110;
constexpr int kOwnAddressFieldId = 111;
constexpr int kAliasFieldId = 112;
constexpr int kAddressFieldId = 113;
constexpr int kPasswordFieldId = 114;

class MainWindowDriver {
 public:
  // `serviceOptions`: more options of ChannelService (--global, --hold).
  explicit MainWindowDriver(std::vector<std::string> serviceOptions = {});
  // Against the background process that already runs in the prefix (the real one) instead of
  // the stand-in: Started() starts Torvix.exe --app and finds its window; Cue and the
  // stand-in's lines are not available.
  struct RunningBackground {};
  explicit MainWindowDriver(RunningBackground);
  ~MainWindowDriver();
  MainWindowDriver(const MainWindowDriver&) = delete;
  MainWindowDriver& operator=(const MainWindowDriver&) = delete;

  // The stand-in listens, Torvix.exe --app connected and its main window exists.
  bool Started();
  // Appends a cue line and waits until the stand-in carried it out.
  bool Cue(const std::string& line);
  // The stand-in's lines that start with `prefix`.
  std::vector<std::string> Lines(const std::string& prefix) const;
  // Waits until `count` such lines exist; the `count`th line, or empty.
  std::string WaitLine(const std::string& prefix, size_t count = 1,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  std::string Output() const;  // everything, for failure messages

  // Waits (bounded) until `condition` holds; whether it did.
  bool Eventually(const std::function<bool()>& condition,
                  std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  // Waits until the window's UI thread has handled everything sent and posted to it.
  void Settle();

  HWND Main() const { return main_; }
  HWND Recent() const;  // the recent-sessions window
  HWND Control(int id) const { return ::GetDlgItem(main_, id); }
  static std::wstring Text(HWND window);
  std::wstring Status() const;
  // Whether the status reads `text` within `limit`, the window settled afterwards.
  bool StatusBecomes(const std::wstring& text, std::chrono::milliseconds limit = std::chrono::seconds(5));
  // The recent-sessions rows, top to bottom, and their labels.
  std::vector<HWND> RecentRows() const;
  std::vector<std::wstring> RecentLabels() const;

  // Input as a user gives it. SetText replaces a field's text without input.
  void SetText(int id, const std::wstring& text) const;
  void Click(HWND window);
  // Types one character after the other, each one taken in (or refused by the field's limit
  // of 256) before the next.
  void TypeInto(int id, const std::wstring& text);
  HWND Focus() const;
  // Client height in units (1/96 inch).
  int ClientHeightUnits() const;
  uint32_t Dpi() const;
  // The rectangle of a window on the screen, its centre.
  static RECT ScreenRect(HWND window);
  static POINT Centre(HWND window);

  // Saves the main window and, when shown, the recent window beside it.
  void Shoot(const std::string& name) const;

  // Waits for the process's end; its exit code or -1.
  int WaitExit(uint32_t limitMs);
  uint32_t ProcessId() const { return app_ ? app_->Id() : 0; }
  // Log lines of this process that report a crash.
  std::vector<std::string> CrashLines() const;
  void KillService();

  const ScratchDir& Folder() const { return folder_; }

 private:
  ScratchDir folder_;
  bool standIn_ = true;
  std::string out_;
  std::string cue_;
  size_t cues_ = 0;
  size_t logMark_ = 0;
  std::unique_ptr<ChildProcess> service_;
  std::unique_ptr<ChildProcess> app_;
  UniqueHandle process_;
  HWND main_ = nullptr;
};

// A picture of the screen rectangle once it stays the same for 150 ms (at most 5 s): a
// window paints after it has handled what changed it.
ScreenShot SettledShot(const RECT& area);

}  // namespace torvix::test

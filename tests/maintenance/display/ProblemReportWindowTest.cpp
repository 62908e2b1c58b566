// The problem-report window as a user meets it: in its own process (the product's window in
// tests/fakes/win/ReportStandIn, and Torvix.exe itself), looked at and clicked, against the
// fake web server.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "core/win/FileSystem.h"
#include "core/win/WinText.h"
#include "maintenance/win/ProblemReportApplication.h"
#include "tests/apps/win/TorvixProcess.h"
#include "tests/maintenance/display/ReportWindowDriver.h"
#include "tests/maintenance/win/ReportTestSupport.h"
#include "ui/win/ProcessUi.h"

namespace torvix {
namespace {

using test::ReportWindowProcess;
using test::ReportWorld;
using test::ScreenShot;
using test::ShotOf;

// Starts the report window in a process of its own, finds its controls by text or window class,
// and checks both what is on the screen and what is left on disk and in the fake server's log. The
// fixture fills a scratch world with a log and one dump, and its environment variables lead the
// child process there. The tests then close the window, decline, send, or let the server stay
// silent, and wait for the process to end before they look at the files it handles. The last test
// starts Torvix.exe itself, without that environment.
constexpr wchar_t kSend[] = L"Fehlerbericht senden";
constexpr wchar_t kDontSend[] = L"Nicht senden";

// Lines end in LF alone, so the CR LF expected in the log view shows that the window converts
// them.
std::string LogLines(int count) {
  std::string log;
  for (int i = 1; i <= count; ++i) {
    // The escapes are the UTF-8 bytes of the three umlauts, so the text does not depend on the
    // encoding of this source.
    log += "Info 2026-12-16 10:00:00 App Main 1234 Protokollzeile " + std::to_string(i) + " mit \xC3\xA4\xC3\xB6\xC3\xBC\n";
  }
  return log;
}

class ProblemReportWindow : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test's body from running. The closing log line differs from
  // the 80 numbered ones, so the view's end can be recognised by its text.
  void SetUp() override {
    ASSERT_TRUE(InitComAndWic());
    ASSERT_TRUE(test::TestPki().ready) << "test PKI, ROOT store or TLS contexts";
    ASSERT_TRUE(world.StartServer());
    world.WriteSettings();
    test::WriteFileBytes(world.UserLog(), LogLines(80) + "Letzte Zeile des Protokolls\n");
    test::WriteFileBytes(world.Dump("Torvix-3.1-crash.dmp"), std::string(5000, 'd'));
  }

  // ReportWindowProcess sets these variables in the test's own process for the child to inherit,
  // and removes them after the start. An empty dpi leaves TORVIX_REPORT_DPI out altogether.
  std::map<std::string, std::string> Environment(const std::string& dpi = "") const {
    std::map<std::string, std::string> env = {
        {"TORVIX_REPORT_DIR", world.Scratch().Path()},
        {"TORVIX_REPORT_PORT", world.Seams().port},
        {"TORVIX_REPORT_WAITS", "1500,6000"},
        {"TMP", world.Temp() + "\\"},
        {"TEMP", world.Temp() + "\\"},
    };
    if (!dpi.empty()) env["TORVIX_REPORT_DPI"] = dpi;
    return env;
  }

  ReportWorld world;
};

TEST_F(ProblemReportWindow, BothModesShowHeadingLogEndAndButtons) {
  struct Case {
    const char* mode;
    const wchar_t* heading;
  } cases[] = {{"--problem_report", L"Torvix 3.1 - Problem melden"}, {"--crash_report", L"Leider ist etwas schief gelaufen"}};
  for (const Case& c : cases) {
    for (const UINT dpi : {96u, 144u}) {
      SCOPED_TRACE(std::string(c.mode) + " at " + std::to_string(dpi) + " dpi");
      ReportWindowProcess report(c.mode, Environment(dpi == 96 ? "" : std::to_string(dpi)));
      ASSERT_NE(report.Window(), nullptr) << "no report window";
      EXPECT_EQ(test::WindowText(report.Window()), L"Torvix v3.1");
      const HWND heading = report.Child(c.heading);
      const HWND send = report.Child(kSend);
      const HWND dontSend = report.Child(kDontSend);
      const HWND log = report.ChildOfClass(L"Edit");
      const HWND bar = report.ChildOfClass(L"msctls_progress32");
      // A control whose text or class differs from the expected one is not found and comes back
      // null, so this also checks the labels.
      ASSERT_TRUE(heading && send && dontSend && log && bar);
      for (const HWND button : {send, dontSend}) EXPECT_EQ(test::ClassOf(button), L"TorvixButton");
      // The window's size follows the dpi (a simulated monitor change for 144).
      const RECT frame = test::ScreenRectOnceAsWideAs(report.Window(), static_cast<LONG>(640 * dpi / 96) - 2);
      // At 144 dpi the expected frame is 640 * 144 / 96 = 960 by 720 pixels. The wait above ends
      // at 958 already, the lower edge of the tolerance.
      EXPECT_NEAR(frame.right - frame.left, static_cast<int>(640 * dpi / 96), 2);
      EXPECT_NEAR(frame.bottom - frame.top, static_cast<int>(480 * dpi / 96), 2);

      // The frame takes its new size before the window lays its controls out for the dpi.
      const RECT logo = test::ScreenRectOnceAsWideAs(report.Logo(), static_cast<LONG>(177 * dpi / 96) - 1);
      ASSERT_TRUE(report.WaitPainted(logo)) << "the logo was not drawn";
      // 177 * 144 / 96 is 265.5 and is cut to 265 here; the tolerance of one pixel also admits a
      // window that rounds it up to 266.
      EXPECT_NEAR(logo.right - logo.left, static_cast<int>(177 * dpi / 96), 1);
      EXPECT_NEAR(logo.bottom - logo.top, static_cast<int>(80 * dpi / 96), 1);
      const std::wstring text = test::WindowText(log);
      // The last line has 27 characters, and CR LF makes 29.
      EXPECT_EQ(text.substr(text.size() - 29), L"Letzte Zeile des Protokolls\r\n") << "lines end in CR LF";
      EXPECT_NE(text.find(L"Protokollzeile 7 mit \u00e4\u00f6\u00fc\r\n"), std::wstring::npos) << "UTF-8 shown as such";
      // The log has 81 lines and the message gives the first visible one, counted from 0. A view
      // left at its beginning would answer 0.
      EXPECT_GT(::SendMessageW(log, EM_GETFIRSTVISIBLELINE, 0, 0), 40) << "the log's end is not in view";
      EXPECT_TRUE(::IsWindowEnabled(send) && ::IsWindowEnabled(dontSend));
      EXPECT_FALSE(::IsWindowVisible(bar));

      const ScreenShot shot = ShotOf(frame);
      const RECT headingBox = test::ScreenRectOf(heading);
      EXPECT_GT(test::CountDark(shot, headingBox), static_cast<int>(100 * dpi / 96)) << "no heading to be seen";
      // Dark pixels alone would also be found in a box painted black, so more than half of the box
      // must be white as well.
      EXPECT_GT(test::CountWhite(shot, headingBox), (headingBox.right - headingBox.left) * (headingBox.bottom - headingBox.top) / 2)
          << "the heading's box is not white";
      const RECT logBox = test::ScreenRectOf(log);
      EXPECT_GT(test::CountDark(shot, logBox), static_cast<int>(1000 * dpi / 96)) << "no log lines to be seen";
      for (const HWND button : {send, dontSend}) EXPECT_GT(test::CountDark(shot, test::ScreenRectOf(button)), 20);
      // Drops the two dashes: "--crash_report" gives the shot name "report-window-crash_report".
      const std::string name = std::string(c.mode).substr(2);
      shot.Keep("report-window-" + name, dpi);
      ::PostMessageW(report.Window(), WM_CLOSE, 0, 0);
      // Waiting for the end here also keeps this window from covering the one of the next round.
      EXPECT_EQ(report.Wait(test::kWaitMs), 0);
    }
  }
  EXPECT_TRUE(test::Exists(world.Dump("Torvix-3.1-crash.dmp"))) << "closing the window deletes nothing";
}

TEST_F(ProblemReportWindow, DontSendDeletesTheDumpsAlsoAfterACrash) {
  ASSERT_EQ(CreateDirectories(false, world.Dump("keep")), TransferResult::kSuccess);
  ReportWindowProcess report("--crash_report", Environment());
  ASSERT_NE(report.Window(), nullptr);
  ASSERT_TRUE(test::ClickOn(report.Child(kDontSend))) << "the button is covered";
  // The child deletes the dumps, so the files are checked only after it has ended.
  EXPECT_EQ(report.Wait(test::kWaitMs), 0) << "the window did not close";
  EXPECT_FALSE(test::Exists(world.Dump("Torvix-3.1-crash.dmp")));
  EXPECT_TRUE(test::Exists(world.Dump("keep"))) << "a folder among the dumps stays";
  EXPECT_TRUE(test::Exists(world.UserLog()));
  EXPECT_TRUE(world.Server().Log().empty()) << "nothing is sent";
}

TEST_F(ProblemReportWindow, SendingTurnsTheBarUploadsOnceAndCloses) {
  // The held answer keeps the job running until Release, so the disabled buttons and the visible
  // bar can be checked without a race against the window's closing.
  ASSERT_TRUE(world.Server().Answer(test::kNodePath,
                                    R"({"status":201,"reason":"Created","body":"{}","content_length":true,"hold":true})"));
  ReportWindowProcess report("--problem_report", Environment());
  ASSERT_NE(report.Window(), nullptr);
  const HWND send = report.Child(kSend);
  const HWND dontSend = report.Child(kDontSend);
  const HWND bar = report.ChildOfClass(L"msctls_progress32");
  ASSERT_TRUE(test::ClickOn(send)) << "the button is covered";
  ASSERT_EQ(world.Server().Wait(test::kNodePath, 1).size(), 1u) << "no upload arrived";
  EXPECT_FALSE(::IsWindowEnabled(send));
  EXPECT_FALSE(::IsWindowEnabled(dontSend));
  EXPECT_TRUE(::IsWindowVisible(bar));
  ShotOf(test::ScreenRectOf(report.Window())).Keep("report-window-sending", 96);
  // Commands that only a program can still give: a second start must not begin another job.
  ::PostMessageW(report.Window(), WM_COMMAND, kCommandSendReport, 0);
  ::SendMessageW(report.Window(), WM_COMMAND, kCommandSendReport, 0);
  // SendMessageW returns only when the window has dealt with the command, so a repeated start has
  // been tried while the first upload was still held.
  ASSERT_TRUE(world.Server().Release(test::kNodePath));
  EXPECT_EQ(report.Wait(test::kWaitMs), 0) << "the window did not close after the job";

  const std::vector<test::RecordedRequest> log = world.Server().Log();
  std::vector<std::string> paths;
  for (const auto& r : log) paths.push_back(r.path);
  // The whole list is compared: a second job would add requests to it. The archive is then taken
  // from log[1], which relies on this order.
  EXPECT_EQ(paths, (std::vector<std::string>{test::kLoginPath, test::kNodePath, test::kLogoutPath}));
  std::string archive, title;
  ASSERT_TRUE(test::ArchiveOfNode(log[1], archive, title));
  const test::ZipListing zip = test::ListZip(archive);
  ASSERT_TRUE(zip.ok) << zip.error;
  EXPECT_TRUE(zip.clean);
  EXPECT_EQ(zip.Names(), (std::vector<std::string>{"torvix.log", "Torvix-3.1-crash.dmp"}));
  EXPECT_EQ(zip.entries[0].data, test::ReadFileBytes(world.UserLog()));
  // The dump goes once its upload has succeeded; after the time-out in the next test it has to
  // stay.
  EXPECT_FALSE(test::Exists(world.Dump("Torvix-3.1-crash.dmp")));
  EXPECT_TRUE(world.TempFiles().empty());
}

TEST_F(ProblemReportWindow, SilentServerClosesTheWindowAfterTheTimeOut) {
  ASSERT_TRUE(world.Server().Answer(test::kLoginPath, R"({"silent":true})"));
  ReportWindowProcess report("--problem_report", Environment());
  ASSERT_NE(report.Window(), nullptr);
  // Taken before the click, so the measured time cannot come out shorter than the wait itself. The
  // 1500 ms expected below match the first figure of TORVIX_REPORT_WAITS and have to change with
  // it.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(test::ClickOn(report.Child(kSend))) << "the button is covered";
  EXPECT_EQ(report.Wait(test::kWaitMs), 0) << "the process did not end";
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_TRUE(test::Exists(world.Dump("Torvix-3.1-crash.dmp")));
  EXPECT_TRUE(world.TempFiles().empty());
}

TEST_F(ProblemReportWindow, TorvixExeShowsTheReportWindow) {
  auto torvix = test::ChildProcess::Start(test::TorvixExe(), {"--crash_report"});
  ASSERT_NE(torvix, nullptr);
  HWND window = nullptr;
  for (int waited = 0; waited < test::kWaitMs && window == nullptr; waited += 50) {
    window = test::TopWindowOf(torvix->Id());
    if (window == nullptr) ::Sleep(50);
  }
  ASSERT_NE(window, nullptr) << "Torvix.exe --crash_report showed no window";
  EXPECT_EQ(test::WindowText(window), L"Torvix v3.1");
  EXPECT_NE(test::ChildWithText(window, L"Leider ist etwas schief gelaufen"), nullptr);
  RECT logo{};
  ::GetWindowRect(ReportWindowProcess::LogoOf(window), &logo);
  EXPECT_TRUE(ReportWindowProcess::WaitForLogo(logo)) << "the logo resource was not shown";
  const ScreenShot shot = ShotOf(test::ScreenRectOf(window));
  shot.Keep("report-window-torvix-exe", 96);
  // No log here: an empty view, whose scroll bar and frame are drawn all the same.
  const RECT log = test::ScreenRectOf(::FindWindowExW(window, nullptr, L"Edit", nullptr));
  // The outer half of the scroll bar, one pixel inside the view's edges: with a bar 17 pixels
  // wide, the strip runs from right - 9 to right - 1.
  const RECT bar{log.right - 1 - ::GetSystemMetrics(SM_CXVSCROLL) / 2, log.top + 1, log.right - 1, log.bottom - 1};
  // What was not drawn is expected to show as dark, hence an upper limit: less than a quarter of
  // the strip's pixels.
  EXPECT_LT(test::CountDark(shot, bar), (bar.right - bar.left) * (bar.bottom - bar.top) / 4) << "the log's scroll bar is not drawn";
  const RECT frame{log.left, log.top, log.left + 1, log.bottom};
  // The strip is one pixel wide, so its height is its pixel count and the limit is a quarter
  // again.
  EXPECT_LT(test::CountDark(shot, frame), (frame.bottom - frame.top) / 4) << "the log view's frame is not drawn";
  ::PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(torvix->Wait(test::kWaitMs), 0);
}

}  // namespace
}  // namespace torvix

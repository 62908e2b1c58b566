// The personal settings: the real "Torvix.exe --local_settings" against
// tests/fakes/ChannelService as the background process, the user's own usersettings.conf and
// profile.png of the prefix, the file dialog driven through xdotool; and the window in this
// process for its two links, whose starts are recorded (Wine runs every process elevated).
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "apps/win/LocalSettingsApplication.h"
#include "apps/win/LocalSettingsPages.h"
#include "apps/win/LocalSettingsWindow.h"
#include "core/ConfigFiles.h"
#include "core/win/AppFolders.h"
#include "core/win/ProcessUtils.h"
#include "core/win/WinText.h"
#include "tests/apps/win/DisplayTestSupport.h"
#include "tests/apps/win/ProcessWindows.h"
#include "tests/support/RecordingLauncher.h"
#include "tests/ui/win/ToolkitSetup.h"
#include "ui/Units.h"
#include "ui/win/ImageLoading.h"

namespace torvix {
namespace {

using namespace std::chrono_literals;

constexpr wchar_t kDialogTitle[] = L"Profilbild ausw\u00E4hlen";

std::string StoredName() {
  LocalConfig config;
  std::lock_guard lock(config.mutex);
  config.Load();
  return config.displayName;
}

void StoreName(const std::string& name) {
  LocalConfig config;
  std::lock_guard lock(config.mutex);
  config.Load();
  config.displayName = name;
  config.Save();
}

std::string PicturePath() {
  std::string path;
  EXPECT_TRUE(GetProfilePicturePath(path));
  return path;
}

// A 24-bit BMP of `width` x `height`: its left half `left`, its right half `right` (0xRRGGBB).
std::string TwoColourBmp(int width, int height, uint32_t left, uint32_t right) {
  const int row = (width * 3 + 3) & ~3;
  std::string bmp(54 + static_cast<size_t>(row) * height, '\0');
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&bmp[at], &v, 4); };
  bmp[0] = 'B';
  bmp[1] = 'M';
  put32(2, static_cast<uint32_t>(bmp.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(width));
  put32(22, static_cast<uint32_t>(height));
  bmp[26] = 1;
  bmp[28] = 24;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t c = x < width / 2 ? left : right;
      char* p = &bmp[54 + static_cast<size_t>(y) * row + static_cast<size_t>(x) * 3];
      p[0] = static_cast<char>(c & 0xFF);
      p[1] = static_cast<char>((c >> 8) & 0xFF);
      p[2] = static_cast<char>((c >> 16) & 0xFF);
    }
  }
  return bmp;
}

class LocalSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    ::DeleteFileA(PicturePath().c_str());
    ASSERT_TRUE(service_.Listening()) << service_.Output();
  }
  void TearDown() override {
    if (process_) {
      EXPECT_FALSE(process_->Crashed()) << process_->Log();
      ::PostMessageW(window_, WM_CLOSE, 0, 0);
      EXPECT_TRUE(process_->Ended(10000));
    }
    ::DeleteFileA(PicturePath().c_str());
  }
  void Start() {
    process_ = std::make_unique<test::RunningTorvix>(std::vector<std::string>{"--local_settings"});
    window_ = process_->Window(kLocalSettingsTitle);
    ASSERT_NE(window_, nullptr) << process_->Log();
    ASSERT_FALSE(service_.WaitLine("accepted type=10").empty()) << service_.Output();
    test::Settle(window_);
  }
  HWND Control(int id) const { return test::ControlById(window_, id); }
  HWND Button(const std::wstring& text) const { return test::ControlByText(window_, text); }
  HWND Picture() const {
    // The rounded picture box: the toolkit window beside the buttons on the profile page.
    HWND page = ::GetParent(Control(local_settings_id::kDisplayName));
    for (HWND child = ::GetWindow(page, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
      if (test::ClassOf(child) == L"TorvixWindow") return child;
    }
    return nullptr;
  }
  // The colour in the middle of the left and of the right quarter of the picture box.
  std::pair<test::Rgb, test::Rgb> PictureColours() const {
    RECT r{};
    ::GetWindowRect(Picture(), &r);
    const test::ScreenShot shot = test::StillShot(r);
    const int y = (r.top + r.bottom) / 2;
    return {shot.At(r.left + (r.right - r.left) / 4, y), shot.At(r.right - (r.right - r.left) / 4, y)};
  }
  // Opens the file dialog with "Bild auswählen", types `typed` into it with xdotool and
  // ends it with `key`.
  void ChooseInDialog(const std::string& typed, const std::string& key) {
    test::ClickControl(Control(local_settings_id::kChoosePicture));
    HWND dialog = test::WaitForShownWindow(process_->Id(), kDialogTitle);
    ASSERT_NE(dialog, nullptr) << "the file dialog did not open";
    ::SetForegroundWindow(dialog);
    ::Sleep(300);
    if (!typed.empty()) test::RunHostShell("/usr/bin/xdotool type --delay 15 '" + typed + "'");
    test::RunHostShell("/usr/bin/xdotool key " + key);
    ASSERT_TRUE(test::WaitUntil([&] { return !::IsWindow(dialog) || !::IsWindowVisible(dialog); }, 20s));
    test::Settle(window_);
  }

  test::ChannelServiceProcess service_;
  std::unique_ptr<test::RunningTorvix> process_;
  HWND window_ = nullptr;
  test::ScratchDir scratch_;
};

TEST_F(LocalSettings, FillsAnEmptyNameWithTheWindowsUserAndSavesTheTypedOne) {
  StoreName("");
  Start();
  const std::string user = GetInteractiveUserName();
  ASSERT_FALSE(user.empty());
  HWND name = Control(local_settings_id::kDisplayName);
  EXPECT_EQ(test::WindowTextOf(name), Utf8ToWideString(user));
  EXPECT_EQ(StoredName(), user) << "the Windows user's name is saved at once";
  HWND save = Control(local_settings_id::kSave);
  EXPECT_FALSE(::IsWindowEnabled(save));
  EXPECT_FALSE(::IsWindowVisible(Button(L"Bild entfernen"))) << "no profile.png: nothing to remove";
  test::KeepWindowShot(window_, "local-settings-profile");

  test::TypeOver(name, L"Anna M\u00FCller");
  EXPECT_TRUE(::IsWindowEnabled(save));
  test::ClickControl(save);
  EXPECT_FALSE(service_.WaitLine("recv pid=" + std::to_string(process_->Id()) + " kind=14 size=0").empty())
      << service_.Output();
  EXPECT_EQ(StoredName(), "Anna M\xC3\xBCller");
  // The background process passes the change on to everyone, this window included.
  test::TypeOver(name, L"Anna");
  ASSERT_TRUE(::IsWindowEnabled(save));
  StoreName("Anna M\xC3\xBCller");
  ASSERT_TRUE(service_.Cue("profile"));
  test::Settle(window_);
  EXPECT_EQ(test::WindowTextOf(name), L"Anna M\u00FCller");
  EXPECT_FALSE(::IsWindowEnabled(save));
}

// The name field takes 255 UTF-16 units, and a pair of surrogates is never cut in two.
TEST_F(LocalSettings, KeepsAtMost255UnitsOfTheName) {
  StoreName("x");
  Start();
  HWND name = Control(local_settings_id::kDisplayName);
  test::TypeOver(name, L"");
  test::TypeText(std::wstring(256, L'n'));
  ASSERT_TRUE(test::WaitUntil([&] { return test::WindowTextOf(name).size() == 255; }, 20s));
  ::Sleep(300);
  EXPECT_EQ(test::WindowTextOf(name).size(), 255u);
  test::ClickControl(Control(local_settings_id::kSave));
  ASSERT_TRUE(test::WaitUntil([] { return StoredName().size() == 255; }, 10s)) << StoredName().size();
  EXPECT_EQ(StoredName(), std::string(255, 'n'));

  // 254 units and a pair that would need two more: the pair is left out whole.
  test::TypeOver(name, std::wstring(254, L'm'));
  test::TypeText(L"\U0001F600");
  ::Sleep(500);
  test::ClickControl(Control(local_settings_id::kSave));
  ASSERT_TRUE(test::WaitUntil([] { return StoredName().size() >= 254 && StoredName()[0] == 'm'; }, 10s));
  EXPECT_EQ(StoredName(), std::string(254, 'm'));
}

TEST_F(LocalSettings, ChoosesKeepsAndRemovesThePicture) {
  StoreName("Anna");
  Start();
  const std::string source = scratch_.File("urlaub.bmp");
  test::WriteFileBytes(source, TwoColourBmp(300, 200, 0xD02020, 0x2040D0));
  ChooseInDialog(source, "Return");
  // Written as 128 x 128 from the middle square of the picture, and shown.
  const std::string written = test::ReadFileBytes(PicturePath());
  UniqueBitmap picture = LoadBitmapFromMemory(written.data(), written.size());
  ASSERT_TRUE(picture) << "no profile.png";
  BITMAP info{};
  ::GetObjectW(picture.Get(), sizeof info, &info);
  EXPECT_EQ(info.bmWidth, 128);
  EXPECT_EQ(info.bmHeight, 128);
  const auto [left, right] = PictureColours();
  EXPECT_LT(test::Distance(left, test::Rgb{0xD0, 0x20, 0x20}), 40) << test::ToString(left);
  EXPECT_LT(test::Distance(right, test::Rgb{0x20, 0x40, 0xD0}), 40) << test::ToString(right);
  EXPECT_TRUE(::IsWindowVisible(Button(L"Bild entfernen")));
  EXPECT_TRUE(::IsWindowEnabled(Control(local_settings_id::kSave)));
  test::KeepWindowShot(window_, "local-settings-picture");

  // Cancelled, or a file that is no picture: the picture stays as it was.
  ChooseInDialog("", "Escape");
  EXPECT_EQ(test::ReadFileBytes(PicturePath()), written);
  const std::string broken = scratch_.File("kaputt.png");
  test::WriteFileBytes(broken, std::string("\x89PNG\r\n\x1a\n") + std::string(200, 'x'));
  ChooseInDialog(broken, "Return");
  // A message about the file may follow; a key ends it.
  if (HWND box = test::WaitForMessageBox(process_->Id(), 3s)) {
    test::KeepWindowShot(box, "local-settings-picture-refused");
    ::PostMessageW(box, WM_COMMAND, IDOK, 0);
  }
  EXPECT_EQ(test::ReadFileBytes(PicturePath()), written);
  EXPECT_EQ(PictureColours().first, left);

  // Removed: the default picture, and nothing left to remove.
  HWND remove = Button(L"Bild entfernen");
  test::ClickControl(remove);
  EXPECT_TRUE(test::WaitUntil([] { return ::GetFileAttributesA(PicturePath().c_str()) == INVALID_FILE_ATTRIBUTES; }, 5s));
  EXPECT_TRUE(test::WaitUntil([&] { return !::IsWindowVisible(remove); }, 5s));
  EXPECT_GT(test::Distance(PictureColours().first, left), 40);
}

// The notices, read back from the field: all of them, in order, every line break CR LF and
// the last one whole.
TEST_F(LocalSettings, ShowsEveryNoticeWhole) {
  StoreName("Anna");
  Start();
  test::ClickTab(Control(local_settings_id::kTabs), 1);
  HWND notices = Control(local_settings_id::kNotices);
  ASSERT_TRUE(test::WaitUntil([&] { return ::IsWindowVisible(notices) != FALSE; }, 5s));
  test::KeepWindowShot(window_, "local-settings-info");
  const LRESULT length = test::SendBounded(notices, WM_GETTEXTLENGTH);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  DWORD_PTR got = 0;
  ::SendMessageTimeoutW(notices, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_NORMAL, 5000,
                        &got);
  text.resize(got);
  const std::wstring expected = NoticesForView(test::ReadFileBytes(TORVIX_SOURCE_DIR "/resources/Notices.txt"));
  EXPECT_EQ(text.size(), expected.size());
  EXPECT_TRUE(text == expected) << "the field does not hold the notices as they are";
  size_t at = 0;
  for (const wchar_t* heading : {L"libvpx (WebM Project)", L"OpenSSL", L"RapidJSON", L"xxHash", L"zlib", L"minizip",
                                 L"QR Code generator library (qrcodegen)", L"winpthreads (mingw-w64)"}) {
    const size_t found = text.find(std::wstring(heading) + L"\r\n", at);
    ASSERT_NE(found, std::wstring::npos) << WideToUtf8String(heading) << " missing or out of order";
    at = found + 1;
  }
  EXPECT_NE(text.find(L"Apache License"), std::wstring::npos);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\n') {
      ASSERT_TRUE(i > 0 && text[i - 1] == L'\r') << "a line feed without CR at " << i;
    }
  }
  // The last notice (winpthreads') ends with its last word, and only its line break follows.
  EXPECT_EQ(text.substr(text.size() - 11), L"SOFTWARE.\r\n");
}

// ---- a change of dpi, in this process ----

struct IgnoringListener : LocalSettingsWindowListener {
  void OnOpenGlobalSettings() override {}
  void OnSaveDisplayName(std::string_view) override {}
  void OnProblemReport() override {}
};

// Moved to a monitor of another dpi, the window takes the size the system suggests there:
// its smallest size follows the new dpi before the move, so it can also become smaller.
TEST(LocalSettingsDpi, TakesTheSuggestedSizeAtEachNewDpi) {
  ASSERT_TRUE(test::PrepareToolkit());
  IgnoringListener listener;
  LocalSettingsWindow window(listener, [] {});
  ASSERT_TRUE(window.Create(nullptr));
  for (const UINT dpi : {144u, 96u, 120u}) {
    RECT suggested{0, 0, TabbedWindowWidth(dpi), TabbedWindowHeight(dpi)};
    ::SendMessageW(window.hwnd, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
    RECT outer{};
    ::GetWindowRect(window.hwnd, &outer);
    EXPECT_EQ(outer.right - outer.left, TabbedWindowWidth(dpi)) << dpi << " dpi";
    EXPECT_EQ(outer.bottom - outer.top, TabbedWindowHeight(dpi)) << dpi << " dpi";
    // The tabs still fill the window less their margins, laid out at the new dpi.
    HWND tabs = ::GetDlgItem(window.hwnd, local_settings_id::kTabs);
    ASSERT_NE(tabs, nullptr);
    RECT client{};
    RECT tabRect{};
    ::GetClientRect(window.hwnd, &client);
    ::GetWindowRect(tabs, &tabRect);
    ::MapWindowPoints(HWND_DESKTOP, window.hwnd, reinterpret_cast<POINT*>(&tabRect), 2);
    EXPECT_EQ(tabRect.left, UnitsToPixels(16, dpi)) << dpi << " dpi";
    EXPECT_EQ(client.right - tabRect.right, UnitsToPixels(16, dpi)) << dpi << " dpi";
  }
  ::DestroyWindow(window.hwnd);
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
}

// ---- the links, in this process ----

class LinkStarts : public ::testing::TestWithParam<bool> {};

TEST_P(LinkStarts, OpenTheSettingsElevatedOnlyWithTheServiceAndTheProblemReportPlainly) {
  ASSERT_TRUE(test::PrepareToolkit());
  test::ChannelServiceProcess service(GetParam() ? std::vector<std::string>{"--global"} : std::vector<std::string>{});
  ASSERT_TRUE(service.Listening());
  test::RecordingLauncher launcher;
  ScopedProcessLauncher scoped(launcher);
  StoreName("Anna");
  // The window runs on this thread, as on a program's main thread (the toolkit keeps drawing
  // objects per thread until the thread ends); a helper thread gives the clicks.
  LocalSettingsApplication application;
  const DWORD uiThread = ::GetCurrentThreadId();
  std::thread user([&] {
    HWND window = test::WaitForShownWindow(::GetCurrentProcessId(), kLocalSettingsTitle);
    if (window == nullptr) {
      ::PostThreadMessageW(uiThread, WM_QUIT, 0, 0);  // the loop ends whatever happened
      return;
    }
    for (const wchar_t* text : {L"Globale Einstellungen", L"Problem melden"}) {
      HWND link = nullptr;
      for (HWND child : test::Descendants(window)) {
        if (test::ClassOf(child) == WC_LINK && test::WindowTextOf(child).find(text) != std::wstring::npos) link = child;
      }
      if (link == nullptr) break;
      const size_t before = launcher.Launches().size();
      test::Settle(window);
      RECT r{};
      ::GetWindowRect(link, &r);
      // Where the text lies in its control depends on the system's link alignment: a click
      // beside it does nothing, so the user tries again further along. A click goes only where
      // the link is seen, and a busy machine may take a while to answer it.
      for (const LONG x : {r.left + 12, (r.left + r.right) / 2, r.right - 12}) {
        const POINT at{x, (r.top + r.bottom) / 2};
        if (!test::WaitUntil([&] { return ::WindowFromPoint(at) == link; }, 5s)) continue;
        test::ClickAt(at.x, at.y);
        if (test::WaitUntil([&] { return launcher.Launches().size() > before; }, 5s)) break;
      }
    }
    ::PostMessageW(window, WM_CLOSE, 0, 0);
  });
  application.Run(::GetModuleHandleW(nullptr));
  user.join();
  std::vector<std::string> starts;
  for (const auto& launch : launcher.Launches()) starts.push_back(launch.arguments + (launch.elevate ? " runas" : ""));
  EXPECT_EQ(starts, (std::vector<std::string>{GetParam() ? "--settings runas" : "--settings", "--problem_report"}));
}

INSTANTIATE_TEST_SUITE_P(Background, LinkStarts, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& background) {
                           return std::string(background.param ? "WindowsService" : "LocalBackgroundProcess");
                         });

}  // namespace
}  // namespace torvix

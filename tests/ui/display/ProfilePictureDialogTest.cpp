// Choosing the profile picture in the real file-open dialog, driven by the keyboard.
#include <gtest/gtest.h>

#include <objbase.h>
#include <wincodec.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "core/win/WinText.h"
#include "tests/platform/TestWindow.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/display/InputDriver.h"
#include "tests/ui/gallery/GalleryPictures.h"
#include "tests/ui/win/ToolkitSetup.h"
#include "ui/win/ImageLoading.h"
#include "ui/win/ProfilePicture.h"

namespace torvix {
namespace {

// Shared by the test and the dialog's thread through a shared_ptr, because the detached thread may
// outlive the call that started it. `outcome` is not atomic: it is written before `finished` is
// set and may be read only after `finished` was seen true.
struct Choice {
  std::string output;
  std::atomic<bool> finished{false};
  std::atomic<DWORD> thread{0};
  PictureOutcome outcome = PictureOutcome::kFailed;
};

HWND DialogOf(DWORD thread) {
  HWND found = nullptr;
  ::EnumThreadWindows(
      thread,
      [](HWND window, LPARAM result) {
        wchar_t title[64] = {};
        ::GetWindowTextW(window, title, 64);
        // The visible window is picked by its exact title, so other windows of the same thread are
        // passed over.
        if (::IsWindowVisible(window) && std::wstring(title) == L"Profilbild ausw\u00E4hlen") {
          *reinterpret_cast<HWND*>(result) = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

template <typename Done>
bool WaitFor(std::chrono::milliseconds limit, Done done) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so one that already holds succeeds even with a limit
  // of zero.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Runs the dialog on a thread of its own (it is modal), gives it the keys and returns its
// outcome. A dialog that does not close is closed; the thread is never waited for unbounded.
PictureOutcome ChooseWithKeys(const std::string& output, const std::wstring& typed, WORD finalKey) {
  auto choice = std::make_shared<Choice>();
  choice->output = output;
  std::thread([choice] {
    // Stored before the dialog opens, because DialogOf searches the windows of this thread.
    choice->thread = ::GetCurrentThreadId();
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    choice->outcome = ChooseProfilePicture(choice->output);
    ::CoUninitialize();
    choice->finished = true;
  }).detach();
  HWND dialog = nullptr;
  // Also ends when the choice returned without showing a dialog, which saves the full 30 seconds.
  WaitFor(std::chrono::seconds(30), [&] { return choice->finished || (dialog = DialogOf(choice->thread)) != nullptr; });
  EXPECT_NE(dialog, nullptr) << "the file dialog did not open";
  if (dialog != nullptr) {
    ::SetForegroundWindow(dialog);
    // Keys go where the dialog has put its focus: its file name field.
    GUITHREADINFO gui{};
    gui.cbSize = sizeof gui;
    // SendInput has no target window. Typing before the dialog is in front and one of its controls
    // has the focus would send the keys elsewhere.
    EXPECT_TRUE(WaitFor(std::chrono::seconds(10), [&] {
      return ::GetForegroundWindow() == dialog && ::GetGUIThreadInfo(choice->thread, &gui) && gui.hwndFocus != nullptr;
    }));
    test::TypeText(typed);
    test::TapKey(finalKey);
  }
  if (!WaitFor(std::chrono::seconds(20), [&] { return choice->finished.load(); })) {
    ADD_FAILURE() << "the file dialog did not close";
    // Posted rather than sent, so a dialog thread that hangs cannot block this one.
    if (dialog != nullptr) ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    // The thread may still write `outcome` here, so a fixed value is returned instead of reading
    // it.
    if (!WaitFor(std::chrono::seconds(10), [&] { return choice->finished.load(); })) return PictureOutcome::kFailed;
  }
  return choice->outcome;
}

TEST(ProfilePictureDialog, TypedPathAndEnterWritesEscapeCancels) {
  ASSERT_TRUE(test::PrepareToolkit());
  test::ScratchDir dir;
  const std::string source = dir.File("urlaub.png");
  // A source of 300 x 200 is neither square nor 128 pixels wide, so the size checks below show
  // that the picture was really converted.
  test::WriteFileBytes(source, gallery::EncodePicture(GUID_ContainerFormatPng, 300, 200, 0xFF2080C0));
  const std::string output = dir.File("profile.png");

  EXPECT_EQ(ChooseWithKeys(output, Utf8ToWideString(source), VK_RETURN), PictureOutcome::kWritten);
  const std::string written = test::ReadFileBytes(output);
  UniqueBitmap picture = LoadBitmapFromMemory(written.data(), written.size());
  ASSERT_TRUE(picture);
  BITMAP info{};
  ::GetObjectW(picture.Get(), sizeof info, &info);
  EXPECT_EQ(info.bmWidth, 128);
  EXPECT_EQ(info.bmHeight, 128);

  // The output already exists from the first choice, so this run also shows that Escape does not
  // touch it.
  EXPECT_EQ(ChooseWithKeys(output, L"", VK_ESCAPE), PictureOutcome::kCancelled);
  EXPECT_EQ(test::ReadFileBytes(output), written) << "a cancelled choice leaves the picture as it was";
}

}  // namespace
}  // namespace torvix

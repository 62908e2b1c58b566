// Choosing the profile picture in the real file-open dialog, driven by the keyboard.
#include <gtest/gtest.h>

#include <objbase.h>
#include <wincodec.h>

#include <atomic>
#include <chrono>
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

// Runs the dialog on a thread of its own (it is modal) and returns its outcome once the
// test's keys have closed it.
PictureOutcome ChooseWithKeys(const std::string& output, const std::wstring& typed, WORD finalKey) {
  std::atomic<bool> finished{false};
  PictureOutcome outcome = PictureOutcome::kFailed;
  std::thread chooser([&] {
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    outcome = ChooseProfilePicture(output);
    ::CoUninitialize();
    finished = true;
  });
  HWND dialog = nullptr;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (dialog == nullptr && std::chrono::steady_clock::now() < end && !finished) {
    dialog = ::FindWindowW(nullptr, L"Profilbild ausw\u00E4hlen");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(dialog, nullptr) << "the file dialog did not open";
  if (dialog != nullptr) {
    ::SetForegroundWindow(dialog);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the dialog sets its focus
    test::TypeText(typed);
    test::TapKey(finalKey);
  }
  while (!finished && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!finished && dialog != nullptr) ::PostMessageW(dialog, WM_CLOSE, 0, 0);
  chooser.join();
  return outcome;
}

TEST(ProfilePictureDialog, TypedPathAndEnterWritesEscapeCancels) {
  ASSERT_TRUE(test::PrepareToolkit());
  test::ScratchDir dir;
  const std::string source = dir.File("urlaub.png");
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

  EXPECT_EQ(ChooseWithKeys(output, L"", VK_ESCAPE), PictureOutcome::kCancelled);
  EXPECT_EQ(test::ReadFileBytes(output), written) << "a cancelled choice leaves the picture as it was";
}

}  // namespace
}  // namespace torvix

// A click that removes the window it came from: the button has finished with its state
// before it notifies, and a dialog runs its result callback from a posted message, so a
// callback may delete the dialog. The button states come from a quarantine that keeps every
// freed block filled with 0xDD; a write after free would show in the fill.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "tests/platform/TestWindow.h"
#include "tests/support/Quarantine.h"
#include "tests/ui/display/InputDriver.h"
#include "tests/ui/win/ToolkitSetup.h"
#include "ui/win/Dialogs.h"
#include "ui/win/OwnButton.h"

namespace torvix {
namespace {

class DialogLifetime : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::PrepareToolkit());
    SetButtonStateMemory({&test::quarantine::Allocate, &test::quarantine::Release});
  }
  void TearDown() override {
    SetButtonStateMemory({[](size_t n) { return std::malloc(n); }, [](void* p, size_t) { std::free(p); }});
    EXPECT_EQ(test::quarantine::Live(), 0u) << "button states never freed";
    EXPECT_EQ(test::quarantine::WrittenAfterFree(), 0) << "button states written after they were freed";
    test::quarantine::Empty();
  }

  // Shows an error dialog whose callback deletes it; returns its "OK" button.
  HWND ShowDialog(HWND host) {
    dialog_ = std::make_unique<ErrorDialog>("Weg damit");
    dialog_->onResult = [this](IDialog& d, void* result) {
      EXPECT_EQ(&d, dialog_.get());
      EXPECT_EQ(result, nullptr);
      ::DestroyWindow(d.hwnd);
      dialog_.reset();  // deletes the dialog from inside its own callback
      ++results_;
    };
    if (!dialog_->Create(host)) return nullptr;
    ::SetWindowPos(dialog_->hwnd, nullptr, 10, 10, 465, 180, SWP_NOZORDER);
    dialog_->Relayout();
    ::UpdateWindow(dialog_->hwnd);
    return ::GetDlgItem(dialog_->hwnd, kErrorDialogOk);
  }

  std::unique_ptr<ErrorDialog> dialog_;
  int results_ = 0;
};

TEST_F(DialogLifetime, CallbackDeletesItsDialog200TimesByMouseAnd200TimesBySpace) {
  test::TestWindow host(0, 0, 500, 220);
  for (int round = 0; round < 400; ++round) {
    const bool bySpace = round >= 200;
    HWND ok = ShowDialog(host.Handle());
    ASSERT_NE(ok, nullptr);
    if (bySpace) {
      ::SetFocus(ok);
      test::TapKey(VK_SPACE);
    } else {
      RECT r{};
      ::GetWindowRect(ok, &r);
      test::ClickAt((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    }
    const int before = results_;
    test::TestWindow::Pump(5000, [&] { return results_ > before; });
    ASSERT_EQ(results_, before + 1) << "round " << round << (bySpace ? " (space)" : " (mouse)");
    EXPECT_FALSE(::IsWindow(ok));
  }
}

// A parent that destroys the button inside the click's WM_COMMAND, before the button's own
// message handler has returned.
LRESULT CALLBACK DestroyingParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND && LOWORD(wParam) == 77) {
    ::DestroyWindow(::GetDlgItem(window, 77));
    ++*reinterpret_cast<int*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    return 0;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(DialogLifetime, ButtonDestroyedWhileItNotifiesIsNotTouchedAfterwards) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = &DestroyingParentProc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = L"TorvixDestroyingParent";
  ::RegisterClassW(&wc);
  int clicks = 0;
  HWND parent = ::CreateWindowExW(WS_EX_TOPMOST, L"TorvixDestroyingParent", L"", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100, nullptr,
                                  nullptr, ::GetModuleHandleW(nullptr), nullptr);
  ::SetWindowLongPtrW(parent, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&clicks));
  ::SetForegroundWindow(parent);
  for (int round = 0; round < 40; ++round) {
    HWND button = ::CreateWindowExW(0, kButtonClassName, L"X", WS_CHILD | WS_VISIBLE, 20, 20, 80, 30, parent,
                                    reinterpret_cast<HMENU>(77), ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(button, nullptr);
    ::UpdateWindow(button);
    if (round % 2 == 0) {
      test::ClickAt(60, 35);
    } else {
      ::SetFocus(button);
      test::TapKey(VK_SPACE);
    }
    test::TestWindow::Pump(5000, [&] { return clicks == round + 1; });
    ASSERT_EQ(clicks, round + 1) << "round " << round;
    EXPECT_FALSE(::IsWindow(button));
  }
  ::DestroyWindow(parent);
}

}  // namespace
}  // namespace torvix

// Typed text and keys reaching a window, and clipboard text in and out.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "core/win/WinHandle.h"
#include "platform/win/WinClipboardIntegrator.h"
#include "platform/win/WinKeyboardIntegrator.h"
#include "tests/platform/TestWindow.h"

namespace torvix {
namespace {

std::u16string TypeInto(const std::function<void(WinKeyboardIntegrator&)>& type, size_t expectedUnits) {
  test::TestWindow window(40, 40, 80, 40);
  WinKeyboardIntegrator keyboard;
  keyboard.Init();
  type(keyboard);
  test::TestWindow::Pump(1000, [&] { return window.Typed().size() >= expectedUnits; });
  test::TestWindow::Pump(50);  // anything extra shows up too
  return window.Typed();
}

TEST(KeyboardIntegrator, TypesTextUpToTheTerminatorOrTheFieldEnd) {
  struct Case {
    const char* name;
    std::u16string field;  // what the keyboard packet carries, padding included
    size_t fieldUnits;
    std::u16string typed;
  } cases[] = {
      {"ascii, zero-terminated", std::u16string(u"Hi\0\0\0\0\0\0\0\0", 10), 10, u"Hi"},
      {"umlauts and euro", std::u16string(u"\u00e4\u00df\u20ac\0\0\0\0\0\0\0", 10), 10, u"\u00e4\u00df\u20ac"},
      {"surrogate pair", std::u16string(u"\U0001F600\0\0\0\0\0\0\0\0", 10), 10, u"\U0001F600"},
      // A full field has no terminator: what follows it in memory is not typed.
      {"full field", u"0123456789XYZ", 10, u"0123456789"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string typed =
        TypeInto([&](WinKeyboardIntegrator& k) { k.TypeText(true, c.field.data(), c.fieldUnits, 0); }, c.typed.size());
    EXPECT_EQ(typed, c.typed);
  }
}

TEST(KeyboardIntegrator, SendsKeysAndIgnoresValuesThatAreNoKeys) {
  const std::u16string typed = TypeInto(
      [](WinKeyboardIntegrator& k) {
        k.SendKey(true, 0x100 + 'Q', false);  // would be 'Q' if cut to a byte
        k.SendKey(true, 0, false);
        k.SendKey(true, 'K', false);
        k.SendKey(false, 'K', false);
      },
      1);
  EXPECT_EQ(typed, u"k");
  EXPECT_NE(WinKeyboardIntegrator().GetLayout(), 0u);
}

TEST(ClipboardIntegrator, RoundTripsUnicodeText) {
  // Windows keeps clipboard data only for an owner window (this thread pumps no messages,
  // but nobody else takes the clipboard while the test runs).
  HWND owner = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  WinClipboardIntegrator clipboard;
  clipboard.SetOwner(owner);
  const std::string texts[] = {"plain", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80 \xE4\xB8\xAD", "line\r\nbreak", ""};
  for (const std::string& text : texts) {
    EXPECT_TRUE(clipboard.SetText(text.data(), text.size())) << text;
    EXPECT_TRUE(clipboard.HasText()) << text;
    EXPECT_EQ(clipboard.GetText(999900), text);
  }
  DestroyWindow(owner);
}

TEST(ClipboardIntegrator, CutsLongTextOnACharacterBoundary) {
  WinClipboardIntegrator clipboard;
  const std::string text = "\xC3\xA4\xC3\xA4\xC3\xA4";  // three two-byte characters
  clipboard.SetText(text.data(), text.size());
  EXPECT_EQ(clipboard.GetText(5), "\xC3\xA4\xC3\xA4");
  EXPECT_EQ(clipboard.GetText(1), "");
  EXPECT_EQ(clipboard.GetText(6), text);
}

TEST(ClipboardIntegrator, ClipboardHeldElsewhereIsACleanNoOp) {
  WinClipboardIntegrator clipboard;
  clipboard.SetText("before", 6);

  UniqueHandle opened(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  UniqueHandle finish(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  bool holderOpened = false;
  std::thread holder([&] {
    // Held by a window of that thread, as another program's clipboard viewer would.
    HWND owner = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    const bool open = OpenClipboard(owner);
    holderOpened = open;
    SetEvent(opened.Get());
    WaitForSingleObject(finish.Get(), 10000);
    if (open) CloseClipboard();
    DestroyWindow(owner);
  });
  WaitForSingleObject(opened.Get(), 10000);
  ASSERT_TRUE(holderOpened);
  EXPECT_EQ(clipboard.GetText(999900), "");
  EXPECT_FALSE(clipboard.SetText("during", 6));
  SetEvent(finish.Get());
  holder.join();

  EXPECT_EQ(clipboard.GetText(999900), "before");
}

}  // namespace
}  // namespace torvix

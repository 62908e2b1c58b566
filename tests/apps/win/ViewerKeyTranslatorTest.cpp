// The viewer's key translation through its keyboard seam: a scripted layout with a dead key
// ("^" on VK_OEM_5) that combines with "e", Shift for capitals, and a layout that never lets
// a dead key go.
#include <gtest/gtest.h>

#include <string>

#include "apps/win/ViewerKeyTranslator.h"

namespace torvix {
namespace {

// Fake keyboard under the translator. Like a Windows layout it keeps a pending dead key between
// ToUnicode calls, so a test can see in `dead` whether the translator left one behind.
class ScriptedLayout final : public IKeyboardState {
 public:
  bool GetState(std::array<uint8_t, 256>& state) override {
    state = system;
    return true;
  }
  bool SetState(const std::array<uint8_t, 256>& state) override {
    system = state;
    return true;
  }
  // Return values follow the Windows function: -1 for a dead key, 0 for no text, otherwise the
  // number of units written to `buffer`.
  int ToUnicode(uint32_t vk, uint32_t, const std::array<uint8_t, 256>& state, wchar_t* buffer, int units) override {
    // Counted before any return, so calls that end in a stuck dead key count too.
    ++calls;
    if (stuckDeadKey) return -1;
    if (vk == VK_OEM_5) {
      // A second call while the dead key is pending yields a plain "^" and clears it, which is how
      // repeated calls can empty the layout.
      if (dead) {
        dead = false;
        buffer[0] = L'^';
        return 1;
      }
      dead = true;
      return -1;
    }
    if (vk >= 'A' && vk <= 'Z' && units > 0) {
      // Shift comes from the state passed in, not from `system`, so the caller's own record of
      // pressed keys decides the case. The high bit means the key is down.
      const bool shift = (state[VK_SHIFT] & 0x80) != 0;
      wchar_t c = wchar_t(shift ? vk : vk + 32);
      // Only a small "e" combines. Any other letter comes out plain and still uses up the dead
      // key.
      if (dead && c == L'e') c = L'\x00EA';
      dead = false;
      buffer[0] = c;
      return 1;
    }
    return 0;
  }

  std::array<uint8_t, 256> system{};
  bool dead = false;
  bool stuckDeadKey = false;
  int calls = 0;
};

// Collects units up to the first zero; a text field without a zero is taken whole.
std::u16string TextOf(const KeyboardEventPacket& p) {
  std::u16string t;
  for (char16_t c : p.text) {
    if (c == 0) break;
    t += c;
  }
  return t;
}

// The last member takes LLKHF_ flags, so zero there means a key that is not extended.
HookedKey Down(uint32_t vk, UINT message = WM_KEYDOWN) { return {message, vk, 0, 0}; }
HookedKey Up(uint32_t vk, UINT message = WM_KEYUP) { return {message, vk, 0, 0}; }

TEST(ViewerKeyTranslator, OneToOneSendsEveryKeyAsItIs) {
  ScriptedLayout layout;
  ViewerKeyTranslator t(layout);
  std::vector<KeyboardEventPacket> out;
  // One-to-one mode keeps the side of the key: VK_RCONTROL stays as it is, where translated mode
  // reports plain VK_CONTROL for the left key.
  EXPECT_TRUE(t.Translate({WM_KEYDOWN, VK_RCONTROL, 0x1D, LLKHF_EXTENDED}, kKeyboardOneToOne, out));
  EXPECT_TRUE(t.Translate(Down(VK_LWIN), kKeyboardOneToOne, out));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].virtualKey, uint32_t(VK_RCONTROL));
  EXPECT_TRUE(out[0].extended);
  EXPECT_EQ(out[1].virtualKey, uint32_t(VK_LWIN));
  EXPECT_FALSE(out[1].textMode);
}

// Translate appends to `out`, so the indices below follow the order of the key events. Text has no
// release, which is why the key-up goes out as a virtual key.
TEST(ViewerKeyTranslator, LettersTravelAsTextAndUpsAsVirtualKeys) {
  ScriptedLayout layout;
  ViewerKeyTranslator t(layout);
  std::vector<KeyboardEventPacket> out;
  t.Translate(Down('A'), kKeyboardTranslated, out);
  t.Translate(Up('A'), kKeyboardTranslated, out);
  t.Translate(Down(VK_LSHIFT), kKeyboardTranslated, out);
  t.Translate(Down('A'), kKeyboardTranslated, out);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_TRUE(out[0].textMode);
  EXPECT_EQ(out[0].virtualKey, 0u);
  EXPECT_EQ(TextOf(out[0]), u"a");
  EXPECT_FALSE(out[1].textMode);
  EXPECT_EQ(out[1].virtualKey, uint32_t('A'));
  EXPECT_FALSE(out[1].down);
  EXPECT_EQ(out[2].virtualKey, uint32_t(VK_SHIFT));
  EXPECT_EQ(TextOf(out[3]), u"A");
}

// With Ctrl down a letter must arrive as a key press, not as text, or the shortcut would be lost.
TEST(ViewerKeyTranslator, CtrlHeldSendsLettersAsShortcuts) {
  ScriptedLayout layout;
  ViewerKeyTranslator t(layout);
  std::vector<KeyboardEventPacket> out;
  t.Translate(Down(VK_LCONTROL), kKeyboardTranslated, out);
  EXPECT_TRUE(t.ModifierHeld());
  t.Translate(Down('C'), kKeyboardTranslated, out);
  t.Translate(Up('C'), kKeyboardTranslated, out);
  t.Translate(Up(VK_LCONTROL), kKeyboardTranslated, out);
  EXPECT_FALSE(t.ModifierHeld());
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].virtualKey, uint32_t(VK_CONTROL));
  EXPECT_EQ(out[1].virtualKey, uint32_t('C'));
  EXPECT_FALSE(out[1].textMode);
  EXPECT_TRUE(out[1].down);
}

TEST(ViewerKeyTranslator, AltAsASystemKeyClearsTheModifier) {
  ScriptedLayout layout;
  ViewerKeyTranslator t(layout);
  std::vector<KeyboardEventPacket> out;
  t.Translate(Down(VK_LCONTROL), kKeyboardTranslated, out);
  EXPECT_TRUE(t.ModifierHeld());
  // Ctrl has not been released here; the Alt press alone drops the modifier. The Alt packet itself
  // still goes out, as VK_MENU.
  t.Translate(Down(VK_LMENU, WM_SYSKEYDOWN), kKeyboardTranslated, out);
  EXPECT_FALSE(t.ModifierHeld());
  EXPECT_EQ(out.back().virtualKey, uint32_t(VK_MENU));
}

// The fake yields the accented letter only while `dead` is set, yet `dead` must be false after the
// first call. The pending key therefore has to reach the layout again before "E" does.
TEST(ViewerKeyTranslator, ADeadKeySendsNothingAndCombinesWithTheNextKey) {
  ScriptedLayout layout;
  ViewerKeyTranslator t(layout);
  std::vector<KeyboardEventPacket> out;
  t.Translate(Down(VK_OEM_5), kKeyboardTranslated, out);
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(layout.dead) << "the dead key must not stay in the local layout";
  t.Translate(Up(VK_OEM_5), kKeyboardTranslated, out);
  // Drops whatever the release sent, so the count below covers "E" alone.
  out.clear();
  t.Translate(Down('E'), kKeyboardTranslated, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(TextOf(out[0]), u"\u00EA");
  // Arrows and function keys have no text: virtual keys.
  out.clear();
  t.Translate(Down(VK_LEFT), kKeyboardTranslated, out);
  t.Translate(Down(VK_F5), kKeyboardTranslated, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].virtualKey, uint32_t(VK_LEFT));
  EXPECT_EQ(out[1].virtualKey, uint32_t(VK_F5));
}

TEST(ViewerKeyTranslator, ALayoutThatKeepsTheDeadKeyIsGivenUpAfterTenCalls) {
  ScriptedLayout layout;
  layout.stuckDeadKey = true;
  ViewerKeyTranslator t(layout);
  std::vector<KeyboardEventPacket> out;
  EXPECT_TRUE(t.Translate(Down(VK_OEM_5), kKeyboardTranslated, out));
  // One call translates the key, the others try to clear it. The bound keeps such a layout from
  // holding the translator in an endless loop.
  EXPECT_EQ(layout.calls, 1 + ViewerKeyTranslator::kDeadKeyClearCalls);
  EXPECT_TRUE(out.empty());
}

TEST(ViewerKeyTranslator, ReleasingForgetsPressedKeysAndTheModifier) {
  ScriptedLayout layout;
  ViewerKeyTranslator t(layout);
  std::vector<KeyboardEventPacket> out;
  t.Translate(Down(VK_LSHIFT), kKeyboardTranslated, out);
  t.Translate(Down(VK_LCONTROL), kKeyboardTranslated, out);
  EXPECT_NE(t.OwnState()[VK_SHIFT] & 0x80, 0);
  t.ReleaseAll();
  EXPECT_EQ(t.OwnState()[VK_SHIFT] & 0x80, 0);
  // The state behind the keyboard seam must be free of Shift as well, not just the translator's
  // own copy.
  EXPECT_EQ(layout.system[VK_SHIFT] & 0x80, 0);
  EXPECT_FALSE(t.ModifierHeld());
  // Shift no longer held: a letter is small again.
  out.clear();
  // This checks Ctrl too: if it still counted as held, "A" would go out as a virtual key without
  // text.
  t.Translate(Down('A'), kKeyboardTranslated, out);
  EXPECT_EQ(TextOf(out[0]), u"a");
}

}  // namespace
}  // namespace torvix

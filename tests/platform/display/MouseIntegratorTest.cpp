// The mouse integrator: the local-activity clock and the forwarding of hook events.
#include <gtest/gtest.h>

#include <vector>

#include "platform/win/WinMouseIntegrator.h"
#include "tests/platform/RecordingMouseListener.h"

namespace torvix {
namespace {

// Feeds hand-made hook events straight into OnMouseHookEvent, with a clock the tests set
// themselves, so idle times come out exact and nobody has to touch the mouse. The integrator reads
// the clock through FakeNow, in nanoseconds, and reports idle time in milliseconds. The clock is
// shared by the tests, so each sets it before creating its integrator.
int64_t g_now = 0;
int64_t FakeNow() { return g_now; }
constexpr int64_t kSecond = 1'000'000'000;

MSLLHOOKSTRUCT HookEvent(int32_t x, int32_t y, DWORD flags = 0, ULONG_PTR extra = 0, DWORD mouseData = 0) {
  MSLLHOOKSTRUCT event{};
  event.pt = POINT{x, y};
  event.flags = flags;
  event.dwExtraInfo = extra;
  event.mouseData = mouseData;
  return event;
}

// Init behaves as if the last activity lay two seconds back. Another 1'500'000 ns are 1.5 ms, and
// 2001.5 is cut to 2001.
TEST(MouseIntegrator, LocalUserIsIdleForTwoSecondsAfterInit) {
  g_now = 50 * kSecond;
  WinMouseIntegrator mouse(&FakeNow);
  test::RecordingMouseListener listener;
  mouse.Init(&listener, 0);
  EXPECT_EQ(mouse.GetIdleMilliseconds(), 2000);
  g_now += 1'500'000;
  EXPECT_EQ(mouse.GetIdleMilliseconds(), 2001);
  mouse.Shutdown();
}

// A case counts when the pointer moved far enough and the move was neither injected nor our own.
// Such a move sets the idle time to 0; otherwise it goes on from Init, 2000 + 5000 = 7000 ms.
TEST(MouseIntegrator, OnlyTheLocalUsersRealMovesCountAsActivity) {
  // Hook positions are whole pixels: 1 and 1.41 pixels stay under the 1.5-pixel jitter
  // threshold, 2 is the shortest move above it.
  struct Case {
    const char* name;
    MSLLHOOKSTRUCT event;
    bool selfFed;
    bool counts;
  } cases[] = {
      {"one pixel", HookEvent(101, 100), false, false},
      {"one pixel diagonally", HookEvent(101, 99), false, false},
      {"no move", HookEvent(100, 100), false, false},
      {"two pixels", HookEvent(102, 100), false, true},
      {"two pixels up", HookEvent(100, 98), false, true},
      {"one and two", HookEvent(99, 102), false, true},
      {"far", HookEvent(900, 700), false, true},
      {"injected by another program", HookEvent(900, 700, LLMHF_INJECTED), false, false},
      {"injected by us", HookEvent(900, 700, 0, kInjectedMouseTag), false, false},
      {"our own move", HookEvent(900, 700), true, false},
      {"a device's own extra information", HookEvent(900, 700, 0, 1), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_now = 100 * kSecond;
    WinMouseIntegrator mouse(&FakeNow);
    mouse.Init(nullptr, 0);
    // Passed as our own move, so it sets the starting position without counting as activity.
    mouse.OnMouseHookEvent(WM_MOUSEMOVE, HookEvent(100, 100), true);  // where the pointer rests
    g_now += 5 * kSecond;
    mouse.OnMouseHookEvent(WM_MOUSEMOVE, c.event, c.selfFed);
    EXPECT_EQ(mouse.GetIdleMilliseconds(), c.counts ? 0 : 7000);
    const MouseState state = mouse.GetMouseState();
    // The position follows ignored moves too.
    EXPECT_EQ(state.x, c.event.pt.x);
    EXPECT_EQ(state.y, c.event.pt.y);
    mouse.Shutdown();
  }
}

// The steps run on one integrator, so button states carry over from step to step: left, right and
// middle go down in turn and come up in the same order. The wheel distance is the signed high word
// of mouseData, so 0xFF880000 gives -120. Horizontal wheel and X buttons reach no listener and
// change no state.
TEST(MouseIntegrator, ForwardsHookEventsAndTracksButtons) {
  g_now = kSecond;
  WinMouseIntegrator mouse(&FakeNow);
  mouse.OnMouseHookEvent(WM_LBUTTONDOWN, HookEvent(1, 1), false);  // before Init: no listener, no harm
  test::RecordingMouseListener listener;
  mouse.Init(&listener, 0);
  // Makes sure that the left button is up before the first step, whatever the press before Init
  // left behind.
  mouse.OnMouseHookEvent(WM_LBUTTONUP, HookEvent(1, 1), false);

  struct Step {
    WPARAM message;
    MSLLHOOKSTRUCT event;
    std::vector<test::Heard> heard;
    bool left, right, middle;
  } steps[] = {
      {WM_MOUSEMOVE, HookEvent(-20, 30), {{'m', 0, false, -20, 30, 0}}, false, false, false},
      {WM_LBUTTONDOWN, HookEvent(5, 6), {{'b', 0, true, 5, 6, 0}}, true, false, false},
      {WM_RBUTTONDOWN, HookEvent(5, 6), {{'b', 1, true, 5, 6, 0}}, true, true, false},
      {WM_MBUTTONDOWN, HookEvent(5, 6), {{'b', 2, true, 5, 6, 0}}, true, true, true},
      {WM_LBUTTONUP, HookEvent(7, 8), {{'b', 0, false, 7, 8, 0}}, false, true, true},
      {WM_RBUTTONUP, HookEvent(7, 8), {{'b', 1, false, 7, 8, 0}}, false, false, true},
      {WM_MBUTTONUP, HookEvent(7, 8), {{'b', 2, false, 7, 8, 0}}, false, false, false},
      {WM_MOUSEWHEEL, HookEvent(7, 8, 0, 0, 0xFF880000), {{'w', 0, false, 0, 0, -120}}, false, false, false},
      {WM_MOUSEWHEEL, HookEvent(7, 8, 0, 0, 240u << 16), {{'w', 0, false, 0, 0, 240}}, false, false, false},
      {WM_MOUSEHWHEEL, HookEvent(7, 8, 0, 0, 120u << 16), {}, false, false, false},
      {WM_XBUTTONDOWN, HookEvent(7, 8), {}, false, false, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.message);
    // Each step is compared with only what it caused itself; for the last two that is nothing.
    listener.heard.clear();
    mouse.OnMouseHookEvent(step.message, step.event, false);
    EXPECT_EQ(listener.heard, step.heard);
    const MouseState state = mouse.GetMouseState();
    EXPECT_EQ(state.left, step.left);
    EXPECT_EQ(state.right, step.right);
    EXPECT_EQ(state.middle, step.middle);
  }
  mouse.Shutdown();
}

}  // namespace
}  // namespace torvix

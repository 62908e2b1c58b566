// The toolkit's window core in windows of this process: binding, the first WM_SIZE, layouts on
// real windows, fonts at a dpi change, and the scroll panel.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/platform/TestWindow.h"
#include "tests/ui/display/InputDriver.h"
#include "tests/ui/win/ToolkitSetup.h"
#include "ui/win/ControlFont.h"
#include "ui/Units.h"
#include "ui/win/Dpi.h"
#include "ui/win/Toolkit.h"
#include "ui/win/ScrollPanel.h"
#include "ui/win/Window.h"

namespace torvix {
namespace {

// Gives a child's rectangle in its parent's client coordinates, the ones layout rules work in.
// MapWindowPoints treats the RECT as two points, hence the count of 2.
RECT ChildRect(HWND child) {
  RECT r{};
  ::GetWindowRect(child, &r);
  ::MapWindowPoints(HWND_DESKTOP, ::GetParent(child), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// A top-level "TorvixWindow" that records the messages its object receives.
class RecordingWindow : public IWindow {
 public:
  // Passes `this` as the creation parameter, from which the window class binds the object to the
  // new window. The parent is ignored and the window stays hidden, as it has no WS_VISIBLE.
  bool Create(HWND) override {
    return ::CreateWindowExW(0, kWindowClassName, L"", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr, ToolkitInstance(), this) !=
           nullptr;
  }
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
    // Recorded before the default handling, so nested messages come after the one that caused
    // them.
    messages.push_back(message);
    return ::DefWindowProcW(window, message, wParam, lParam);
  }
  std::vector<UINT> messages;
};

// Covers both orders of destruction, because window and object point at each other and the one
// that stays must not keep a dangling link.
TEST(ToolkitWindows, ObjectIsBoundFromNcCreateAndUnboundWhenEitherGoesFirst) {
  ASSERT_TRUE(test::PrepareToolkit());
  auto object = std::make_unique<RecordingWindow>();
  ASSERT_TRUE(object->Create(nullptr));
  // Copied because the object is destroyed below while its window lives on.
  HWND window = object->hwnd;
  ASSERT_NE(window, nullptr);
  ASSERT_FALSE(object->messages.empty());
  // The creation parameter first reaches a window procedure with WM_NCCREATE, so no earlier
  // message can be led to the object.
  EXPECT_EQ(object->messages.front(), static_cast<UINT>(WM_NCCREATE)) << "earlier messages go to DefWindowProcW";
  EXPECT_EQ(reinterpret_cast<IWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA)), object.get());
  // The object goes first: the window no longer reaches it.
  object.reset();
  // With the old pointer still stored, the message sent next would call into a freed object.
  EXPECT_EQ(::GetWindowLongPtrW(window, GWLP_USERDATA), 0);
  ::SendMessageW(window, WM_USER, 0, 0);
  EXPECT_TRUE(::DestroyWindow(window));
  // The window goes first: the object's handle is cleared.
  RecordingWindow second;
  ASSERT_TRUE(second.Create(nullptr));
  ::DestroyWindow(second.hwnd);
  EXPECT_EQ(second.hwnd, nullptr);
  // WM_NCDESTROY is the last message a window gets. The object must still receive it, and the
  // handle is cleared no later than the return of DestroyWindow.
  EXPECT_EQ(second.messages.back(), static_cast<UINT>(WM_NCDESTROY));
}

TEST(ToolkitWindows, ClassRegistrationAndEditRecognition) {
  ASSERT_TRUE(test::PrepareToolkit());
  EXPECT_TRUE(RegisterWindowClass(::GetModuleHandleW(nullptr)));
  EXPECT_TRUE(RegisterWindowClass(::GetModuleHandleW(nullptr))) << "a second call succeeds as well";
  test::TestWindow host(0, 0, 200, 100);
  HWND edit = ::CreateWindowExW(0, L"EDIT", L"", WS_CHILD, 0, 0, 50, 20, host.Handle(), nullptr, nullptr, nullptr);
  HWND button = ::CreateWindowExW(0, L"BUTTON", L"", WS_CHILD, 0, 0, 50, 20, host.Handle(), nullptr, nullptr, nullptr);
  EXPECT_TRUE(IsEditControl(edit));
  EXPECT_FALSE(IsEditControl(button));
  // The host is checked too, so that neither a control of another class nor a plain window passes
  // as an edit.
  EXPECT_FALSE(IsEditControl(host.Handle()));
}

// A fixed scale of 175 percent (168 / 96), unlikely to equal the system's own value, so the test
// can tell the two sources apart.
UINT FixedDpi(HWND) { return 168; }

TEST(ToolkitWindows, DpiComesFromTheInstalledSource) {
  ASSERT_TRUE(test::PrepareToolkit());
  test::TestWindow host(0, 0, 200, 100);
  const UINT system = GetWindowDpi(host.Handle());
  EXPECT_EQ(system, SystemWindowDpi(host.Handle()));
  SetDpiSource(&FixedDpi);
  EXPECT_EQ(GetWindowDpi(host.Handle()), 168u);
  // Null brings the system's value back. Without this, later tests in the process would go on
  // reading 168.
  SetDpiSource(nullptr);
  EXPECT_EQ(GetWindowDpi(host.Handle()), system);
}

TEST(ToolkitWindows, CentredOnTheWorkArea) {
  ASSERT_TRUE(test::PrepareToolkit());
  // The odd size pins down the rounding. On a work area 1920 wide starting at 0, the expected left
  // edge is 960 - 150 = 810, while halving the remaining space, (1920 - 301) / 2, would give 809.
  test::TestWindow window(3, 5, 301, 201);
  CenterOnMonitor(window.Handle());
  RECT r{};
  ::GetWindowRect(window.Handle(), &r);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  ::GetMonitorInfoW(::MonitorFromWindow(window.Handle(), MONITOR_DEFAULTTONEAREST), &info);
  EXPECT_EQ(r.left, info.rcWork.left + (info.rcWork.right - info.rcWork.left) / 2 - 301 / 2);
  EXPECT_EQ(r.top, info.rcWork.top + (info.rcWork.bottom - info.rcWork.top) / 2 - 201 / 2);
  EXPECT_EQ(r.right - r.left, 301);
}

// dpiApplied shows whether a layout pass has run, as it stays 0 until the first one. A panel
// leaves out the size message of its creation, when it has no rules yet, while a split view
// already lays out on it.
TEST(ToolkitWindows, PanelSkipsOnlyItsCreationSizeSplitViewNone) {
  ASSERT_TRUE(test::PrepareToolkit());
  test::TestWindow host(0, 0, 400, 300);
  Panel panel;
  ASSERT_TRUE(panel.Create(host.Handle()));
  EXPECT_EQ(panel.layout->dpiApplied, 0u) << "the size message of the creation is not a layout pass";
  Panel child;
  ASSERT_TRUE(child.Create(panel.hwnd));
  // Added after creation, so nothing is placed until the size change below brings a WM_SIZE.
  panel.layout->AddRule(RuleFor(child.hwnd).Top(ContainerAnchor(panel.hwnd, 8)).Left(ContainerAnchor(panel.hwnd, 8)).Size(50, 20));
  ::SetWindowPos(panel.hwnd, nullptr, 0, 0, 200, 150, SWP_NOZORDER);
  const UINT dpi = GetWindowDpi(panel.hwnd);
  EXPECT_EQ(panel.layout->dpiApplied, dpi) << "every later WM_SIZE lays out";
  const RECT placed = ChildRect(child.hwnd);
  // Compared through UnitsToPixels, so the check holds at whatever dpi the test screen has.
  EXPECT_EQ(placed.left, UnitsToPixels(8, dpi));
  EXPECT_EQ(placed.right - placed.left, UnitsToPixels(50, dpi));

  SplitView split;
  ASSERT_TRUE(split.Create(host.Handle()));
  EXPECT_NE(split.layout.dpiApplied, 0u) << "a split view lays out on its first size message";
  Panel left;
  Panel right;
  ASSERT_TRUE(left.Create(split.hwnd));
  ASSERT_TRUE(right.Create(split.hwnd));
  // The returned index follows the order of adding, and that order decides the side: the first
  // rule is the left part, the second the right.
  EXPECT_EQ(split.AddRule(RuleFor(left.hwnd)), 0u);
  EXPECT_EQ(split.AddRule(RuleFor(right.hwnd)), 1u);
  ::SetWindowPos(split.hwnd, nullptr, 0, 0, 101, 60, SWP_NOZORDER);
  // The parts are 8 pixels apart. Of the width 101, 93 pixels remain, and half of that rounded
  // down is 46, so the right part starts at 46 + 8 = 54.
  EXPECT_EQ(ChildRect(left.hwnd).right, 46);
  EXPECT_EQ(ChildRect(right.hwnd).left, 54);
  EXPECT_EQ(ChildRect(right.hwnd).bottom, 60);
}

// Follows the ownership of fonts: the layout replaces a control's font when the dpi changes, but
// may delete only fonts it made itself. A font shared by two controls would otherwise vanish under
// the second one.
TEST(ToolkitWindows, FontsStayEachControlsOwn) {
  ASSERT_TRUE(test::PrepareToolkit());
  test::TestWindow host(0, 0, 400, 300);
  Panel panel;
  ASSERT_TRUE(panel.Create(host.Handle()));
  // Two controls given one font by their creator, one without a font.
  LOGFONTW base{};
  ASSERT_TRUE(IconTitleFont(96, base));
  // A known height that scales without a remainder: -12 at 96 dpi becomes -18 at 144.
  base.lfHeight = -12;
  HFONT shared = ::CreateFontIndirectW(&base);
  HWND a = ::CreateWindowExW(0, L"BUTTON", L"a", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, panel.hwnd, nullptr, nullptr, nullptr);
  HWND b = ::CreateWindowExW(0, L"Static", L"b", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, panel.hwnd, nullptr, nullptr, nullptr);
  HWND c = ::CreateWindowExW(0, L"Static", L"c", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, panel.hwnd, nullptr, nullptr, nullptr);
  ::SendMessageW(a, WM_SETFONT, reinterpret_cast<WPARAM>(shared), FALSE);
  ::SendMessageW(b, WM_SETFONT, reinterpret_cast<WPARAM>(shared), FALSE);
  for (HWND w : {a, b, c}) panel.layout->AddRule(RuleFor(w).Size(10, 10));
  // The first pass at the dpi the shared font was made for. It has to leave a and b alone and give
  // a font to c only.
  panel.layout->SetDpi(96);
  auto fontOf = [](HWND w) { return reinterpret_cast<HFONT>(::SendMessageW(w, WM_GETFONT, 0, 0)); };
  EXPECT_EQ(fontOf(a), shared) << "the creator's font stays until the dpi changes";
  EXPECT_NE(fontOf(c), nullptr) << "a control without font gets the icon-title font";
  // Kept to check after the next pass that this font was deleted and not merely replaced.
  const HFONT ownOfC = fontOf(c);

  panel.layout->SetDpi(144);
  for (HWND w : {a, b, c}) {
    LOGFONTW got{};
    // A full LOGFONTW comes back only for a live font, so this also catches a control that was
    // left with a deleted one.
    ASSERT_EQ(::GetObjectW(fontOf(w), sizeof got, &got), static_cast<int>(sizeof got));
    EXPECT_EQ(ToolkitFontOf(w), fontOf(w));
  }
  EXPECT_NE(fontOf(a), fontOf(b)) << "one font object each";
  EXPECT_EQ(::GetObjectType(shared), static_cast<DWORD>(OBJ_FONT)) << "the creator's font is not deleted";
  // GetObjectType returns 0 for a handle that no longer names a GDI object.
  EXPECT_EQ(::GetObjectType(ownOfC), 0u) << "the toolkit's earlier font of c is deleted";
  LOGFONTW scaled{};
  ::GetObjectW(fontOf(a), sizeof scaled, &scaled);
  EXPECT_EQ(scaled.lfHeight, ::MulDiv(-12, 144, 96));

  // The toolkit's fonts go with their controls.
  const HFONT ownOfA = fontOf(a);
  ::DestroyWindow(a);
  // The handle was read before the window went, since a destroyed control can no longer be asked
  // for its font.
  EXPECT_EQ(::GetObjectType(ownOfA), 0u);
  ::DeleteObject(shared);
}

TEST(ToolkitWindows, ChildrenAddedAfterAFirstPassGetTheirFont) {
  // A scroll panel lays itself out once while it is created (its bar comes and goes), before
  // its creator adds any rule: the rows added afterwards still get the icon-title font.
  ASSERT_TRUE(test::PrepareToolkit());
  test::TestWindow host(20, 20, 400, 300);
  ScrollPanel panel(false, 2);
  ASSERT_TRUE(panel.Create(host.Handle()));
  std::vector<std::unique_ptr<Panel>> rows;
  for (int i = 0; i < 3; ++i) {
    rows.push_back(std::make_unique<Panel>());
    ASSERT_TRUE(rows.back()->Create(panel.hwnd));
    panel.layout->AddRule(RuleFor(rows.back()->hwnd).Size(100, 30));
  }
  // The rules were added after the pass made during creation, so the rows need a new one to get
  // place and font.
  panel.Relayout();
  LOGFONTW expected{};
  ASSERT_TRUE(IconTitleFont(GetWindowDpi(panel.hwnd), expected));
  for (auto& row : rows) {
    HFONT font = ToolkitFontOf(row->hwnd);
    ASSERT_NE(font, nullptr);
    LOGFONTW got{};
    ASSERT_EQ(::GetObjectW(font, sizeof got, &got), static_cast<int>(sizeof got));
    EXPECT_EQ(got.lfHeight, expected.lfHeight);
    EXPECT_STREQ(got.lfFaceName, expected.lfFaceName);
  }
  // A second pass at the same dpi makes nothing new.
  const HFONT first = ToolkitFontOf(rows[0]->hwnd);
  panel.Relayout();
  // The same handle, not just an equal font: making a new one on each pass would cost a GDI object
  // per row every time.
  EXPECT_EQ(ToolkitFontOf(rows[0]->hwnd), first);
}

// Where a panel's first child is, along the panel's direction.
int ContentAt(const ScrollPanel& panel, HWND first) {
  const RECT r = ChildRect(first);
  return panel.horizontal ? r.left : r.top;
}

// A scroll panel with more content than fits. At one pixel per unit, twelve rows take 2 + 12 * 32
// = 386 pixels in a panel 120 high, and twelve columns 2 + 12 * 42 = 506 in one 160 wide, so both
// directions have something to scroll.
struct ScrollFixture {
  explicit ScrollFixture(HWND parent, bool horizontal = false, int count = 12) : panel(horizontal, 2) {
    EXPECT_TRUE(panel.Create(parent));
    for (int i = 0; i < count; ++i) {
      rows.push_back(std::make_unique<Panel>());
      EXPECT_TRUE(rows.back()->Create(panel.hwnd));
      panel.layout->AddRule(RuleFor(rows.back()->hwnd).Size(horizontal ? 40 : 100, horizontal ? 50 : 30));
    }
    ::SetWindowPos(panel.hwnd, nullptr, 0, 0, 160, 120, SWP_NOZORDER);
    // Measures the rows again, so that the bar's range and page match the final size and the full
    // set of rules.
    panel.Relayout();
  }
  // Reads the window's own bar in the panel's direction. Every field is fetched anew on each call,
  // so call it again after scrolling.
  SCROLLINFO Bar() const {
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_ALL;
    ::GetScrollInfo(panel.hwnd, panel.horizontal ? SB_HORZ : SB_VERT, &info);
    return info;
  }
  int ClientExtent() const {
    RECT client{};
    ::GetClientRect(panel.hwnd, &client);
    return panel.horizontal ? client.right : client.bottom;
  }
  // Sends what the system sends for a user's action: the request in the low word, a thumb position
  // in the high word. The zero lParam marks the window's own bar rather than a separate control.
  // The message is sent, so the scrolling is done on return.
  void Scroll(WORD request, int track = 0) {
    ::SendMessageW(panel.hwnd, panel.horizontal ? WM_HSCROLL : WM_VSCROLL, MAKEWPARAM(request, track), 0);
  }
  int Content() const { return ContentAt(panel, rows.front()->hwnd); }
  ScrollPanel panel;
  // Declared after `panel`, so the row objects are destroyed before the panel that holds their
  // windows.
  std::vector<std::unique_ptr<Panel>> rows;
};

TEST(ScrollPanelWindow, PageIsTheClientExtentAfterSizeAndRelayout) {
  ASSERT_TRUE(test::PrepareToolkit());
  test::TestWindow host(0, 0, 400, 300);
  ScrollFixture f(host.Handle());
  const UINT dpi = GetWindowDpi(f.panel.hwnd);
  EXPECT_EQ(static_cast<int>(f.Bar().nPage), f.ClientExtent());
  // Positions count from 1, so the content is shifted by nPos - 1 pixels. The checks in the tests
  // below rely on this.
  EXPECT_EQ(f.Bar().nMin, 1);
  EXPECT_EQ(f.Bar().nMax, f.panel.Stack().runningOffset);
  // One gap comes before the first row and one after each row. Each length is converted on its
  // own, so rounding adds up per row as it does in the layout.
  EXPECT_EQ(f.panel.Stack().runningOffset, UnitsToPixels(2, dpi) + 12 * (UnitsToPixels(30, dpi) + UnitsToPixels(2, dpi)));
  ::SetWindowPos(f.panel.hwnd, nullptr, 0, 0, 160, 90, SWP_NOZORDER);
  EXPECT_EQ(static_cast<int>(f.Bar().nPage), f.ClientExtent()) << "after WM_SIZE";
  // Removes a rule but not its row window. The content gets shorter, and only Relayout can carry
  // that over to the bar.
  f.panel.layout->rules.pop_back();
  f.panel.Relayout();
  EXPECT_EQ(static_cast<int>(f.Bar().nPage), f.ClientExtent()) << "after Relayout";
  EXPECT_EQ(f.Bar().nMax, f.panel.Stack().runningOffset);
}

TEST(ScrollPanelWindow, LinesPagesAndTheThumb) {
  ASSERT_TRUE(test::PrepareToolkit());
  test::TestWindow host(0, 0, 400, 300);
  // Each direction gets a fresh fixture, and the panel is destroyed at the end of a round so that
  // the next one starts with an empty host.
  for (bool horizontal : {false, true}) {
    SCOPED_TRACE(horizontal ? "horizontal" : "vertical");
    ScrollFixture f(host.Handle(), horizontal);
    // The unscrolled place of the first row. The other positions are measured from it, which keeps
    // the leading gap out of the sums.
    const int top = f.Content();
    f.Scroll(SB_LINEDOWN);
    EXPECT_EQ(f.Content(), top - 1) << "one line is one pixel";
    EXPECT_EQ(f.Bar().nPos, 2);
    f.Scroll(SB_LINEUP);
    EXPECT_EQ(f.Content(), top);
    f.Scroll(SB_LINEUP);
    EXPECT_EQ(f.Content(), top) << "not above the top";
    f.Scroll(SB_PAGEDOWN);
    // How far a page goes is left open. What counts is that the content moved exactly as far as
    // the bar says.
    EXPECT_EQ(f.Content(), top - (f.Bar().nPos - 1));
    f.Scroll(SB_BOTTOM);
    // The largest shift, at which the end of the content meets the end of the client area: 386
    // pixels of content in a client of 120 allow 266.
    const int last = f.panel.Stack().runningOffset - f.ClientExtent();
    EXPECT_EQ(f.Content(), top - last);
    f.Scroll(SB_LINEDOWN);
    EXPECT_EQ(f.Content(), top - last) << "not below the last page";
    f.Scroll(SB_TOP);
    EXPECT_EQ(f.Content(), top);
    ::DestroyWindow(f.panel.hwnd);
  }
}

// Uses real mouse input, because the system's own drag loop produces the tracking messages. The
// content is measured once while the button is held and again after its release.
TEST(ScrollPanelWindow, DraggingTheThumbMovesTheContentItsReleaseDoesNot) {
  ASSERT_TRUE(test::PrepareToolkit());
  // The pointer works in screen coordinates, so the host stands at a place of its own on the
  // screen.
  test::TestWindow host(100, 100, 400, 300);
  ScrollFixture f(host.Handle());
  const int top = f.Content();
  SCROLLBARINFO bar{};
  bar.cbSize = sizeof bar;
  ASSERT_TRUE(::GetScrollBarInfo(f.panel.hwnd, OBJID_VSCROLL, &bar));
  const int x = (bar.rcScrollBar.left + bar.rcScrollBar.right) / 2;
  // The thumb's offsets count from the top of the bar, so the bar's screen position is added. A
  // bar starting at 100 with its thumb from 20 to 60 is grabbed at 140.
  const int y = bar.rcScrollBar.top + (bar.xyThumbTop + bar.xyThumbBottom) / 2;
  // The scroll bar's drag loop runs on this thread, so the mouse is moved from another one.
  std::atomic<int> whileHeld{0};
  std::atomic<bool> done{false};
  HWND first = f.rows.front()->hwnd;
  std::thread user([&] {
    test::MovePointer(x, y);
    test::LeftDown();
    // Ten small steps, 30 pixels in all, with pauses in which the drag loop can follow the
    // pointer.
    for (int step = 1; step <= 10; ++step) {
      test::MovePointer(x, y + 3 * step);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Gives the last movement time to reach the content before it is measured.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    RECT r{};
    ::GetWindowRect(first, &r);
    POINT origin{r.left, r.top};
    ::ScreenToClient(::GetParent(first), &origin);
    // Taken with the button still down, in the same parent coordinates Content uses, so the two
    // can be compared later.
    whileHeld = origin.y;
    test::LeftUp();
    done = true;
  });
  // Messages have to be pumped here, as the click reaches the panel through this thread's queue.
  // The limit applies to the pump, not to the join after it.
  test::TestWindow::Pump(10000, [&] { return done.load(); });
  // The thread uses this function's locals by reference and must have ended before they go.
  user.join();
  // `done` is set right after the release was sent, so the messages it causes may still be
  // waiting.
  test::TestWindow::Pump(300);
  EXPECT_LT(whileHeld.load(), top) << "thumb tracking moves the content";
  EXPECT_EQ(f.Content(), whileHeld.load()) << "releasing the thumb moves nothing more";
  EXPECT_EQ(f.Content(), top - (f.Bar().nPos - 1)) << "content and bar agree";
}

TEST(ScrollPanelWindow, TwoPanelsScrollIndependentlyAndContentFollowsTheBarAfterARelayout) {
  ASSERT_TRUE(test::PrepareToolkit());
  test::TestWindow host(0, 0, 400, 300);
  ScrollFixture a(host.Handle());
  ScrollFixture b(host.Handle());
  const int top = a.Content();
  for (int i = 0; i < 5; ++i) a.Scroll(SB_LINEDOWN);
  b.Scroll(SB_LINEDOWN);
  EXPECT_EQ(a.Content(), top - 5);
  // Different numbers of lines, five and one, would show up if the panels shared a position.
  EXPECT_EQ(b.Content(), top - 1) << "each panel starts at the top and keeps its own position";
  ScrollFixture c(host.Handle());
  c.Scroll(SB_LINEDOWN);
  EXPECT_EQ(c.Content(), top - 1) << "a panel made later starts at the top too";

  // Laid out again while scrolled: content and bar still agree.
  a.panel.Relayout();
  // A layout pass computes the rows' places afresh and must take the current position into
  // account. Otherwise the content would jump to the top while the bar stayed at 6.
  EXPECT_EQ(a.Content(), top - (a.Bar().nPos - 1));
  EXPECT_EQ(a.Content(), top - 5);
  // Grown so that the bar has to come back: the content follows it.
  for (int i = 0; i < 200; ++i) a.Scroll(SB_LINEDOWN);
  ::SetWindowPos(a.panel.hwnd, nullptr, 0, 0, 160, 300, SWP_NOZORDER);
  // At one pixel per unit the 205 lines lead to position 206, but a client of 300 leaves room for
  // 386 - 300 + 1 = 87 at most. The bar is pulled back, and the rows have to move with it.
  EXPECT_EQ(a.Content(), top - (a.Bar().nPos - 1));
  // The max covers content that fits entirely, where the sum drops below 1 although the lowest
  // position is 1.
  EXPECT_LE(a.Bar().nPos, std::max(1, a.Bar().nMax - static_cast<int>(a.Bar().nPage) + 1));
}

}  // namespace
}  // namespace torvix

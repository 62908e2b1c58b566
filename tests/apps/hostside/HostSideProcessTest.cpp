// The real host-side process ("Torvix.exe --session") against a test that plays its
// background process and its viewer: the announcement, the stream with the decoded picture
// compared to the screen, the viewer's input reaching controls, the clipboard both ways, the
// session's requests as channel records, and the end of the channel.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/ConfigFiles.h"
#include "core/win/AppFolders.h"
#include "core/win/ProcessUtils.h"
#include "core/win/WinText.h"
#include "tests/apps/win/HostSidePeer.h"
#include "tests/apps/win/ScreenPicture.h"

namespace torvix {
namespace {

using test::HostSidePeer;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t kSessionId = 0x0102030405060708ull;
constexpr uint32_t kEstablished = 4;

// A window with colour bars, a button and an edit field, on the test's thread.
class ControlsWindow {
 public:
  static constexpr int kX = 100, kY = 80, kWidth = 400, kHeight = 240;
  static constexpr RECT kButton = {20, 170, 140, 210};
  static constexpr RECT kEdit = {170, 175, 380, 205};

  ControlsWindow() {
    static const ATOM windowClass = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = &ControlsWindow::Proc;
      wc.hInstance = ::GetModuleHandleW(nullptr);
      wc.lpszClassName = L"TorvixHostSideTestWindow";
      wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
      return ::RegisterClassW(&wc);
    }();
    (void)windowClass;
    window_ = ::CreateWindowExW(WS_EX_TOPMOST, L"TorvixHostSideTestWindow", L"Testfenster", WS_POPUP | WS_VISIBLE, kX,
                                kY, kWidth, kHeight, nullptr, nullptr, ::GetModuleHandleW(nullptr), this);
    button_ = ::CreateWindowExW(0, L"BUTTON", L"Klick", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, kButton.left, kButton.top,
                                kButton.right - kButton.left, kButton.bottom - kButton.top, window_,
                                reinterpret_cast<HMENU>(1), ::GetModuleHandleW(nullptr), nullptr);
    edit_ = ::CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, kEdit.left,
                              kEdit.top, kEdit.right - kEdit.left, kEdit.bottom - kEdit.top, window_,
                              reinterpret_cast<HMENU>(2), ::GetModuleHandleW(nullptr), nullptr);
    ::SetForegroundWindow(window_);
    ::UpdateWindow(window_);
  }
  ~ControlsWindow() { ::DestroyWindow(window_); }
  ControlsWindow(const ControlsWindow&) = delete;
  ControlsWindow& operator=(const ControlsWindow&) = delete;

  HWND Handle() const { return window_; }
  int Clicks() const { return clicks_; }
  std::wstring EditText() const {
    wchar_t text[256] = {};
    ::GetWindowTextW(edit_, text, 256);
    return text;
  }
  // The centre of a child rectangle in screen pixels (the virtual desktop of one screen).
  static POINT Centre(const RECT& r) { return {kX + (r.left + r.right) / 2, kY + (r.top + r.bottom) / 2}; }

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      ::SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
    }
    auto* self = reinterpret_cast<ControlsWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_COMMAND && LOWORD(wParam) == 1 && HIWORD(wParam) == BN_CLICKED && self != nullptr) {
      ++self->clicks_;
      return 0;
    }
    if (message == WM_PAINT) {
      PAINTSTRUCT ps;
      HDC dc = ::BeginPaint(window, &ps);
      const COLORREF bars[] = {RGB(200, 30, 30), RGB(30, 160, 60), RGB(40, 60, 200), RGB(240, 240, 240)};
      for (int i = 0; i < 4; ++i) {
        RECT r = {i * kWidth / 4, 0, (i + 1) * kWidth / 4, 150};
        HBRUSH brush = ::CreateSolidBrush(bars[i]);
        ::FillRect(dc, &r, brush);
        ::DeleteObject(brush);
      }
      RECT rest = {0, 150, kWidth, kHeight};
      ::FillRect(dc, &rest, reinterpret_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
      ::SetBkMode(dc, TRANSPARENT);
      ::TextOutW(dc, 12, 60, L"Torvix Fernwartung 3.1", 22);
      ::EndPaint(window, &ps);
      return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
  }

  HWND window_ = nullptr;
  HWND button_ = nullptr;
  HWND edit_ = nullptr;
  int clicks_ = 0;
};

void SetClipboardText(HWND owner, const std::wstring& text) {
  ASSERT_TRUE(::OpenClipboard(owner));
  ::EmptyClipboard();
  HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  std::memcpy(::GlobalLock(memory), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  ::GlobalUnlock(memory);
  ::SetClipboardData(CF_UNICODETEXT, memory);
  ::CloseClipboard();
}

std::wstring ClipboardText() {
  std::wstring text;
  if (!::OpenClipboard(nullptr)) return text;
  if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* p = static_cast<const wchar_t*>(::GlobalLock(data))) {
      text = p;
      ::GlobalUnlock(data);
    }
  }
  ::CloseClipboard();
  return text;
}

std::string ExpectedMachineName() {
  wchar_t user[256] = {};
  DWORD userLength = 256;
  ::GetUserNameW(user, &userLength);
  wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD computerLength = MAX_COMPUTERNAME_LENGTH + 1;
  ::GetComputerNameW(computer, &computerLength);
  return WideToUtf8String(user) + " @ " + WideToUtf8String(computer);
}

// The process ended by itself after its channel ended, without a crash.
void ExpectCleanExit(HostSidePeer& peer) {
  EXPECT_EQ(peer.WaitExit(), 0);
  EXPECT_EQ(peer.CrashTraces(), "");
}

std::string LogText(const HostSidePeer& peer) {
  std::string text;
  for (const std::string& line : peer.LogLines()) text += line + "\n";
  return text;
}

template <typename P>
bool Last(const std::vector<Bytes>& messages, P& packet) {
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (!it->empty() && (*it)[0] == P::kType) return ReadPacket(it->data(), it->size(), packet);
  }
  return false;
}

size_t CountOf(const std::vector<Bytes>& messages, uint8_t type) {
  size_t n = 0;
  for (const Bytes& m : messages) n += !m.empty() && m[0] == type;
  return n;
}

void StartStream(HostSidePeer& peer, const EncodingParams& params) {
  peer.SendStatus(kEstablished, kSessionId);
  InitStreamReqPacket request;
  request.params = params;
  peer.Send(request);
}

TEST(HostSideProcess, StreamsTheScreenAndTakesTheViewersInput) {
  HostSidePeer peer;
  ASSERT_TRUE(peer.Listening()) << "another background process listens in this prefix";
  ControlsWindow window;
  ASSERT_TRUE(peer.Start());

  // The announcement comes first.
  ASSERT_TRUE(peer.WaitFor([&] { return !peer.Messages().empty(); }));
  InitPacket init;
  peer.Locked([&] { return ReadPacket(peer.Messages()[0].data(), peer.Messages()[0].size(), init); });
  EXPECT_EQ(init.machineName, ExpectedMachineName());
  ASSERT_EQ(init.screens.size(), 1u);
  const int32_t width = ::GetSystemMetrics(SM_CXSCREEN);
  const int32_t height = ::GetSystemMetrics(SM_CYSCREEN);
  EXPECT_EQ(init.screens[0].width, width);
  EXPECT_EQ(init.screens[0].height, height);

  // Established twice: one stream thread. Near-lossless levels, so that the decoded picture
  // can be held against the screen.
  peer.SendStatus(kEstablished, kSessionId);
  StartStream(peer, EncodingParams(127, 127, false, false));
  ASSERT_TRUE(peer.WaitFor([&] { return CountOf(peer.Messages(), packet_type::kInitStreamResponse) > 0; }));
  InitStreamResPacket announced;
  peer.Locked([&] { return Last(peer.Messages(), announced); });
  EXPECT_EQ(announced.cursorColorLevels, 8);
  EXPECT_EQ(announced.screenIndex, 0);
  EXPECT_EQ(announced.captureFlag, 0) << "desktop duplication does not run under Wine";
  EXPECT_EQ(announced.params, EncodingParams(127, 127, false, false));
  ASSERT_EQ(announced.screens.size(), 1u);
  EXPECT_EQ(announced.screens[0].width, width);

  // The decoded picture shows what the screen shows.
  std::vector<uint32_t> decoded;
  std::vector<uint32_t> screen;
  const bool matched = peer.WaitFor([&] {
    if (peer.Viewer().frames == 0 || peer.Viewer().Picture() == nullptr) return false;
    decoded.assign(peer.Viewer().Picture(), peer.Viewer().Picture() + size_t(width) * size_t(height));
    screen = test::Screenshot(width, height);
    return test::MismatchShare(decoded, screen, 12) < 0.001;
  });
  const std::string folder = test::ScreenshotFolder();
  EXPECT_TRUE(test::SavePng(folder + "host-side-decoded.png", decoded, width, height));
  EXPECT_TRUE(test::SavePng(folder + "host-side-screen.png", screen, width, height));
  ASSERT_TRUE(matched) << "mismatch " << test::MismatchShare(decoded, screen, 12);

  // The stream's screen as a record for the background process.
  ASSERT_TRUE(peer.WaitFor([&] {
    for (const Bytes& r : peer.Records()) {
      if (r[0] == kRecordMonitorChoice) return true;
    }
    return false;
  }));
  peer.Locked([&] {
    for (const Bytes& r : peer.Records()) {
      if (r[0] != kRecordMonitorChoice) continue;
      MonitorChoiceRecord choice;
      EXPECT_TRUE(CopyRecord(r, choice));
      EXPECT_EQ(choice.sessionId, kSessionId);
      EXPECT_EQ(choice.monitorIndex, 0u);
    }
    return true;
  });

  // A click on the button, then a click into the edit field and typed text with a key.
  auto click = [&](POINT at) {
    MouseEventPacket event;
    event.x = at.x;
    event.y = at.y;
    event.down = true;
    peer.Send(event);
    event.down = false;
    peer.Send(event);
  };
  click(ControlsWindow::Centre(ControlsWindow::kButton));
  EXPECT_TRUE(peer.WaitFor([&] { return window.Clicks() == 1; })) << window.Clicks();
  click(ControlsWindow::Centre(ControlsWindow::kEdit));
  KeyboardEventPacket typed;
  typed.down = true;
  typed.textMode = true;
  const std::u16string text = u"Grüße!";
  std::copy(text.begin(), text.end(), typed.text.begin());
  peer.Send(typed);
  KeyboardEventPacket key;
  key.virtualKey = VK_BACK;
  key.down = true;
  peer.Send(key);
  key.down = false;
  peer.Send(key);
  EXPECT_TRUE(peer.WaitFor([&] { return window.EditText() == L"Grüße"; })) << WideToUtf8String(window.EditText());

  // The clipboard both ways.
  SetClipboardText(window.Handle(), L"vom Partner");
  auto clipboardSent = [&](const std::string& expected) {
    ClipboardTextPacket p;
    return Last(peer.Messages(), p) && p.text == expected;
  };
  EXPECT_TRUE(peer.WaitFor([&] { return clipboardSent("vom Partner"); }));
  // As between two people, a moment passes before the other side copies: Wine hands the
  // first text to the display's clipboard meanwhile, and a text set while it does can be
  // taken back by it.
  ::Sleep(300);
  ClipboardTextPacket fromViewer;
  fromViewer.text = "vom Betrachter ✓";
  peer.Send(fromViewer);
  EXPECT_TRUE(peer.WaitFor([&] { return ClipboardText() == L"vom Betrachter ✓"; }))
      << WideToUtf8String(ClipboardText()) << "\n" << LogText(peer);

  // The session's requests become records.
  struct RecordCase {
    const char* name;
    Bytes packet;
    std::function<void(const Bytes& record)> check;
  };
  ReverseDirectionPacket withIdentity;
  withIdentity.started = true;
  withIdentity.displayName = "Bo";
  withIdentity.picture = Bytes(5, 0x89);
  DeviceSessionRequestPacket device;
  device.token[15] = 0x7F;
  device.firstLink = "erster";
  device.secondLink = "zweiter";
  auto bytesOf = [](const PacketPreFab& p) {
    const QueuedMessage m = SerializePacket(p);
    return Bytes(m.Data(), m.Data() + m.Size());
  };
  // This side's identity: the display name of the user's settings, else the user's name, and
  // the profile picture if there is one.
  LocalConfig config;
  config.Load();
  const std::string ownName = config.displayName.empty() ? GetInteractiveUserName() : config.displayName;
  Bytes ownPicture(kProfilePictureLimit);
  ownPicture.resize(ReadProfilePicture(ownPicture.data()));
  auto control = [](const Bytes& r, SessionControlRecord& header, std::span<const uint8_t>& picture) {
    return ParseSessionControlRecord(r, header, picture);
  };
  const RecordCase cases[] = {
      {"elevation", bytesOf(ElevatePacket{}),
       [&](const Bytes& r) {
         SessionControlRecord h;
         std::span<const uint8_t> picture;
         ASSERT_TRUE(control(r, h, picture));
         EXPECT_EQ(h.command, kCommandElevate);
         EXPECT_EQ(h.sessionId, kSessionId);
       }},
      {"reversal with the partner's identity", bytesOf(withIdentity),
       [&](const Bytes& r) {
         SessionControlRecord h;
         std::span<const uint8_t> picture;
         ASSERT_TRUE(control(r, h, picture));
         EXPECT_EQ(h.command, kCommandReverseGivenIdentity);
         EXPECT_EQ(FieldText(h.displayName), "Bo");
         EXPECT_EQ(Bytes(picture.begin(), picture.end()), withIdentity.picture);
       }},
      {"reversal with this side's identity", bytesOf(ReverseDirectionPacket{}),
       [&](const Bytes& r) {
         SessionControlRecord h;
         std::span<const uint8_t> picture;
         ASSERT_TRUE(control(r, h, picture));
         EXPECT_EQ(h.command, kCommandReverseOwnIdentity);
         EXPECT_EQ(h.sessionId, kSessionId);
         EXPECT_EQ(FieldText(h.displayName), ownName);
         EXPECT_EQ(Bytes(picture.begin(), picture.end()), ownPicture);
       }},
      {"device session", bytesOf(device),
       [&](const Bytes& r) {
         DeviceSessionRequestRecord d;
         ASSERT_TRUE(CopyRecord(r, d));
         EXPECT_EQ(d.request, 0);
         EXPECT_EQ(d.cancel, 0);
         EXPECT_EQ(d.token[15], 0x7F);
         EXPECT_EQ(FieldText(d.firstLink), "erster");
         EXPECT_EQ(FieldText(d.secondLink), "zweiter");
       }},
      {"device session cancelled", bytesOf(DeviceSessionCancelPacket{}),
       [&](const Bytes& r) {
         DeviceSessionRequestRecord d;
         ASSERT_TRUE(CopyRecord(r, d));
         EXPECT_EQ(d.cancel, 1);
       }},
      {"end", Bytes{packet_type::kEndSession}, [&](const Bytes& r) { EXPECT_EQ(r[0], kRecordClose); }},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = peer.Locked([&] { return peer.Records().size(); });
    peer.SendBytes(c.packet);
    ASSERT_TRUE(peer.WaitFor([&] { return peer.Records().size() > before; }));
    peer.Locked([&] {
      c.check(peer.Records()[before]);
      return true;
    });
  }

  // A screen choice outside the list changes nothing. The clipboard, also taken by the
  // stream thread, shows when the round that saw the choice has passed.
  const size_t announcements = peer.Locked([&] { return CountOf(peer.Messages(), packet_type::kInitStreamResponse); });
  MonitorChoiceRecord choice;
  choice.sessionId = kSessionId;
  choice.monitorIndex = 9;
  peer.SendRecord(&choice, sizeof choice);
  EXPECT_TRUE(peer.WaitFor([&] { return peer.Logged("Screen choice 9 is not in the screen list (1), ignored"); }));
  SetClipboardText(window.Handle(), L"danach");
  EXPECT_TRUE(peer.WaitFor([&] { return clipboardSent("danach"); }));
  EXPECT_EQ(peer.Locked([&] { return CountOf(peer.Messages(), packet_type::kInitStreamResponse); }), announcements);

  size_t attaches = 0;
  for (const std::string& line : peer.LogLines()) attaches += line.find("Access state switched 1") != std::string::npos;
  EXPECT_EQ(attaches, 1u) << "one stream thread";

  peer.Close();
  ExpectCleanExit(peer);
}

TEST(HostSideProcess, EndsWhenItsChannelEnds) {
  struct Case {
    const char* name;
    bool stopReading;  // the background process no longer reads: the host side's writes wait
  };
  for (const Case& c : {Case{"in the middle of a frame", false}, Case{"while its writes wait", true}}) {
    SCOPED_TRACE(c.name);
    HostSidePeer peer;
    ASSERT_TRUE(peer.Listening()) << "another background process listens in this prefix";
    ControlsWindow window;
    ASSERT_TRUE(peer.Start());
    // The process reads its mailbox once it has announced itself; the stream starts then, so
    // that the test's own writes never wait for a process still starting.
    ASSERT_TRUE(peer.WaitFor([&] { return !peer.Messages().empty(); }));
    StartStream(peer, EncodingParams());
    if (c.stopReading) {
      // Streaming, the process writes without pause: once the mailbox is no longer read, its
      // next record stays in the slot and the write after it waits.
      ASSERT_TRUE(peer.WaitFor([&] { return CountOf(peer.Messages(), packet_type::kInitStreamResponse) > 0; }));
      peer.StopReading();
      ASSERT_TRUE(peer.WaitFor([&] { return peer.RecordWaitsUnread(); }));
    } else {
      // A slice that does not end its frame: the frame is half sent.
      ASSERT_TRUE(peer.WaitFor([&] {
        for (const Bytes& m : peer.Messages()) {
          if (m[0] == packet_type::kFrameSlice && m[1] == 0) return true;
        }
        return false;
      }));
    }
    peer.Close();
    ExpectCleanExit(peer);
  }
}

}  // namespace
}  // namespace torvix

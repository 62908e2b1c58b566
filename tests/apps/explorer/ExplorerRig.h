// The file explorer's window in the test process, as the viewer runs it: a real viewer
// session whose partner is a FakeFilePartner, the explorer held by the viewer's own
// FileExplorerHolder, the window on this (the UI) thread, which waits by pumping messages.
//
// This machine's Desktop, Downloads and Documents are scratch folders (the prefix's shell
// folders point there), the partner's places other scratch folders. The user's input goes
// through SendInput: clicks on lines, buttons and dialog buttons, keys in the path box.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apps/win/FileExplorerWindow.h"
#include "apps/win/TransferQuestionDialog.h"
#include "core/win/WinText.h"
#include "session/Packets.h"
#include "session/ReceiverSession.h"
#include "tests/apps/win/DisplayTestSupport.h"
#include "tests/loopback/SessionLoopback.h"
#include "tests/support/TestSupport.h"
#include "tests/support/win/FakeFilePartner.h"
#include "tests/ui/display/InputDriver.h"
#include "tests/ui/display/ScreenPixels.h"
#include "tests/ui/win/ToolkitSetup.h"
#include "ui/win/Dpi.h"

namespace torvix::test {

using test::PumpFor;
using test::PumpUntil;

// The viewer window's part of the session: the explorer tests look at none of it.
class QuietViewerWindow final : public ReceiverSessionListener {
 public:
  void OnStreamStarted(int32_t, int32_t, int32_t, const std::vector<ScreenInfo>&, uint8_t) override {}
  void OnSessionInit(bool, const std::vector<ScreenInfo>&, uint8_t, const uint8_t*, size_t) override {}
  void OnFrame(const uint32_t*, const std::vector<ChangedRect>&) override {}
  void OnStateChanged(uint8_t) override {}
  void OnCursorImage(int32_t, int32_t, int32_t, int32_t, std::vector<uint32_t>, uint8_t) override {}
  void OnCursorPosition(int32_t, int32_t, bool) override {}
  void OnSessionEndRequested() override {}
  void OnRemoteStatistics(uint32_t, double, int32_t, double) override {}
  void OnReverseDirection(bool, const uint8_t*, size_t, const uint8_t*, size_t) override {}
};

class GermanKeyboard final : public IKeyboardIntegrator {
 public:
  void Init() override {}
  void SendKey(bool, uint32_t, bool) override {}
  void TypeText(bool, const char16_t*, size_t, uint32_t) override {}
  uint64_t GetLayout() override { return 0x04070407; }
};

// The current user's shell folder `value` ("Desktop", "Personal", the Downloads id) at `folder`.
inline void RedirectShellFolder(const wchar_t* value, const std::string& folder) {
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                              0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::wstring path = Utf8ToWideString(folder);
  ::RegSetValueExW(key, value, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                   static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(key);
}

inline std::string MakeFolder(const std::string& path) {
  ::CreateDirectoryW(Utf8ToWideString(path).c_str(), nullptr);
  return path;
}

// A file of `size` bytes of a pattern that differs by `seed`.
inline void MakeFile(const std::string& path, size_t size, uint8_t seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
  WriteFileBytes(path, bytes);
}

inline bool Exists(const std::string& path) {
  return ::GetFileAttributesW(Utf8ToWideString(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline POINT Centre(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

inline void ClickWindow(HWND window) {
  const POINT p = Centre(ScreenRectOf(window));
  ClickAt(p.x, p.y);
}

inline void RightClickAt(int x, int y) {
  MovePointer(x, y);
  for (DWORD flags : {DWORD{MOUSEEVENTF_RIGHTDOWN}, DWORD{MOUSEEVENTF_RIGHTUP}}) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flags;
    ::SendInput(1, &input, sizeof input);
  }
}

inline void WithKeyHeld(WORD key, const std::function<void()>& body) {
  Key(key, true);
  body();
  Key(key, false);
}

// Watches for a context menu from a thread of its own (the UI thread is inside the menu's own
// loop while it is open) and then clicks its first item or closes it with Escape.
class MenuWatcher {
 public:
  enum class Then { kChooseFirst, kDismiss };
  explicit MenuWatcher(Then then) : thread_([this, then] { Watch(then); }) {}
  ~MenuWatcher() {
    stop_ = true;
    thread_.join();
  }
  bool Seen() const { return seen_; }

 private:
  void Watch(Then then) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!stop_ && std::chrono::steady_clock::now() < end) {
      HWND menu = ::FindWindowW(L"#32768", nullptr);
      if (menu != nullptr && ::IsWindowVisible(menu)) {
        seen_ = true;
        ::Sleep(100);
        RECT item{};
        HMENU items = reinterpret_cast<HMENU>(::SendMessageW(menu, MN_GETHMENU, 0, 0));
        if (then == Then::kChooseFirst && items != nullptr && ::GetMenuItemRect(nullptr, items, 0, &item)) {
          const POINT p = POINT{(item.left + item.right) / 2, (item.top + item.bottom) / 2};
          ClickAt(p.x, p.y);
        } else {
          TapKey(VK_ESCAPE);
        }
        return;
      }
      ::Sleep(10);
    }
  }
  std::atomic<bool> stop_{false};
  std::atomic<bool> seen_{false};
  std::thread thread_;
};

// The window's client rectangle in the coordinates of `relativeTo`'s client area.
inline RECT RectIn(HWND window, HWND relativeTo) {
  RECT r{};
  ::GetWindowRect(window, &r);
  ::MapWindowPoints(HWND_DESKTOP, relativeTo, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

inline std::wstring Wide(const std::string& utf8) { return Utf8ToWideString(utf8); }

// What the ui thread pumps while it waits: long enough for a loaded machine.
inline constexpr int kExplorerWaitMs = 20000;

class ExplorerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::PrepareToolkit());
    local.desktop = MakeFolder(scratch_.File("Schreibtisch"));
    local.downloads = MakeFolder(scratch_.File("Downloads"));
    local.documents = MakeFolder(scratch_.File("Dokumente"));
    RedirectShellFolder(L"Desktop", local.desktop);
    RedirectShellFolder(L"Personal", local.documents);
    RedirectShellFolder(L"{374DE290-123F-4565-9164-39C4925E467B}", local.downloads);
    const std::string partnerRoot = MakeFolder(scratch_.File("Partner"));
    remote.desktop = MakeFolder(partnerRoot + "\\Desktop");
    remote.downloads = MakeFolder(partnerRoot + "\\Downloads");
    remote.documents = MakeFolder(partnerRoot + "\\Documents");
    remote.profile = MakeFolder(partnerRoot + "\\Profil");
    partner = std::make_unique<FakeFilePartner>(remote);
    ReceiverSessionPlatform platform;
    platform.clipboard = &clipboard_;
    platform.keyboard = &keyboard_;
    session = std::make_unique<ReceiverSession>(*partner, viewerWindow_, platform);
    partner->Attach(*session);
    holder = std::make_unique<FileExplorerHolder>(*session);
  }

  void TearDown() override {
    if (holder == nullptr) return;
    if (holder->Explorer() != nullptr) {
      EXPECT_EQ(holder->Explorer()->LocalPanel().ForeignThreadChanges(), 0) << "the local panel changed off its thread";
      EXPECT_EQ(holder->Explorer()->RemotePanel().ForeignThreadChanges(), 0) << "the remote panel changed off its thread";
    }
    holder.reset();
    partner->Stop();
    session->Stop();
    session.reset();
    partner.reset();
    PumpFor(50);
  }

  // Opens the explorer as the viewer's button does and waits until both panels show the Desktop.
  FileExplorerWindow& Open() {
    holder->Open();
    FileExplorerWindow* explorer = holder->Explorer();
    EXPECT_NE(explorer, nullptr);
    EXPECT_TRUE(PumpUntil([&] { return explorer->RemotePanel().CurrentPath() == remote.desktop; }, kExplorerWaitMs))
        << "the partner's Desktop never arrived";
    PumpFor(100);
    return *explorer;
  }
  FileExplorerWindow& Explorer() { return *holder->Explorer(); }
  FileExplorerPanel& Panel(int side) {
    return side == kLocalSide ? Explorer().LocalPanel() : Explorer().RemotePanel();
  }
  const std::string& DesktopOf(int side) const { return side == kLocalSide ? local.desktop : remote.desktop; }

  // The line of `name` in the panel, -1 when it shows none.
  static int LineOf(FileExplorerPanel& panel, const std::string& name) {
    for (size_t i = 0; i < panel.EntryCount(); ++i) {
      if (panel.Entry(i).name == name) return static_cast<int>(i);
    }
    return -1;
  }
  static std::vector<std::string> Names(FileExplorerPanel& panel) {
    std::vector<std::string> names;
    for (size_t i = 0; i < panel.EntryCount(); ++i) names.push_back(panel.Entry(i).name);
    return names;
  }
  // The screen point in the middle of a line's name.
  static POINT LinePoint(FileExplorerPanel& panel, int line) {
    RECT r{};
    ListView_EnsureVisible(panel.ListView(), line, FALSE);
    ListView_GetItemRect(panel.ListView(), line, &r, LVIR_LABEL);
    POINT p{r.left + 20, (r.top + r.bottom) / 2};
    ::ClientToScreen(panel.ListView(), &p);
    return p;
  }
  void ClickLine(FileExplorerPanel& panel, const std::string& name) {
    const int line = LineOf(panel, name);
    ASSERT_GE(line, 0) << name;
    const POINT p = LinePoint(panel, line);
    ClickAt(p.x, p.y);
    PumpFor(50);
  }
  // Selects these lines and only these, clicking the first and ctrl-clicking the others.
  void SelectLines(FileExplorerPanel& panel, const std::vector<std::string>& names) {
    ClickLine(panel, names.front());
    WithKeyHeld(VK_CONTROL, [&] {
      for (size_t i = 1; i < names.size(); ++i) ClickLine(panel, names[i]);
    });
    PumpFor(50);
  }
  void DoubleClickLine(FileExplorerPanel& panel, const std::string& name) {
    const int line = LineOf(panel, name);
    ASSERT_GE(line, 0) << name;
    const POINT p = LinePoint(panel, line);
    MovePointer(p.x, p.y);
    LeftDown();
    LeftUp();
    LeftDown();
    LeftUp();
  }
  void ClickControl(FileExplorerPanel& panel, int id) {
    HWND control = panel.Control(id);
    ASSERT_NE(control, nullptr) << id;
    ClickWindow(control);
  }
  // Waits until the panel shows `path` with its lines (the panel enabled again).
  bool WaitForFolder(FileExplorerPanel& panel, const std::string& path) {
    return PumpUntil([&] { return panel.CurrentPath() == path && ::IsWindowEnabled(panel.hwnd); }, kExplorerWaitMs);
  }
  // Types into the path box as a user does: everything selected, the text typed, then Enter.
  void EnterPath(FileExplorerPanel& panel, const std::string& path) {
    ClickWindow(panel.PathBox());
    PumpFor(50);
    WithKeyHeld(VK_CONTROL, [] { TapKey('A'); });
    TapKey(VK_END);
    WithKeyHeld(VK_SHIFT, [] { TapKey(VK_HOME); });
    TypeText(Wide(path));
    TapKey(VK_RETURN);
    PumpFor(100);
  }

  // The dialog shown now, once one is.
  IDialog* WaitForDialog() {
    PumpUntil([&] { return Explorer().ShownDialog() != nullptr && ::IsWindowVisible(Explorer().ShownDialog()->hwnd); },
              kExplorerWaitMs);
    PumpFor(100);
    return Explorer().ShownDialog();
  }
  static std::wstring DialogText(IDialog* dialog) {
    HWND text = ::FindWindowExW(dialog->hwnd, nullptr, L"Static", nullptr);
    wchar_t buffer[2048] = {};
    ::GetWindowTextW(text, buffer, 2048);
    return buffer;
  }
  // Clicks a button of the dialog shown and waits until that dialog's window has gone (the
  // next dialog may take the freed object's place).
  void ClickDialogButton(int id) {
    IDialog* dialog = Explorer().ShownDialog();
    ASSERT_NE(dialog, nullptr);
    const HWND window = dialog->hwnd;
    const std::wstring text = DialogText(dialog);
    HWND button = ::GetDlgItem(window, id);
    ASSERT_NE(button, nullptr) << id;
    ClickWindow(button);
    ASSERT_TRUE(PumpUntil([&] { return !::IsWindow(window); }, kExplorerWaitMs))
        << "button " << id << " of \"" << WideToUtf8String(text) << "\"";
    PumpFor(50);
  }

  // Rows by what they show (their windows still open).
  std::vector<FileTransferPanel*> OpenRows() {
    std::vector<FileTransferPanel*> rows;
    for (FileTransferPanel* row : Explorer().Rows()) {
      if (row->hwnd != nullptr) rows.push_back(row);
    }
    return rows;
  }
  bool WaitForRowStatus(FileTransferPanel* row, const std::wstring& status, int limitMs = kExplorerWaitMs) {
    return PumpUntil([&] { return row->StatusShown() == status; }, limitMs);
  }
  static int BarPosition(FileTransferPanel* row) {
    return static_cast<int>(::SendMessageW(row->ProgressBar(), PBM_GETPOS, 0, 0));
  }

  // A screenshot of the explorer window, kept in the run's screenshot folder.
  void Keep(const std::string& name) {
    ::RedrawWindow(Explorer().hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    PumpFor(150);
    const RECT r = ScreenRectOf(Explorer().hwnd);
    ScreenShot::Take(PixelRect{r.left, r.top, r.right, r.bottom}).Keep(name, GetWindowDpi(nullptr));
  }

  ScratchDir scratch_;
  struct LocalPlaces {
    std::string desktop;
    std::string downloads;
    std::string documents;
  } local;
  FakeFilePartner::Places remote;
  loopback::MemoryClipboard clipboard_;
  GermanKeyboard keyboard_;
  QuietViewerWindow viewerWindow_;
  std::unique_ptr<FakeFilePartner> partner;
  std::unique_ptr<ReceiverSession> session;
  std::unique_ptr<FileExplorerHolder> holder;
};

}  // namespace torvix::test

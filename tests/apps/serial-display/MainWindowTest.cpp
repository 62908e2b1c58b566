// The main window (Torvix.exe --app) against the stand-in background process: what each
// backend state and session status shows, the requests that typing and clicking send, the
// recent-sessions window, and the window's end. Every state leaves a screenshot.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "core/ConfigText.h"
#include "core/Text.h"
#include "core/win/AppFolders.h"
#include "core/win/ProcessUtils.h"
#include "core/win/WinText.h"
#include "net/Sha256Hex.h"
#include "tests/apps/serial-display/MainWindowDriver.h"
#include "tests/ui/display/InputDriver.h"

namespace torvix {
namespace {

using test::MainWindowDriver;

constexpr int kConnectId = test::kConnectButtonId;
constexpr int kOwnAddressId = test::kOwnAddressFieldId;
constexpr int kAliasId = test::kAliasFieldId;
constexpr int kAddressId = test::kAddressFieldId;
constexpr int kPasswordId = test::kPasswordFieldId;
// The largest 64-bit unsigned value, 2^64 - 1. The requests that open a session are expected to
// carry it as their id; a cancel carries the id that a status record gave.
constexpr const char* kNewSession = "18446744073709551615";

std::wstring W(const std::string& utf8) { return Utf8ToWideString(utf8); }

// Names a window by class, control id and text, so that a failed focus check says which control
// had the focus instead.
std::string ClassOf(HWND window) {
  // Zeroed first, so that a failed GetClassNameW, for instance on a null window, leaves an empty
  // class name.
  wchar_t name[64] = {};
  ::GetClassNameW(window, name, 64);
  return WideToUtf8String(name) + " id " + std::to_string(::GetDlgCtrlID(window)) + " \"" +
         WideToUtf8String(MainWindowDriver::Text(window)) + "\"";
}

// The window is up, registered with "123 456 789" and ready for input.
class MainWindow : public ::testing::Test {
 protected:
  // The order matters: the process must be connected before a cue can reach it, and the connect
  // button takes clicks only once the status reads "Bereit". A failed ASSERT here skips the test
  // body, but TearDown still runs.
  void SetUp() override {
    ASSERT_TRUE(app_.Started()) << app_.Output();
    // The fields are state, result, own address and alias, with "~" for an empty one. State 2 with
    // result 0 is the registered state.
    ASSERT_TRUE(app_.Cue("backend 2 0 123456789 ~")) << app_.Output();
    app_.Settle();
    ASSERT_TRUE(StatusBecomes(L"Bereit")) << WideToUtf8String(app_.Status());
  }
  // Runs while app_ still exists, so a crash during any test of this fixture fails that test even
  // if its own checks passed.
  void TearDown() override { EXPECT_TRUE(app_.CrashLines().empty()); }

  HWND Field(int id) const { return app_.Control(id); }
  bool StatusBecomes(const std::wstring& text) { return app_.StatusBecomes(text); }
  void SetField(int id, const std::wstring& text) { app_.SetText(id, text); }
  void ClickOn(HWND window) { app_.Click(window); }
  void TypeInto(int id, const std::wstring& text) { app_.TypeInto(id, text); }
  // After a request the window waits for a status; a closed session with reason 0 makes it ready.
  void BackToReady() {
    // The fields are session id, state, reason and a last one that ends the window when it is 1.
    // An ASSERT that fails in this helper leaves only the helper; the calling test goes on.
    ASSERT_TRUE(app_.Cue("status 77 6 0 0")) << app_.Output();
    app_.Settle();
    ASSERT_TRUE(StatusBecomes(L"Bereit")) << WideToUtf8String(app_.Status());
  }
  std::string Expect(const std::string& prefix, size_t count) {
    return app_.WaitLine(prefix, count);
  }

  // GoogleTest builds a new fixture object for each test, so no window state carries over from one
  // test to the next.
  MainWindowDriver app_;
};

// One window goes through the rows in order, and some rows depend on the one before: states 3 and
// 99 must leave everything as "ready-alias" set it, so they expect 987654321 although their cues
// say 111. Moving or removing a row can change what its successor has to show.
TEST_F(MainWindow, BackendStatesShowTheirTexts) {
  const struct {
    const char* name;
    // A std::string and not a literal, because one row builds its cue at run time from INT32_MIN.
    std::string cue;
    const wchar_t* status;
    const wchar_t* own;
    const wchar_t* alias;  // nullptr: hidden
    // Client height in 1/96 inch, independent of the display's DPI. Showing the alias makes the
    // window 38 units taller, 449 to 487, and hiding it takes them back.
    int height;
  } rows[] = {
      {"connecting", "backend 0 0 ~ ~", L"Verbinde ...", L"-", nullptr, 449},
      {"proxy-error", "backend 0 -5 ~ ~", L"Verbindungsfehler: Proxy-Fehler", L"-", nullptr, 449},
      {"result-7", "backend 0 7 ~ ~", L"Verbindungsfehler: Unbekannt", L"-", nullptr, 449},
      {"result-minus-10", "backend 0 -10 ~ ~", L"Verbindungsfehler: Unbekannt", L"-", nullptr, 449},
      {"result-int-min", "backend 0 " + std::to_string(INT32_MIN) + " ~ ~", L"Verbindungsfehler: Unbekannt", L"-",
       nullptr, 449},
      {"registering", "backend 1 0 ~ ~", L"Melde an ...", L"-", nullptr, 449},
      {"ready", "backend 2 0 987654321 ~", L"Bereit", L"987654321", nullptr, 449},
      {"ready-alias", "backend 2 0 987654321 @werkstatt", L"Bereit", L"987654321", L"@werkstatt", 487},
      {"state-3-keeps", "backend 3 0 111 ~", L"Bereit", L"987654321", L"@werkstatt", 487},
      {"state-99-keeps", "backend 99 0 111 ~", L"Bereit", L"987654321", L"@werkstatt", 487},
      {"ready-no-address", "backend 2 0 ~ ~", L"Bereit", L"-", nullptr, 449},
      {"updating", "backend 5 0 ~ ~", L"Aktualisiere ...", L"-", nullptr, 449},
      {"update-failed", "backend 6 0 ~ ~", L"Update-Fehler. Warte 1 Minute ...", L"-", nullptr, 449},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(app_.Cue(row.cue)) << app_.Output();
    app_.Settle();
    EXPECT_TRUE(StatusBecomes(row.status)) << WideToUtf8String(app_.Status());
    EXPECT_EQ(MainWindowDriver::Text(Field(kOwnAddressId)), row.own);
    // IsWindowVisible also asks the parents, so a row with an alias passes only while the main
    // window itself is shown.
    EXPECT_EQ(::IsWindowVisible(Field(kAliasId)) != FALSE, row.alias != nullptr);
    // The alias is compared only when one is expected; building a string from the null pointer of
    // the other rows would be undefined.
    if (row.alias != nullptr) {
      EXPECT_EQ(MainWindowDriver::Text(Field(kAliasId)), row.alias);
    }
    EXPECT_EQ(app_.ClientHeightUnits(), row.height);
    // Taken from the expected text, so the rows that keep an earlier "Bereit" also expect enabled
    // controls, whatever state number their cue carries.
    const bool ready = std::wstring(row.status) == L"Bereit";
    EXPECT_EQ(::IsWindowEnabled(Field(kConnectId)) != FALSE, ready);
    EXPECT_EQ(::IsWindowEnabled(Field(kAddressId)) != FALSE, ready);
    app_.Shoot(std::string("backend-") + row.name);
  }
}

// The steps build on each other: progress texts, then an established session that hides the
// window, then the ways a session ends, and last the record that ends the process, after which no
// cue could be answered.
TEST_F(MainWindow, SessionStatesShowTheirTexts) {
  const struct {
    const char* name;
    const char* cue;
    const wchar_t* status;
    const wchar_t* button;
  } rows[] = {
      {"waiting", "status 5 0 0 0", L"Warten auf Partner ...", L"Abbrechen"},
      {"asking", "status 5 1 0 0", L"Frage an ...", L"Abbrechen"},
      {"state-2-keeps", "status 5 2 0 0", L"Frage an ...", L"Abbrechen"},
      {"connecting", "status 5 3 0 0", L"Sitzungsaufbau ...", L"Abbrechen"},
      {"state-7-keeps", "status 5 7 0 0", L"Sitzungsaufbau ...", L"Abbrechen"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(app_.Cue(row.cue)) << app_.Output();
    app_.Settle();
    EXPECT_TRUE(StatusBecomes(row.status)) << WideToUtf8String(app_.Status());
    EXPECT_EQ(MainWindowDriver::Text(Field(kConnectId)), row.button);
    // During the set-up of a session the button stays usable as "Abbrechen", while the address can
    // no longer be edited.
    EXPECT_TRUE(::IsWindowEnabled(Field(kConnectId)));
    EXPECT_FALSE(::IsWindowEnabled(Field(kAddressId)));
    app_.Shoot(std::string("session-") + row.name);
  }

  // State 4 is the established session. The window hides but lives on, so its status can still be
  // read and must already be back at "Bereit".
  ASSERT_TRUE(app_.Cue("status 5 4 0 0")) << app_.Output();
  app_.Settle();
  EXPECT_TRUE(app_.Eventually([&] { return ::IsWindowVisible(app_.Main()) == FALSE; }));
  EXPECT_TRUE(StatusBecomes(L"Bereit")) << WideToUtf8String(app_.Status());
  app_.Shoot("session-established-hidden");

  // Reasons 2, 5 and 15 have no text of their own and read "Unbekannt". The largest 32-bit value
  // checks that a reason far beyond the known ones does the same.
  const struct {
    uint32_t reason;
    const wchar_t* status;
  } ends[] = {
      {0, L"Bereit"},
      {1, L"Sitzungsfehler: Netzwerkfehler"},
      {2, L"Sitzungsfehler: Unbekannt"},
      {3, L"Sitzungsfehler: Zu viele aktive Sitzungen"},
      {4, L"Sitzungsfehler: Partner hat abgelehnt"},
      {5, L"Sitzungsfehler: Unbekannt"},
      {6, L"Sitzungsfehler: Abgebrochen"},
      {7, L"Sitzungsfehler: Sitzungserverfehler"},
      {8, L"Sitzungsfehler: Zurückgezogen"},
      {9, L"Sitzungsfehler: Nicht aktuell"},
      {10, L"Sitzungsfehler: Ungültige Anfrage"},
      {11, L"Sitzungsfehler: Aktualisierung"},
      {12, L"Sitzungsfehler: Fehlende Berechtigung"},
      {13, L"Sitzungsfehler: Unbekannte Adresse"},
      {14, L"Sitzungsfehler: Gerät nicht mit Torvix-Server verbunden"},
      {15, L"Sitzungsfehler: Unbekannt"},
      {0xFFFFFFFFu, L"Sitzungsfehler: Unbekannt"},
  };
  for (const auto& end : ends) {
    SCOPED_TRACE(end.reason);
    // Hidden first, as by an established session, so that the end shows it again. A session
    // lasts longer than the display takes to tell Wine of the hidden window's lost focus: told
    // only after the window is shown again, that news would take the focus it has just got.
    ASSERT_TRUE(app_.Cue("status 5 4 0 0")) << app_.Output();
    app_.Settle();
    // The pause below must start from the hidden window, so the hiding is awaited first.
    EXPECT_TRUE(app_.Eventually([&] { return ::IsWindowVisible(app_.Main()) == FALSE; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(app_.Cue("status 5 6 " + std::to_string(end.reason) + " 0")) << app_.Output();
    app_.Settle();
    EXPECT_TRUE(app_.Eventually([&] { return ::IsWindowVisible(app_.Main()) != FALSE; }));
    EXPECT_TRUE(StatusBecomes(end.status)) << WideToUtf8String(app_.Status());
    EXPECT_EQ(MainWindowDriver::Text(Field(kConnectId)), L"Verbinden");
    // Polled, because the focus arrives some time after the window becomes visible.
    EXPECT_TRUE(app_.Eventually([&] { return app_.Focus() == Field(kAddressId); })) << ClassOf(app_.Focus());
    if (end.reason <= 15) {
      app_.Shoot("session-ended-" + std::to_string(end.reason));
    }
  }

  // Same state and reason as an ordinary end, but the last field is 1: the window now closes its
  // process with exit code 0 instead of showing itself again.
  ASSERT_TRUE(app_.Cue("status 5 6 0 1")) << app_.Output();
  EXPECT_EQ(app_.WaitExit(5000), 0);
  EXPECT_TRUE(app_.CrashLines().empty());
}

TEST_F(MainWindow, TypedAddressAndClickSendOneRequest) {
  // The request carries the interactive user's name, so the expected value is asked of the system
  // the test runs on.
  const std::string user = GetInteractiveUserName();
  ClickOn(Field(kAddressId));
  TypeInto(kAddressId, L"555444333");
  app_.Settle();
  EXPECT_EQ(MainWindowDriver::Text(Field(kAddressId)), L"555444333");
  app_.Shoot("typed-address");
  ClickOn(Field(kConnectId));
  const std::string line = Expect("control ", 1);
  // With no password the request is command 4 and its hash is empty, which is why "hash=" is
  // followed directly by a space.
  EXPECT_NE(line.find(std::string("command=4 id=") + kNewSession + " address=555444333 hash= name=" + user), std::string::npos)
      << line;
  // Until a status arrives nothing can be clicked.
  EXPECT_FALSE(::IsWindowEnabled(Field(kConnectId)));
  app_.Shoot("request-sent");
  ClickOn(Field(kConnectId));
  BackToReady();
  // Checked only after the window is ready again, so the click on the disabled button has had time
  // to show any effect: still one request.
  EXPECT_EQ(app_.Lines("control ").size(), 1u);

  // Enter in the address field and in the password field.
  ClickOn(Field(kAddressId));
  // The address typed above is still in the field; with an empty one Enter would send nothing and
  // the second line would not come.
  test::TapKey(VK_RETURN);
  EXPECT_FALSE(Expect("control ", 2).empty());
  BackToReady();
  ClickOn(Field(kPasswordId));
  test::TapKey(VK_RETURN);
  EXPECT_FALSE(Expect("control ", 3).empty());
  BackToReady();

  // An empty address sends nothing.
  SetField(kAddressId, L"");
  ClickOn(Field(kConnectId));
  ClickOn(Field(kAddressId));
  test::TapKey(VK_RETURN);
  app_.Settle();
  // Three requests were sent before the field was emptied. Neither the click nor Enter may have
  // added a fourth.
  EXPECT_EQ(app_.Lines("control ").size(), 3u);

  // Tab: address, password, the connect button.
  ClickOn(Field(kAddressId));
  test::TapKey(VK_TAB);
  EXPECT_TRUE(app_.Eventually([&] { return app_.Focus() == Field(kPasswordId); })) << ClassOf(app_.Focus());
  test::TapKey(VK_TAB);
  EXPECT_TRUE(app_.Eventually([&] { return app_.Focus() == Field(kConnectId); })) << ClassOf(app_.Focus());
}

// Types each password, then compares the hash in the request with one computed here from the UTF-8
// form of the text the field should hold.
TEST_F(MainWindow, PasswordsAreHashedFromTheirUtf8Bytes) {
  const std::wstring surrogatePair = L"Schl\xD83D\xDD11ssel";
  const struct {
    const char* name;
    std::wstring typed;
    // What is left after the field's limit of 256 UTF-16 units. Of 300 typed "x" 256 stay, while
    // 256 sharp s fit completely although they make 512 bytes in UTF-8.
    std::wstring kept;
  } rows[] = {
      {"ascii", L"geheim42", L"geheim42"},
      {"umlauts-euro", L"P\u00E4ssw\u00F6rd\u20AC", L"P\u00E4ssw\u00F6rd\u20AC"},
      {"surrogate-pair", surrogatePair, surrogatePair},
      {"256-sharp-s", std::wstring(256, L'\u00DF'), std::wstring(256, L'\u00DF')},
      {"300-typed", std::wstring(300, L'x'), std::wstring(256, L'x')},
  };
  // Expect counts over the whole test, so row n waits for the nth request.
  size_t requests = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SetField(kAddressId, L"222333444");
    // Typing adds to what a field holds, so a password left by the row before would become part of
    // this one.
    SetField(kPasswordId, L"");
    ClickOn(Field(kPasswordId));
    TypeInto(kPasswordId, row.typed);
    app_.Settle();
    EXPECT_EQ(MainWindowDriver::Text(Field(kPasswordId)).size(), row.kept.size());
    app_.Shoot(std::string("password-") + row.name);
    ClickOn(Field(kConnectId));
    const std::string line = Expect("control ", ++requests);
    // Hashed from the kept text, not the typed one: for the 300 typed characters the request must
    // hash the first 256.
    const std::string hash = Sha256Hex(WideToUtf8String(row.kept));
    // The space after the hash closes the field, so a longer value that merely starts with the
    // expected hash does not match.
    EXPECT_NE(line.find("command=5 id=" + std::string(kNewSession) + " address=222333444 hash=" + hash + " "),
              std::string::npos)
        << line;
    BackToReady();
  }
}

TEST_F(MainWindow, CancelEndsTheSessionAtOnce) {
  SetField(kAddressId, L"123123123");
  ClickOn(Field(kConnectId));
  ASSERT_FALSE(Expect("control ", 1).empty());
  // Gives the pending session its id. The cancel must name 4242, not the placeholder id that the
  // first request carried.
  ASSERT_TRUE(app_.Cue("status 4242 0 0 0")) << app_.Output();
  app_.Settle();
  EXPECT_EQ(MainWindowDriver::Text(Field(kConnectId)), L"Abbrechen");
  ClickOn(Field(kConnectId));
  const std::string line = Expect("control ", 2);
  EXPECT_NE(line.find("command=0 id=4242 "), std::string::npos) << line;
  // Read without a further status cue: the window returns to its idle state by itself as soon as
  // the cancel is sent, and does not wait for the background process to confirm.
  EXPECT_EQ(MainWindowDriver::Text(Field(kConnectId)), L"Verbinden");
  EXPECT_TRUE(::IsWindowEnabled(Field(kConnectId)));
  app_.Shoot("cancelled");
}

// ---- the recent-sessions window ----

std::string HashOf(int n) { return Sha256Hex("passwort-" + std::to_string(n)); }

// One line of a recent-sessions file. The stored part is empty, a password hash or a sealed value
// with the "dpapi:" prefix.
struct Entry {
  std::string address;
  std::string stored;  // the field after ";" as it stands in the file
};

// Writes one "address;stored" line per entry; an entry without a password keeps its separator, as
// in "444555666;". No entries give a file without rows.
std::string FileOf(const std::vector<Entry>& entries) {
  ConfigLineWriter out;
  for (const Entry& e : entries) {
    out.Write(Utf8ToUtf16(e.address + ";" + e.stored));
    out.EndLine();
  }
  return out.Bytes();
}

class RecentSessions : public MainWindow {
 protected:
  // Writes the entries to a new file and cues its path. Settle covers the messages the window has
  // received, but the rows may appear later, so callers wait for what they expect to see.
  void Show(const std::vector<Entry>& entries) {
    const std::string file = app_.Folder().File("last_connections-" + std::to_string(++files_) + ".conf");
    test::WriteFileBytes(file, FileOf(entries));
    ASSERT_TRUE(app_.Cue("lastconn " + file)) << app_.Output();
    app_.Settle();
  }
  void TearDown() override {
    // The user's file is the prefix's: leave it empty for whoever comes next.
    std::string path;
    if (GetAppDataFilePath(path, false, "last_connections.conf")) ::DeleteFileA(path.c_str());
    // An override replaces the base method, so without this call the crash check would be lost for
    // these tests.
    MainWindow::TearDown();
  }
  int files_ = 0;
};

TEST_F(RecentSessions, RowsFollowTheFile) {
  // A value of this form is expected to show as a plain address, without "(mit Passwort)", unlike
  // a stored hash.
  const std::string sealed = "dpapi:" + std::string("AAECAwQFBgcICQoLDA0ODw==");
  std::vector<Entry> twenty;
  std::vector<std::wstring> twentyLabels;
  for (int i = 0; i < 20; ++i) {
    // Every third entry has a hash: 0, 3, 6 and so on to 18, seven of the twenty, so labels with
    // and without the mark alternate down the list.
    const bool withHash = i % 3 == 0;
    twenty.push_back({std::to_string(100000000 + i), withHash ? HashOf(i) : ""});
    twentyLabels.push_back(W(std::to_string(100000000 + i)) + (withHash ? L" (mit Passwort)" : L""));
  }
  const struct {
    const char* name;
    std::vector<Entry> entries;
    std::vector<std::wstring> labels;
  } rows[] = {
      {"one", {{"111222333", HashOf(1)}}, {L"111222333 (mit Passwort)"}},
      {"three-one-sealed",
       {{"444555666", ""}, {"777888999", HashOf(2)}, {"121212121", sealed}},
       {L"444555666", L"777888999 (mit Passwort)", L"121212121"}},
      {"twenty", twenty, twentyLabels},
      {"none", {}, {}},
  };
  // The same window goes from one row to three, to twenty and then to none, so it has to grow its
  // list and also clear it; with no rows it must hide.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Show(row.entries);
    HWND recent = app_.Recent();
    ASSERT_NE(recent, nullptr);
    EXPECT_TRUE(app_.Eventually([&] { return (::IsWindowVisible(recent) != FALSE) == !row.labels.empty(); }));
    if (!row.labels.empty()) {
      // Docked at the main window's right edge, as high as its client area (once both have
      // moved: the pair is kept on the work area).
      RECT main{}, client{}, r{};
      // Measures afresh on every poll and writes into the outer rectangles, so a failure message
      // prints the last positions seen. A client rectangle starts at 0, which makes client.bottom
      // its height.
      const auto docked = [&] {
        ::GetWindowRect(app_.Main(), &main);
        ::GetClientRect(app_.Main(), &client);
        ::GetWindowRect(recent, &r);
        return r.left == main.right && r.bottom - r.top == client.bottom;
      };
      EXPECT_TRUE(app_.Eventually(docked)) << r.left << " " << main.right << " " << r.bottom - r.top << " "
                                           << client.bottom;
      EXPECT_TRUE(app_.Eventually([&] { return app_.RecentLabels() == row.labels; })) << row.labels.size();
    }
    app_.Shoot(std::string("recent-") + row.name);
  }
}

TEST_F(RecentSessions, DoubleClickConnectsWithTheStoredHash) {
  Show({{"333222111", HashOf(7)}, {"999888777", ""}});
  HWND recent = app_.Recent();
  // The window shows the rows once its thread has read the file.
  ASSERT_TRUE(app_.Eventually([&] { return ::IsWindowVisible(recent) != FALSE && app_.RecentRows().size() == 2; },
                              std::chrono::seconds(10)));
  const std::vector<HWND> rows = app_.RecentRows();
  app_.Settle();
  const POINT first = MainWindowDriver::Centre(rows[0]);
  test::MovePointer(first.x, first.y);
  app_.Settle();
  app_.Shoot("recent-hover");
  // Two clicks on one point with no wait between them, so that they fall within the double-click
  // time.
  test::ClickAt(first.x, first.y);
  test::ClickAt(first.x, first.y);
  const std::string line = Expect("control ", 1);
  // The stored hash goes out as it stands in the file. Hashing it once more, as a typed password
  // is hashed, would give a different value and fail here.
  EXPECT_NE(line.find("command=5 id=" + std::string(kNewSession) + " address=333222111 hash=" + HashOf(7) + " "),
            std::string::npos)
      << line;
  BackToReady();

  // Two clicks further apart than the double-click time are two single clicks.
  const POINT second = MainWindowDriver::Centre(rows[1]);
  // The pause after this click is one and a half times the double-click time: with a setting of
  // 500 ms the clicks are 750 ms apart.
  test::ClickAt(second.x, second.y);
  ::Sleep(::GetDoubleClickTime() * 3 / 2);
  test::ClickAt(second.x, second.y);
  // Another full double-click time passes before the count, so a request sent late would still be
  // seen. The one line is that of the first row.
  app_.Settle();
  ::Sleep(::GetDoubleClickTime());
  app_.Settle();
  EXPECT_EQ(app_.Lines("control ").size(), 1u);
}

TEST_F(RecentSessions, BurstOfChangesWhileHovering) {
  std::vector<Entry> entries;
  // Entries with an even index have a hash, the others none.
  for (int i = 0; i < 8; ++i) entries.push_back({std::to_string(200000000 + i), i % 2 == 0 ? HashOf(i) : ""});
  Show(entries);
  ASSERT_TRUE(app_.Eventually([&] { return app_.RecentRows().size() == entries.size(); }))
      << app_.RecentRows().size();
  const std::string file = app_.Folder().File("burst.conf");
  test::WriteFileBytes(file, FileOf(entries));
  const RECT area = MainWindowDriver::ScreenRect(app_.Recent());
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(app_.Cue("lastconn " + file)) << app_.Output();
    // The steps of 7 and 13 spread the pointer over many rows while they are being replaced, at 40
    // to 239 pixels from the left and 40 to 289 from the top. For i = 30 the offsets are 40 + 210
    // % 200 = 50 and 40 + 390 % 250 = 180.
    test::MovePointerOnly(area.left + 40 + (i * 7) % 200, area.top + 40 + (i * 13) % 250);
  }
  app_.Settle();
  // Result 0 means that the window took the record; none of the burst may be refused while it
  // rebuilds its rows.
  for (const std::string& sent : app_.Lines("sent kind=12")) EXPECT_EQ(sent, "sent kind=12 result=0");
  std::vector<std::wstring> labels;
  for (const Entry& e : entries) labels.push_back(W(e.address) + (e.stored.empty() ? L"" : L" (mit Passwort)"));
  EXPECT_TRUE(app_.Eventually([&] { return app_.RecentLabels() == labels; }));
  app_.Shoot("recent-after-burst");
}

// ---- the thread faults ----

TEST(MainWindowThreads, RecordsAreAcknowledgedWhileARequestWaits) {
  MainWindowDriver app({"--hold"});
  ASSERT_TRUE(app.Started()) << app.Output();
  ASSERT_TRUE(app.Cue("backend 2 0 123456789 ~")) << app.Output();
  app.Settle();
  // Sends the text with a limit of 5 s, so a window thread that hangs cannot block the test for
  // good.
  auto setAddress = [&](const wchar_t* text) {
    DWORD_PTR ignored = 0;
    ::SendMessageTimeoutW(app.Control(kAddressId), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text), SMTO_NORMAL, 5000,
                          &ignored);
  };
  setAddress(L"101010101");
  const POINT button = MainWindowDriver::Centre(app.Control(kConnectId));
  test::ClickAt(button.x, button.y);
  ASSERT_FALSE(app.WaitLine("holding ").empty());
  // Ends the session for the display only, which makes the button clickable again while the first
  // request is still held.
  ASSERT_TRUE(app.Cue("status 9 6 0 0")) << app.Output();
  app.Settle();
  // The second request waits for the slot that the first one still holds.
  test::ClickAt(button.x, button.y);
  ::Sleep(200);
  // These three records arrive while one request is held and another waits behind it. Each must
  // still be acknowledged, which a window thread blocked on its request could not do.
  ASSERT_TRUE(app.Cue("profile")) << app.Output();
  ASSERT_TRUE(app.Cue("status 9 4 0 0")) << app.Output();
  ASSERT_TRUE(app.Cue("status 9 6 13 0")) << app.Output();
  const std::vector<std::string> sent = app.Lines("sent ");
  // Five cues above send a record: backend, status, profile and two more status. The check also
  // keeps size() - 3 below from wrapping around.
  ASSERT_GE(sent.size(), 5u);
  for (size_t i = sent.size() - 3; i < sent.size(); ++i) EXPECT_NE(sent[i].find("result=0"), std::string::npos) << sent[i];
  // Frees the first request and with it the slot, so the second one can follow: two "control "
  // lines in total.
  ASSERT_TRUE(app.Cue("release")) << app.Output();
  ASSERT_FALSE(app.WaitLine("control ", 2).empty());
  EXPECT_TRUE(app.Eventually([&] { return ::IsWindowVisible(app.Main()) != FALSE; }));
  // The text of reason 13, from the last status cued before the release; the two released requests
  // must not overwrite it.
  EXPECT_TRUE(app.Eventually([&] { return app.Status() == L"Sitzungsfehler: Unbekannte Adresse"; }));
  app.Shoot("after-held-request");
  EXPECT_TRUE(app.CrashLines().empty());
}

// Repeated twenty times with a new process each round, because the moment at which the loss meets
// the window's work differs from run to run.
TEST(MainWindowThreads, LostBackgroundProcessClosesTheWindow) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    MainWindowDriver app;
    ASSERT_TRUE(app.Started()) << app.Output();
    const std::string file = app.Folder().File("entries.conf");
    test::WriteFileBytes(file, FileOf({{"303030303", HashOf(3)}, {"404040404", ""}}));
    ASSERT_TRUE(app.Cue("backend 2 0 123456789 ~")) << app.Output();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(app.Cue("lastconn " + file)) << app.Output();
    // No Settle before this: the window may still be busy with the five file changes when its
    // channel breaks. It must then end by itself with code 0.
    app.KillService();
    EXPECT_EQ(app.WaitExit(10000), 0);
    EXPECT_TRUE(app.CrashLines().empty());
  }
  // These tests have no fixture to clean up after them, so the user's list is removed here, once
  // after the last round.
  std::string path;
  if (GetAppDataFilePath(path, false, "last_connections.conf")) ::DeleteFileA(path.c_str());
}

}  // namespace
}  // namespace torvix

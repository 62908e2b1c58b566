/*
 * Builds the three settings pages and turns clicks into listener calls. Each page creates its
 * controls once in Create, is then filled by its setter (SetValues, SetPasswordState,
 * OnAliasResult, OnBackendState), and answers WM_COMMAND in WindowProc. The setters also decide
 * which controls are enabled, and the flags they store choose what the shared action button does
 * next. Apart from "Speichern", which goes off on saving, a click does not change the page's own
 * state: that waits for the next setter call.
 */
#include "apps/win/SettingsPages.h"

#include <iterator>
#include <string>

#include "apps/win/EditText.h"
#include "apps/win/TabbedPages.h"
#include "core/ProcessFlags.h"
#include "core/win/Brushes.h"
#include "core/win/WinText.h"
#include "ui/win/OwnButton.h"

namespace torvix {
namespace {

constexpr size_t kProxyTextLimit = 256;  // user name and password
constexpr size_t kProxyPortLimit = 127;  // the record's field, also for pasted text
constexpr size_t kUnattendedLimit = 256;
constexpr size_t kAliasLimit = 254;       // the name after "@"
constexpr wchar_t kPasswordPlaceholder[] = L"...................";  // 19 dots
constexpr COLORREF kErrorRed = RGB(0xFF, 0, 0);

constexpr wchar_t kProxyNote[] =
    L"Bitte Benutzername und Passwort frei lassen wenn keine Authentifizierung notwendig ist.\n"
    L"Wenn ein SOCKS-Proxy verwendet werden soll, geben Sie bitte vor der Addresse das Protokoll mit \"socks5://\" an.";
constexpr wchar_t kUnattendedIntroduction[] =
    L"Hier kann ein Zungangspasswort eingerichtet werden. Mit diesem kann auf Ihr Gerät ohne Ihre Interaktion "
    L"zugegriffen werden.";
constexpr wchar_t kUnattendedNote[] =
    L"Unbeaufsichtiger Zugriff kann nur eingerichtet werden, wenn Torvix installiert ist.";
constexpr wchar_t kAliasIntroduction[] =
    L"Hier kann ein Alias-Name für Ihr Gerät eingerichtet werden. Ihr Gerät ist dann zusätzlich zur angezeigten ID "
    L"auch unter dem Alias erreichbar.";

HWND Button(HWND parent, const wchar_t* text, int id) {
  return CreatePageControl(parent, kButtonClassName, text, WS_TABSTOP, id);
}

LayoutAnchor Edge(HWND container, int32_t offset) { return ContainerAnchor(container, offset); }

// An answer to WM_CTLCOLORSTATIC. BlackOnWhite prepares the DC and supplies the brush, and the
// text colour is replaced afterwards; in the other order the red would be lost.
LRESULT RedOnWhite(HDC dc) {
  const LRESULT brush = BlackOnWhite(dc);
  ::SetTextColor(dc, kErrorRed);
  return brush;
}

}  // namespace

// At most five digits are taken, so the sum peaks at 99999 and cannot overflow; the range check
// then drops 0 and 65536 to 99999. Leading zeros count towards the length: "00080" gives 80,
// "000080" is refused. `value` is written only on success.
bool ParseProxyPort(std::wstring_view port, uint16_t& value) {
  if (port.empty() || port.size() > 5) return false;
  uint32_t number = 0;
  for (wchar_t c : port) {
    if (c < L'0' || c > L'9') return false;
    number = number * 10 + static_cast<uint32_t>(c - L'0');
  }
  if (number < 1 || number > 65535) return false;
  value = static_cast<uint16_t>(number);
  return true;
}

// ---- proxy ----

bool ProxySettingsPanel::Create(HWND parent) {
  if (CreateToolkitChild(*this, parent, 0, WS_EX_CONTROLPARENT) == nullptr) return false;
  const HWND page = hwnd;
  const wchar_t* modeTexts[] = {L"Keinen Proxy verwenden", L"Systemeinstellungen verwenden (Empfohlen)",
                                L"Proxy manuell konfigurieren"};
  HWND above = nullptr;
  for (int i = 0; i < 3; ++i) {
    // WS_GROUP on the first button alone makes the three one group, in which checking one clears
    // the others. On each button it would split them into groups of one.
    const DWORD group = i == 0 ? WS_GROUP | WS_TABSTOP : 0;
    modes_[i] = CreatePageControl(page, L"Button", modeTexts[i], BS_AUTORADIOBUTTON | group, settings_id::kProxyMode);
    LayoutRule rule = RuleFor(modes_[i]).Left(Edge(page, 16)).Right(Edge(page, 8)).Size(120, 22).Stretch(true, false);
    rule.Top(above == nullptr ? Edge(page, 16) : SiblingAnchor(above, 8));
    layout->AddRule(rule);
    above = modes_[i];
  }
  // One row: a label 40 units from the left, its field (or fields) to the right of it.
  auto label = [&](const wchar_t* text, HWND rowAbove) {
    HWND l = CreatePageControl(page, L"Static", text, SS_CENTERIMAGE);
    layout->AddRule(RuleFor(l).Top(SiblingAnchor(rowAbove, 8)).Left(Edge(page, 40)).Size(60, 22));
    return l;
  };
  // Labels and fields are created in reading order because the Tab key follows the order of
  // creation.
  HWND addressLabel = label(L"Adresse:", modes_[2]);
  address_ = CreatePageEdit(page, settings_id::kAddress, 0, 0);  // no limit: Save checks the length
  // Label and field hang from the same control above, so the row stays level. The field starts
  // where its label ends, 40 + 60 = 100 units from the left.
  layout->AddRule(RuleFor(address_).Top(SiblingAnchor(modes_[2], 8)).Left(SiblingAnchor(addressLabel, 0)).Size(170, 22));
  // ES_NUMBER keeps out typed letters but not pasted ones, so Save still has to parse the text.
  port_ = CreatePageEdit(page, settings_id::kPort, ES_NUMBER, kProxyPortLimit);
  layout->AddRule(RuleFor(port_)
                      .Top(SiblingAnchor(modes_[2], 8))
                      .Left(SiblingAnchor(address_, 8))
                      .Right(Edge(page, 16))
                      .Size(30, 22)
                      .Stretch(true, false));
  HWND userLabel = label(L"Benutzer:", address_);
  user_ = CreatePageEdit(page, settings_id::kUser, 0, kProxyTextLimit);
  layout->AddRule(RuleFor(user_)
                      .Top(SiblingAnchor(address_, 8))
                      .Left(SiblingAnchor(userLabel, 0))
                      .Right(Edge(page, 16))
                      .Size(120, 22)
                      .Stretch(true, false));
  HWND passwordLabel = label(L"Passwort:", user_);
  password_ = CreatePageEdit(page, settings_id::kPassword, ES_PASSWORD, kProxyTextLimit);
  layout->AddRule(RuleFor(password_)
                      .Top(SiblingAnchor(user_, 8))
                      .Left(SiblingAnchor(passwordLabel, 0))
                      .Right(Edge(page, 16))
                      .Size(120, 22)
                      .Stretch(true, false));
  HWND note = CreatePageControl(page, L"Static", kProxyNote, 0);
  layout->AddRule(RuleFor(note)
                      .Top(SiblingAnchor(password_, 8))
                      .Left(Edge(page, 16))
                      .Right(Edge(page, 16))
                      .Size(120, 82)
                      .Stretch(true, false));
  save_ = Button(page, L"Speichern", settings_id::kSave);
  layout->AddRule(RuleFor(save_).Bottom(Edge(page, 16)).Right(Edge(page, 16)).Size(80, 26));
  // Until the first settings record arrives, the page shows "no proxy" with the four fields and
  // "Speichern" off.
  SetValues(kProxyNone, {}, {}, {}, {});
  Relayout();
  return true;
}

void ProxySettingsPanel::EnableFields() {
  const BOOL manual = ::SendMessageW(modes_[2], BM_GETCHECK, 0, 0) == BST_CHECKED;
  for (HWND field : {address_, port_, user_, password_}) ::EnableWindow(field, manual);
}

// A button's index is its mode, so mode 2 checks the third one and opens the fields; a value above
// 2 checks none and leaves the fields off. "Speichern" is disabled last because setting the texts
// raises EN_CHANGE, on which WindowProc enables it.
void ProxySettingsPanel::SetValues(uint32_t mode, const std::string& address, const std::string& port,
                                   const std::string& user, const std::string& password) {
  for (int i = 0; i < 3; ++i) {
    ::SendMessageW(modes_[i], BM_SETCHECK, static_cast<uint32_t>(i) == mode ? BST_CHECKED : BST_UNCHECKED, 0);
  }
  EnableFields();
  // What is stored: the background process keeps manual values only with the manual mode.
  ::SetWindowTextW(address_, Utf8ToWideString(address).c_str());
  ::SetWindowTextW(port_, Utf8ToWideString(port).c_str());
  // Kept in a named string so that WipeText can overwrite it after use.
  std::wstring secret = Utf8ToWideString(password);
  ::SetWindowTextW(password_, secret.c_str());
  WipeText(secret);
  ::SetWindowTextW(user_, Utf8ToWideString(user).c_str());
  ::EnableWindow(save_, FALSE);
}

// A manual proxy needs an address that fits its record field and a port number; anything
// else would, once stored, take the machine off the control server. Nothing is sent then.
void ProxySettingsPanel::Save() {
  uint32_t mode = kProxySystem;
  if (::SendMessageW(modes_[2], BM_GETCHECK, 0, 0) == BST_CHECKED) {
    mode = kProxyManual;
  } else if (::SendMessageW(modes_[0], BM_GETCHECK, 0, 0) == BST_CHECKED) {
    mode = kProxyNone;
  }
  std::string address, port, user, password;
  if (mode == kProxyManual) {
    // The limit is one above the maximum, 1024 against 1023, so that a text that is too long shows
    // up as such and is refused instead of being cut to a different address that fits. The size is
    // counted in UTF-8 bytes: 600 times "ü" makes 1200 and is refused.
    address = EditTextUtf8(address_, kProxyAddressBytes + 1);
    const std::wstring portText = ReadEditText(port_, kProxyPortLimit);
    uint16_t portNumber = 0;
    if (address.empty() || address.size() > kProxyAddressBytes || !ParseProxyPort(portText, portNumber)) {
      ::MessageBoxW(::GetAncestor(hwnd, GA_ROOT), kProxyInputMessage, kSettingsTitle, MB_OK | MB_ICONWARNING);
      return;
    }
    // Written back from the parsed number, so "0080" is sent as "80".
    port = std::to_string(portNumber);
    user = EditTextUtf8(user_, kProxyTextLimit);
    // Read after the check, so the early return above has no copy of the password to wipe.
    password = EditTextUtf8(password_, kProxyTextLimit);
  }
  // "Speichern" is off before the record leaves: whoever sees it stored sees the button off.
  ::EnableWindow(save_, FALSE);
  // The listener gets views into these strings, which is why the password can be wiped only after
  // the call has returned.
  listener_.OnSaveProxySettings(mode, address, port, user, password);
  WipeText(password);
}

LRESULT ProxySettingsPanel::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      // Tested before the ids, so a change in whichever field counts as unsaved input. This
      // includes the texts that SetValues puts in.
      if (HIWORD(wParam) == EN_CHANGE) {
        ::EnableWindow(save_, TRUE);
        return 0;
      }
      if (LOWORD(wParam) == settings_id::kProxyMode) {
        EnableFields();
        ::EnableWindow(save_, TRUE);
        return 0;
      }
      if (LOWORD(wParam) == settings_id::kSave) {
        Save();
        return 0;
      }
      break;
    // Disabled edit fields and the mode buttons also ask for their colours with this message, not
    // just the labels.
    case WM_CTLCOLORSTATIC:
      return PageStaticColour(reinterpret_cast<HWND>(lParam), reinterpret_cast<HDC>(wParam));
    default:
      break;
  }
  return Panel::WindowProc(window, message, wParam, lParam);
}

// ---- unattended access ----

bool UnattendedAccessPanel::Create(HWND parent) {
  if (CreateToolkitChild(*this, parent, 0, WS_EX_CONTROLPARENT) == nullptr) return false;
  const HWND page = hwnd;
  HWND text = CreatePageControl(page, L"Static", kUnattendedIntroduction, 0);
  layout->AddRule(RuleFor(text).Top(Edge(page, 16)).Left(Edge(page, 16)).Right(Edge(page, 8)).Size(120, 72).Stretch(true, false));
  HWND label = CreatePageControl(page, L"Static", L"Zugangspasswort:", SS_CENTERIMAGE);
  layout->AddRule(RuleFor(label).Top(SiblingAnchor(text, 16)).Left(Edge(page, 16)).Size(120, 22));
  field_ = CreatePageEdit(page, settings_id::kUnattendedPassword, ES_PASSWORD, kUnattendedLimit);
  layout->AddRule(RuleFor(field_)
                      .Top(SiblingAnchor(text, 16))
                      .Left(SiblingAnchor(label, 0))
                      .Right(Edge(page, 16))
                      .Size(120, 22)
                      .Stretch(true, false));
  note_ = CreatePageControl(page, L"Static", kUnattendedNote, 0, settings_id::kUnattendedNote);
  ::ShowWindow(note_, SW_HIDE);
  layout->AddRule(
      RuleFor(note_).Top(SiblingAnchor(field_, 8)).Left(Edge(page, 16)).Right(Edge(page, 16)).Size(120, 62).Stretch(true, false));
  button_ = Button(page, L"Einrichten", settings_id::kAction);
  layout->AddRule(RuleFor(button_).Bottom(Edge(page, 16)).Right(Edge(page, 16)).Size(80, 26));
  SetPasswordState(false);
  Relayout();
  return true;
}

// passwordSet and the button's text change together, because WindowProc picks the action by the
// flag. With a password stored, the button offers removal whatever machineWideChannel says.
// Setting one up needs that flag: without it the field and the button are off and the red note
// gives the reason.
void UnattendedAccessPanel::SetPasswordState(bool set) {
  passwordSet = set;
  if (set) {
    ::SetWindowTextW(field_, kPasswordPlaceholder);
    ::EnableWindow(field_, FALSE);
    ::ShowWindow(note_, SW_HIDE);
    ::SetWindowTextW(button_, L"Deaktivieren");
    ::EnableWindow(button_, TRUE);
    return;
  }
  // The placeholder is never taken for a password: the field starts empty.
  ::SetWindowTextW(field_, L"");
  ::SetWindowTextW(button_, L"Einrichten");
  const BOOL service = machineWideChannel ? TRUE : FALSE;
  ::EnableWindow(field_, service);
  ::EnableWindow(button_, service);
  ::ShowWindow(note_, service ? SW_HIDE : SW_SHOW);
}

LRESULT UnattendedAccessPanel::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      // HIWORD 0 is a click (BN_CLICKED). An empty hash sends nothing. In either case passwordSet
      // stays as it is until a settings record comes back through SetPasswordState, so the page
      // shows what is stored and not what was asked for.
      if (LOWORD(wParam) == settings_id::kAction && HIWORD(wParam) == 0) {
        if (passwordSet) {
          listener_.OnRemoveUnattendedPassword();
        } else if (const std::string hash = HashEditText(field_, kUnattendedLimit); !hash.empty()) {
          listener_.OnSetUnattendedPassword(hash);
        }
        return 0;
      }
      break;
    case WM_CTLCOLORSTATIC: {
      const HWND control = reinterpret_cast<HWND>(lParam);
      const HDC dc = reinterpret_cast<HDC>(wParam);
      if (control == note_) return RedOnWhite(dc);
      return PageStaticColour(control, dc);
    }
    default:
      break;
  }
  return Panel::WindowProc(window, message, wParam, lParam);
}

// ---- alias ----

bool AliasPanel::Create(HWND parent) {
  if (CreateToolkitChild(*this, parent, 0, WS_EX_CONTROLPARENT) == nullptr) return false;
  const HWND page = hwnd;
  HWND text = CreatePageControl(page, L"Static", kAliasIntroduction, 0);
  layout->AddRule(RuleFor(text).Top(Edge(page, 16)).Left(Edge(page, 16)).Right(Edge(page, 8)).Size(120, 62).Stretch(true, false));
  HWND label = CreatePageControl(page, L"Static", L"Alias:", SS_CENTERIMAGE);
  layout->AddRule(RuleFor(label).Top(SiblingAnchor(text, 16)).Left(Edge(page, 16)).Size(50, 22));
  HWND at = CreatePageControl(page, L"Static", L"@", SS_CENTERIMAGE);
  layout->AddRule(RuleFor(at).Top(SiblingAnchor(text, 16)).Left(SiblingAnchor(label, 0)).Size(12, 22));
  field_ = CreatePageEdit(page, settings_id::kAliasField, 0, kAliasLimit);
  layout->AddRule(RuleFor(field_)
                      .Top(SiblingAnchor(text, 16))
                      .Left(SiblingAnchor(at, 0))
                      .Right(Edge(page, 16))
                      .Size(120, 22)
                      .Stretch(true, false));
  status_ = CreatePageControl(page, L"Static", L"Alias ist bereits vergeben.", 0, settings_id::kAliasStatus);
  ::ShowWindow(status_, SW_HIDE);
  layout->AddRule(
      RuleFor(status_).Top(SiblingAnchor(field_, 8)).Left(Edge(page, 16)).Right(Edge(page, 16)).Size(120, 62).Stretch(true, false));
  button_ = Button(page, L"", settings_id::kAction);  // its text comes with the first state
  layout->AddRule(RuleFor(button_).Bottom(Edge(page, 16)).Right(Edge(page, 16)).Size(120, 26));
  // Until the background process says it is registered, nothing can be asked for.
  ::EnableWindow(field_, FALSE);
  ::EnableWindow(button_, FALSE);
  Relayout();
  return true;
}

// The code is the index of the row. For 4 the status says in red that the alias is taken, the
// field is open and the button offers registration; for 0 the field is locked and the button
// offers removal. Row 5 hides the status and opens the field.
void AliasPanel::OnAliasResult(uint32_t code) {
  struct Row {
    const wchar_t* status;  // empty: hidden
    bool error;
    bool registered;
  };
  static constexpr Row kRows[] = {
      {L"Alias erfolgreich registriert", false, true},
      {L"Alias erfolgreich freigegeben", false, false},
      {L"Fehler", true, false},
      {L"Alias enthält unerlaubte Zeichen oder ist zu kurz.", true, false},
      {L"Alias ist bereits vergeben.", true, false},
      {nullptr, false, false},
  };
  statusIsError = false;
  // A code of 6 or more has cleared the error flag by now and changes nothing else, not even the
  // button.
  if (code >= std::size(kRows)) return;
  const Row& row = kRows[code];
  // Both flags are set before the controls change: the status control asks for its colour when it
  // is redrawn, and WindowProc answers from statusIsError.
  statusIsError = row.error;
  aliasRegistered = row.registered;
  if (row.status != nullptr) ::SetWindowTextW(status_, row.status);
  ::ShowWindow(status_, row.status != nullptr ? SW_SHOW : SW_HIDE);
  ::SetWindowTextW(button_, row.registered ? L"Alias entfernen" : L"Alias registrieren");
  ::EnableWindow(button_, TRUE);
  ::EnableWindow(field_, row.registered ? FALSE : TRUE);
  ::InvalidateRect(status_, nullptr, TRUE);
}

// State 2 without an alias opens the field and offers registration. State 2 with "@office" shows
// "office" in a locked field and offers removal. In another state the field and the button are
// off, though the alias is still shown.
void AliasPanel::OnBackendState(uint32_t state, const std::string& alias) {
  const bool registeredWithServer = state == 2;
  statusIsError = false;
  aliasRegistered = !alias.empty();
  ::SetWindowTextW(button_, aliasRegistered ? L"Alias entfernen" : L"Alias registrieren");
  ::EnableWindow(button_, registeredWithServer ? TRUE : FALSE);
  ::EnableWindow(field_, registeredWithServer && !aliasRegistered ? TRUE : FALSE);
  // Only the "@" in front is dropped; a name without one is shown whole.
  const std::string shown = !alias.empty() && alias[0] == '@' ? alias.substr(1) : alias;
  ::SetWindowTextW(field_, Utf8ToWideString(shown).c_str());
  ::InvalidateRect(status_, nullptr, TRUE);
}

LRESULT AliasPanel::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      if (LOWORD(wParam) == settings_id::kAction && HIWORD(wParam) == 0) {
        // aliasRegistered starts out true, but the button is disabled until OnBackendState or
        // OnAliasResult enables it, and both set the flag first.
        if (aliasRegistered) {
          listener_.OnRemoveAlias();
        } else {
          // Puts back the "@" that OnBackendState takes off for display, so "office" is sent as
          // "@office".
          std::string alias("@");
          alias += EditTextUtf8(field_, kAliasLimit);
          listener_.OnRegisterAlias(alias);
        }
        return 0;
      }
      break;
    case WM_CTLCOLORSTATIC: {
      const HWND control = reinterpret_cast<HWND>(lParam);
      const HDC dc = reinterpret_cast<HDC>(wParam);
      if (control == status_ && statusIsError) return RedOnWhite(dc);
      return PageStaticColour(control, dc);
    }
    default:
      break;
  }
  return Panel::WindowProc(window, message, wParam, lParam);
}

}  // namespace torvix

// The three pages of the machine-wide settings window (apps/win/SettingsWindow.h): the proxy,
// the alias and the unattended access. Each is a child "TorvixWindow" whose controls its own
// RelativeLayout places; the window creates them, fits them onto its tab control and shows
// the selected one.
//
// UI thread only: the pages' controls and their state (`passwordSet`, `aliasRegistered`,
// `statusIsError`) are touched by the window thread alone; what the reply thread learns
// reaches them as copies through the window (SettingsWindow::QueueUpdate).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/win/Window.h"

namespace torvix {

class SettingsWindowListener {
 public:
  virtual ~SettingsWindowListener() = default;
  // Texts are UTF-8. Each writes its record to the background process; none shows a result:
  // the pages show what the background process sends back.
  virtual void OnSaveProxySettings(uint32_t mode, std::string_view address, std::string_view port,
                                   std::string_view user, std::string_view password) = 0;
  virtual void OnSetUnattendedPassword(std::string_view passwordHash) = 0;
  virtual void OnRemoveUnattendedPassword() = 0;
  virtual void OnRegisterAlias(std::string_view alias) = 0;
  virtual void OnRemoveAlias() = 0;
};

// Control ids (the buttons' ids are those the program has always used).
namespace settings_id {
inline constexpr int kProxyMode = 141;  // all three mode buttons
inline constexpr int kSave = 143;
inline constexpr int kAction = 146;  // "Einrichten"/"Deaktivieren", "Alias registrieren"/"Alias entfernen"
inline constexpr int kAddress = 201;
inline constexpr int kPort = 202;
inline constexpr int kUser = 203;
inline constexpr int kPassword = 204;
inline constexpr int kUnattendedPassword = 205;
inline constexpr int kUnattendedNote = 206;
inline constexpr int kAliasField = 207;
inline constexpr int kAliasStatus = 208;
inline constexpr int kTabs = 209;
}  // namespace settings_id

// Proxy modes, as settings.conf keeps them.
inline constexpr uint32_t kProxyNone = 0;
inline constexpr uint32_t kProxySystem = 1;
inline constexpr uint32_t kProxyManual = 2;

inline constexpr size_t kProxyAddressBytes = 1023;  // UTF-8, as the record's field holds it
inline constexpr wchar_t kProxyInputMessage[] = L"Bitte Adresse und Port (1 bis 65535) des Proxys prüfen.";
inline constexpr wchar_t kSettingsTitle[] = L"Torvix - Einstellungen";

// Whether `port` is a port number (digits only, 1 to 65535); its value in `value`.
bool ParseProxyPort(std::wstring_view port, uint16_t& value);

class ProxySettingsPanel : public Panel {
 public:
  explicit ProxySettingsPanel(SettingsWindowListener& listener) : listener_(listener) {}
  bool Create(HWND parent) override;
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
  // The stored values: the mode's button checked, the texts shown, "Speichern" disabled.
  void SetValues(uint32_t mode, const std::string& address, const std::string& port, const std::string& user,
                 const std::string& password);

 private:
  void EnableFields();
  void Save();

  SettingsWindowListener& listener_;
  HWND modes_[3] = {};  // none, system, manual
  HWND address_ = nullptr;
  HWND port_ = nullptr;
  HWND user_ = nullptr;
  HWND password_ = nullptr;
  HWND save_ = nullptr;
};

class UnattendedAccessPanel : public Panel {
 public:
  explicit UnattendedAccessPanel(SettingsWindowListener& listener) : listener_(listener) {}
  bool Create(HWND parent) override;
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
  void SetPasswordState(bool set);

  bool passwordSet = false;

 private:
  SettingsWindowListener& listener_;
  HWND field_ = nullptr;
  HWND note_ = nullptr;
  HWND button_ = nullptr;
};

class AliasPanel : public Panel {
 public:
  explicit AliasPanel(SettingsWindowListener& listener) : listener_(listener) {}
  bool Create(HWND parent) override;
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
  // The control server's answer to a request (0 registered ... 4 already in use, 5 none).
  void OnAliasResult(uint32_t code);
  // The background process's state (2: registered with the control server) and alias.
  void OnBackendState(uint32_t state, const std::string& alias);

  bool aliasRegistered = true;
  bool statusIsError = false;

 private:
  SettingsWindowListener& listener_;
  HWND field_ = nullptr;
  HWND status_ = nullptr;
  HWND button_ = nullptr;
};

}  // namespace torvix

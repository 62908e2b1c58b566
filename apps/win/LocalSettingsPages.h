// The two pages of the personal settings window (apps/win/LocalSettingsWindow.h): "Profil",
// the display name and picture the partner sees, and "Info", the licence notices of the
// libraries in use. UI thread only: the pages' controls and the picture's bitmap belong to it.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "ui/win/Controls.h"
#include "ui/win/ImageLoading.h"
#include "ui/win/Window.h"

namespace torvix {

class LocalSettingsWindowListener {
 public:
  virtual ~LocalSettingsWindowListener() = default;
  virtual void OnOpenGlobalSettings() = 0;
  // The new display name, UTF-8.
  virtual void OnSaveDisplayName(std::string_view name) = 0;
  virtual void OnProblemReport() = 0;
};

namespace local_settings_id {
inline constexpr int kSave = 143;
inline constexpr int kChoosePicture = 162;
inline constexpr int kRemovePicture = 163;
inline constexpr int kDisplayName = 211;
inline constexpr int kNotices = 212;
inline constexpr int kTabs = 213;
}  // namespace local_settings_id

inline constexpr size_t kDisplayNameLimit = 255;  // UTF-16 units
inline constexpr int kDefaultPictureId = 168;     // RCDATA, PNG
inline constexpr int kNoticesId = 1065;           // RCDATA, UTF-8 text

// The notices as the edit field shows them: UTF-16, every line break CR LF.
std::wstring NoticesForView(std::string_view utf8);

class ProfilePanel : public Panel {
 public:
  explicit ProfilePanel(LocalSettingsWindowListener& listener) : listener_(listener) {}
  bool Create(HWND parent) override;
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

  // The stored name in the field, "Speichern" disabled.
  void ShowDisplayName(const std::string& name);
  // profile.png, or the default picture when there is none; "Bild entfernen" only with one.
  void LoadPicture();

 private:
  void ChoosePicture();
  void RemovePicture();

  LocalSettingsWindowListener& listener_;
  HWND name_ = nullptr;
  HWND save_ = nullptr;
  HWND remove_ = nullptr;
  PictureBox picture_{true};
  UniqueBitmap bitmap_;
};

class InfoPanel : public Panel {
 public:
  bool Create(HWND parent) override;
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  HWND text_ = nullptr;
};

}  // namespace torvix

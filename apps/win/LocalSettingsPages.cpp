/*
 * Builds the two pages and keeps the profile page's controls in step with the stored name and
 * picture. A chosen or removed picture changes the file at once, while the name goes out through
 * the listener when "Speichern" is pressed. That press also announces a picture change, which is
 * why both picture actions enable the button. The info page fills its text once, in Create, from a
 * program resource.
 */
#include "apps/win/LocalSettingsPages.h"

#include "apps/win/EditText.h"
#include "apps/win/TabbedPages.h"
#include "core/Log.h"
#include "core/TransferResult.h"
#include "core/win/AppFolders.h"
#include "core/win/Brushes.h"
#include "core/win/FileSystem.h"
#include "core/win/WinText.h"
#include "ui/win/OwnButton.h"
#include "ui/win/ProfilePicture.h"
#include "ui/win/Toolkit.h"

namespace torvix {
namespace {

LayoutAnchor Edge(HWND container, int32_t offset) { return ContainerAnchor(container, offset); }

// An RCDATA resource of the program, as bytes (empty when it is missing).
std::string_view ResourceBytes(int id) {
  HMODULE module = ToolkitInstance();
  HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10));  // RT_RCDATA
  if (found == nullptr) return {};
  HGLOBAL loaded = ::LoadResource(module, found);
  const void* bytes = loaded != nullptr ? ::LockResource(loaded) : nullptr;
  if (bytes == nullptr) return {};
  // The view points into the loaded module: there is nothing to free, and it holds as long as the
  // module stays loaded.
  return std::string_view(static_cast<const char*>(bytes), ::SizeofResource(module, found));
}

}  // namespace

// A multi-line edit breaks lines only at CR LF: a lone LF would show as one long line.
std::wstring NoticesForView(std::string_view utf8) {
  // The edit field gets its text as a NUL-terminated string, so nothing after a NUL could be shown
  // anyway.
  const size_t end = utf8.find('\0');
  if (end != std::string_view::npos) utf8 = utf8.substr(0, end);
  std::string text;
  // Leaves room for one added CR per 16 bytes, such as 1700 for 1600 bytes; with more line breaks
  // the string simply grows.
  text.reserve(utf8.size() + utf8.size() / 16);
  for (size_t i = 0; i < utf8.size(); ++i) {
    // Looks back in the input, not the output: "a\nb" becomes "a\r\nb", an existing CR LF stays as
    // it is, and in "\n\n" both get a CR. The test for 0 keeps a leading LF from reading before
    // the text.
    if (utf8[i] == '\n' && (i == 0 || utf8[i - 1] != '\r')) text.push_back('\r');
    text.push_back(utf8[i]);
  }
  return Utf8ToWideString(text);
}

// ---- profile ----

bool ProfilePanel::Create(HWND parent) {
  if (CreateToolkitChild(*this, parent, 0, WS_EX_CONTROLPARENT) == nullptr) return false;
  const HWND page = hwnd;
  HWND nameLabel = CreatePageControl(page, L"Static", L"Anzeigename:", SS_CENTERIMAGE);
  layout->AddRule(RuleFor(nameLabel).Top(Edge(page, 16)).Left(Edge(page, 16)).Size(120, 22));
  name_ = CreatePageEdit(page, local_settings_id::kDisplayName, 0, kDisplayNameLimit);
  layout->AddRule(RuleFor(name_)
                      .Top(Edge(page, 16))
                      .Left(SiblingAnchor(nameLabel, 16))
                      .Right(Edge(page, 16))
                      .Size(120, 22)
                      .Stretch(true, false));
  HWND pictureLabel = CreatePageControl(page, L"Static", L"Anzeigebild:", SS_CENTERIMAGE);
  layout->AddRule(RuleFor(pictureLabel).Top(SiblingAnchor(name_, 16)).Left(Edge(page, 16)).Size(120, 22));
  if (picture_.Create(page)) {
    layout->AddRule(RuleFor(picture_.hwnd).Top(SiblingAnchor(name_, 16)).Right(Edge(page, 16)).Size(128, 128));
  }
  // Wide enough for their texts on one line in every font the system may map them to.
  HWND choose = CreatePageControl(page, kButtonClassName, L"Bild auswählen", WS_TABSTOP, local_settings_id::kChoosePicture);
  layout->AddRule(RuleFor(choose).Top(SiblingAnchor(pictureLabel, 0)).Right(SiblingAnchor(picture_.hwnd, 16)).Size(100, 26));
  remove_ = CreatePageControl(page, kButtonClassName, L"Bild entfernen", WS_TABSTOP, local_settings_id::kRemovePicture);
  layout->AddRule(RuleFor(remove_).Top(SiblingAnchor(choose, 8)).Right(SiblingAnchor(picture_.hwnd, 16)).Size(100, 26));
  save_ = CreatePageControl(page, kButtonClassName, L"Speichern", WS_TABSTOP, local_settings_id::kSave);
  ::EnableWindow(save_, FALSE);
  layout->AddRule(RuleFor(save_).Bottom(Edge(page, 16)).Right(Edge(page, 16)).Size(80, 26));
  Relayout();
  return true;
}

// The order matters: setting the text of a single-line edit sends EN_CHANGE to this page, and
// WindowProc answers that by enabling "Speichern". Disabling the button first would leave it
// enabled after a mere reload.
void ProfilePanel::ShowDisplayName(const std::string& name) {
  ::SetWindowTextW(name_, Utf8ToWideString(name).c_str());
  ::EnableWindow(save_, FALSE);
}

void ProfilePanel::LoadPicture() {
  // The picture box lets go of the bitmap before Reset frees it, so it does not hold a dead handle
  // while the new one loads.
  picture_.SetBitmap(nullptr);
  bitmap_.Reset();
  std::string path;
  if (GetProfilePicturePath(path)) bitmap_ = LoadBitmapFromFile(path);
  // Taken before the default picture fills bitmap_, since afterwards the two cases look alike. A
  // file that cannot be loaded counts as no picture, so the remove button is hidden for it too.
  const bool own = static_cast<bool>(bitmap_);
  ::ShowWindow(remove_, own ? SW_SHOW : SW_HIDE);
  if (!own) bitmap_ = LoadBitmapFromResource(kDefaultPictureId);
  picture_.SetBitmap(bitmap_.Get());
  ::InvalidateRect(picture_.hwnd, nullptr, TRUE);
}

void ProfilePanel::ChoosePicture() {
  std::string path;
  if (!GetProfilePicturePath(path)) return;
  // Only a picture written replaces the old one; a cancelled or failed choice leaves it.
  if (ChooseProfilePicture(path, ::GetAncestor(hwnd, GA_ROOT)) != PictureOutcome::kWritten) return;
  LoadPicture();
  ::EnableWindow(save_, TRUE);
}

void ProfilePanel::RemovePicture() {
  std::string path;
  if (!GetProfilePicturePath(path)) return;
  // The file goes at once, without waiting for "Speichern"; on failure the shown picture and the
  // buttons stay as they were.
  const TransferResult removed = RemovePath(path);
  if (removed != TransferResult::kSuccess) {
    TLOG(kLogWarning, "The profile picture could not be removed (%d)", static_cast<int>(removed));
    return;
  }
  LoadPicture();
  ::EnableWindow(save_, TRUE);
}

LRESULT ProfilePanel::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      // Tested before the control ids: a button click has BN_CLICKED, which is 0, in the high word
      // and goes on to the switch below.
      if (HIWORD(wParam) == EN_CHANGE) {
        ::EnableWindow(save_, TRUE);
        return 0;
      }
      switch (LOWORD(wParam)) {
        case local_settings_id::kSave: {
          ::EnableWindow(save_, FALSE);
          // The text is a temporary that lives until the call returns, so the listener has to copy
          // what it keeps. 255 UTF-16 units can become up to 765 bytes of UTF-8, three per unit.
          listener_.OnSaveDisplayName(EditTextUtf8(name_, kDisplayNameLimit));
          return 0;
        }
        case local_settings_id::kChoosePicture:
          ChoosePicture();
          return 0;
        case local_settings_id::kRemovePicture:
          RemovePicture();
          return 0;
        default:
          break;
      }
      break;
    case WM_CTLCOLORSTATIC:
      return BlackOnWhite(reinterpret_cast<HDC>(wParam));
    case WM_DESTROY:
      // The bitmap belongs to this panel and is freed with it, so the box gives up its handle
      // while the window is going away.
      picture_.SetBitmap(nullptr);
      break;
    default:
      break;
  }
  return Panel::WindowProc(window, message, wParam, lParam);
}

// ---- info ----

bool InfoPanel::Create(HWND parent) {
  if (CreateToolkitChild(*this, parent, 0, WS_EX_CONTROLPARENT) == nullptr) return false;
  const HWND page = hwnd;
  text_ = CreatePageControl(page, L"Edit", L"", ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_TABSTOP,
                            local_settings_id::kNotices, WS_EX_CLIENTEDGE);
  const std::wstring notices = NoticesForView(ResourceBytes(kNoticesId));
  // The default limit of an edit field is far below the whole text.
  ::SendMessageW(text_, EM_SETLIMITTEXT, notices.size() + 1, 0);
  ::SetWindowTextW(text_, notices.c_str());
  layout->AddRule(RuleFor(text_)
                      .Top(Edge(page, 16))
                      .Bottom(Edge(page, 16))
                      .Left(Edge(page, 16))
                      .Right(Edge(page, 16))
                      .Size(100, 100)
                      .Stretch(true, true));
  Relayout();
  return true;
}

LRESULT InfoPanel::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // A read-only edit field asks for its colours with WM_CTLCOLORSTATIC, not WM_CTLCOLOREDIT, so
  // this covers the notices.
  if (message == WM_CTLCOLORSTATIC) return BlackOnWhite(reinterpret_cast<HDC>(wParam));
  return Panel::WindowProc(window, message, wParam, lParam);
}

}  // namespace torvix

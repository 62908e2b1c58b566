/*
 * Builds the two pages shown inside the tab control, one for a waiting request and one for a
 * running session, and draws the session's QR code. Each page creates its child windows, gives
 * them places through layout rules that anchor to the page or to each other, and ends with
 * Relayout. The display window pushes name, picture, code and screens into a page; clicks travel
 * back as posted WM_COMMAND messages. Partner pictures and codes are held only as bare handles and
 * pointers, so their owner must withdraw them here before freeing them.
 */
#include "apps/win/DisplaySessionViews.h"

#include <commctrl.h>

#include <cwchar>

#include "core/win/Brushes.h"
#include "core/win/WinText.h"
#include "ui/Units.h"
#include "ui/win/ControlFont.h"
#include "ui/win/Dpi.h"
#include "ui/win/OwnButton.h"
#include "ui/win/Toolkit.h"

namespace torvix {
namespace {

constexpr int32_t kMargin = 16;
constexpr int32_t kPictureSide = 128;
constexpr int32_t kButtonHeight = 28;
constexpr int32_t kHintHeight = 78;

// The label starts with no size and gets its place from a layout rule. SS_NOPREFIX keeps an
// ampersand in a partner's name as a character; without it the control would swallow it and
// underline the next letter.
HWND CreateStatic(HWND parent, const wchar_t* text, DWORD style) {
  return ::CreateWindowExW(0, L"STATIC", text, WS_CHILD | WS_VISIBLE | SS_NOPREFIX | style, 0, 0, 0, 0, parent, nullptr,
                           ToolkitInstance(), nullptr);
}

}  // namespace

LOGFONTW PartnerNameFont(UINT dpi) {
  LOGFONTW font{};
  // A negative height asks for the height of the characters without the internal leading. 16
  // points at 96 dpi give 16 * 96 / 72 = 21.3, rounded to -21; at 144 dpi the result is -32.
  font.lfHeight = -::MulDiv(16, static_cast<int>(dpi), 72);
  font.lfWeight = FW_BOLD;
  font.lfCharSet = DEFAULT_CHARSET;
  font.lfQuality = CLEARTYPE_QUALITY;
  // The copy stops one character short of the field, and the structure starts zeroed, so the name
  // stays terminated whatever its length.
  std::wcsncpy(font.lfFaceName, L"Segoe", LF_FACESIZE - 1);
  return font;
}

// ---- QR code ----

bool DisplayWindow::QRCodeRenderer::Create(HWND parent) {
  const UINT dpi = GetWindowDpi(parent);
  // The 10 by 10 units are a placeholder; the active view's layout rule sets the real box.
  HWND window = ::CreateWindowExW(0, kWindowClassName, L"Torvix v3.1", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0,
                                  UnitsToPixels(10, dpi), UnitsToPixels(10, dpi), parent, nullptr, ToolkitInstance(), this);
  if (window == nullptr) return false;
  layout->SetDpi(dpi);
  return true;
}

// The pointer is kept, not the modules, so the code must outlive its display here or be replaced
// by another call first. The cached bitmap belongs to the old code and is dropped with it; the
// next Paint builds a new one.
void DisplayWindow::QRCodeRenderer::SetCode(const QrModules* code) {
  code_ = code;
  modules_.Reset();
  if (hwnd != nullptr) ::InvalidateRect(hwnd, nullptr, TRUE);
}

QrPlacement DisplayWindow::QRCodeRenderer::Placement() const {
  RECT client{};
  ::GetClientRect(hwnd, &client);
  // Without a code the size passed on is 0, so callers get a placement even while the box is
  // empty.
  return PlaceQrCode(client.right, client.bottom, code_ != nullptr ? code_->size : 0);
}

// Works in two steps: the code becomes a bitmap with one pixel per module, kept in modules_ until
// the code changes or the window goes, and that bitmap is stretched to the place PlaceQrCode
// gives. Resizing the box therefore repeats only the stretching, not the encoding into pixels.
void DisplayWindow::QRCodeRenderer::Paint(HDC dc) {
  RECT client{};
  ::GetClientRect(hwnd, &client);
  ::FillRect(dc, &client, ::GetSysColorBrush(COLOR_WINDOW));
  if (code_ == nullptr || code_->size <= 0) return;
  const int32_t side = code_->size + 2 * kQrQuietModules;
  if (!modules_) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = side;
    // The negative height makes row 0 the top row. With a positive one the bitmap would be stored
    // bottom-up and the symbol would come out mirrored.
    info.bmiHeader.biHeight = -side;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    modules_.Reset(::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!modules_ || bits == nullptr) return;
    auto* pixels = static_cast<uint32_t*>(bits);
    for (int32_t y = 0; y < side; ++y) {
      for (int32_t x = 0; x < side; ++x) {
        // x and y count from the corner of the quiet zone, so Dark is also asked about coordinates
        // outside the symbol, from -kQrQuietModules up to size + kQrQuietModules - 1.
        const bool dark = code_->Dark(x - kQrQuietModules, y - kQrQuietModules);
        pixels[static_cast<size_t>(y) * side + x] = dark ? 0x00000000u : 0x00FFFFFFu;
      }
    }
  }
  const QrPlacement p = PlaceQrCode(client.right, client.bottom, code_->size);
  HDC memory = ::CreateCompatibleDC(dc);
  if (memory == nullptr) return;
  // The bitmap must leave the memory DC again before that is deleted: GDI does not delete a bitmap
  // that is still selected, and modules_ has to free it later. COLORONCOLOR keeps the stretched
  // pixels purely black or white instead of combining neighbouring ones.
  HGDIOBJ previous = ::SelectObject(memory, modules_.Get());
  ::SetStretchBltMode(dc, COLORONCOLOR);
  ::StretchBlt(dc, p.x, p.y, p.side, p.side, memory, 0, 0, side, side, SRCCOPY);
  ::SelectObject(memory, previous);
  ::DeleteDC(memory);
}

LRESULT DisplayWindow::QRCodeRenderer::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      blackBrush_.Reset(::CreateSolidBrush(RGB(0, 0, 0)));
      whiteBrush_.Reset(::CreateSolidBrush(RGB(0xFF, 0xFF, 0xFF)));
      break;
    case WM_DESTROY:
      modules_.Reset();
      blackBrush_.Reset();
      whiteBrush_.Reset();
      break;
    // Paint fills the whole client area itself, so erasing first would only add flicker.
    case WM_ERASEBKGND: return 1;
    // The symbol's place depends on the size of the box, so the whole box is drawn again and not
    // just the newly uncovered strip.
    case WM_SIZE: ::InvalidateRect(window, nullptr, FALSE); break;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = ::BeginPaint(window, &ps);
      Paint(dc);
      ::EndPaint(window, &ps);
      return 0;
    }
    // wParam carries the device context the caller wants the box drawn into; no BeginPaint belongs
    // here.
    case WM_PRINTCLIENT: Paint(reinterpret_cast<HDC>(wParam)); return 0;
    default: break;
  }
  return Panel::WindowProc(window, message, wParam, lParam);
}

// ---- both views ----

LRESULT DisplaySessionView::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // Posted, not sent: the button or combo box finishes its own click handling before the display
    // window acts on the command. Control id, notification code and control handle pass through
    // unchanged.
    case WM_COMMAND: ::PostMessageW(commandTarget, WM_COMMAND, wParam, lParam); return 0;
    // Labels ask their parent for colours before they draw. The text background and the returned
    // brush must both be white, or the label would stand out from the page.
    case WM_CTLCOLORSTATIC:
      ::SetTextColor(reinterpret_cast<HDC>(wParam), RGB(0, 0, 0));
      ::SetBkColor(reinterpret_cast<HDC>(wParam), RGB(0xFF, 0xFF, 0xFF));
      return reinterpret_cast<LRESULT>(WhiteBackgroundBrush());
    case WM_ERASEBKGND: {
      RECT r{};
      ::GetClientRect(window, &r);
      ::FillRect(reinterpret_cast<HDC>(wParam), &r, WhiteBackgroundBrush());
      return 1;
    }
    default: break;
  }
  return Panel::WindowProc(window, message, wParam, lParam);
}

void DisplaySessionView::SetName(const std::string& name) {
  ::SetWindowTextW(nameLabel, Utf8ToWideString(name).c_str());
}

// Passing null also serves to let go of a partner's bitmap: the display window does this before it
// frees one.
void DisplaySessionView::SetPicture(HBITMAP partnerPicture) {
  picture.SetBitmap(partnerPicture != nullptr ? partnerPicture : defaultPicture.Get());
}

// Needs the panel's window and layout, so the views call it after Panel::Create. The name label
// anchors to the picture, which is why the picture is created first.
void DisplaySessionView::CreatePartnerControls(HWND window) {
  const UINT dpi = GetWindowDpi(window);
  defaultPicture = LoadBitmapFromResource(kDefaultPartnerPicture);
  picture.Create(window);
  picture.SetBitmap(defaultPicture.Get());
  layout->AddRule(RuleFor(picture.hwnd).Top(ContainerAnchor(window, kMargin)).Left(ContainerAnchor(window, kMargin)).Size(kPictureSide, kPictureSide));
  nameLabel = CreateStatic(window, L"", SS_LEFTNOWORDWRAP);
  SetControlFont(nameLabel, PartnerNameFont(dpi));
  layout->AddRule(RuleFor(nameLabel).Top(ContainerAnchor(window, kMargin)).Left(SiblingAnchor(picture.hwnd, kMargin)).Size(300, 26));
}

HWND DisplaySessionView::CreateButton(HWND window, int id, const wchar_t* text) {
  // For a child window the menu argument is the control id, which comes back in the low word of
  // WM_COMMAND.
  return ::CreateWindowExW(0, kButtonClassName, text, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 0, 0, window,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ToolkitInstance(), nullptr);
}

// ---- request view ----

bool DisplayWindow::DisplayPreSessionWindow::Create(HWND parent) {
  if (!Panel::Create(parent)) return false;
  HWND window = hwnd;
  CreatePartnerControls(window);
  declineButton = CreateButton(window, display_control::kDecline, L"Ablehnen");
  acceptAsAdministratorButton =
      CreateButton(window, display_control::kAcceptAsAdministrator, L"Annehmen (mit Admininistratorrechten)");
  acceptButton = CreateButton(window, display_control::kAccept, L"Annehmen");
  // The width in Size is 0 because the button spans the page between its left and right anchors;
  // only the height is fixed.
  auto stretched = [&](HWND button) {
    return RuleFor(button).Left(ContainerAnchor(window, kMargin)).Right(ContainerAnchor(window, kMargin)).Size(0, kButtonHeight).Stretch(true, false);
  };
  // The buttons stack upwards from the bottom edge: the lowest ends 16 units above it, the next 16
  // + 28 + 12 = 56 units and the top one 56 + 28 + 4 = 88 units.
  layout->AddRule(stretched(declineButton).Bottom(ContainerAnchor(window, kMargin)));
  layout->AddRule(stretched(acceptAsAdministratorButton).Bottom(SiblingAnchor(declineButton, 12)));
  layout->AddRule(stretched(acceptButton).Bottom(SiblingAnchor(acceptAsAdministratorButton, 4)));
  Relayout();
  return true;
}

// The display window disables all three once a request is answered, so that it is not answered a
// second time.
void DisplayWindow::DisplayPreSessionWindow::EnableButtons(bool enable) {
  for (HWND button : {declineButton, acceptButton, acceptAsAdministratorButton}) ::EnableWindow(button, enable ? TRUE : FALSE);
}

// ---- active view ----

bool DisplayWindow::DisplayActiveSessionWindow::Create(HWND parent) {
  if (!Panel::Create(parent)) return false;
  HWND window = hwnd;
  const UINT dpi = GetWindowDpi(window);
  CreatePartnerControls(window);

  lockPicture = LoadBitmapFromResource(kLockPicture);
  lock.Create(window);
  lock.SetBitmap(lockPicture.Get());
  layout->AddRule(RuleFor(lock.hwnd).Top(SiblingAnchor(nameLabel, 8)).Left(SiblingAnchor(picture.hwnd, kMargin)).Size(18, 18));
  encryptionLabel = CreateStatic(window, L"Ende-zu-Ende-verschlüsselt", SS_LEFTNOWORDWRAP | SS_CENTERIMAGE);
  LOGFONTW messageFont{};
  if (MessageFont(dpi, messageFont)) SetControlFont(encryptionLabel, messageFont);
  layout->AddRule(RuleFor(encryptionLabel).Top(SiblingAnchor(nameLabel, 8)).Left(SiblingAnchor(lock.hwnd, 4)).Size(300, 18));

  // Created without WS_VISIBLE; ShowDirectionControls shows it. CBS_SORT orders the items by text,
  // which is why each one carries its monitor index as item data.
  monitorChoice = ::CreateWindowExW(0, WC_COMBOBOXW, L"", WS_CHILD | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST | CBS_SORT, 0, 0,
                                    0, 0, window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(display_control::kMonitorChoice)),
                                    ToolkitInstance(), nullptr);
  // The height of 100 units counts in the list that drops down, not just the closed field.
  layout->AddRule(RuleFor(monitorChoice)
                      .Top(SiblingAnchor(encryptionLabel, 8))
                      .Left(SiblingAnchor(picture.hwnd, kMargin))
                      .Right(ContainerAnchor(window, kMargin))
                      .Size(0, 100)
                      .Stretch(true, false));

  hintLabel = CreateStatic(window,
                           L"Scannen Sie den QR-Code mit Ihrem mobilen Gerät um dessen Kamera in dieser Sitzung zu verwenden",
                           SS_LEFT);
  // Tall enough for the whole hint (six lines of the message font): at 36 units it was cut
  // after its third line. The QR code box below still gives a link of the usual length two
  // pixels per module.
  layout->AddRule(RuleFor(hintLabel).Top(SiblingAnchor(picture.hwnd, 10)).Left(ContainerAnchor(window, kMargin)).Size(kPictureSide, kHintHeight));

  endButton = CreateButton(window, display_control::kEndSession, L"Sitzung beenden");
  layout->AddRule(RuleFor(endButton).Bottom(ContainerAnchor(window, kMargin)).Right(ContainerAnchor(window, kMargin)).Size(120, kButtonHeight));
  reverseButton = CreateButton(window, display_control::kReverseDirection, L"Zugriffsrichtung umkehren");
  ::ShowWindow(reverseButton, SW_HIDE);
  layout->AddRule(RuleFor(reverseButton).Bottom(ContainerAnchor(window, kMargin)).Right(SiblingAnchor(endButton, 8)).Size(180, kButtonHeight));

  // The box takes the height left over: it starts at 16 + 128 + 10 + 78 + 10 = 242 units from the
  // top and ends 16 + 28 + 16 = 60 units above the bottom edge.
  renderer.Create(window);
  layout->AddRule(RuleFor(renderer.hwnd)
                      .Top(SiblingAnchor(hintLabel, 10))
                      .Left(ContainerAnchor(window, kMargin))
                      .Bottom(SiblingAnchor(endButton, kMargin))
                      .Size(kPictureSide, 0)
                      .Stretch(false, true));
  // A new view has no code yet, so box and hint start hidden.
  ShowCode(nullptr);
  Relayout();
  return true;
}

void DisplayWindow::DisplayActiveSessionWindow::ShowCode(const QrModules* code) {
  renderer.SetCode(code);
  ::ShowWindow(renderer.hwnd, code != nullptr ? SW_SHOW : SW_HIDE);
  ::ShowWindow(hintLabel, code != nullptr ? SW_SHOW : SW_HIDE);
}

// Clearing the list also clears the choice. If `selected` is negative or matches no screen,
// nothing is chosen and ChosenMonitor answers -1. CB_SETCURSEL sends no CBN_SELCHANGE, so
// refilling the list is not mistaken for a choice by the user.
void DisplayWindow::DisplayActiveSessionWindow::FillMonitors(const std::vector<ScreenInfo>& screens, int32_t selected) {
  ::SendMessageW(monitorChoice, CB_RESETCONTENT, 0, 0);
  for (size_t i = 0; i < screens.size(); ++i) {
    wchar_t text[64];
    // Numbers shown to the user start at 1, the stored index at 0: screens[0] of 1920 by 1080
    // reads "Anzeige 1 (1920x1080)". As text, "Anzeige 10" sorts before "Anzeige 2".
    std::swprintf(text, 64, L"Anzeige %d (%dx%d)", static_cast<int>(i + 1), screens[i].width, screens[i].height);
    const LRESULT position = ::SendMessageW(monitorChoice, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    // CB_ERR and CB_ERRSPACE are both negative; a screen that could not be added is left out and
    // the others still follow.
    if (position < 0) continue;
    // The list is sorted by its text, so the position says nothing about the monitor.
    ::SendMessageW(monitorChoice, CB_SETITEMDATA, static_cast<WPARAM>(position), static_cast<LPARAM>(i));
  }
  if (selected >= 0) {
    const LRESULT count = ::SendMessageW(monitorChoice, CB_GETCOUNT, 0, 0);
    // The search goes by item data because sorting may have put the wanted monitor at any
    // position.
    for (LRESULT i = 0; i < count; ++i) {
      if (::SendMessageW(monitorChoice, CB_GETITEMDATA, static_cast<WPARAM>(i), 0) == selected) {
        ::SendMessageW(monitorChoice, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
        break;
      }
    }
  }
}

void DisplayWindow::DisplayActiveSessionWindow::ShowDirectionControls(bool show) {
  ::ShowWindow(monitorChoice, show ? SW_SHOW : SW_HIDE);
  ::ShowWindow(reverseButton, show ? SW_SHOW : SW_HIDE);
}

int32_t DisplayWindow::DisplayActiveSessionWindow::ChosenMonitor() const {
  const LRESULT position = ::SendMessageW(monitorChoice, CB_GETCURSEL, 0, 0);
  if (position < 0) return -1;
  const LRESULT monitor = ::SendMessageW(monitorChoice, CB_GETITEMDATA, static_cast<WPARAM>(position), 0);
  return monitor == CB_ERR ? -1 : static_cast<int32_t>(monitor);
}

}  // namespace torvix

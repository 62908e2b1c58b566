/*
 * Shows the table of controls in one real window and turns what happens to them into text lines
 * for the sink. Create makes the window, then CreateControls builds a window, a layout rule and an
 * item for each table entry; from then on the layout moves the child windows, while PlacePopups
 * moves the Direct2D popups, which are not children. WindowProc reports clicks, toggles and
 * drop-downs as they come, whereas focus changes are found by calling CheckFocus. The announced
 * dpi is shared through one map: AnnounceDpi writes it, AnnouncedDpi reads it and WM_DESTROY
 * removes it.
 */
#include "tests/ui/gallery/GalleryWindow.h"

#include <commctrl.h>
#include <wincodec.h>
#include <winternl.h>

#include <cstdio>
#include <unordered_map>

#include "core/win/Brushes.h"
#include "core/win/WinText.h"
#include "tests/ui/gallery/GalleryLayout.h"
#include "tests/ui/gallery/GalleryPictures.h"
#include "ui/Units.h"
#include "ui/win/ControlFont.h"
#include "ui/win/Controls.h"
#include "ui/win/D2DTextRenderer.h"
#include "ui/win/Dialogs.h"
#include "ui/win/Dpi.h"
#include "ui/win/Drawing.h"
#include "ui/win/ImageLoading.h"
#include "ui/win/OwnButton.h"
#include "ui/win/ScrollPanel.h"
#include "ui/win/Toolkit.h"

namespace torvix::gallery {
namespace {

constexpr DWORD kGalleryStyle = WS_OVERLAPPEDWINDOW;
constexpr COLORREF kBackground = RGB(kBackgroundRed, kBackgroundGreen, kBackgroundBlue);
constexpr COLORREF kCardBackground = RGB(0xC0, 0x30, 0x30);

// A row or tile inside a scroll panel: one colour and its number.
class GalleryRow : public Panel {
 public:
  explicit GalleryRow(int number) : number_(number) {}
  // The row is drawn whole while its background is erased, so it has no WM_PAINT code of its own.
  // Row 5 takes colour 5 % 4 = 1 and shows the text "6", as numbers are counted from 0 and shown
  // from 1.
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_ERASEBKGND) {
      static constexpr COLORREF kColours[] = {RGB(0xF2, 0xA0, 0x60), RGB(0x70, 0xA8, 0xE8), RGB(0xE8, 0xD0, 0x50),
                                              RGB(0xA0, 0x80, 0xD8)};
      RECT client{};
      ::GetClientRect(window, &client);
      HBRUSH brush = ::CreateSolidBrush(kColours[number_ % 4]);
      ::FillRect(reinterpret_cast<HDC>(wParam), &client, brush);
      ::DeleteObject(brush);
      ::SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
      const std::wstring text = std::to_wstring(number_ + 1);
      ::DrawTextW(reinterpret_cast<HDC>(wParam), text.c_str(), -1, &client, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      return 1;
    }
    return Panel::WindowProc(window, message, wParam, lParam);
  }

 private:
  int number_;
};

class CardPanel : public Panel {
 public:
  explicit CardPanel(bool grip) : grip_(grip) {}
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_ERASEBKGND) {
      RECT client{};
      ::GetClientRect(window, &client);
      PaintRoundedCard(window, reinterpret_cast<HDC>(wParam), kCardBackground, grip_, 0, 0, client.right, client.bottom);
      return 1;
    }
    return Panel::WindowProc(window, message, wParam, lParam);
  }

 private:
  bool grip_;
};

// Direct2D output of a child window does not reach the screen under Wine here (its GL
// drawable is copied to a window surface that has none), so the gallery shows the renderer on
// an owned popup laid over its place.
class Direct2DPopup : public IWindow {
 public:
  Direct2DPopup(std::string text, bool centred) : text_(std::move(text)), centred_(centred) {}
  // An owned popup stays above its owner and is destroyed with it. The 10 x 10 size only serves
  // until PlacePopups gives it the place from the table.
  bool Create(HWND owner) override {
    return ::CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW, kWindowClassName, L"", WS_POPUP, 0, 0, 10, 10, owner,
                             nullptr, ToolkitInstance(), this) != nullptr;
  }
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
    switch (message) {
      case WM_SIZE:
        if (ID2D1HwndRenderTarget* target = renderer_.Target()) {
          target->Resize(D2D1::SizeU(LOWORD(lParam), HIWORD(lParam)));
        }
        break;
      // A click on the popup must not take the activation, and with it the focus, from the
      // gallery.
      case WM_MOUSEACTIVATE: return MA_NOACTIVATE;
      case WM_ERASEBKGND: return 1;
      // The drawing goes through Direct2D without BeginPaint, so the update region is validated by
      // hand; otherwise Windows would go on sending WM_PAINT.
      case WM_PAINT:
        // Bound on the first paint, when the window is shown at its size.
        if (!initialised_) {
          // Set before Init is tried, so a failing Init is reported once and not on each paint.
          initialised_ = true;
          if (!renderer_.Init(window)) std::fprintf(stderr, "Direct2D text renderer: Init failed\n");
        }
        if (ID2D1HwndRenderTarget* target = renderer_.Target()) {
          target->BeginDraw();
          target->Clear(D2D1::ColorF(0x203050));
          if (centred_) renderer_.DrawCenteredText(text_);
          else renderer_.DrawTextAt(0, text_);
          target->EndDraw();
        }
        ::ValidateRect(window, nullptr);
        return 0;
      default: break;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
  }

 private:
  D2DTextRenderer renderer_;
  bool initialised_ = false;
  std::string text_;
  bool centred_;
};

// The caller owns the bitmap, as Release hands it out of its wrapper; the gallery's destructor
// deletes it.
HBITMAP DecodeToBitmap(const std::string& bytes) { return LoadBitmapFromMemory(bytes.data(), bytes.size()).Release(); }

}  // namespace

namespace {
// Top-level windows of this process and the dpi last announced to them (kept in the process:
// a window property would be a call to the window server on every paint under Wine).
std::unordered_map<HWND, UINT>& Announced() {
  static std::unordered_map<HWND, UINT> announced;
  return announced;
}
}  // namespace

// Run installs this as the dpi source. The entry is looked up under the root window, so child
// controls share the dpi of their gallery; an owned popup is a root of its own, which is why
// PlacePopups asks with the gallery's handle. A null window or one without an entry gets the
// system's answer.
UINT AnnouncedDpi(HWND window) {
  HWND root = window != nullptr ? ::GetAncestor(window, GA_ROOT) : nullptr;
  const auto found = Announced().find(root);
  return found != Announced().end() ? found->second : SystemWindowDpi(window);
}

unsigned GdiObjectCount() {
  const DWORD reported = ::GetGuiResources(::GetCurrentProcess(), GR_GDIOBJECTS);
  if (reported != 0) return reported;
  // The process's GDI handle table, as the process environment block names it: entries of
  // 24 bytes whose type byte (offset 14) is not zero for a live object.
#if defined(_WIN64)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"  // the TEB read through the gs segment
  const auto* peb = reinterpret_cast<const unsigned char*>(NtCurrentTeb()->ProcessEnvironmentBlock);
#pragma GCC diagnostic pop
  const auto* table = *reinterpret_cast<const unsigned char* const*>(peb + 0xF8);
  if (table == nullptr) return 0;
  MEMORY_BASIC_INFORMATION region{};
  if (::VirtualQuery(table, &region, sizeof region) == 0) return 0;
  // Only the bytes from the table's start to the end of its memory region are read. An entry takes
  // 24 bytes, so 0x180000 bytes give exactly the cap of 0x10000 entries, and a shorter region
  // gives fewer.
  const size_t available = static_cast<const unsigned char*>(region.BaseAddress) + region.RegionSize - table;
  const size_t entries = std::min<size_t>(available / 24, 0x10000);
  unsigned live = 0;
  for (size_t i = 0; i < entries; ++i) live += table[i * 24 + 14] != 0 ? 1 : 0;
  return live;
#else
  return 0;
#endif
}

// One created control: its table entry, its window and, for kinds built from a C++ class, the
// object behind the window. That object has to live as long as the window, whose messages go to
// it.
struct GalleryWindow::Item {
  const Control* control = nullptr;
  HWND window = nullptr;
  std::unique_ptr<IWindow> object;
  ScrollPanel* scroll = nullptr;
  bool popup = false;  // placed by PlacePopups, not by the layout
};

GalleryWindow::GalleryWindow(LineSink sink) : sink_(std::move(sink)) {}

// The window goes first: its controls still use the font and bitmaps, and its last messages need
// this object whole. A handle is null when Create did not get as far as making it.
GalleryWindow::~GalleryWindow() {
  if (hwnd != nullptr && ::IsWindow(hwnd)) ::DestroyWindow(hwnd);
  for (HGDIOBJ object : {static_cast<HGDIOBJ>(background_), static_cast<HGDIOBJ>(sharedFont_),
                         static_cast<HGDIOBJ>(buttonImage_), static_cast<HGDIOBJ>(widePicture_),
                         static_cast<HGDIOBJ>(opaquePicture_)}) {
    if (object != nullptr) ::DeleteObject(object);
  }
}

void GalleryWindow::Emit(const std::string& line) const {
  if (sink_) sink_(line);
}

// The owner argument is not used: the gallery is a top-level window. False means that the main
// window could not be made; a single control that fails is only reported as a "failed NAME" line
// and left out.
bool GalleryWindow::Create(HWND) {
  background_ = ::CreateSolidBrush(kBackground);
  const UINT dpi = SystemWindowDpi(nullptr);
  RECT frame{0, 0, UnitsToPixels(kClientWidth, dpi), UnitsToPixels(kClientHeight, dpi)};
  if (SystemDpiFunctions().adjustWindowRectExForDpi != nullptr) {
    SystemDpiFunctions().adjustWindowRectExForDpi(&frame, kGalleryStyle, FALSE, 0, dpi);
  } else {
    ::AdjustWindowRectEx(&frame, kGalleryStyle, FALSE, 0);
  }
  if (::CreateWindowExW(0, kWindowClassName, L"Torvix Steuerelemente", kGalleryStyle, 0, 0, frame.right - frame.left,
                        frame.bottom - frame.top, nullptr, nullptr, ToolkitInstance(), this) == nullptr) {
    return false;
  }
  // The offset is measured, not calculated: if the window is at (0, 0) and its client area starts
  // at (8, 31), the window moves to (-8, -31).
  RECT placed{};
  ::GetWindowRect(hwnd, &placed);
  // The client area's top left at the screen's origin, so the whole gallery fits on it.
  POINT origin{0, 0};
  ::ClientToScreen(hwnd, &origin);
  ::SetWindowPos(hwnd, nullptr, placed.left - origin.x, placed.top - origin.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  // Done while the window is still hidden, so the PlacePopups call at its end sets places but
  // shows nothing.
  CreateControls();
  ::ShowWindow(hwnd, SW_SHOWNORMAL);
  ::UpdateWindow(hwnd);
  ::SetForegroundWindow(hwnd);
  // Shown once their owner is (before that they have nothing to present to), and after it,
  // so that they lie above it on the X server as well.
  PlacePopups();
  if (HWND focus = ControlWindow("std-focus")) ::SetFocus(focus);
  return true;
}

// For each table entry this makes the window, sets its looks by message, translates its rule and
// stores the item, in this order since the later steps need the window. The entries are taken in
// table order, which lets the overlay find its target.
void GalleryWindow::CreateControls() {
  HINSTANCE instance = ToolkitInstance();
  const UINT dpi = GetWindowDpi(hwnd);
  LOGFONTW messageFont{};
  MessageFont(dpi, messageFont);
  // One font for several controls. WM_SETFONT does not hand over ownership, so the gallery keeps
  // and deletes it.
  sharedFont_ = ::CreateFontIndirectW(&messageFont);
  buttonImage_ = DecodeToBitmap(EncodePicture(GUID_ContainerFormatPng, kButtonImageSide, kButtonImageSide, 0xFFD02020));
  widePicture_ = DecodeToBitmap(EncodePicture(GUID_ContainerFormatPng, 256, 128, 0xFFE07020));
  opaquePicture_ = DecodeToBitmap(Bmp24(64, 64, 0x3050D0));

  HWND overlayTarget = nullptr;
  for (const Control& c : Controls()) {
    auto item = std::make_unique<Item>();
    item->control = &c;
    const std::wstring text = Utf8ToWideString(c.text);
    const auto id = reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id));
    // Clipped by their siblings, so that the overlay and a dialog above them stay on top.
    DWORD style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;
    if (c.looks & look::kTabStop) style |= WS_TABSTOP;
    if (c.looks & look::kDisabled) style |= WS_DISABLED;
    auto standard = [&](const wchar_t* cls, DWORD extra, DWORD exStyle = 0) {
      return ::CreateWindowExW(exStyle, cls, text.c_str(), style | extra, 0, 0, 0, 0, hwnd, id, instance, nullptr);
    };
    switch (c.kind) {
      case Kind::kPushButton: item->window = standard(L"BUTTON", BS_PUSHBUTTON); break;
      case Kind::kPushLikeCheck: item->window = standard(L"BUTTON", BS_AUTOCHECKBOX | BS_PUSHLIKE); break;
      case Kind::kCheckBox: item->window = standard(L"BUTTON", BS_AUTOCHECKBOX); break;
      // A radio group runs from one WS_GROUP control to the next: it starts at rad-off and ends
      // before the group box, which has the flag too.
      case Kind::kRadio: item->window = standard(L"BUTTON", BS_AUTORADIOBUTTON | (c.name == "rad-off" ? WS_GROUP : 0)); break;
      case Kind::kGroupBox: item->window = standard(L"BUTTON", BS_GROUPBOX | WS_GROUP); break;
      case Kind::kEdit:
        item->window = standard(L"Edit", ES_AUTOHSCROLL, (c.looks & look::kClientEdge) ? WS_EX_CLIENTEDGE : 0);
        break;
      case Kind::kActionEdit: {
        auto edit = std::make_unique<ActionEditControl>(c.id, (style & (WS_TABSTOP | WS_DISABLED | WS_CLIPSIBLINGS)) | ES_AUTOHSCROLL);
        edit->onEnter = [this](HWND) { Emit("enter edit-action"); };
        if (edit->Create(hwnd)) {
          item->window = edit->hwnd;
          ::SetWindowTextW(item->window, text.c_str());
        }
        item->object = std::move(edit);
        break;
      }
      case Kind::kOwnButton: item->window = standard(kButtonClassName, BS_PUSHLIKE); break;
      case Kind::kCheckButton: item->window = standard(kCheckButtonClassName, 0); break;
      case Kind::kVerticalScroll:
      case Kind::kHorizontalScroll: {
        const bool horizontal = c.kind == Kind::kHorizontalScroll;
        auto panel = std::make_unique<ScrollPanel>(horizontal, horizontal ? kHorizontalSpacing : kVerticalSpacing);
        if (panel->Create(hwnd)) {
          item->window = panel->hwnd;
          const int count = horizontal ? kHorizontalTiles : kVerticalRows;
          // Each row is a window inside the panel and gets a rule in the panel's own layout, with
          // a size but no anchors. A row whose window fails is skipped; the others go to owned_,
          // which keeps their objects alive behind their windows.
          for (int i = 0; i < count; ++i) {
            auto row = std::make_unique<GalleryRow>(i);
            if (!row->Create(panel->hwnd)) continue;
            panel->layout->AddRule(RuleFor(row->hwnd).Size(horizontal ? kTileWidth : kRowWidth,
                                                           horizontal ? kTileHeight : kRowHeight));
            owned_.push_back(std::move(row));
          }
        }
        item->scroll = panel.get();
        item->object = std::move(panel);
        break;
      }
      case Kind::kPicture:
      case Kind::kOverlayTarget: {
        auto picture = std::make_unique<PictureBox>((c.looks & look::kRound) != 0);
        if (picture->Create(hwnd)) item->window = picture->hwnd;
        if (c.kind == Kind::kPicture) picture->SetBitmap((c.looks & look::kOpaque24Bit) ? opaquePicture_ : widePicture_);
        if (c.kind == Kind::kOverlayTarget) overlayTarget = item->window;
        item->object = std::move(picture);
        break;
      }
      case Kind::kOverlay: {
        auto overlay = std::make_unique<BlackOverlay>();
        overlay->covered = overlayTarget;
        if (overlay->Create(hwnd)) item->window = overlay->hwnd;
        item->object = std::move(overlay);
        break;
      }
      case Kind::kCard: {
        auto card = std::make_unique<CardPanel>((c.looks & look::kGrip) != 0);
        if (card->Create(hwnd)) item->window = card->hwnd;
        item->object = std::move(card);
        break;
      }
      case Kind::kDirect2D: {
        auto popup = std::make_unique<Direct2DPopup>(std::string(c.text), (c.looks & look::kCentredText) != 0);
        if (popup->Create(hwnd)) item->window = popup->hwnd;
        item->popup = true;
        item->object = std::move(popup);
        break;
      }
    }
    // A failed control gets neither rule nor item, so it is missing from the reports and
    // ControlWindow gives null for it.
    if (item->window == nullptr) {
      Emit("failed " + std::string(c.name));
      continue;
    }
    if (item->object != nullptr) ::SetWindowLongPtrW(item->window, GWLP_ID, c.id);
    if (c.looks & look::kPushed) ::SendMessageW(item->window, BM_SETSTATE, TRUE, 0);
    if (c.looks & look::kChecked) ::SendMessageW(item->window, BM_SETCHECK, BST_CHECKED, 0);
    if (c.looks & look::kImage) ::SendMessageW(item->window, BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(buttonImage_));
    if (c.looks & look::kSharedFont) ::SendMessageW(item->window, WM_SETFONT, reinterpret_cast<WPARAM>(sharedFont_), FALSE);
    if (c.looks & look::kFlat) SetButtonFlat(item->window, true);
    if (c.looks & look::kSplit) SetButtonSplit(item->window, true);
    if (c.looks & look::kRound) SetCheckButtonRound(item->window, true);

    LayoutRule rule;
    // Swaps the table's window number for a real window: kClient becomes the gallery, and any
    // other number becomes an empty anchor.
    auto anchor = [&](const BasicLayoutAnchor<int>& a) {
      return a.window == kClient ? ContainerAnchor(hwnd, a.offset) : LayoutAnchor{};
    };
    rule.top = anchor(c.rule.top);
    rule.bottom = anchor(c.rule.bottom);
    rule.left = anchor(c.rule.left);
    rule.right = anchor(c.rule.right);
    rule.child = item->popup ? nullptr : item->window;
    rule.width = c.rule.width;
    rule.height = c.rule.height;
    rule.stretchHorizontally = c.rule.stretchHorizontally;
    rule.stretchVertically = c.rule.stretchVertically;
    layout_.AddRule(rule);
    items_.push_back(std::move(item));
  }
  // The overlay lies over its target (a later sibling is below an earlier one).
  if (HWND overlay = ControlWindow("overlay")) ::SetWindowPos(overlay, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  layout_.SetDpi(GetWindowDpi(hwnd));
  for (const auto& item : items_) {
    if (item->scroll != nullptr) item->scroll->Relayout();
  }
  PlacePopups();
  ::InvalidateRect(hwnd, nullptr, TRUE);
}

// Does for the owned popups what the layout does for children: works out the rule against the
// client area, then turns the result into screen coordinates, since a popup has no parent to be
// relative to. It has to run again after each change of size or dpi.
void GalleryWindow::PlacePopups() {
  RECT client{};
  ::GetClientRect(hwnd, &client);
  const PixelRect area{0, 0, client.right, client.bottom};
  const UINT dpi = GetWindowDpi(hwnd);
  for (const auto& item : items_) {
    if (!item->popup) continue;
    const Placement p = PlaceRelativeRule(item->control->rule, dpi, [&](const BasicLayoutAnchor<int>&) { return area; });
    POINT origin{p.x, p.y};
    ::ClientToScreen(hwnd, &origin);
    ::SetWindowPos(item->window, HWND_TOP, origin.x, origin.y, p.width, p.height,
                   SWP_NOACTIVATE | (::IsWindowVisible(hwnd) ? SWP_SHOWWINDOW : 0));
    ::InvalidateRect(item->window, nullptr, FALSE);
  }
}

HWND GalleryWindow::ControlWindow(std::string_view name) const {
  for (const auto& item : items_) {
    if (item->control->name == name) return item->window;
  }
  return nullptr;
}

// The gallery's own items are tried first, then the dialog and its direct children. Windows deeper
// down, such as a scroll panel's rows, come out as "other".
std::string GalleryWindow::NameOf(HWND window) const {
  if (window == nullptr) return "none";
  if (window == hwnd) return "gallery";
  for (const auto& item : items_) {
    if (item->window == window) return std::string(item->control->name);
  }
  if (dialog_ != nullptr && window == dialog_->hwnd) return "dialog";
  if (dialog_ != nullptr && ::GetParent(window) == dialog_->hwnd) {
    switch (::GetDlgCtrlID(window)) {
      case kErrorDialogOk:
      case kTextInputOk: return "dialog-ok";
      case kTextInputCancel: return "dialog-cancel";
      default: return "dialog-edit";
    }
  }
  return "other";
}

// Reports only a change against the last call. A focus that moves away and back between two calls
// leaves no line, which is why Run calls this after each message and command.
void GalleryWindow::CheckFocus() {
  HWND focus = ::GetFocus();
  if (focus == lastFocus_) return;
  lastFocus_ = focus;
  Emit("focus " + NameOf(focus));
}

// Writes the dpi, the gallery's client origin on the screen with its client size, then one line
// per item. Control positions are in pixels from the client's top left corner, so adding the
// origin gives the place on the screen.
void GalleryWindow::ReportControls() {
  char line[160];
  RECT client{};
  ::GetClientRect(hwnd, &client);
  POINT origin{0, 0};
  ::ClientToScreen(hwnd, &origin);
  std::snprintf(line, sizeof line, "dpi %u", GetWindowDpi(hwnd));
  Emit(line);
  std::snprintf(line, sizeof line, "control gallery %ld %ld %ld %ld", origin.x, origin.y, client.right, client.bottom);
  Emit(line);
  auto report = [&](const std::string& name, HWND window) {
    RECT r{};
    ::GetWindowRect(window, &r);
    ::MapWindowPoints(HWND_DESKTOP, hwnd, reinterpret_cast<POINT*>(&r), 2);
    std::snprintf(line, sizeof line, "control %s %ld %ld %ld %ld", name.c_str(), r.left, r.top, r.right - r.left,
                  r.bottom - r.top);
    Emit(line);
  };
  for (const auto& item : items_) report(std::string(item->control->name), item->window);
  if (dialog_ != nullptr) {
    report("dialog", dialog_->hwnd);
    for (HWND child = ::GetWindow(dialog_->hwnd, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
      const std::string name = NameOf(child);
      if (name != "other") report(name, child);
    }
  }
}

void GalleryWindow::ReportFonts() {
  char line[200];
  auto report = [&](const std::string& name, HFONT font) {
    LOGFONTW info{};
    // The type check tells a live font from a handle that no longer names one: a live font is
    // reported with its LOGFONT height and a final 1, the other with height 0 and a final 0.
    const bool live = ::GetObjectType(font) == OBJ_FONT && ::GetObjectW(font, sizeof info, &info) == sizeof info;
    std::snprintf(line, sizeof line, "font %s %p %ld %d", name.c_str(), static_cast<void*>(font), live ? info.lfHeight : 0L,
                  live ? 1 : 0);
    Emit(line);
  };
  for (const auto& item : items_) {
    // Null means that the control was given no font and draws with the system font, so it gets no
    // line.
    auto* font = reinterpret_cast<HFONT>(::SendMessageW(item->window, WM_GETFONT, 0, 0));
    if (font != nullptr) report(std::string(item->control->name), font);
  }
  report("shared", sharedFont_);
}

void GalleryWindow::ReportGdiObjects() { Emit("gdi " + std::to_string(GdiObjectCount())); }

void GalleryWindow::AnnounceDpi(UINT dpi) {
  // The rectangle whose client area is the gallery's size at the new dpi, with the frame the
  // window has now (a system that does not change dpi keeps drawing the frame it has).
  RECT window{};
  RECT client{};
  ::GetWindowRect(hwnd, &window);
  ::GetClientRect(hwnd, &client);
  // With a window 806 wide and a client of 790 the frame takes 16 pixels, and the same 16 are
  // added to the new client width.
  const int frameWidth = (window.right - window.left) - client.right;
  const int frameHeight = (window.bottom - window.top) - client.bottom;
  RECT suggested{window.left, window.top, window.left + UnitsToPixels(kClientWidth, dpi) + frameWidth,
                 window.top + UnitsToPixels(kClientHeight, dpi) + frameHeight};
  // Entered before the message is sent: resizing in its handler raises WM_SIZE, which asks for the
  // window's dpi and would otherwise get the old one.
  Announced()[hwnd] = dpi;
  ::SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
}

void GalleryWindow::OpenDialog(bool textInput) {
  if (dialog_ != nullptr) return;
  auto overlay = std::make_unique<BlackOverlay>();
  overlay->covered = hwnd;
  if (!overlay->Create(hwnd)) return;
  std::unique_ptr<IDialog> dialog;
  if (textInput) dialog = std::make_unique<TextInputDialog>(std::string(kInputPrompt));
  else dialog = std::make_unique<ErrorDialog>(std::string(kErrorText));
  // The text is read before CloseDialog, which destroys the dialog. This lambda is stored in that
  // dialog, so nothing it captured may be used after the call.
  dialog->onResult = [this, textInput](IDialog& d, void* result) {
    std::string text;
    if (textInput) text = static_cast<TextInputDialog&>(d).GetText();
    Emit(std::string("result ") + (textInput ? "input " : "error ") + std::to_string(reinterpret_cast<intptr_t>(result)) +
         " " + text);
    CloseDialog();  // destroys the dialog from inside its own callback
  };
  layout_.AddRule(RuleFor(overlay->hwnd)
                      .Top(ContainerAnchor(hwnd, 0))
                      .Bottom(ContainerAnchor(hwnd, 0))
                      .Left(ContainerAnchor(hwnd, 0))
                      .Right(ContainerAnchor(hwnd, 0))
                      .Stretch(true, true));
  ::SetWindowPos(overlay->hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  dialogOverlay_ = std::move(overlay);
  // The reference stays good after the move, as only the pointer changes hands. dialog_ is set
  // before Create, so code that runs during creation already finds it.
  IDialog& d = *dialog;
  dialog_ = std::move(dialog);
  if (!d.Create(hwnd)) return;
  layout_.AddRule(RuleFor(d.hwnd)
                      .Top(ContainerAnchor(hwnd, 0))
                      .Bottom(ContainerAnchor(hwnd, 0))
                      .Left(ContainerAnchor(hwnd, 0))
                      .Right(ContainerAnchor(hwnd, 0))
                      .Size(d.GetWidth(), d.GetHeight()));
  ::SetWindowPos(d.hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  layout_.SetDpi(GetWindowDpi(hwnd));
  ::RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  ReportControls();
}

// The rules go first, while the window handles are still there to match them, so that a later
// layout does not touch destroyed windows. The windows are destroyed before their objects, because
// they still send messages to them.
void GalleryWindow::CloseDialog() {
  auto& rules = layout_.rules;
  std::erase_if(rules, [&](const LayoutRule& r) {
    return (dialog_ != nullptr && r.child == dialog_->hwnd) || (dialogOverlay_ != nullptr && r.child == dialogOverlay_->hwnd);
  });
  if (dialog_ != nullptr && dialog_->hwnd != nullptr) ::DestroyWindow(dialog_->hwnd);
  if (dialogOverlay_ != nullptr && dialogOverlay_->hwnd != nullptr) ::DestroyWindow(dialogOverlay_->hwnd);
  dialog_.reset();
  dialogOverlay_.reset();
  ::RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

LRESULT GalleryWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE: layout_.owner = window; return 0;
    case WM_ERASEBKGND: {
      RECT client{};
      ::GetClientRect(window, &client);
      ::FillRect(reinterpret_cast<HDC>(wParam), &client, background_);
      return 1;
    }
    // Comes from static texts and from disabled or read-only edits, which do not send
    // WM_CTLCOLOREDIT. What is left after the two checks falls through to the gallery's own
    // background colour.
    case WM_CTLCOLORSTATIC:
      if (lParam != 0 && ::GetParent(reinterpret_cast<HWND>(lParam)) != window) {
        // Sent on by a dialog for its texts: they stand on the dialog's white.
        ::SetBkColor(reinterpret_cast<HDC>(wParam), RGB(0xFF, 0xFF, 0xFF));
        return reinterpret_cast<LRESULT>(WhiteBackgroundBrush());
      }
      if (IsEditControl(reinterpret_cast<HWND>(lParam))) {  // a disabled or read-only edit
        ::SetBkColor(reinterpret_cast<HDC>(wParam), RGB(0xF0, 0xF0, 0xF0));
        return reinterpret_cast<LRESULT>(GreyBackgroundBrush());
      }
      [[fallthrough]];
    // Both messages end here, so the code is checked again. Windows does not free the returned
    // brush, so background_ can be used over and over.
    case WM_CTLCOLOREDIT:
      ::SetBkColor(reinterpret_cast<HDC>(wParam), message == WM_CTLCOLOREDIT ? RGB(255, 255, 255) : kBackground);
      if (message == WM_CTLCOLOREDIT) return reinterpret_cast<LRESULT>(::GetStockObject(WHITE_BRUSH));
      return reinterpret_cast<LRESULT>(background_);
    case WM_SIZE:
      if (!items_.empty()) {
        layout_.SetDpi(GetWindowDpi(window));
        PlacePopups();
        ::InvalidateRect(window, nullptr, TRUE);
      }
      return 0;
    case WM_DPICHANGED: {
      const auto* r = reinterpret_cast<const RECT*>(lParam);
      ::SetWindowPos(window, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top, SWP_NOZORDER | SWP_NOACTIVATE);
      // SetWindowPos has already run the WM_SIZE case if the size changed; this covers a rectangle
      // of equal size. Both words of wParam carry the same dpi, so the low one will do.
      layout_.SetDpi(LOWORD(wParam));
      PlacePopups();
      // Painted before the change is reported, so that a look at the screen afterwards sees it.
      ::RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME | RDW_UPDATENOW);
      return 0;
    }
    case WM_COMMAND: {
      if (HIWORD(wParam) != BN_CLICKED) return 0;
      const int id = LOWORD(wParam);
      // Written before the items are searched, so an id that no item has is reported as well.
      Emit("click " + std::to_string(id));
      for (const auto& item : items_) {
        if (item->control->id != id) continue;
        // The check state is asked for after the click has changed it. Clicking chk-off at the
        // start gives "click 1010" and then "toggle chk-off 1".
        if (item->control->kind == Kind::kCheckButton || item->control->kind == Kind::kCheckBox) {
          const LRESULT checked = ::SendMessageW(item->window, BM_GETCHECK, 0, 0);
          Emit("toggle " + std::string(item->control->name) + (checked == BST_CHECKED ? " 1" : " 0"));
        }
      }
      return 0;
    }
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (header->code == BCN_DROPDOWN) {
        // The larger struct is valid for this code only, so the cast waits for the check. rcButton
        // is the button's client area, not its place in the gallery.
        const auto* drop = reinterpret_cast<const NMBCDROPDOWN*>(lParam);
        char line[96];
        std::snprintf(line, sizeof line, "dropdown %u %ld %ld %ld %ld", static_cast<unsigned>(header->idFrom),
                      drop->rcButton.left, drop->rcButton.top, drop->rcButton.right, drop->rcButton.bottom);
        Emit(line);
      }
      return 0;
    }
    case WM_KEYDOWN:
      if (wParam == VK_TAB) {  // sent on by the ActionEditControl
        HWND next = ::GetNextDlgTabItem(window, ::GetFocus(), (::GetKeyState(VK_SHIFT) & 0x8000) != 0);
        if (next != nullptr) ::SetFocus(next);
        return 0;
      }
      break;
    case WM_CLOSE: ::DestroyWindow(window); return 0;
    case WM_DESTROY:
      // A later window may get the same handle and must not inherit this dpi. PostQuitMessage then
      // ends the message loop in Run.
      Announced().erase(window);
      ::PostQuitMessage(0);
      return 0;
    default: break;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace torvix::gallery

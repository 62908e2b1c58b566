// Move-only owners for Windows handles and COM pointers. Every handle the program opens
// lives in one of these from the moment it is returned; nothing is closed by hand.
#pragma once

#include <windows.h>
#include <winsvc.h>
#include <unknwn.h>

#include <utility>

namespace torvix {

// Pairs a raw resource value with the one call that frees it. UniqueResource holds the value and
// decides when to free it; a Traits struct supplies the value type, the empty value, the test for
// a real one and the closing call, so a new kind of resource needs only another struct and alias.
// Ownership moves by Release on one side and Reset on the other, and the closing call runs only on
// values the test accepts. WindowDc and ComPtr stand apart because releasing a window DC takes the
// window as well, and a COM pointer drops a reference instead of closing.
template <typename Traits>
class UniqueResource {
 public:
  using Type = typename Traits::Type;
  UniqueResource() noexcept = default;
  explicit UniqueResource(Type value) noexcept : value_(value) {}
  ~UniqueResource() { Reset(); }
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;
  UniqueResource(UniqueResource&& other) noexcept : value_(other.Release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }

  Type Get() const noexcept { return value_; }
  bool Valid() const noexcept { return Traits::Valid(value_); }
  explicit operator bool() const noexcept { return Valid(); }
  // The caller must close what it gets; this object is left empty and its destructor then closes
  // nothing.
  Type Release() noexcept { return std::exchange(value_, Traits::Invalid()); }
  void Reset(Type value = Traits::Invalid()) noexcept {
    if (Traits::Valid(value_)) Traits::Close(value_);
    value_ = value;
  }
  // For out-parameters: closes the current value and hands out the slot.
  Type* Put() noexcept {
    // Without this the callee would overwrite a live value and leak it.
    Reset();
    return &value_;
  }

 private:
  Type value_ = Traits::Invalid();
};

struct HandleTraits {  // kernel handles where both NULL and INVALID_HANDLE_VALUE mean "none"
  using Type = HANDLE;
  static Type Invalid() noexcept { return nullptr; }
  // CreateFileW reports failure as INVALID_HANDLE_VALUE, CreateMutexW and OpenProcess as NULL;
  // both must read as empty here, or a failed open would look valid.
  static bool Valid(Type h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(Type h) noexcept { ::CloseHandle(h); }
};
struct ServiceHandleTraits {
  using Type = SC_HANDLE;
  static Type Invalid() noexcept { return nullptr; }
  static bool Valid(Type h) noexcept { return h != nullptr; }
  static void Close(Type h) noexcept { ::CloseServiceHandle(h); }
};
struct RegKeyTraits {
  using Type = HKEY;
  static Type Invalid() noexcept { return nullptr; }
  static bool Valid(Type h) noexcept { return h != nullptr; }
  static void Close(Type h) noexcept { ::RegCloseKey(h); }
};
// DeleteObject fails on an object still selected into a DC, so select the old one back before this
// owner goes.
struct GdiObjectTraits {
  using Type = HGDIOBJ;
  static Type Invalid() noexcept { return nullptr; }
  static bool Valid(Type h) noexcept { return h != nullptr; }
  static void Close(Type h) noexcept { ::DeleteObject(h); }
};
struct MemoryDcTraits {  // from CreateCompatibleDC
  using Type = HDC;
  static Type Invalid() noexcept { return nullptr; }
  static bool Valid(Type h) noexcept { return h != nullptr; }
  static void Close(Type h) noexcept { ::DeleteDC(h); }
};
struct DesktopTraits {
  using Type = HDESK;
  static Type Invalid() noexcept { return nullptr; }
  static bool Valid(Type h) noexcept { return h != nullptr; }
  static void Close(Type h) noexcept { ::CloseDesktop(h); }
};
struct MappedViewTraits {
  using Type = void*;
  static Type Invalid() noexcept { return nullptr; }
  static bool Valid(Type h) noexcept { return h != nullptr; }
  static void Close(Type h) noexcept { ::UnmapViewOfFile(h); }
};
struct LocalMemoryTraits {  // LocalAlloc'd blocks handed out by the system
  using Type = HLOCAL;
  static Type Invalid() noexcept { return nullptr; }
  static bool Valid(Type h) noexcept { return h != nullptr; }
  static void Close(Type h) noexcept { ::LocalFree(h); }
};

// The Type is the same as in HandleTraits, but a search handle must go to FindClose, not
// CloseHandle.
struct FindHandleTraits {  // directory searches from FindFirstFileW / FindFirstFileExW
  using Type = HANDLE;
  static Type Invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static bool Valid(Type h) noexcept { return h != INVALID_HANDLE_VALUE && h != nullptr; }
  static void Close(Type h) noexcept { ::FindClose(h); }
};

using UniqueHandle = UniqueResource<HandleTraits>;
using UniqueServiceHandle = UniqueResource<ServiceHandleTraits>;
using UniqueRegKey = UniqueResource<RegKeyTraits>;
using UniqueGdiObject = UniqueResource<GdiObjectTraits>;
using UniqueMemoryDc = UniqueResource<MemoryDcTraits>;
using UniqueDesktop = UniqueResource<DesktopTraits>;
using UniqueMappedView = UniqueResource<MappedViewTraits>;
using UniqueLocalMemory = UniqueResource<LocalMemoryTraits>;
using UniqueFindHandle = UniqueResource<FindHandleTraits>;

// A window DC from GetDC, released to its window.
class WindowDc {
 public:
  explicit WindowDc(HWND window) noexcept : window_(window), dc_(::GetDC(window)) {}
  // ReleaseDC has to run on the thread that called GetDC, so destroy this object where it was
  // made.
  ~WindowDc() {
    if (dc_ != nullptr) ::ReleaseDC(window_, dc_);
  }
  WindowDc(const WindowDc&) = delete;
  WindowDc& operator=(const WindowDc&) = delete;
  HDC Get() const noexcept { return dc_; }

 private:
  HWND window_;
  HDC dc_;
};

// An owning COM pointer.
template <typename T>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  ~ComPtr() { Reset(); }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    // Without the test a self-move would release the reference and end up null.
    if (this != &other) {
      Reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  // Takes over a pointer that already carries a reference.
  static ComPtr Attach(T* p) noexcept {
    // No AddRef happens here, so attaching a borrowed pointer would release it once too often.
    ComPtr c;
    c.p_ = p;
    return c;
  }
  T* Get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  T** Put() noexcept {
    Reset();
    return &p_;
  }
  void** PutVoid() noexcept { return reinterpret_cast<void**>(Put()); }
  void Reset() noexcept {
    // p_ is null before Release runs, so a destructor that leads back here cannot release twice.
    if (p_ != nullptr) std::exchange(p_, nullptr)->Release();
  }
  // QueryInterface adds the reference that `out` then owns; this pointer keeps its own and must
  // not be null.
  template <typename U>
  HRESULT As(ComPtr<U>& out) const noexcept {
    return p_->QueryInterface(__uuidof(U), out.PutVoid());
  }

 private:
  T* p_ = nullptr;
};

}  // namespace torvix

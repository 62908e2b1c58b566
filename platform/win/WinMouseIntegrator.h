// Mouse injection, cursor picture and state, and the local-activity clock fed by the
// process's low-level mouse hook. See IMouseIntegrator for the calling contract.
//
// The hook thread and the stream thread both write the button flags, the last hooked
// position and the activity time, and the stream thread reads them while deciding whether
// a viewer's input may be applied: they are atomics, the position one 64-bit value so that
// x and y always belong together (also on the 32-bit build).
#pragma once

#include <windows.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

#include "core/win/WinHandle.h"
#include "platform/IMouseIntegrator.h"
#include "platform/win/MouseHook.h"

namespace torvix {

// Written into the extra information of every mouse event this program injects, so that the
// hook can tell them from the local user's input.
inline constexpr ULONG_PTR kInjectedMouseTag = 0x54565831;

class WinMouseIntegrator final : public IMouseIntegrator, public MouseHook::IMouseHookListener {
 public:
  using Clock = int64_t (*)();  // steady-clock nanoseconds
  static int64_t SteadyNanoseconds();

  explicit WinMouseIntegrator(Clock clock = &SteadyNanoseconds);
  ~WinMouseIntegrator() override;
  WinMouseIntegrator(const WinMouseIntegrator&) = delete;
  WinMouseIntegrator& operator=(const WinMouseIntegrator&) = delete;

  void Init(IMouseListener* listener, int unused) override;
  void Shutdown() override;
  CursorImage GetCursorImage() override;
  MouseState GetMouseState() override;
  void InjectButton(int button, bool down, int32_t x, int32_t y) override;
  void InjectMove(int32_t x, int32_t y) override;
  void InjectWheel(int32_t delta) override;
  int64_t GetIdleMilliseconds() override;

  void OnMouseHookEvent(WPARAM message, const MSLLHOOKSTRUCT& event, bool selfFed) override;

 private:
  static constexpr size_t kCursorSlots = 16;  // 15 standard cursors, the last slot stays empty

  static uint64_t PackPosition(int32_t x, int32_t y);
  void SetCursorPosition(int32_t x, int32_t y);

  const Clock clock_;
  IMouseListener* listener_ = nullptr;  // set before the hook may call, by Init
  std::array<HCURSOR, kCursorSlots> cursors_{};
  std::optional<WindowDc> screenDc_;
  UniqueMemoryDc memoryDc_;

  std::atomic<bool> left_{false};
  std::atomic<bool> right_{false};
  std::atomic<bool> middle_{false};
  std::atomic<uint64_t> lastPosition_{0};  // x in the low half, y in the high half
  std::atomic<int64_t> lastActivity_{0};
  static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free);

  // Stream thread only.
  uint64_t cursorHandle_ = 0;
  int32_t cursorType_ = cursor_type::kUnknown;
};

}  // namespace torvix

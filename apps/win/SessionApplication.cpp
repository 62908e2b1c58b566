/*
 * Runs the host side of a session on three threads. The reader thread takes records from the
 * background process and feeds data to the session, the stream thread runs the stream rounds once
 * the session is established, and the main thread pumps messages for a hidden window. Display,
 * clipboard and screen-choice events travel to the stream rounds through one queue. When either
 * worker ends it posts WM_CLOSE to that window, which ends the message loop and leads to Shutdown.
 */
#include "apps/win/SessionApplication.h"

#include <timeapi.h>

#include <climits>
#include <ctime>

#include "apps/win/ReversalRequest.h"
#include "codec/MotionSearch.h"
#include "core/ConfigFiles.h"
#include "core/Log.h"
#include "core/ProcessFlags.h"
#include "core/ThreadGuard.h"
#include "core/win/AppFolders.h"
#include "core/win/ProcessUtils.h"
#include "platform/win/MouseHook.h"
#include "platform/win/ScreenCapturing.h"
#include "platform/win/WinInputDesktop.h"
#include "platform/win/WinScreenIntegrator.h"
#include "session/HostSideRecords.h"
#include "ui/win/ProcessUi.h"

namespace torvix {

namespace {

constexpr wchar_t kWatchdogClass[] = L"TorvixMessageWatchdog";
constexpr uint32_t kStateEstablished = 4;

// Sleep(1) takes up to 15.6 ms at the default timer resolution, which would cap the stream
// loop near 64 rounds (and slices) a second; the finer resolution is held for the process's life.
class FineTimer {
 public:
  // Remembers whether the request succeeded, so that the destructor undoes only a raise that took
  // effect.
  FineTimer() : raised_(::timeBeginPeriod(1) == TIMERR_NOERROR) {}
  ~FineTimer() {
    if (raised_) ::timeEndPeriod(1);
  }
  // A copy would end the period twice for a single begin.
  FineTimer(const FineTimer&) = delete;
  FineTimer& operator=(const FineTimer&) = delete;

 private:
  bool raised_;
};

}  // namespace

int RunHostSideRole(HINSTANCE instance) {
  SessionApplication application(instance);
  return application.Run();
}

// Run has usually called Shutdown already, so it must stay repeatable. On the early returns from
// Run this call is the one that removes the mouse hook.
SessionApplication::~SessionApplication() { Shutdown(); }

// Returns 1 when the channel or the hidden window cannot be set up, and 0 after a normal end of
// the message loop.
int SessionApplication::Run() {
  InitLog(true, log_tag::kSession);
  SeedProcessRandom(static_cast<uint32_t>(std::time(nullptr)));
  InitSearchOffsets();
  SetPerMonitorDpiAwareness();  // before any screen is listed
  FineTimer timer;

  if (connection_.Connect(kProcessHostSide) != kConnectDone) return 1;
  MouseHook::Install();
  if (!CreateWatchdog()) {
    connection_.Close();
    return 1;
  }
  clipboard_.SetOwner(watchdog_);  // the main thread pumps its messages

  SenderSessionPlatform platform;
  platform.makeScreenList = [] { return std::make_unique<WinScreenIntegrator>(); };
  // The session gets plain pointers to members of this object, so they have to outlive its use of
  // them.
  platform.mouse = &mouse_;
  platform.keyboard = &keyboard_;
  platform.window = &window_;
  platform.clipboard = &clipboard_;
  platform.system = &system_;
  platform.files = &SystemHostFileAccess();
  platform.createCapturer = [](int32_t screen) { return CreateScreenCapturer(screen); };
  platform.clock = SteadyClockNanoseconds;
  // The result tells the waiting caller whether the channel is still alive, so a pause also serves
  // as a check for the end.
  platform.pause = [this](uint32_t milliseconds) {
    ::Sleep(milliseconds);
    return connection_.IsAlive();
  };
  SenderSessionOptions options;
  // Elevation is offered only with a local background process and a process that is not elevated
  // yet; either a machine-wide channel or existing elevation turns it off.
  options.elevationPossible = !machineWideChannel && !IsProcessElevated();
  session_ = std::make_unique<SenderSession>(*this, *this, std::move(platform), options);

  // Started only now because the reader calls into session_ and posts to watchdog_ without
  // checking them.
  reader_ = StartGuardedThread("SessionApplication", [this] { BackendReaderThread(); });

  MSG message;
  for (;;) {
    const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    // 0 is WM_QUIT and -1 an error. Taken as a plain truth value, -1 would keep the loop running
    // on a message that was never filled in.
    if (got == 0 || got == -1) break;
    if (::IsDialogMessageW(watchdog_, &message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  Shutdown();
  return 0;
}

// The order matters. Signalling the channel closed lets both loops end. The reader is joined first
// because it is the thread that assigns stream_; afterwards nothing can start a stream any more.
// The session is stopped and the channel closed only when neither thread uses them.
void SessionApplication::Shutdown() {
  MouseHook::Remove();
  connection_.SignalClosed();
  if (reader_.joinable()) reader_.join();
  if (stream_.joinable()) stream_.join();
  if (session_) session_->Stop();
  connection_.Close();
  // After WM_CLOSE the window is already gone while the handle is still stored, hence the IsWindow
  // test.
  if (watchdog_ != nullptr && ::IsWindow(watchdog_)) ::DestroyWindow(watchdog_);
  watchdog_ = nullptr;
}

bool SessionApplication::CreateWatchdog() {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = &SessionApplication::WatchdogProc;
  windowClass.hInstance = instance_;
  windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(5));
  windowClass.lpszClassName = kWatchdogClass;
  if (::RegisterClassExW(&windowClass) == 0) {
    TLOG(kLogError, "RegisterClassExW(TorvixMessageWatchdog) failed: %lu", ::GetLastError());
    return false;
  }
  // An ordinary top-level window that is never shown: a message-only window would not receive
  // broadcasts such as WM_DISPLAYCHANGE. The event queue travels along as the creation parameter
  // for WatchdogProc.
  watchdog_ = ::CreateWindowExW(0, kWatchdogClass, kWatchdogClass, WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, nullptr, nullptr,
                                instance_, &events_);
  if (watchdog_ == nullptr) {
    TLOG(kLogError, "CreateWindowExW(TorvixMessageWatchdog) failed: %lu", ::GetLastError());
    return false;
  }
  return true;
}

LRESULT CALLBACK SessionApplication::WatchdogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    // Keeps the queue pointer with the window, then goes on to DefWindowProcW, whose result lets
    // the creation continue. Messages that arrive before this one find a null pointer, which is
    // why the cases below test it.
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* events = reinterpret_cast<BlockingQueue<HostEvent>*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_CREATE: ::AddClipboardFormatListener(window); return 0;
    case WM_DISPLAYCHANGE:
      if (events != nullptr) events->Push(HostEvent{HostEvent::kDisplayChanged, 0});
      return 0;
    case WM_CLIPBOARDUPDATE:
      if (events != nullptr) events->Push(HostEvent{HostEvent::kClipboardChanged, 0});
      return 0;
    // The way out for both worker threads: destroying the window brings WM_DESTROY, which posts
    // the quit message that ends Run's loop.
    case WM_CLOSE: ::DestroyWindow(window); return 0;
    case WM_DESTROY:
      ::RemoveClipboardFormatListener(window);
      ::PostQuitMessage(0);
      return 0;
    case WM_ENDSESSION:
      // wParam is zero when the end of the Windows session was called off, and then the process
      // stays.
      if (wParam != 0) ::PostQuitMessage(0);
      return 0;
    default: return ::DefWindowProcW(window, message, wParam, lParam);
  }
}

// Each record taken from the slot is acknowledged once: a valid data record as soon as it is
// copied, the others, dropped ones included, at the bottom of the loop.
void SessionApplication::BackendReaderThread() {
  while (connection_.IsAlive() && connection_.WaitForRecord()) {
    const std::span<const uint8_t> slot = connection_.Record();
    switch (RecordKindOf(slot)) {
      case kRecordData: {
        std::span<const uint8_t> payload;
        if (!ParseDataRecord(slot, payload)) {
          TLOG(kLogWarning, "Data record with an invalid length dropped");
          break;
        }
        // Read once out of the slot (the other process can write it), which is then free
        // again while the session handles the message.
        packet_.assign(payload.begin(), payload.end());
        connection_.Acknowledge();
        session_->OnPacket(packet_.data(), packet_.size());
        continue;
      }
      case kRecordSessionStatus: {
        SessionStatusRecord status;
        // The exchange is reached only for the established state, so earlier states do not use up
        // the single start. A repeated established record finds true and starts no second thread.
        if (CopyRecord(slot, status) && status.state == kStateEstablished && !streamStarted_.exchange(true)) {
          // Stored before the stream starts, since the requests the session raises carry this id.
          sessionId_ = status.sessionId;
          stream_ = StartGuardedThread("SessionApplication", [this] { StreamThread(); });
        }
        break;
      }
      case kRecordMonitorChoice: {
        MonitorChoiceRecord choice;
        if (CopyRecord(slot, choice)) {
          // Beyond INT32_MAX is as far outside the screen list as it gets (not "the current one").
          const int32_t screen = choice.monitorIndex > INT32_MAX ? INT32_MAX : static_cast<int32_t>(choice.monitorIndex);
          // Queued rather than applied here, because the stream round takes its events on its own
          // thread. An index of 4294967295 arrives as 2147483647, where a bare cast would have
          // made it -1.
          events_.Push(HostEvent{HostEvent::kScreenChosen, screen});
        }
        break;
      }
      default: break;
    }
    connection_.Acknowledge();
  }
  ::PostMessageW(watchdog_, WM_CLOSE, 0, 0);
}

// The pause between rounds relies on the finer timer resolution that Run holds. The loop looks at
// the channel once per round, so a closed channel ends it after the round in progress.
void SessionApplication::StreamThread() {
  WinInputDesktop desktop;
  HostStreamRound round(*session_, desktop, events_);
  while (connection_.IsAlive()) {
    round.Run();
    ::Sleep(1);
  }
  ::PostMessageW(watchdog_, WM_CLOSE, 0, 0);
}

bool SessionApplication::Send(const QueuedMessage& message) {
  return connection_.SendData(std::span<const uint8_t>(message.Data(), message.Size()));
}

// Copies the record byte for byte, so it suits only plain structures and single kind bytes. A slot
// smaller than the record gets nothing, instead of a truncated record.
bool SessionApplication::WriteRecord(const void* record, size_t size) {
  return connection_.Upstream().WriteInPlace([record, size](std::span<uint8_t> slot) -> size_t {
           if (slot.size() < size) return 0;
           std::memcpy(slot.data(), record, size);
           return size;
         }) == kChannelDone;
}

void SessionApplication::OnDeviceSessionRequest(const std::string& firstLink, const std::string& secondLink,
                                                const std::array<uint8_t, 16>& token) {
  const DeviceSessionRequestRecord record = BuildDeviceSessionRequestRecord(firstLink, secondLink, token);
  WriteRecord(&record, sizeof record);
}

// A cancel travels in the same record type as the request, built without links or token.
void SessionApplication::OnDeviceSessionCancel() {
  const DeviceSessionRequestRecord record = BuildDeviceSessionCancelRecord();
  WriteRecord(&record, sizeof record);
}

void SessionApplication::OnSessionEndRequested() {
  const uint8_t record = kRecordClose;
  WriteRecord(&record, sizeof record);
}

void SessionApplication::OnElevationRequested() { connection_.SendSessionCommand(kCommandElevate, sessionId_); }

void SessionApplication::OnReverseDirection(bool identityGiven, const std::string& name,
                                            const std::vector<uint8_t>& picture) {
  WriteReversalRequest(connection_, sessionId_, identityGiven, name, picture);
}

// Tells the background process about a choice made within the session; the opposite direction is
// the monitor choice record that the reader thread queues.
void SessionApplication::OnScreenSelected(int32_t screen) {
  const MonitorChoiceRecord record = BuildMonitorChoiceRecord(sessionId_, static_cast<uint32_t>(screen));
  WriteRecord(&record, sizeof record);
}

}  // namespace torvix

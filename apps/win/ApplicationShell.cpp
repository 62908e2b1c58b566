/*
 * Runs a process from log set-up to teardown around one connection. The main thread connects,
 * pumps messages and closes, while ReplyLoop reads records on a second thread; the two meet in
 * replyWindow_ and replyEnded_, both under replyWindowMutex_.
 */
#include "apps/win/ApplicationShell.h"

#include "core/Log.h"
#include "core/ThreadGuard.h"
#include "ui/win/Toolkit.h"

namespace torvix {

ApplicationShell::ApplicationShell(const ShellRole& role, double helloVersion)
    : role_(role), helloVersion_(helloVersion) {}

ApplicationShell::~ApplicationShell() { Finish(); }

int ApplicationShell::Start(HINSTANCE instance) {
  Prepare(instance);
  return Connect();
}

void ApplicationShell::Prepare(HINSTANCE instance) {
  InitLog(true, role_.logTag);
  InitDpiSupport();
  RegisterWindowClass(instance);
}

int ApplicationShell::Connect() {
  const int result = connection_.Connect(role_.processType, helloVersion_);
  // Finish closes the connection only when this is set.
  connected_ = result == kConnectDone;
  if (!connected_) TLOG(kLogWarning, "No connection to the background process (result %d)", result);
  return result;
}

void ApplicationShell::StartReplyThread(HWND window, RecordHandler handler) {
  {
    std::lock_guard lock(replyWindowMutex_);
    replyWindow_ = window;
  }
  // The thread uses this object through the captured pointer, so it has to be joined before the
  // object goes; the destructor does that through Finish.
  replyThread_ = StartGuardedThread("ApplicationShell", [this, handler = std::move(handler)] { ReplyLoop(handler); });
}

void ApplicationShell::SetReplyWindow(HWND window) {
  std::lock_guard lock(replyWindowMutex_);
  replyWindow_ = window;
  // The thread found no window to post to when it ended, so the message is made up for here. The
  // mutex keeps the end of the thread from slipping between the store and this test.
  if (replyEnded_ && window != nullptr) ::PostMessageW(window, WM_CLOSE, 0, 0);
}

void ApplicationShell::ReplyLoop(const RecordHandler& handler) {
  while (connection_.IsAlive() && connection_.WaitForRecord()) {
    const RecordVerdict verdict = handler(connection_.Record());
    connection_.Acknowledge();
    if (verdict == RecordVerdict::kStopAfterThis) break;
  }
  // Every wait on the connection ends from here on; the main thread closes it after the join.
  connection_.SignalClosed();
  std::lock_guard lock(replyWindowMutex_);
  replyEnded_ = true;
  if (replyWindow_ != nullptr) ::PostMessageW(replyWindow_, WM_CLOSE, 0, 0);
}

int ApplicationShell::RunMessageLoop(HWND dialogWindow) {
  MSG msg;
  for (;;) {
    const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
    // GetMessageW returns -1 on an error, which a plain test for non-zero would take for a
    // message.
    if (got == 0 || got == -1) return got;
    // The window can be destroyed while the loop still runs towards WM_QUIT, hence IsWindow. A
    // message the dialog call has handled must not be dispatched again.
    if (role_.dialogLoop && dialogWindow != nullptr && ::IsWindow(dialogWindow) &&
        ::IsDialogMessageW(dialogWindow, &msg)) {
      continue;
    }
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

void ApplicationShell::Finish() {
  // Ends the reply thread's wait; without it the join below could block for good.
  connection_.SignalClosed();
  if (replyThread_.joinable()) replyThread_.join();
  if (connected_) {
    connection_.Close();
    connected_ = false;
  }
}

}  // namespace torvix

// The frame every interactive process runs in: its log, the toolkit's process set-up, the
// connection to the background process, a reply thread that reads the connection, the
// window message loop and the teardown.
//
// Use, on the process's main thread (which owns the connection's alive mutex):
//   ApplicationShell shell(role);
//   if (shell.Start(instance) != kConnectDone) return;    // log, dpi, window class, connect
//   create the window;
//   shell.StartReplyThread(window, handler);             // the handler runs on the reply thread
//   shell.RunMessageLoop(window);                         // until WM_QUIT
//   shell.Finish();                                       // also done by the destructor
//
// A process whose greeting from the background process matters starts the reply thread
// before it creates its window (StartReplyThread(nullptr, handler), then SetReplyWindow): the
// background process gives each record a short wait for the slot, and a window that takes
// long to create would otherwise lose the records behind the first one.
//
// The reply thread hands every record to the handler while it lies in the slot, then
// acknowledges it; the handler copies out what it needs (core/ChannelRecords.h) and must not
// touch windows: it posts to the UI thread. A handler answer of kStopAfterThis ends the
// thread after that one acknowledgement. When the thread ends (for that reason, or because
// the connection closed or the background process went) it marks the connection closed and
// posts WM_CLOSE to the window, so the window closes and the loop ends.
//
// Finish keeps the connection's teardown order: SignalClosed (every wait of the reply thread
// and of writers ends), join the reply thread, then Close on the main thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <thread>

#include "core/ChannelRecords.h"
#include "core/win/ServiceConnection.h"

namespace torvix {

struct ShellRole {
  const char* logTag;    // a literal (core/Log.h log_tag)
  uint32_t processType;  // ProcessType
  bool dialogLoop;       // true: IsDialogMessageW first ("dialog" loop); false: "plain"
};

enum class RecordVerdict { kContinue, kStopAfterThis };
using RecordHandler = std::function<RecordVerdict(std::span<const uint8_t> slot)>;

class ApplicationShell {
 public:
  // `helloVersion`: the program version the connection announces (tests play a newer one).
  explicit ApplicationShell(const ShellRole& role, double helloVersion = kChannelVersion);
  ~ApplicationShell();
  ApplicationShell(const ApplicationShell&) = delete;
  ApplicationShell& operator=(const ApplicationShell&) = delete;

  // Log, dpi support and window class, then the connection; the ServiceConnection result.
  int Start(HINSTANCE instance);
  // Only the first half of Start: log, dpi support and window class. For a process that
  // connects later (Connect) or never.
  void Prepare(HINSTANCE instance);
  // The second half: the connection; the ServiceConnection result.
  int Connect();
  // The reply thread, guarded like every thread; WM_CLOSE goes to `window` when it ends.
  void StartReplyThread(HWND window, RecordHandler handler);
  // The window of a reply thread started without one; when the thread has already ended,
  // WM_CLOSE goes to it at once.
  void SetReplyWindow(HWND window);
  // GetMessageW until it returns 0 or -1, which it returns; `dialogWindow` gets keyboard
  // navigation in the "dialog" loop.
  int RunMessageLoop(HWND dialogWindow);
  // SignalClosed, join the reply thread, Close. Idempotent.
  void Finish();

  ServiceConnection& Connection() { return connection_; }
  const ShellRole& Role() const { return role_; }

 private:
  void ReplyLoop(const RecordHandler& handler);

  ShellRole role_;
  double helloVersion_;
  ServiceConnection connection_;
  std::thread replyThread_;
  std::mutex replyWindowMutex_;
  HWND replyWindow_ = nullptr;  // under replyWindowMutex_
  bool replyEnded_ = false;     // under replyWindowMutex_
  bool connected_ = false;
};

}  // namespace torvix

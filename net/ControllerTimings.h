// The waits of the control-server client, in one place.
//
// The product always runs with kControllerTimings. Tests hand a scaled copy to the
// Controller's constructor; nothing outside the process (no setting, no environment
// variable) can change them.
#pragma once

#include <chrono>

#include "net/SetupLimit.h"

namespace torvix {

struct ControllerTimings {
  // A keep-alive request goes out after this long without traffic...
  std::chrono::nanoseconds keepAliveAfter{10'001'000'000};
  // ...and the connection is given up when, with the request unanswered, this much more passes.
  std::chrono::nanoseconds timeoutAfter{60'001'000'000};
  // The whole set-up of a connection (TCP connect, proxy exchange, TLS handshake) must be
  // done within this; otherwise the attempt fails like the step that was waiting.
  std::chrono::milliseconds connectSetupLimit{kConnectionSetupLimit};
  // Pause after a failed connection attempt (a close leads straight to a new attempt).
  std::chrono::milliseconds connectRetry{2000};
  // How long a started updater is given before the client moves on to waiting.
  std::chrono::milliseconds updaterGrace{60000};
  // The wait before reconnecting after an update attempt.
  std::chrono::milliseconds reconnectWait{60000};
  // Period of the watchdog thread, and so of the session handler's tick.
  std::chrono::milliseconds watchdogPeriod{16};
};

inline constexpr ControllerTimings kControllerTimings{};

}  // namespace torvix

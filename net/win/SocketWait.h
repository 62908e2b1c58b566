// Readiness waits and blocking mode of a Winsock handle, for the TLS socket's
// non-blocking I/O.
#pragma once

#include "net/NetworkSocket.h"

namespace torvix {

bool SetSocketBlocking(SocketHandle handle, bool blocking);
// Waits up to `timeoutMs` until the handle can be read (or written). True when it is ready
// or in error (the next call reports the error), false on time-out.
bool WaitForSocket(SocketHandle handle, bool forWrite, int timeoutMs);
// Shuts both directions down: wakes a waiter on Windows and sends the FIN.
void ShutdownSocket(SocketHandle handle);

}  // namespace torvix
